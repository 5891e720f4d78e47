#include "upload/ftp_session.h"

#include "platform/curl_multi.h"
#include "platform/tls_pin.h"

#include <QCryptographicHash>
#include <QMetaObject>

#include <openssl/ssl.h>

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

// The form ssh-keygen -l shows after "SHA256:": base64 without its padding.
QByteArray ssh_key_pin(const QByteArray& key_blob)
{
    QByteArray pin = QCryptographicHash::hash(key_blob, QCryptographicHash::Sha256).toBase64();
    while (pin.endsWith('=')) {
        pin.chop(1);
    }
    return pin;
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

// Where an SSL_CTX of ours keeps its session: OpenSSL's session callbacks carry no
// pointer of their own.
int session_index()
{
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

FtpSession* owner_of(const SSL* ssl)
{
    return static_cast<FtpSession*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), session_index()));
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
    set_quotes(order.ask_features ? QList<QByteArray>{QByteArrayLiteral("*FEAT")} : QList<QByteArray>{}, {});
    if (order.ask_features) {
        // The login stays in the login folder: the folder's name waits for the character set.
        curl_easy_setopt(easy_, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    }
    start(Phase::login, order.url, false);
}

void FtpSession::set_up(const LoginOrder& order)
{
    wire_ = order.wire;
    make_folders_ = order.make_folders;
    required_pin_ = order.pin;
    seen_pin_.clear();
    host_key_ = SessionEvent::HostKey::unchecked;
    utf8_listed_ = false;
    error_[0] = '\0';
    control_tls_next_ = false;
    easy_ = curl_easy_init();
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_easy_setopt(easy_, CURLOPT_SHARE, share_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // The phases are learnt from libcurl's trace; the debug function prints nothing.
    curl_easy_setopt(easy_, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy_, CURLOPT_DEBUGFUNCTION, &FtpSession::debug_cb);
    curl_easy_setopt(easy_, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &FtpSession::open_cb);
    curl_easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETFUNCTION, &FtpSession::close_cb);
    curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETDATA, this);
    // Uploads go straight to the server, whatever proxy the environment names.
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    curl_easy_setopt(easy_, CURLOPT_USERNAME, order.user.constData());
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(order.connect_s));
    curl_easy_setopt(easy_, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(order.reply_s));
    curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &discard);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &FtpSession::write_cb);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &FtpSession::read_cb);
    curl_easy_setopt(easy_, CURLOPT_READDATA, this);
    // "Retry": a folder made meanwhile by another client is entered all the same.
    curl_easy_setopt(easy_, CURLOPT_FTP_CREATE_MISSING_DIRS,
                     static_cast<long>(order.make_folders ? CURLFTP_CREATE_DIR_RETRY : CURLFTP_CREATE_DIR_NONE));
    if (order.wire == Wire::sftp) {
        set_up_ssh(order);
        return;
    }
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(easy_, CURLOPT_PASSWORD, order.password.constData());
    curl_easy_setopt(easy_, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(order.connect_s) * 1000L);
    curl_easy_setopt(easy_, CURLOPT_FTP_FILEMETHOD, folder_method());
    curl_easy_setopt(easy_, CURLOPT_FTP_USE_EPSV, 0L);
    if (!order.passive) {
        curl_easy_setopt(easy_, CURLOPT_FTPPORT, "-");
        curl_easy_setopt(easy_, CURLOPT_FTP_USE_EPRT, 0L);
    }
    if (order.wire == Wire::ftps) {
        set_up_tls(order);
    }
}

// The folder as set goes in one CWD, as typed. To make missing folders, libcurl goes one
// level at a time (a MKD of "a/b" fails on most servers when "a" is missing too).
long FtpSession::folder_method() const
{
    return static_cast<long>(make_folders_ ? CURLFTPMETHOD_MULTICWD : CURLFTPMETHOD_SINGLECWD);
}

