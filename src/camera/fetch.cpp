#include "camera/fetch.h"

#include "camera/failure_reasons.h"
#include "camera/rtsp_grab.h"
#include "platform/curl_multi.h"
#include "platform/tls_pin.h"

#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <cstring>

namespace picwell {

namespace {

constexpr int max_redirects = 5;

// "scheme://host:port" of a URL, the port filled in; empty when it has no host.
QString origin_of(const QString& url)
{
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || u.host().isEmpty()) {
        return {};
    }
    const int port = u.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QStringLiteral("://") + u.host().toLower() + QLatin1Char(':') + QString::number(port);
}

bool is_https(const QString& url)
{
    return url.startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
}

bool is_redirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_tchar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// A header value of a peer: UTF-8 when it is valid UTF-8, else Latin-1 (what old cameras mean).
QString header_text(const char* value)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(QByteArrayView(value));
    return utf8.hasError() ? QString::fromLatin1(value) : text;
}

}  // namespace

// A WWW-Authenticate value is a list of challenges, each a scheme followed by a token68 or
// by auth-params, all of it separated by commas that quoted strings may hold as well: an
// element that starts with a token not followed by "=" begins a challenge.
unsigned long offered_auth_schemes(QByteArrayView value)
{
    unsigned long offered = 0;
    const auto element = [&offered](QByteArrayView e) {
        e = e.trimmed();
        qsizetype n = 0;
        while (n < e.size() && is_tchar(e[n])) {
            ++n;
        }
        qsizetype after = n;
        while (after < e.size() && (e[after] == ' ' || e[after] == '\t')) {
            ++after;
        }
        if (n == 0 || (after < e.size() && e[after] == '=')) {
            return;  // an auth-param of the challenge before
        }
        const QByteArray scheme = e.first(n).toByteArray().toLower();
        if (scheme == "digest") {
            offered |= CURLAUTH_DIGEST;
        } else if (scheme == "basic") {
            offered |= CURLAUTH_BASIC;
        }
    };
    bool quoted = false;
    qsizetype from = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            if (c == '\\') {
                ++i;  // a quoted pair
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            element(value.sliced(from, i - from));
            from = i + 1;
        }
    }
    element(value.sliced(from));
    return offered;
}

CameraFetch::CameraFetch(CurlMulti& multi, QObject* parent) : QObject(parent), multi_(multi)
{
    easy_ = curl_easy_init();
    // Precise: a coarse timer may end a download before its limit has passed.
    watchdog_.setSingleShot(true);
    watchdog_.setTimerType(Qt::PreciseTimer);
    connect(&watchdog_, &QTimer::timeout, this, &CameraFetch::on_stalled);
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    connect(&deadline_, &QTimer::timeout, this, &CameraFetch::on_too_long);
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
    current_ = url.url;
    redirects_ = 0;
    done_ = std::move(done);
    cert_pin_ = cert_pin;
    learnt_pin_.clear();
    trusting_ = false;
    auth_retried_ = false;
    // The scheme that worked belongs to this URL and user; another camera starts afresh.
    const QString known_for = url.url + QLatin1Char('\n') + url.user;
    if (known_for != known_for_) {
        known_ = Auth::Ask;
        known_for_ = known_for;
    }
    active_ = true;
    bytes_ = 0;
    file_.setFileName(file_path);
    if (url.has_control_characters()) {
        // They would end the header line (or the grabber's hand-off) they go in: nothing is sent.
        QTimer::singleShot(0, this, [this, serial = serial_] {
            if (active_ && serial == serial_) {
                fail(credentials_control_reason());
            }
        });
        return;
    }
    deadline_.start(std::min(limits_.whole_ms, FetchLimits::longest_whole_ms));
    if (is_rtsp_url(url.url)) {
        start_grab();
        return;
    }
    auth_ = initial_auth();
    configure();
    transfer();
}

void CameraFetch::abort()
{
    ++serial_;
    if (!active_) {
        return;
    }
    multi_.remove(easy_);
    grab_.abort();
    watchdog_.stop();
    deadline_.stop();
    file_.close();
    done_ = nullptr;
    active_ = false;
}

