#include "image/image_mask.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace picwell {

namespace {

// One number of a rectangle: 0..100, decimals allowed; false for anything else.
bool percent_value(const QString& field, double& value)
{
    bool ok = false;
    value = QLocale::c().toDouble(field.trimmed(), &ok);
    return ok && value >= 0 && value <= 100;
}

QString number_text(double v)
{
    QString s = QString::number(v, 'f', 2);
    while (s.endsWith(u'0')) {
        s.chop(1);
    }
    if (s.endsWith(u'.')) {
        s.chop(1);
    }
    return s;
}

} // namespace

StillMask parse_mask(const QString& text, int style)
{
    StillMask mask;
    mask.style = style == 1 ? MaskStyle::mosaic : MaskStyle::black;
    for (const QString& part : text.split(u';')) {
        if (part.trimmed().isEmpty()) {
            continue;
        }
        const QStringList fields = part.split(u',');
        MaskRect r;
        double* values[] = {&r.x, &r.y, &r.w, &r.h};
        bool ok = fields.size() == 4;
        for (int i = 0; ok && i < 4; ++i) {
            ok = percent_value(fields[i], *values[i]);
        }
        if (!ok) {
            mask.rects.clear();
            mask.error = QStringLiteral("「%1」は x,y,幅,高さ (0〜100 の%) ではありません").arg(part.trimmed());
            return mask;
        }
        mask.rects.push_back(r);
    }
    if (mask.rects.size() > static_cast<size_t>(max_mask_rects)) {
        mask.error =
            QStringLiteral("長方形は %1 個までです (%2 個あります)").arg(max_mask_rects).arg(mask.rects.size());
        mask.rects.clear();
    }
    return mask;
}

QString mask_text(const std::vector<MaskRect>& rects)
{
    QStringList parts;
    for (const MaskRect& r : rects) {
        parts << QStringList{number_text(r.x), number_text(r.y), number_text(r.w), number_text(r.h)}.join(u',');
    }
    return parts.join(u';');
}

QRect mask_pixel_rect(const MaskRect& r, int width, int height)
{
    const auto low = [](double percent, int side) {
        return std::clamp(static_cast<int>(std::floor(percent * side / 100.0)), 0, side);
    };
    const auto high = [](double percent, int side) {
        return std::clamp(static_cast<int>(std::ceil(percent * side / 100.0)), 0, side);
    };
    const int x0 = low(r.x, width);
    const int y0 = low(r.y, height);
    const int x1 = high(r.x + r.w, width);
    const int y1 = high(r.y + r.h, height);
    return x1 > x0 && y1 > y0 ? QRect(x0, y0, x1 - x0, y1 - y0) : QRect();
}

int mosaic_block(int width)
{
    return std::max(1, (width + mosaic_blocks_across - 1) / mosaic_blocks_across);
}

RowMask::RowMask(const StillMask& mask, int width, int height, int components)
    : style_(mask.style), width_(width), components_(components), block_(mosaic_block(width))
{
    for (const MaskRect& r : mask.rects) {
        if (const QRect px = mask_pixel_rect(r, width, height); !px.isEmpty()) {
            rects_.push_back(px);
        }
    }
    if (style_ == MaskStyle::mosaic) {
        mosaic_row_.resize(static_cast<size_t>(width) * static_cast<size_t>(components));
    }
}

bool RowMask::row_masked(int y) const
{
    return std::any_of(rects_.begin(), rects_.end(), [y](const QRect& r) { return y >= r.top() && y <= r.bottom(); });
}

bool RowMask::needs_row(int y) const
{
    if (style_ != MaskStyle::mosaic || y % block_ != 0) {
        return false;
    }
    const int last = y + block_ - 1;
    return std::any_of(rects_.begin(), rects_.end(),
                       [y, last](const QRect& r) { return r.top() <= last && r.bottom() >= y; });
}

int RowMask::first_row_for(int y) const
{
    return style_ == MaskStyle::mosaic ? y / block_ * block_ : y;
}

void RowMask::apply(int y, unsigned char* row)
{
    const int c = components_;
    if (needs_row(y)) {
        // The block row's values, taken before anything of this row is masked.
        for (int x0 = 0; x0 < width_; x0 += block_) {
            const int from = std::min(x0 + block_ / 2, width_ - 1);
            const int end = std::min(x0 + block_, width_);
            for (int x = x0; x < end; ++x) {
                std::memcpy(&mosaic_row_[static_cast<size_t>(x * c)], row + static_cast<ptrdiff_t>(from) * c,
                            static_cast<size_t>(c));
            }
        }
        sampled_block_row_ = y / block_;
    }
    if (!row_masked(y)) {
        return;
    }
    const bool mosaic = style_ == MaskStyle::mosaic && sampled_block_row_ == y / block_;
    for (const QRect& r : rects_) {
        if (y < r.top() || y > r.bottom()) {
            continue;
        }
        const size_t at = static_cast<size_t>(r.left()) * static_cast<size_t>(c);
        const size_t bytes = static_cast<size_t>(r.width()) * static_cast<size_t>(c);
        if (mosaic) {
            std::memcpy(row + at, &mosaic_row_[at], bytes);
        } else {
            std::memset(row + at, 0, bytes);
        }
    }
}

} // namespace picwell
