#pragma once

#include "camera/camera_url.h"
#include "camera/fetch_limits.h"

#include <QFile>
#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>

namespace picwell {

// Whether a camera URL is an RTSP stream ("rtsp://", "rtsps://", any case).
bool is_rtsp_url(const QString& url);

// One frame of an RTSP camera, taken by the helper program picwell-grab in a process of its
// own: a demuxer or decoder that crashes or hangs on what a camera sends takes only that
// process with it, and the process is killed at the capture's deadline. The URL and the
// credentials go to it on its standard input, never on its command line; it writes the
// first decoded key frame as a PPM to its standard output, which goes into the page's
// download file, and a failure as one code line on its standard error.
//
// rtsps:// cameras are trusted as HTTPS cameras are (CameraFetch): the grabber makes the TLS
// connection itself and checks it against the recorded pin before any RTSP goes out; with
// none recorded, what the first handshake taught comes back in Result::learnt_pin.
class RtspGrab final : public QObject {
    Q_OBJECT
public:
    struct Result {
        bool ok = false;
        QString error;  // the reason line's text; never the URL or the credentials
        qint64 bytes = 0;
        // rtsps:// without a recorded pin: ca_verified_pin or the key's pin, to be recorded.
        QString learnt_pin;
    };
    using Done = std::function<void(const Result&)>;

    // The largest frame taken: H.264 and H.265 pictures are at most 8192 × 4320.
    static constexpr qint64 max_frame_pixels = qint64{8192} * 4320;

    explicit RtspGrab(QObject* parent = nullptr);
    ~RtspGrab() override;
    RtspGrab(const RtspGrab&) = delete;
    RtspGrab& operator=(const RtspGrab&) = delete;

    // The program: beside the running one (the build tree), else ../libexec/picwell/.
    static QString program();

    // Starts the grab of `url` into `file_path`; `done` runs once, from the event loop.
    // The grabber ends itself just before `limits.whole_ms`; the caller kills it then.
    // rtsps://: `cert_pin` is the camera's recorded pin (empty: none yet) and `ca_file` the
    // CA certificates to verify with instead of the system's (empty: the system's).
    void start(const CameraUrl& url, const QString& file_path, const FetchLimits& limits, const QString& cert_pin,
               const QString& ca_file, Done done);
    // Kills the process and waits for it to be gone; `done` is not called.
    void abort();
    bool active() const { return done_ != nullptr; }

private:
    void on_output();
    void on_finished(int code, QProcess::ExitStatus status);
    void on_error(QProcess::ProcessError error);
    void refuse(const QString& reason);
    void finish(Result result);
    void drop_process();

    QProcess* process_ = nullptr;
    QFile file_{this};
    qint64 bytes_ = 0;
    qint64 max_bytes_ = 0;
    bool over_cap_ = false;
    bool write_failed_ = false;
    FetchLimits limits_;
    QString cert_pin_;
    Done done_;
    quint64 serial_ = 0;  // counts starts and aborts
};

}  // namespace picwell
