#include "upload/ftp_session.h"

#include "platform/curl_multi.h"

#include <QMetaObject>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace picwell {

namespace {

constexpr int nudge_ms = 50;
// Data progress reaches the run at most this often; its stall limit is seconds.
constexpr qint64 data_post_ms = 200;

size_t discard(char* /*data*/, size_t size, size_t count, void* /*self*/)
{
    return size * count;
}

QByteArray without_line_end(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r')) {
        line.chop(1);
    }
    return line;
}

// The command word of a line that went out; the rest (the PASS line's text) is never copied.
QByteArray verb_of(const char* data, size_t size)
{
    size_t end = 0;
    while (end < size && data[end] != ' ' && data[end] != '\r' && data[end] != '\n') {
        ++end;
    }
    return QByteArray(data, static_cast<qsizetype>(end)).toUpper();
}

} // namespace

SessionLink::SessionLink(QObject* receiver, Handler handler)
    : path_(ReturnPath::to(receiver)), handler_(std::move(handler))
{}

void SessionLink::post(const SessionEvent& event)
{
    path_->post([handler = handler_, event] { handler(event); });
}

void SessionLink::detach()
{
    path_->close();
}

void SessionLink::opened(curl_socket_t s)
{
    const std::lock_guard lock(mutex_);
    sockets_.push_back(s);
}

void SessionLink::close(curl_socket_t s)
{
    const std::lock_guard lock(mutex_);
    std::erase(sockets_, s);
    ::close(s);
}

void SessionLink::cut()
{
    const std::lock_guard lock(mutex_);
    for (const curl_socket_t s : sockets_) {
        ::shutdown(s, SHUT_RDWR);
    }
}

FtpSession::FtpSession(CurlMulti& multi, std::shared_ptr<SessionLink> link, QObject* parent)
    : QObject(parent), multi_(multi), link_(std::move(link))
{
    nudge_.setSingleShot(true);
    connect(&nudge_, &QTimer::timeout, this, &FtpSession::nudge);
}

FtpSession::~FtpSession()
{
    reset();
}

void FtpSession::login(const LoginOrder& order)
{
    reset();
    generation_ = order.generation;
    set_up(order);
    start(Phase::login, order.url, false);
}

void FtpSession::set_up(const LoginOrder& order)
{
    easy_ = curl_easy_init();
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_easy_setopt(easy_, CURLOPT_SHARE, share_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // The phases are learnt from libcurl's trace; the debug function prints nothing.
    curl_easy_setopt(easy_, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy_, CURLOPT_DEBUGFUNCTION, &FtpSession::debug_cb);
    curl_easy_setopt(easy_, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &FtpSession::open_cb);
    curl_easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETFUNCTION, &FtpSession::close_cb);
    curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(easy_, CURLOPT_USERNAME, order.user.constData());
    curl_easy_setopt(easy_, CURLOPT_PASSWORD, order.password.constData());
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(order.connect_s));
    curl_easy_setopt(easy_, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(order.reply_s));
    curl_easy_setopt(easy_, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(order.connect_s) * 1000L);
    curl_easy_setopt(easy_, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy_, CURLOPT_FTP_USE_EPSV, 0L);
    if (!order.passive) {
        curl_easy_setopt(easy_, CURLOPT_FTPPORT, "-");
        curl_easy_setopt(easy_, CURLOPT_FTP_USE_EPRT, 0L);
    }
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &discard);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &FtpSession::read_cb);
    curl_easy_setopt(easy_, CURLOPT_READDATA, this);
}

void FtpSession::put(quint64 generation, const QByteArray& url, const QString& local_path)
{
    generation_ = generation;
    file_.setFileName(local_path);
    if (easy_ == nullptr || !file_.open(QIODevice::ReadOnly)) {
        const QByteArray why = easy_ == nullptr ? QByteArray() : file_.errorString().toUtf8();
        SessionEvent event{SessionEvent::Kind::put_done, generation_, why, CURLE_READ_ERROR, false};
        link_->post(event);
        return;
    }
    file_ended_ = false;
    data_posted_.invalidate();
    curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(file_.size()));
    start(Phase::put, url, true);
    nudge_.start(nudge_ms);
}

void FtpSession::quit(quint64 generation, const QByteArray& url)
{
    generation_ = generation;
    if (easy_ == nullptr) {
        post(SessionEvent::Kind::close_done);
        return;
    }
    curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
    start(Phase::close, url, false);
}

