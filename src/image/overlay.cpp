#include "image/image_pipeline.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace picwell {

namespace {

QFont overlay_font()
{
    QFont font(QStringLiteral("IPAGothic"));
    font.setPixelSize(12);
    font.setStyleHint(QFont::Monospace);
    // Crisp, deterministic glyphs whatever the desktop's font settings say.
    font.setStyleStrategy(QFont::NoAntialias);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// The band's text: the overlay's font at a size of its own, smoothed, since it is large.
QFont band_font(int pixel_size)
{
    QFont font(QStringLiteral("IPAGothic"));
    font.setPixelSize(pixel_size);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// The band's text size: an eighth of the canvas's height, within 10..72 pixels.
int band_text_size(int height)
{
    return std::clamp(height / 8, 10, 72);
}

constexpr int smallest_band_text = 6;

} // namespace

QRect offline_band_rect(const QSize& canvas)
{
    if (canvas.width() <= 0 || canvas.height() <= 0) {
        return {};
    }
    const int height = std::min(canvas.height(), band_text_size(canvas.height()) * 3 / 2 + 4);
    return {0, (canvas.height() - height) / 2, canvas.width(), height};
}

void draw_offline_band(QImage& canvas, const QString& text)
{
    const QRect band = offline_band_rect(canvas.size());
    if (canvas.isNull() || band.isEmpty()) {
        return;
    }
    QPainter p(&canvas);
    // Dark but not black: the picture stays faintly visible behind the words.
    p.fillRect(band, QColor(0, 0, 0, 176));
    int size = band_text_size(canvas.height());
    QFont font = band_font(size);
    while (size > smallest_band_text && QFontMetrics(font).horizontalAdvance(text) > canvas.width() * 9 / 10) {
        font = band_font(--size);
    }
    p.setFont(font);
    p.setPen(QColor(255, 255, 255));
    p.setClipRect(band);
    p.drawText(band, Qt::AlignCenter, text);
}

void draw_outlined(QImage& canvas, int x0, int y0, const QString& text)
{
    if (text.isEmpty() || canvas.isNull()) {
        return;
    }
    QPainter p(&canvas);
    const QFont font = overlay_font();
    p.setFont(font);
    // (x0, y0) is the top-left corner of the text's cell; QPainter draws at the baseline.
    const int baseline = y0 + QFontMetrics(font).ascent();
    p.setPen(QColor(0, 0, 0));
    p.drawText(x0 + 1, baseline + 1, text);
    p.drawText(x0 - 1, baseline - 1, text);
    p.drawText(x0 - 1, baseline + 1, text);
    p.drawText(x0 + 1, baseline - 1, text);
    p.setPen(QColor(255, 255, 255));
    p.drawText(x0, baseline, text);
}

void draw_overlay(QImage& canvas, const QString& timestamp, const QString& caption)
{
    draw_outlined(canvas, timestamp_x, timestamp_y, timestamp);
    draw_outlined(canvas, caption_x, caption_y, caption);
}

} // namespace picwell
