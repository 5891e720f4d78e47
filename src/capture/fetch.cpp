#include "capture/fetch.h"

#include "capture/failure_reasons.h"
#include "platform/curl_multi.h"
#include "platform/tls_pin.h"

namespace picwell {

namespace {

constexpr long max_redirects = 5;

}  // namespace

CameraFetch::CameraFetch(CurlMulti& multi, QObject* parent) : QObject(parent), multi_(multi)
{
    easy_ = curl_easy_init();
    watchdog_.setSingleShot(true);
    connect(&watchdog_, &QTimer::timeout, this, &CameraFetch::on_stalled);
}

CameraFetch::~CameraFetch()
{
    abort();
    curl_easy_cleanup(easy_);
}

void CameraFetch::start(const CameraUrl& url, const QString& file_path, const QString& cert_pin, Done done)
{
    abort();
    url_ = url;
    done_ = std::move(done);
    digest_tried_ = false;
    cert_pin_ = cert_pin;
    trusting_ = false;
    active_ = true;
    file_.setFileName(file_path);
    configure(false);
    transfer();
}

void CameraFetch::abort()
{
    if (!active_) {
        return;
    }
    multi_.remove(easy_);
    watchdog_.stop();
    file_.close();
    done_ = nullptr;
    active_ = false;
}

void CameraFetch::configure(bool digest)
{
    // Every request starts from a clean handle: nothing of an earlier run (credentials
    // above all) carries over. The connection cache survives the reset.
    curl_easy_reset(easy_);
    curl_easy_setopt(easy_, CURLOPT_URL, url_.url.toUtf8().constData());
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect_timeout_ms));
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CameraFetch::on_write);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CameraFetch::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    if (url_.has_credentials()) {
        curl_easy_setopt(easy_, CURLOPT_USERNAME, url_.user.toUtf8().constData());
        curl_easy_setopt(easy_, CURLOPT_PASSWORD, url_.password.toUtf8().constData());
        curl_easy_setopt(easy_, CURLOPT_HTTPAUTH, digest ? CURLAUTH_DIGEST : CURLAUTH_BASIC);
    }
    configure_tls();
}

void CameraFetch::configure_tls()
{
    if (cert_pin_.isEmpty() && !trusting_) {
        return;  // libcurl's default: the system's CAs and the host name
    }
    // A camera's own certificate names no CA and seldom its address: its public key is what is checked.
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy_, CURLOPT_CERTINFO, 1L);
    if (!cert_pin_.isEmpty()) {
        curl_easy_setopt(easy_, CURLOPT_PINNEDPUBLICKEY, pinned_key_option(cert_pin_).constData());
    }
}

bool CameraFetch::retry_on_trust(CURLcode code)
{
    if (code != CURLE_PEER_FAILED_VERIFICATION || !cert_pin_.isEmpty() || trusting_) {
        return false;
    }
    trusting_ = true;
    configure(digest_tried_);
    transfer();
    return true;
}

bool CameraFetch::open_file()
{
    file_.close();
    bytes_ = 0;
    over_cap_ = false;
    write_failed_ = false;
    return file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
}

void CameraFetch::transfer()
{
    if (!open_file()) {
        const QString reason = file_.errorString();
        active_ = false;
        // Keep the promise that `done` never runs inside start().
        QTimer::singleShot(0, this, [this, reason, done = std::move(done_)] {
            FetchResult r;
            r.error = QStringLiteral("一時ファイルを作れません (%1)").arg(reason);
            if (done) {
                done(r);
            }
        });
        done_ = nullptr;
        return;
    }
    watchdog_.start(limits_.stall_ms);
    multi_.add(easy_, [this](CURLcode code) { on_done(code); });
}

size_t CameraFetch::on_write(char* data, size_t size, size_t count, void* self)
{
    auto* f = static_cast<CameraFetch*>(self);
    const size_t n = size * count;
    f->watchdog_.start(f->limits_.stall_ms);
    if (f->bytes_ + static_cast<qint64>(n) > f->limits_.max_body) {
        f->over_cap_ = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    if (f->file_.write(data, static_cast<qint64>(n)) != static_cast<qint64>(n)) {
        f->write_failed_ = true;
        f->write_error_ = f->file_.errorString();
        return 0;
    }
    f->bytes_ += static_cast<qint64>(n);
    return n;
}

size_t CameraFetch::on_header(char* /*data*/, size_t size, size_t count, void* self)
{
    static_cast<CameraFetch*>(self)->watchdog_.start(static_cast<CameraFetch*>(self)->limits_.stall_ms);
    return size * count;
}

void CameraFetch::on_done(CURLcode code)
{
    watchdog_.stop();
    file_.close();
    if (retry_on_trust(code)) {
        return;
    }
    FetchResult r;
    r.bytes = bytes_;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &r.status);
    const char* content_type = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type != nullptr) {
        r.content_type = QString::fromLatin1(content_type).simplified();
    }
    if (code != CURLE_OK) {
        if (over_cap_) {
            r.error = QStringLiteral("カメラの応答が大きすぎます (%1 バイト超)").arg(limits_.max_body);
        } else if (write_failed_) {
            r.error = QStringLiteral("一時ファイルに書けません (%1)").arg(write_error_);
        } else if (code == CURLE_SSL_PINNEDPUBKEYNOTMATCH) {
            r.error = pin_mismatch_reason(cert_pin_, leaf_public_key_pin(easy_));
        } else {
            long os_errno = 0;
            curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os_errno);
            r.error = transfer_reason(code, os_errno);
        }
        finish(r);
        return;
    }
    if (r.status == 401 && url_.has_credentials() && !digest_tried_) {
        long offered = 0;
        curl_easy_getinfo(easy_, CURLINFO_HTTPAUTH_AVAIL, &offered);
        if ((offered & CURLAUTH_DIGEST) != 0) {
            digest_tried_ = true;
            configure(true);
            transfer();
            return;
        }
    }
    if (r.status < 200 || r.status > 299) {
        r.error = status_reason(r.status);
        finish(r);
        return;
    }
    r.ok = true;
    if (trusting_) {
        r.learnt_pin = leaf_public_key_pin(easy_);
    }
    finish(r);
}

void CameraFetch::on_stalled()
{
    if (!active_) {
        return;
    }
    multi_.remove(easy_);
    file_.close();
    FetchResult r;
    r.bytes = bytes_;
    r.error = stall_reason(limits_.stall_ms);
    finish(r);
}

void CameraFetch::finish(FetchResult result)
{
    active_ = false;
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) {
        done(result);
    }
}

}  // namespace picwell
