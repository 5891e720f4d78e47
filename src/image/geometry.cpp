#include "image/geometry.h"

namespace picwell {

CanvasMap make_canvas_map(int still_w, int still_h, int width, int height, bool rot180, bool turn90)
{
    CanvasMap m;
    m.width = width;
    m.height = height;
    m.transposed = turn90;
    // Turned still coordinates (sx, sy) → decoded coordinates.
    auto decoded_x = [&](int sx) { return rot180 ? still_w - 1 - sx : sx; };
    auto decoded_y = [&](int sy) { return rot180 ? still_h - 1 - sy : sy; };
    if (!turn90) {
        m.line_row.resize(static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            m.line_row[static_cast<std::size_t>(y)] = decoded_y(nearest_source(y, height, still_h));
        }
        m.pos_col.resize(static_cast<std::size_t>(width));
        for (int x = 0; x < width; ++x) {
            m.pos_col[static_cast<std::size_t>(x)] = decoded_x(nearest_source(x, width, still_w));
        }
        return m;
    }
    // Canvas (x, y) samples the turned image at (tx, ty) = (map x onto still_h, map y onto
    // still_w), which is the still's pixel (ty, still_h - 1 - tx). So canvas column x reads
    // one decoded row, and canvas row y one decoded column of it.
    m.line_row.resize(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        m.line_row[static_cast<std::size_t>(x)] = decoded_y(still_h - 1 - nearest_source(x, width, still_h));
    }
    m.pos_col.resize(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        m.pos_col[static_cast<std::size_t>(y)] = decoded_x(nearest_source(y, height, still_w));
    }
    return m;
}

} // namespace picwell