// Explicit TLS: AUTH TLS on the control connection, PBSZ 0 and PROT P for the data
// connections, each of which resumes the control connection's TLS session (vsftpd and
// ProFTPD insist). The session is kept here, not in libcurl's cache (see tls_context_cb).
void FtpSession::set_up_tls(const LoginOrder& order)
{
    curl_easy_setopt(easy_, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(easy_, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    curl_easy_setopt(easy_, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy_, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &FtpSession::tls_context_cb);
    curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this);
    curl_easy_setopt(easy_, CURLOPT_CERTINFO, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, order.verify ? 1L : 0L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, order.verify ? 2L : 0L);
    if (!order.verify && !order.pin.isEmpty()) {
        curl_easy_setopt(easy_, CURLOPT_PINNEDPUBLICKEY, pinned_key_option(QString::fromLatin1(order.pin)).constData());
    }
}

// SFTP: the host key is checked before any secret goes out, against known_hosts or
// against the recorded pin.
void FtpSession::set_up_ssh(const LoginOrder& order)
{
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "sftp");
    if (order.key_file.isEmpty()) {
        curl_easy_setopt(easy_, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
        curl_easy_setopt(easy_, CURLOPT_PASSWORD, order.password.constData());
    } else {
        curl_easy_setopt(easy_, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PUBLICKEY));
        curl_easy_setopt(easy_, CURLOPT_SSH_PRIVATE_KEYFILE, order.key_file.constData());
        // libssh2 derives the public half from the private key.
        curl_easy_setopt(easy_, CURLOPT_SSH_PUBLIC_KEYFILE, "");
        if (!order.password.isEmpty()) {
            curl_easy_setopt(easy_, CURLOPT_KEYPASSWD, order.password.constData());
        }
    }
    if (order.verify) {
        curl_easy_setopt(easy_, CURLOPT_SSH_KNOWNHOSTS, order.known_hosts.constData());
        curl_easy_setopt(easy_, CURLOPT_SSH_KEYFUNCTION, &FtpSession::known_hosts_cb);
        curl_easy_setopt(easy_, CURLOPT_SSH_KEYDATA, this);
    } else {
        curl_easy_setopt(easy_, CURLOPT_SSH_HOSTKEYFUNCTION, &FtpSession::host_key_cb);
        curl_easy_setopt(easy_, CURLOPT_SSH_HOSTKEYDATA, this);
    }
    // The login lists the remote folder (names only) to prove it is there.
    curl_easy_setopt(easy_, CURLOPT_DIRLISTONLY, 1L);
}

void FtpSession::change_folder(quint64 generation, const QByteArray& url, const QList<QByteArray>& commands)
{
    request(Phase::folder, generation, url, commands);
}

void FtpSession::commands(quint64 generation, const QByteArray& url, const QList<QByteArray>& commands)
{
    request(Phase::commands, generation, url, commands);
}

// A request that stores nothing: `commands`, then (FTP) the change to the folder of `url`.
void FtpSession::request(Phase phase, quint64 generation, const QByteArray& url, const QList<QByteArray>& commands)
{
    generation_ = generation;
    if (easy_ == nullptr) {
        SessionEvent event;
        event.kind = done_kind(phase);
        event.generation = generation_;
        event.code = CURLE_FAILED_INIT;  // the connection is gone
        link_->post(event);
        return;
    }
    set_quotes(commands, {});
    curl_easy_setopt(easy_, CURLOPT_FTP_FILEMETHOD, folder_method());
    start(phase, url, false);
}

void FtpSession::set_quotes(const QList<QByteArray>& before, const QList<QByteArray>& after)
{
    free_quotes();
    for (const QByteArray& c : before) {
        before_ = curl_slist_append(before_, c.constData());
    }
    for (const QByteArray& c : after) {
        after_ = curl_slist_append(after_, c.constData());
    }
    curl_easy_setopt(easy_, CURLOPT_QUOTE, before_);
    curl_easy_setopt(easy_, CURLOPT_POSTQUOTE, after_);
}

void FtpSession::free_quotes()
{
    if (easy_ != nullptr) {
        curl_easy_setopt(easy_, CURLOPT_QUOTE, nullptr);
        curl_easy_setopt(easy_, CURLOPT_POSTQUOTE, nullptr);
    }
    curl_slist_free_all(before_);
    curl_slist_free_all(after_);
    before_ = nullptr;
    after_ = nullptr;
}

