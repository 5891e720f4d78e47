#pragma once

// Index maps of the nearest-neighbour geometry. Every output is sampled from the
// decoded still directly; the 180-degree and 90-degree turns only change which
// decoded pixel an output pixel takes, so no turned copy of the still is ever made.

#include <cstddef>
#include <vector>

namespace picwell {

// Source index of destination index `dst` when `src_len` samples are stretched onto
// `dst_len`: the source sample whose centre is nearest to the destination sample's
// centre. The whole source maps onto the whole destination; equal lengths give the
// identity, shrinking drops samples, enlarging repeats them.
inline int nearest_source(int dst, int dst_len, int src_len)
{
    return static_cast<int>((2LL * dst + 1) * src_len / (2LL * dst_len));
}

// Where the pixels of one canvas come from, in decoded-still coordinates. A canvas is
// filled as "lines": rows of the canvas, or its columns when it is turned by 90 degrees
// (one decoded row then feeds a canvas column). line_row[i] is the decoded row that
// line i takes; pos_col[j] is the decoded column that position j of every line takes.
struct CanvasMap {
    int width = 0;
    int height = 0;
    bool transposed = false;   // lines are canvas columns
    std::vector<int> line_row; // one per line
    std::vector<int> pos_col;  // one per position within a line
};

// The map of a width × height canvas made from a still_w × still_h still, turned by
// 180 degrees first when `rot180`, and (for output 4) taken from the still turned
// 90 degrees clockwise when `turn90`: the turned image is still_h wide and
// still_w high, and its pixel (X, Y) is the still's pixel (Y, still_h - 1 - X).
CanvasMap make_canvas_map(int still_w, int still_h, int width, int height, bool rot180, bool turn90);

} // namespace picwell
