#pragma once

#include "camera/camera_url.h"
#include "camera/fetch_limits.h"
#include "camera/mjpeg_stream.h"
#include "camera/rtsp_grab.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <curl/curl.h>

#include <functional>
#include <optional>

namespace picwell {

class CurlMulti;

// The schemes (CURLAUTH_BASIC, CURLAUTH_DIGEST) that a WWW-Authenticate header's value offers.
unsigned long offered_auth_schemes(QByteArrayView value);

struct FetchResult {
    bool ok = false;
    QString error;        // why it failed, for the user; never holds the URL or credentials
    long status = 0;      // HTTP status of the last answer, 0 when none came
    QString content_type;  // the last answer's Content-Type (UTF-8 if valid, else Latin-1), empty when none came
    qint64 bytes = 0;     // body bytes written to the file
    // The file holds a decoded frame as a PPM (an RTSP camera's), not the camera's JPEG.
    bool frame = false;
    // What the camera's first completed TLS handshake taught, whatever came after it: the
    // public-key pin of a certificate the system does not trust (trust on first use), or
    // ca_verified_pin for one that verified through the CAs. To be recorded; empty otherwise.
    QString learnt_pin;
};

// The recorded "pin" of an HTTPS camera whose certificate verified through the system's CAs:
// from then on it must always verify so, never be taken on trust. No "sha256//" pin.
inline constexpr char ca_verified_pin[] = "ca-verified";

// The download of one camera page: an HTTP/1.0 GET through the shared CurlMulti, the body
// written to the page's own file. One CameraFetch per page, one transfer at a time.
// Only http and https are fetched.
//
// Credentials (the URL's user name and password) go out only when the camera asks for them,
// in the scheme it asks for (Basic or Digest, Digest when it offers both: every scheme of
// every challenge is read). The scheme that worked is kept for this page's URL, so later
// downloads answer at once: Basic up front only to a camera that asked for Basic before, a
// Digest camera never sees Basic. Credentials with a control character are never used: the
// download fails at once.
//
// HTTPS: without a recorded pin, a certificate must verify against the system's CAs and the
// host name, and the camera is then recorded as ca_verified_pin; one that does not verify is
// taken on trust once: the download is tried again at once without verification and without
// credentials, its key's pin is handed back, and only a connection with that key gets the
// credentials. With a pin, only a server with that public key is accepted, whatever its
// certificate says otherwise; with ca_verified_pin, only a certificate the CAs verify.
//
// Redirects are followed here, up to five: a location of the camera's own scheme, host and
// port keeps the camera's pin and credentials; any other host gets neither and must verify
// through the CAs.
//
// MJPEG: an answer of type multipart/x-mixed-replace is a stream of stills; its first
// complete JPEG part is written to the file and the transfer is ended right after it (by
// the write callback: a success). Credentials, pins and redirects are the same.
//
// RTSP (rtsp:// and rtsps:// URLs): the frame is taken by picwell-grab (RtspGrab) in a
// process of its own, within the same limits; the file then holds a decoded frame
// (FetchResult::frame). An rtsps:// camera's certificate is trusted as an HTTPS camera's:
// the same pins, learnt and required the same way.
//
class CameraFetch final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const FetchResult&)>;

    explicit CameraFetch(CurlMulti& multi, QObject* parent = nullptr);
    ~CameraFetch() override;
    CameraFetch(const CameraFetch&) = delete;
    CameraFetch& operator=(const CameraFetch&) = delete;

    void set_limits(const FetchLimits& limits) { limits_ = limits; }
    const FetchLimits& limits() const { return limits_; }
    // The CA certificates that verify servers instead of the system's (PEM file; empty: the
    // system's). Tests set it to trust a test CA without touching the machine.
    void set_ca_file(const QString& path) { ca_file_ = path; }

    // Starts the download of `url` into `file_path` (created or emptied first). `done` runs
    // once, from the event loop, when the transfer has ended either way; never from inside
    // start() itself.
    void start(const CameraUrl& url, const QString& file_path, Done done)
    {
        start(url, file_path, {}, std::move(done));
    }
    // The same for a camera whose public-key pin `cert_pin` has been recorded (empty: none).
    void start(const CameraUrl& url, const QString& file_path, const QString& cert_pin, Done done);
    // Abandons the transfer in flight; its `done` is not called. The file keeps what came.
    void abort();
    bool active() const { return active_; }

private:
    // How credentials go with one request.
    enum class Auth { None, Ask, Basic, Digest };

    static size_t on_write(char* data, size_t size, size_t count, void* self);
    static size_t on_header(char* data, size_t size, size_t count, void* self);
    bool to_camera() const;
    QString recorded_pin() const;
    Auth initial_auth() const;
    Auth offered_scheme() const;
    void configure();
    void configure_tls();
    bool open_file();
    void transfer();
    void on_done(CURLcode code);
    void learn_from_handshake();
    bool retry_on_trust(CURLcode code);
    bool follow_redirect(long status);
    bool retry_with_credentials(long status);
    void note_scheme(bool worked);
    QString failure_reason(CURLcode code) const;
    void start_grab();
    bool stream_write(const char* data, size_t n);
    bool stream_ended(CURLcode code, FetchResult& r);
    void on_stalled();
    void on_too_long();
    void fail(const QString& reason);
    void finish(FetchResult result);

    CurlMulti& multi_;
    CURL* easy_ = nullptr;
    FetchLimits limits_;
    QString ca_file_;
    QTimer watchdog_{this};
    QTimer deadline_{this};
    QFile file_{this};
    CameraUrl url_;
    QString current_;  // the URL of this request: the camera's, or where it redirected to
    int redirects_ = 0;
    Done done_;
    qint64 bytes_ = 0;
    bool over_cap_ = false;
    bool write_failed_ = false;
    QString write_error_;
    char error_text_[CURL_ERROR_SIZE] = {};
    Auth auth_ = Auth::None;     // this request's
    bool auth_retried_ = false;  // a remembered scheme failed once and was asked again
    unsigned long offered_ = 0;  // schemes the answers of this request challenged with
    // The scheme known for known_for_ (the camera URL and user name); Ask: none yet.
    Auth known_ = Auth::Ask;
    QString known_for_;
    QString cert_pin_;       // the recorded pin; empty: verify against the system's CAs
    QString learnt_pin_;     // what this download's first handshake taught
    bool trusting_ = false;  // the download again without verification, to learn the pin
    bool active_ = false;
    quint64 serial_ = 0;  // counts starts and aborts
    // This answer's MJPEG stream, once its headers said it is one.
    std::optional<MultipartStill> stream_;
    bool stream_checked_ = false;  // the answer's type has been looked at
    bool stream_done_ = false;     // its first JPEG part is complete: the transfer was ended for it
    RtspGrab grab_{this};
};

}  // namespace picwell
