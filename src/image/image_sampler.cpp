#include "image/image_sampler.h"

#include <algorithm>

namespace picwell {

void CanvasSampler::add(QImage* image, bool rot180, bool turn90)
{
    Target t;
    t.map = make_canvas_map(still_w_, still_h_, image->width(), image->height(), rot180, turn90);
    t.bits = image->bits();
    t.bpl = image->bytesPerLine();
    t.lines_by_row.reserve(t.map.line_row.size());
    for (size_t i = 0; i < t.map.line_row.size(); ++i) {
        const int row = t.map.line_row[i];
        t.lines_by_row.emplace_back(row, static_cast<int>(i));
        needed_[static_cast<size_t>(row)] = 1;
    }
    std::sort(t.lines_by_row.begin(), t.lines_by_row.end());
    targets_.push_back(std::move(t));
}

void CanvasSampler::start_at(int y)
{
    for (Target& t : targets_) {
        t.cursor = static_cast<size_t>(
            std::lower_bound(t.lines_by_row.begin(), t.lines_by_row.end(), std::make_pair(y, 0)) -
            t.lines_by_row.begin());
    }
}

} // namespace picwell