void CameraFetch::start_grab()
{
    grab_.start(url_, file_.fileName(), limits_, cert_pin_, ca_file_, [this](const RtspGrab::Result& g) {
        learnt_pin_ = g.learnt_pin;
        FetchResult r;
        r.ok = g.ok;
        r.error = g.error;
        r.bytes = g.bytes;
        r.frame = true;
        finish(r);
    });
}

bool CameraFetch::to_camera() const
{
    if (redirects_ == 0) {
        return true;
    }
    const QString camera = origin_of(url_.url);
    return !camera.isEmpty() && camera == origin_of(current_);
}

QString CameraFetch::recorded_pin() const
{
    return cert_pin_.isEmpty() ? learnt_pin_ : cert_pin_;
}

CameraFetch::Auth CameraFetch::initial_auth() const
{
    if (!url_.has_credentials() || !to_camera()) {
        return Auth::None;  // another host never gets the camera's credentials
    }
    if (trusting_ && learnt_pin_.isEmpty()) {
        return Auth::None;  // an unverified connection whose key is not pinned yet
    }
    return known_;
}

CameraFetch::Auth CameraFetch::offered_scheme() const
{
    if ((offered_ & CURLAUTH_DIGEST) != 0) {
        return Auth::Digest;
    }
    if ((offered_ & CURLAUTH_BASIC) != 0) {
        return Auth::Basic;
    }
    return Auth::None;
}

void CameraFetch::configure()
{
    // Every request starts from a clean handle: nothing of an earlier run (credentials
    // above all) carries over. The connection cache survives the reset.
    curl_easy_reset(easy_);
    curl_easy_setopt(easy_, CURLOPT_URL, current_.toUtf8().constData());
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed in on_done(), which decides what each host gets.
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect_timeout_ms));
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_text_);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CameraFetch::on_write);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CameraFetch::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    if (auth_ != Auth::None) {
        curl_easy_setopt(easy_, CURLOPT_USERNAME, url_.user.toUtf8().constData());
        curl_easy_setopt(easy_, CURLOPT_PASSWORD, url_.password.toUtf8().constData());
        // Digest (and Ask): libcurl asks without credentials first and answers a Digest challenge.
        // Basic is never left to libcurl's choice: it goes only after a challenge read here
        // offered no Digest at all (retry_with_credentials), or up front once it has worked.
        curl_easy_setopt(easy_, CURLOPT_HTTPAUTH, auth_ == Auth::Basic ? CURLAUTH_BASIC : CURLAUTH_DIGEST);
    }
    configure_tls();
}

void CameraFetch::configure_tls()
{
    if (!ca_file_.isEmpty()) {
        curl_easy_setopt(easy_, CURLOPT_CAINFO, ca_file_.toUtf8().constData());
    }
    const QString pin = recorded_pin();
    if (!to_camera() || pin == QLatin1String(ca_verified_pin) || (pin.isEmpty() && !trusting_)) {
        return;  // libcurl's default: the CAs and the host name
    }
    // A camera's own certificate names no CA and seldom its address: its public key is what is checked.
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy_, CURLOPT_CERTINFO, 1L);
    if (!pin.isEmpty()) {
        curl_easy_setopt(easy_, CURLOPT_PINNEDPUBLICKEY, pinned_key_option(pin).constData());
    }
}

bool CameraFetch::open_file()
{
    file_.close();
    bytes_ = 0;
    over_cap_ = false;
    write_failed_ = false;
    stream_.reset();
    stream_checked_ = false;
    stream_done_ = false;
    return file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
}

