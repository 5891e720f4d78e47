#include "capture/image_pipeline.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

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

} // namespace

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