void FtpSession::start(Phase phase, const QByteArray& url, bool upload)
{
    phase_ = phase;
    last_reply_.clear();
    curl_easy_setopt(easy_, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy_, CURLOPT_NOBODY, upload ? 0L : 1L);
    curl_easy_setopt(easy_, CURLOPT_UPLOAD, upload ? 1L : 0L);
    multi_.add(easy_, [this](CURLcode code) { done(code); });
}

void FtpSession::done(CURLcode code)
{
    nudge_.stop();
    file_.close();
    const Phase phase = phase_;
    phase_ = Phase::idle;
    long os_errno = 0;
    curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os_errno);
    SessionEvent event{SessionEvent::Kind::login_done, generation_, last_reply_, code, true,
                       static_cast<int>(os_errno)};
    if (phase == Phase::put) {
        event.kind = SessionEvent::Kind::put_done;
    } else if (phase == Phase::close) {
        event.kind = SessionEvent::Kind::close_done;
    }
    link_->post(event);
}

void FtpSession::reset()
{
    nudge_.stop();
    file_.close();
    phase_ = Phase::idle;
    if (easy_ != nullptr) {
        multi_.remove(easy_);
        curl_easy_cleanup(easy_);
        easy_ = nullptr;
    }
    if (share_ != nullptr) {
        curl_share_cleanup(share_);
        share_ = nullptr;
    }
}

void FtpSession::post(SessionEvent::Kind kind, const QByteArray& text)
{
    link_->post(SessionEvent{kind, generation_, text, CURLE_OK, true});
}

// libcurl 7.88 can miss the start of a passive data connection when the server's
// reply to PASV is already there as the command goes out: it then waits for a
// socket event that never comes. A pause toggled from outside libcurl has it look
// at the transfer again at once; on a transfer that is merely waiting it changes
// nothing. Only once a reply has come is the transfer on its connection.
void FtpSession::nudge()
{
    if (phase_ != Phase::put || !multi_.active(easy_) || last_reply_.isEmpty()) {
        return;
    }
    curl_easy_pause(easy_, CURLPAUSE_SEND);
    curl_easy_pause(easy_, CURLPAUSE_CONT);
    nudge_.start(nudge_ms);
}

int FtpSession::debug_cb(CURL* /*easy*/, curl_infotype type, char* data, size_t size, void* self)
{
    auto* session = static_cast<FtpSession*>(self);
    const QByteArray text = type == CURLINFO_HEADER_OUT ? QByteArray() : QByteArray(data, static_cast<qsizetype>(size));
    switch (type) {
    case CURLINFO_TEXT:
        if (text.startsWith("Connected to")) {
            session->post(SessionEvent::Kind::connected);
        }
        break;
    case CURLINFO_HEADER_OUT:
        session->post(SessionEvent::Kind::command, verb_of(data, size));
        break;
    case CURLINFO_HEADER_IN:
        for (const QByteArray& line : text.split('\n')) {
            const QByteArray reply = without_line_end(line);
            if (reply.isEmpty()) {
                continue;
            }
            session->last_reply_ = reply;
            session->post(SessionEvent::Kind::reply, reply);
        }
        if (session->phase_ == Phase::put) {
            session->nudge_.start(nudge_ms);
        }
        break;
    default:
        break;
    }
    return 0;
}

size_t FtpSession::read_cb(char* buffer, size_t size, size_t count, void* self)
{
    auto* session = static_cast<FtpSession*>(self);
    const qint64 got = session->file_.read(buffer, static_cast<qint64>(size * count));
    if (got < 0) {
        return CURL_READFUNC_ABORT;
    }
    // libcurl asks no more once it has the announced size, so the end is seen here.
    if (got == 0 || session->file_.atEnd()) {
        if (!session->file_ended_) {
            session->file_ended_ = true;
            session->post(SessionEvent::Kind::data_end);
        }
    } else if (!session->data_posted_.isValid() || session->data_posted_.elapsed() >= data_post_ms) {
        session->data_posted_.start();
        session->post(SessionEvent::Kind::data);
    }
    session->nudge_.start(nudge_ms);
    return static_cast<size_t>(got);
}

curl_socket_t FtpSession::open_cb(void* self, curlsocktype /*purpose*/, curl_sockaddr* address)
{
    const curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (s != CURL_SOCKET_BAD) {
        static_cast<FtpSession*>(self)->link_->opened(s);
    }
    return s;
}

int FtpSession::close_cb(void* self, curl_socket_t s)
{
    static_cast<FtpSession*>(self)->link_->close(s);
    return 0;
}

} // namespace picwell