void FtpSession::put(quint64 generation, const QByteArray& url, const QString& local_path,
                     const QList<QByteArray>& before, const QList<QByteArray>& after)
{
    generation_ = generation;
    file_.setFileName(local_path);
    if (easy_ == nullptr || !file_.open(QIODevice::ReadOnly)) {
        const QByteArray why = easy_ == nullptr ? QByteArray() : file_.errorString().toUtf8();
        SessionEvent event;
        event.kind = SessionEvent::Kind::put_done;
        event.generation = generation_;
        event.text = why;
        event.code = CURLE_READ_ERROR;
        event.opened = false;
        link_->post(event);
        return;
    }
    file_identity_ = identity_of(file_.handle());
    file_ended_ = false;
    data_posted_.invalidate();
    set_quotes(before, after);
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
    free_quotes();
    curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
    start(Phase::close, url, false);
}

void FtpSession::start(Phase phase, const QByteArray& url, bool upload)
{
    phase_ = phase;
    last_reply_.clear();
    error_[0] = '\0';
    curl_easy_setopt(easy_, CURLOPT_URL, url.constData());
    // An SFTP login lists its folder; everything else transfers nothing but the file.
    const bool listing = wire_ == Wire::sftp && phase == Phase::login;
    curl_easy_setopt(easy_, CURLOPT_NOBODY, upload || listing ? 0L : 1L);
    curl_easy_setopt(easy_, CURLOPT_UPLOAD, upload ? 1L : 0L);
    multi_.add(easy_, [this](CURLcode code) { done(code); });
}

SessionEvent::Kind FtpSession::done_kind(Phase phase)
{
    switch (phase) {
    case Phase::login:
        return SessionEvent::Kind::login_done;
    case Phase::folder:
        return SessionEvent::Kind::folder_done;
    case Phase::put:
    case Phase::commands:
        return SessionEvent::Kind::put_done;
    case Phase::close:
    case Phase::idle:
        break;
    }
    return SessionEvent::Kind::close_done;
}

void FtpSession::done(CURLcode code)
{
    nudge_.stop();
    file_.close();
    const Phase phase = phase_;
    phase_ = Phase::idle;
    long os_errno = 0;
    curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os_errno);
    SessionEvent event;
    event.generation = generation_;
    event.text = last_reply_;
    event.code = code;
    event.os_errno = static_cast<int>(os_errno);
    event.detail = QByteArray(error_);
    free_quotes();
    event.kind = done_kind(phase);
    if (phase == Phase::put) {
        event.file = file_identity_;
    }
    if (phase == Phase::login) {
        if (wire_ == Wire::ftps) {
            seen_pin_ = leaf_public_key_pin(easy_).toLatin1();
        }
        event.utf8 = utf8_listed_;
        event.pin = seen_pin_;
        event.host_key = host_key_;
    }
    link_->post(event);
}

void FtpSession::reset()
{
    nudge_.stop();
    file_.close();
    phase_ = Phase::idle;
    free_quotes();
    if (easy_ != nullptr) {
        multi_.remove(easy_);
        curl_easy_cleanup(easy_);
        easy_ = nullptr;
    }
    if (share_ != nullptr) {
        curl_share_cleanup(share_);
        share_ = nullptr;
    }
    if (control_tls_ != nullptr) {
        SSL_SESSION_free(control_tls_);
        control_tls_ = nullptr;
    }
}

