#pragma once

// Why a capture run failed: after the run's fixed error line, one more log line
// "[N]理由: ..." says why, in Japanese, with the technical detail in brackets. The texts
// are put together here, so that they can be read (and tested) in one place. Text from
// outside (a camera's header, a host it named, the grabber's or libcurl's words) is cut by
// cut_outside_text where it goes in.

#include <QString>
#include <QStringList>

#include <curl/curl.h>

namespace picwell {

// The reason line of page N. Every non-empty text of `secrets` (the camera's password)
// is masked (also where it shows escaped or percent-encoded), and so is the userinfo of any
// URL in the reason; then control characters are escaped as log_text does.
QString reason_line(int page, const QString& reason, const QStringList& secrets);

// A download libcurl ended with `code`; `os_errno` is the system's error of the
// connection (0 when none).
QString transfer_reason(CURLcode code, long os_errno);

// The camera answered with an HTTP status outside 2xx.
QString status_reason(long status);

// The HTTPS camera's public key is not the one recorded (`met`: the one it showed, empty
// when unknown). This and the next end with what to do when the new one is to be trusted.
QString pin_mismatch_reason(const QString& recorded, const QString& met);

// No data came for `stall_ms`.
QString stall_reason(int stall_ms);

// The download as a whole did not end within `whole_ms`.
QString whole_time_reason(int whole_ms);

// The camera's certificate verified through the CAs before and does not now (`detail`: why).
QString ca_trust_lost_reason(const QString& detail);

// The host the camera redirected to has a certificate the CAs do not verify.
QString redirect_trust_reason(const QString& host, const QString& detail);

// More than `limit` redirects in a row.
QString redirect_limit_reason(int limit);

// The camera URL's user name or password holds a control character; it is not used.
QString credentials_control_reason();

// The body is no JPEG at all (a web page, an empty answer): what the camera sent instead.
QString not_jpeg_reason(long status, const QString& content_type, qint64 bytes);

// An MJPEG stream (multipart/x-mixed-replace) that brought no boundary or no JPEG part.
QString stream_no_jpeg_reason();
// An MJPEG stream whose JPEG part is longer than `max_part` bytes.
QString stream_part_too_large_reason(qint64 max_part);
// An MJPEG stream that ended inside its first JPEG part.
QString stream_cut_reason();

// What picwell-grab reported for an RTSP camera: its code line ("auth", "stall" …) with the
// limits it ran under, as the reason line says it.
struct GrabLimits {
    int connect_ms = 0;
    int stall_ms = 0;
    int frame_ms = 0;
    int whole_ms = 0;
};
QString grab_reason(const QString& code_line, const GrabLimits& limits);

// A file of the page's folder could not be written.
QString folder_reason(const QString& folder, const QString& system_reason);

}  // namespace picwell
