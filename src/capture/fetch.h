#pragma once

#include "capture/camera_url.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <curl/curl.h>

#include <functional>

namespace picwell {

class CurlMulti;

struct FetchLimits {
    // A camera that sends nothing for this long has failed; every received byte restarts it.
    int stall_ms = 60000;
    int connect_timeout_ms = 60000;
    // A camera that keeps sending is cut off here; a still is far smaller.
    qint64 max_body = qint64{64} * 1024 * 1024;
};

struct FetchResult {
    bool ok = false;
    QString error;        // why it failed, for the user; never holds the URL or credentials
    long status = 0;      // HTTP status of the last answer, 0 when none came
    QString content_type;  // the last answer's Content-Type, empty when none came
    qint64 bytes = 0;     // body bytes written to the file
    // The public-key pin of an HTTPS camera whose certificate the system does not trust,
    // met on this download (trust on first use): to be recorded. Empty otherwise.
    QString learnt_pin;
};

// The download of one camera page: an HTTP/1.0 GET through the shared CurlMulti, the body
// written to the page's own file. One CameraFetch per page, one transfer at a time.
// Only http and https are fetched. Basic authorization is sent up front when the URL
// carries both a user name and a password; a camera that answers 401 offering Digest
// is asked once more with Digest.
//
// HTTPS: without a pin, a certificate must verify against the system's CAs and the host
// name; one that does not is taken on trust once (the download is tried again at once
// without verification) and its public-key pin is handed back. With a pin, only a server
// with that public key is accepted, whatever its certificate says otherwise.
//
// A single-thread object: use it only on the thread it lives on (a NetworkThread in the
// program, so a stalled camera never holds up the window); `multi` must live there too.
// Its timer and file are its children, so moveToThread() takes them along.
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
    static size_t on_write(char* data, size_t size, size_t count, void* self);
    static size_t on_header(char* data, size_t size, size_t count, void* self);
    void configure(bool digest);
    void configure_tls();
    bool retry_on_trust(CURLcode code);
    bool open_file();
    void transfer();
    void on_done(CURLcode code);
    void on_stalled();
    void finish(FetchResult result);

    CurlMulti& multi_;
    CURL* easy_ = nullptr;
    FetchLimits limits_;
    QTimer watchdog_{this};
    QFile file_{this};
    CameraUrl url_;
    Done done_;
    qint64 bytes_ = 0;
    bool over_cap_ = false;
    bool write_failed_ = false;
    QString write_error_;
    bool digest_tried_ = false;
    QString cert_pin_;      // the recorded pin; empty: verify against the system's CAs
    bool trusting_ = false;  // the download again without verification, to learn the pin
    bool active_ = false;
};

}  // namespace picwell
