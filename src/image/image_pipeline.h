#pragma once

// The image work of one capture run: the downloaded still is decoded once, scanline by
// scanline, straight into the preview and the output canvases (optional 180-degree turn,
// nearest-neighbour scaling, output 4 optionally turned 90 degrees clockwise); the run
// then draws the overlay on each canvas, encodes it once and writes its files.
//
// All functions throw picwell::Error with a Japanese message on failure.

#include "image/image_mask.h"
#include "platform/errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace picwell {

// Largest side of an output canvas, in pixels; the smallest is 1.
inline constexpr int max_output_side = 8192;

// Largest still we agree to decode, judged from its header before any allocation.
inline constexpr qint64 max_still_pixels = 100'000'000;

// The body is no JPEG at all (empty, or starting with something else, such as a web
// page); the run then says what the camera sent instead.
class NotJpegError : public Error {
public:
    using Error::Error;
};

// One output size the run wants made, in the order the run writes them.
struct OutputRequest {
    int size_index = 0; // 1..4, only carried through for the run's own use
    int width = 0;
    int height = 0;
    bool turn90 = false; // made from the still turned 90 degrees clockwise (size 4)
    // Non-empty: this size cannot be made (e.g. a width field that is not a number).
    // The result carries the text at this position so the run fails at this size's turn.
    QString error;
};

// What the image work of one still holds at most, counted from its header.
struct StillMemory {
    qint64 decoding = 0; // libjpeg's: the coefficients of a multi-scan still, row buffers
    qint64 canvases = 0; // the preview, the output canvases and one size's encoded data
    qint64 total() const { return decoding + canvases; }
};

struct StillRequest {
    bool rot180 = false;
    // Burnt into every decoded row before any canvas takes it; one with an error makes nothing.
    StillMask mask;
    QSize preview_size{120, 90}; // an empty size makes no preview
    std::vector<OutputRequest> outputs;
    // Called once the header is read, before any memory is taken for the still: it may
    // wait for the memory (other stills') or throw Error to refuse the still.
    std::function<void(const StillMemory&)> reserve;
};

// One made output, in request order.
struct OutputCanvas {
    int size_index = 0;
    QImage image;  // Format_RGB888, exactly width × height; null when `error` is set
    QString error; // the request's error, or the range error of a size outside 1..max_output_side
    bool ok() const { return error.isEmpty(); }
};

struct StillResult {
    int width = 0; // of the still as sent; the 180-degree turn does not change it
    int height = 0;
    QImage preview; // Format_RGB888, preview_size, sampled from the (turned) still
    std::vector<OutputCanvas> outputs;
};

// Decodes a JPEG still (full scale, float DCT, RGB; grey-scale and CMYK/YCCK stills too)
// and makes the preview and every valid output of `request` in the same pass.
// Throws Error when the body is empty, not a JPEG, truncated or corrupt, or too large.
StillResult process_still_file(const QString& path, const StillRequest& request);
StillResult process_still_bytes(const QByteArray& jpeg, const StillRequest& request);

// The same for a decoded frame (an RTSP camera's) in a binary PPM file ("P6", 8-bit RGB):
// no JPEG round trip; the frame is read row by row and only the rows a canvas takes.
// Throws Error when the file is no such frame, is cut short or is too large.
StillResult process_frame_file(const QString& path, const StillRequest& request);

// Overlay positions on an output canvas.
inline constexpr int timestamp_x = 2;
inline constexpr int timestamp_y = 2;
inline constexpr int caption_x = 122;
inline constexpr int caption_y = 2;

// Draws white text with a one-pixel black rim (four diagonal black copies first) in
// IPAGothic at pixel size 12, without anti-aliasing, cut at the canvas edges.
// An empty text draws nothing; the run decides which size carries which text.
void draw_outlined(QImage& canvas, int x0, int y0, const QString& text);
void draw_overlay(QImage& canvas, const QString& timestamp, const QString& caption);

// The band of the offline mark across an output canvas: full width, across the middle
// (the timestamp and caption stay readable above it), its height from the canvas's height
// so that the text reads on every size. Always inside the canvas.
QRect offline_band_rect(const QSize& canvas);
// Darkens the band and writes `text` ("オフライン HH:MM から") centred in it in white,
// IPAGothic, scaled down until it fits the canvas's width.
void draw_offline_band(QImage& canvas, const QString& text);

// The quality a quality field's integer gives: kept in one unsigned byte, then clamped
// by libjpeg to 1..100 (0 → 1, -1 → 255 → 100).
int effective_quality(int field_value);

// Encodes an RGB888 canvas: libjpeg defaults, quality with baseline tables forced,
// float DCT, not progressive. `quality` is the quality field's integer.
QByteArray encode_jpeg(const QImage& canvas, int quality);

// Writes the encoded output of one size: the main file dir/name.jpg, and when `shot_time`
// (the capture time) falls in minute 00 the hourly copy dir/name<hh>.jpg (if `hourly`)
// and the year-round copy dir/name<yyyymmddhh>.jpg (if `yearly`; "_2" before ".jpg" for the
// second occurrence of a repeated hour, see year_round_stamp), in that order, each
// replaced atomically. Throws Error (path and the system's reason) at the
// first failed write; files written before it stay. Returns the paths written.
QStringList write_size_files(const QByteArray& jpeg, const QString& dir, const QString& name,
                             const QDateTime& shot_time, bool hourly, bool yearly);

} // namespace picwell