void CameraFetch::transfer()
{
    offered_ = 0;
    error_text_[0] = '\0';
    if (!open_file()) {
        FetchResult r;
        r.error = QStringLiteral("一時ファイルを作れません (%1)").arg(file_.errorString());
        r.learnt_pin = learnt_pin_;
        deadline_.stop();
        active_ = false;
        // Keep the promise that `done` never runs inside start().
        QTimer::singleShot(0, this, [r, done = std::move(done_)] {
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
    if (f->stream_write(data, n)) {
        return f->stream_done_ || f->stream_->state() == MultipartStill::State::Failed ? 0 : n;
    }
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

// Whether these bytes belong to an MJPEG stream (and were taken by it). The answer's type
// is looked at with its first body bytes; only a 2xx answer is a stream of stills.
bool CameraFetch::stream_write(const char* data, size_t n)
{
    if (!stream_checked_) {
        stream_checked_ = true;
        long status = 0;
        const char* type = nullptr;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status <= 299 && curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK &&
            type != nullptr && MultipartStill::is_stream_type(type)) {
            stream_.emplace(MultipartStill::boundary_of(type), limits_.max_body, limits_.max_body);
        }
    }
    if (!stream_) {
        return false;
    }
    const MultipartStill::Sink sink = [this](const char* part, qsizetype size) {
        if (file_.write(part, size) != size) {
            write_failed_ = true;
            write_error_ = file_.errorString();
            return false;
        }
        bytes_ += size;
        return true;
    };
    stream_done_ = stream_->feed(data, static_cast<qsizetype>(n), sink) == MultipartStill::State::Done;
    return true;
}

// The end of an MJPEG stream's transfer: true when it decided the download's result.
bool CameraFetch::stream_ended(CURLcode code, FetchResult& r)
{
    if (!stream_ || stream_done_) {
        return false;
    }
    if (stream_->state() == MultipartStill::State::Failed && !stream_->error().isEmpty()) {
        r.error = stream_->error();
    } else if (code == CURLE_OK) {
        r.error = stream_->finish() == MultipartStill::State::Failed ? stream_->error() : QString();
    } else {
        return false;  // the connection's own failure (or a write error) says it
    }
    finish(r);
    return true;
}

size_t CameraFetch::on_header(char* data, size_t size, size_t count, void* self)
{
    auto* f = static_cast<CameraFetch*>(self);
    const size_t n = size * count;
    f->watchdog_.start(f->limits_.stall_ms);
    // Every scheme of every challenge met, so the scheme that worked can be known afterwards.
    static constexpr char challenge[] = "www-authenticate:";
    const QByteArrayView line(data, static_cast<qsizetype>(n));
    constexpr qsizetype name = sizeof(challenge) - 1;
    if (line.size() >= name && qstrnicmp(line.data(), challenge, name) == 0) {
        f->offered_ |= offered_auth_schemes(line.sliced(name));
    }
    return n;
}

void CameraFetch::on_done(CURLcode code)
{
    watchdog_.stop();
    file_.close();
    learn_from_handshake();
    if (retry_on_trust(code)) {
        return;
    }
    FetchResult r;
    r.bytes = bytes_;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &r.status);
    const char* content_type = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type != nullptr) {
        r.content_type = header_text(content_type).simplified();
    }
    if (stream_done_) {
        code = CURLE_OK;  // ended by the write callback right after the still
    }
    if (stream_ended(code, r)) {
        return;
    }
    if (code != CURLE_OK) {
        r.error = failure_reason(code);
        finish(r);
        return;
    }
    if (follow_redirect(r.status) || retry_with_credentials(r.status)) {
        return;
    }
    r.ok = r.status >= 200 && r.status <= 299;
    note_scheme(r.ok);
    if (!r.ok) {
        r.error = status_reason(r.status);
    }
    finish(r);
}

void CameraFetch::note_scheme(bool worked)
{
    if (!url_.has_credentials() || !to_camera()) {
        return;
    }
    // A camera that asked for Digest keeps it even when the password was wrong: it is
    // never offered Basic afterwards. Basic goes up front only once it has worked.
    const Auth used = auth_ == Auth::Ask || auth_ == Auth::None ? offered_scheme() : auth_;
    if (used == Auth::Digest || (worked && used == Auth::Basic)) {
        known_ = used;
    }
}

void CameraFetch::learn_from_handshake()
{
    // Only the camera's own address has a pin, and only its first handshake sets it.
    if (!learnt_pin_.isEmpty() || !cert_pin_.isEmpty() || !to_camera() || !is_https(current_)) {
        return;
    }
    curl_off_t handshake_done = 0;
    if (curl_easy_getinfo(easy_, CURLINFO_APPCONNECT_TIME_T, &handshake_done) != CURLE_OK || handshake_done <= 0) {
        return;
    }
    learnt_pin_ = trusting_ ? leaf_public_key_pin(easy_) : QString::fromLatin1(ca_verified_pin);
}

bool CameraFetch::retry_on_trust(CURLcode code)
{
    if (code != CURLE_PEER_FAILED_VERIFICATION || !to_camera() || !recorded_pin().isEmpty() || trusting_) {
        return false;
    }
    trusting_ = true;
    auth_ = initial_auth();
    configure();
    transfer();
    return true;
}

bool CameraFetch::follow_redirect(long status)
{
    const char* location = nullptr;
    if (!is_redirect(status) || curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
        location == nullptr) {
        return false;
    }
    if (redirects_ >= max_redirects) {
        fail(redirect_limit_reason(max_redirects));
        return true;
    }
    ++redirects_;
    current_ = QString::fromUtf8(location);
    auth_ = initial_auth();
    configure();
    transfer();
    return true;
}

bool CameraFetch::retry_with_credentials(long status)
{
    if (status != 401 || !url_.has_credentials() || !to_camera()) {
        return false;
    }
    Auth next = Auth::None;
    if (auth_ == Auth::None && !learnt_pin_.isEmpty()) {
        // The first unverified connection: its key is pinned now, the credentials may follow.
        next = offered_scheme();
    } else if (auth_ == Auth::Ask && !auth_retried_ && offered_scheme() == Auth::Basic) {
        next = Auth::Basic;  // the camera asked for Basic alone
    } else if (auth_ == Auth::Basic && !auth_retried_ && offered_scheme() == Auth::Digest) {
        next = Auth::Digest;  // a Basic camera that now asks for Digest
    }
    if (next == Auth::None) {
        return false;
    }
    auth_retried_ = true;
    auth_ = next;
    configure();
    transfer();
    return true;
}

QString CameraFetch::failure_reason(CURLcode code) const
{
    if (over_cap_) {
        return QStringLiteral("カメラの応答が大きすぎます (%1 バイト超)").arg(limits_.max_body);
    }
    if (write_failed_) {
        return QStringLiteral("一時ファイルに書けません (%1)").arg(write_error_);
    }
    if (code == CURLE_SSL_PINNEDPUBKEYNOTMATCH) {
        return pin_mismatch_reason(recorded_pin(), leaf_public_key_pin(easy_));
    }
    const QString detail = error_text_[0] != '\0' ? QString::fromUtf8(error_text_).trimmed()
                                                  : QString::fromUtf8(curl_easy_strerror(code));
    if (code == CURLE_PEER_FAILED_VERIFICATION) {
        if (!to_camera()) {
            return redirect_trust_reason(QUrl(current_).host(), detail);
        }
        if (recorded_pin() == QLatin1String(ca_verified_pin)) {
            return ca_trust_lost_reason(detail);
        }
    }
    long os_errno = 0;
    curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os_errno);
    return transfer_reason(code, os_errno);
}

void CameraFetch::on_stalled()
{
    if (active_) {
        multi_.remove(easy_);
        fail(stall_reason(limits_.stall_ms));
    }
}

void CameraFetch::on_too_long()
{
    if (active_) {
        multi_.remove(easy_);
        grab_.abort();  // the grabber is killed and gone before the run hears of it
        fail(whole_time_reason(std::min(limits_.whole_ms, FetchLimits::longest_whole_ms)));
    }
}

void CameraFetch::fail(const QString& reason)
{
    file_.close();
    FetchResult r;
    r.bytes = bytes_;
    r.error = reason;
    finish(r);
}

void CameraFetch::finish(FetchResult result)
{
    watchdog_.stop();
    deadline_.stop();
    active_ = false;
    result.learnt_pin = learnt_pin_;
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) {
        done(result);
    }
}

}  // namespace picwell