void FtpSession::post(SessionEvent::Kind kind, const QByteArray& text)
{
    SessionEvent event;
    event.kind = kind;
    event.generation = generation_;
    event.text = text;
    link_->post(event);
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
        } else if (session->wire_ == Wire::sftp) {
            // The SSH conversation has no command lines to follow: each step libcurl
            // reports shows the server is still answering.
            session->post(SessionEvent::Kind::progress);
        }
        break;
    case CURLINFO_HEADER_OUT: {
        const QByteArray verb = verb_of(data, size);
        // Once AUTH is answered, the next TLS handshake is the control connection's.
        session->control_tls_next_ = verb == "AUTH";
        session->post(SessionEvent::Kind::command, verb);
        break;
    }
    case CURLINFO_HEADER_IN:
        for (const QByteArray& line : text.split('\n')) {
            const QByteArray reply = without_line_end(line);
            if (reply.isEmpty()) {
                continue;
            }
            session->last_reply_ = reply;
            // A feature line of the FEAT reply: " UTF8".
            if (session->phase_ == Phase::login && line.startsWith(' ') && reply.trimmed().toUpper() == "UTF8") {
                session->utf8_listed_ = true;
            }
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

// Only the SFTP login's folder listing comes in; a long one keeps showing progress.
size_t FtpSession::write_cb(char* /*data*/, size_t size, size_t count, void* self)
{
    auto* session = static_cast<FtpSession*>(self);
    if (!session->data_posted_.isValid() || session->data_posted_.elapsed() >= data_post_ms) {
        session->data_posted_.start();
        session->post(SessionEvent::Kind::progress);
    }
    return size * count;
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

// libcurl 7.88 keeps one TLS session per host and port and hands that very object to
// every data connection, and lets each data connection's new tickets replace it. OpenSSL
// counts a TLS 1.3 session as spent once a connection has resumed it: the second data
// connection of a run offers nothing to resume, and a server that requires reuse refuses
// it (ProFTPD every time, vsftpd now and then). So the session is ours: the control
// connection's latest, and each data connection resumes a fresh copy of it and keeps
// nothing it is given.
CURLcode FtpSession::tls_context_cb(CURL* /*easy*/, void* context, void* self)
{
    auto* session = static_cast<FtpSession*>(self);
    auto* ctx = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_ex_data(ctx, session_index(), session);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL);
    if (session->control_tls_next_) {
        session->control_tls_next_ = false;
        SSL_CTX_sess_set_new_cb(ctx, &FtpSession::control_session_cb);
    } else {
        SSL_CTX_sess_set_new_cb(ctx, nullptr);
        SSL_CTX_set_info_callback(ctx, &FtpSession::data_handshake_cb);
    }
    return CURLE_OK;
}

// A session (TLS 1.2) or ticket (TLS 1.3) of the control connection; the latest counts.
int FtpSession::control_session_cb(SSL* ssl, SSL_SESSION* tls)
{
    FtpSession* session = owner_of(ssl);
    if (session == nullptr) {
        return 0;
    }
    if (session->control_tls_ != nullptr) {
        SSL_SESSION_free(session->control_tls_);
    }
    session->control_tls_ = tls;
    return 1; // the reference is ours now
}

// Before a data connection's hello: the control connection's session, as a copy of its own.
void FtpSession::data_handshake_cb(const SSL* ssl, int where, int /*ret*/)
{
    FtpSession* session = owner_of(ssl);
    if ((where & SSL_CB_HANDSHAKE_START) == 0 || session == nullptr || session->control_tls_ == nullptr) {
        return;
    }
    SSL_SESSION* copy = SSL_SESSION_dup(session->control_tls_);
    if (copy != nullptr) {
        SSL_set_session(const_cast<SSL*>(ssl), copy);
        SSL_SESSION_free(copy);
    }
}

// libcurl 7.87 and 7.88 open an active-mode data connection without its TLS layer (the
// server finds plain bytes where it expects a handshake); 8.0 adds it again.
bool FtpSession::active_tls_works()
{
    const unsigned int version = curl_version_info(CURLVERSION_NOW)->version_num;
    return version < 0x075700 || version >= 0x080000;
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

// Trust on first use: any key while none is recorded (it is reported with the login),
// afterwards only the recorded one.
int FtpSession::host_key_cb(void* self, int /*type*/, const char* key, size_t length)
{
    auto* session = static_cast<FtpSession*>(self);
    session->seen_pin_ = ssh_key_pin(QByteArray(key, static_cast<qsizetype>(length)));
    const bool fine = session->required_pin_.isEmpty() || session->required_pin_ == session->seen_pin_;
    return fine ? CURLKHMATCH_OK : CURLKHMATCH_MISMATCH;
}

int FtpSession::known_hosts_cb(CURL* /*easy*/, const curl_khkey* /*known*/, const curl_khkey* found,
                               curl_khmatch match, void* self)
{
    auto* session = static_cast<FtpSession*>(self);
    if (found != nullptr && found->key != nullptr) {
        const QByteArray key = found->len == 0 ? QByteArray::fromBase64(QByteArray(found->key))
                                               : QByteArray(found->key, static_cast<qsizetype>(found->len));
        session->seen_pin_ = ssh_key_pin(key);
    }
    switch (match) {
    case CURLKHMATCH_OK:
        session->host_key_ = SessionEvent::HostKey::known;
        return CURLKHSTAT_FINE;
    case CURLKHMATCH_MISMATCH:
        session->host_key_ = SessionEvent::HostKey::changed;
        return CURLKHSTAT_REJECT;
    default:
        session->host_key_ = SessionEvent::HostKey::unknown;
        return CURLKHSTAT_REJECT;
    }
}

} // namespace picwell
