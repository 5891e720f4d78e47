#pragma once

// Privacy masks: rectangles of the camera's own picture (before any turn) that no output
// may show. They are burnt into each decoded row before any canvas samples it, so every
// size, the preview, the copies, the film's frames and the offline mark agree, and no
// canvas ever holds a masked pixel as the camera sent it.

#include <QRect>
#include <QString>

#include <vector>

namespace picwell {

// Up to this many rectangles per page.
inline constexpr int max_mask_rects = 8;
// The mosaic's blocks are this fraction of the picture's width.
inline constexpr int mosaic_blocks_across = 40;

enum class MaskStyle { black = 0, mosaic = 1 };

// One rectangle in percent of the picture: x, y of its top left corner, w, h; each 0..100.
struct MaskRect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
};

struct StillMask {
    std::vector<MaskRect> rects;
    MaskStyle style = MaskStyle::black;
    // Non-empty: the setting could not be read; nothing is made from any still (the text
    // says what is wrong, without the leading "マスクの設定が正しくありません: ").
    QString error;
    bool empty() const { return rects.empty() && error.isEmpty(); }
};

// Reads the setting "x,y,w,h;x,y,w,h…" (decimals allowed, blanks around numbers ignored,
// empty: no mask) and its style (0 black, 1 mosaic). Anything else sets `error`.
StillMask parse_mask(const QString& text, int style);

// The setting's text of a list of rectangles, as the window's editor writes it.
QString mask_text(const std::vector<MaskRect>& rects);

// The pixels a rectangle covers on a picture of width × height: its edges rounded outwards,
// so the area asked for is always covered whole; cut at the picture's edges.
QRect mask_pixel_rect(const MaskRect& r, int width, int height);

// The side of a mosaic block on a picture `width` wide.
int mosaic_block(int width);

// Applies a mask to the rows of one picture, offered top to bottom (rows may be left out).
// Black sets the masked pixels to zero (black in RGB, and in the inverted CMYK a camera
// sends). The mosaic gives every masked pixel the value of one pixel of its block: the
// block's first row, its middle column. That row is read before any other row of the block,
// so a row-by-row decoder has it in time; `needs_row` tells it which rows to decode for it.
// A row whose block's first row was not seen is set black: the mask never lets a pixel through.
// A copy starts with nothing seen (the second decoder of a split still has its own).
class RowMask {
public:
    RowMask(const StillMask& mask, int width, int height, int components);

    // Whether any row of the picture is masked.
    bool active() const { return !rects_.empty(); }
    // Whether row y must be decoded for the mask's sake (a mosaic block's first row).
    bool needs_row(int y) const;
    // The first row that must be read for rows from `y` on to be masked in full: y itself,
    // or the first row of y's mosaic block.
    int first_row_for(int y) const;
    // Masks decoded row y in place (`row` holds width × components samples).
    void apply(int y, unsigned char* row);

private:
    bool row_masked(int y) const;

    std::vector<QRect> rects_;
    MaskStyle style_;
    int width_;
    int components_;
    int block_;
    int sampled_block_row_ = -1; // the block row whose values `mosaic_row_` holds
    // A whole row of the mosaic of the current block row: each pixel its block's value, so
    // that a masked span is one copy, as cheap as the black fill.
    std::vector<unsigned char> mosaic_row_;
};

} // namespace picwell
