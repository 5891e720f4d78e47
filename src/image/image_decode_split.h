#pragma once

// Large baseline stills are decoded by two libjpeg decompressors at once, each over its
// own range of rows (see image_decode.cpp). The run always uses the default policy; the
// tests force the split on small stills and at chosen rows.

#include "image/image_pipeline.h"

namespace picwell {

struct DecodeSplit {
    // Stills with fewer pixels are decoded by one decompressor: below this the second
    // thread costs more than it saves.
    qint64 min_pixels = 1'000'000;
    // Where the second decoder starts, as a share of the height, rounded to a whole
    // iMCU row. It also entropy-decodes the rows above its start, so it takes the
    // smaller share.
    double share = 0.58;
    // Non-zero: start the second decoder at exactly this row (1..height-1), also on a
    // machine with a single core.
    int row = 0;
};

StillResult process_still_file(const QString& path, const StillRequest& request, const DecodeSplit& split);
StillResult process_still_bytes(const QByteArray& jpeg, const StillRequest& request, const DecodeSplit& split);

} // namespace picwell
