#pragma once

#include <QtGlobal>

namespace picwell {

// The time and size limits of one camera download, still URL, MJPEG stream or RTSP alike.
struct FetchLimits {
    // A camera that sends nothing for this long has failed; every received byte restarts it.
    int stall_ms = 10000;
    int connect_timeout_ms = 10000;
    // The whole download, every request of it (challenge, redirects) included; never more than
    // longest_whole_ms, so a page's capture has always ended when its second comes again.
    int whole_ms = 30000;
    static constexpr int longest_whole_ms = 50000;
    // A camera that keeps sending is cut off here; a still is far smaller.
    qint64 max_body = qint64{64} * 1024 * 1024;
};

}  // namespace picwell
