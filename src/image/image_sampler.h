#pragma once

// Fills the preview and the output canvases while the still is decoded row by row:
// each decoded row is offered once, in order, and every canvas takes the pixels its
// index map names. Rows no canvas takes can be skipped by the decoder.
//
// A copy of a sampler writes into the same canvases: when a still is decoded in two
// row ranges at once, each decoder offers its rows to its own copy (started at its
// first row), and the two copies write disjoint lines. offer() therefore never calls
// QImage's non-const accessors, which would write the image's shared bookkeeping.

#include "image/geometry.h"

#include <QImage>

#include <cstring>
#include <utility>
#include <vector>

namespace picwell {

class CanvasSampler {
public:
    CanvasSampler(int still_w, int still_h)
        : still_w_(still_w), still_h_(still_h), needed_(static_cast<size_t>(still_h))
    {}

    // Adds a canvas; `image` must be width × height RGB888, outlive the sampler, and
    // be neither copied nor detached while rows are offered.
    void add(QImage* image, bool rot180, bool turn90);

    // The next row offered will be y or a later one (rows above y go to another decoder).
    void start_at(int y);

    // Whether any canvas takes decoded row y.
    bool needed(int y) const { return needed_[static_cast<size_t>(y)] != 0; }

    // Offers decoded row y; fetch(x, out) writes the RGB of decoded pixel (x, y) to out[0..2].
    template <class Fetch> void offer(int y, const Fetch& fetch);

private:
    struct Target {
        CanvasMap map;
        uchar* bits = nullptr; // the canvas's pixels, fetched once in add()
        qsizetype bpl = 0;
        std::vector<std::pair<int, int>> lines_by_row; // (decoded row, line), sorted
        size_t cursor = 0;
    };

    int still_w_;
    int still_h_;
    std::vector<char> needed_;
    std::vector<Target> targets_;
};

template <class Fetch> void CanvasSampler::offer(int y, const Fetch& fetch)
{
    for (Target& t : targets_) {
        uchar* const bits = t.bits;
        const qsizetype bpl = t.bpl;
        const int* cols = t.map.pos_col.data();
        const int n = static_cast<int>(t.map.pos_col.size());
        int first_line = -1;
        while (t.cursor < t.lines_by_row.size() && t.lines_by_row[t.cursor].first == y) {
            const int line = t.lines_by_row[t.cursor].second;
            ++t.cursor;
            if (!t.map.transposed) {
                uchar* row = bits + bpl * line;
                if (first_line < 0) {
                    for (int j = 0; j < n; ++j) {
                        fetch(cols[j], row + 3 * j);
                    }
                    first_line = line;
                } else {
                    std::memcpy(row, bits + bpl * first_line, static_cast<size_t>(3 * n));
                }
            } else {
                uchar* col = bits + 3 * line;
                if (first_line < 0) {
                    for (int j = 0; j < n; ++j) {
                        fetch(cols[j], col + bpl * j);
                    }
                    first_line = line;
                } else {
                    const uchar* from = bits + 3 * first_line;
                    for (int j = 0; j < n; ++j) {
                        std::memcpy(col + bpl * j, from + bpl * j, 3);
                    }
                }
            }
        }
    }
}

} // namespace picwell
