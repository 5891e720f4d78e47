#include "monitor/status_server.h"

#include "monitor/settings_mask.h"
#include "monitor/status.h"
#include "monitor/status_certificate.h"
#include "monitor/status_page.h"
#include "platform/errors.h"
#include "platform/library_words.h"

#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace picwell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char user_name[] = "picwell";
constexpr unsigned idle_seconds = 10;     // a client that stalls is cut after this
constexpr unsigned connection_limit = 64; // in all
constexpr unsigned per_address_limit = 4; // from one client address
constexpr char text_type[] = "text/plain; charset=utf-8";
constexpr char html_type[] = "text/html; charset=utf-8";

// The address as a socket address; false: not an IPv4 or IPv6 address.
bool socket_address(const QString& address, int port, sockaddr_storage* out)
{
    std::memset(out, 0, sizeof(*out));
    const QByteArray text = address == u"localhost" ? QByteArray("127.0.0.1") : address.toLatin1();
    auto* v4 = reinterpret_cast<sockaddr_in*>(out);
    if (inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
    if (inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        return true;
    }
    return false;
}

bool loopback(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr) != 0;
}

// Why the page cannot listen at `address`: libmicrohttpd gives no reason, so the bind is
// tried once more here, as it binds (the address reused, IPv6 alone), for the system's.
QString bind_failure(const sockaddr_storage& address, const QString& shown_address, int port)
{
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        if (address.ss_family == AF_INET6) {
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
        }
        const socklen_t size = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
            error = errno;
        }
        ::close(fd);
    }
    if (error == EADDRINUSE) {
        return QStringLiteral("監視ページ: ポート %1 は他のプログラムが使用中です (STATUS_PORT で変えられます)").arg(port);
    }
    QString reason;
    switch (error) {
    case 0:
        reason = QStringLiteral("監視ページのサーバーを開始できません");
        break;
    case EACCES:
        reason = QStringLiteral("1024 未満のポートには特権が必要です。STATUS_PORT で 1024 以上を選んでください");
        break;
    case EADDRNOTAVAIL:
        reason = QStringLiteral("このアドレスはこの機械にありません。STATUS_ADDR を確かめてください");
        break;
    case EAFNOSUPPORT:
        reason = QStringLiteral("このアドレスの種類 (IPv6) はこの機械で使えません");
        break;
    default:
        reason = system_words(error);
        break;
    }
    return QStringLiteral("監視ページ: %1 のポート %2 で待ち受けできません (%3)").arg(shown_address).arg(port).arg(reason);
}

// N of "<prefix>N<suffix>" for a camera page 1..5; 0 for anything else.
int page_of(const QByteArray& path, const char* prefix, const char* suffix)
{
    if (!path.startsWith(prefix) || !path.endsWith(suffix)) {
        return 0;
    }
    const auto start = static_cast<qsizetype>(std::strlen(prefix));
    const QByteArray digits = path.mid(start, path.size() - start - static_cast<qsizetype>(std::strlen(suffix)));
    bool ok = false;
    const int n = digits.toInt(&ok);
    return ok && digits.size() == 1 && n >= 1 && n <= 5 ? n : 0;
}

struct Credentials {
    bool given = false; // a Basic header, well formed or not
    QByteArray user;
    QByteArray password;
    bool usable = false; // decoded, with a ':' and no NUL

    ~Credentials() { password.fill('\0'); }
};

// "Basic <base64 of user:password>"; the scheme's name in any case, as HTTP has it.
Credentials basic_credentials(const QByteArray& header)
{
    Credentials credentials;
    const QByteArray value = header.trimmed();
    const qsizetype blank = value.indexOf(' ');
    if (blank < 0 || value.left(blank).toLower() != "basic") {
        return credentials;
    }
    credentials.given = true;
    auto decoded =
        QByteArray::fromBase64Encoding(value.mid(blank + 1).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    QByteArray& pair = decoded.decoded;
    const qsizetype colon = pair.indexOf(':');
    // A NUL would cut the password where C strings are used; it is never ours.
    if (decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok && colon >= 0 && !pair.contains('\0')) {
        credentials.user = pair.left(colon);
        credentials.password = pair.mid(colon + 1);
        credentials.usable = true;
    }
    pair.fill('\0');
    return credentials;
}

QByteArray header(MHD_Connection* connection, const char* name, bool* present = nullptr)
{
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    if (present) {
        *present = value != nullptr;
    }
    return value ? QByteArray(value) : QByteArray();
}

struct RequestState {
    StatusServer::Request request;
    std::function<void()> after;
};

MHD_Result queue_answer(MHD_Connection* connection, const StatusServer::Answer& answer)
{
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)) {
        StatusServer::request_answered(info->socket_context);
    }
    MHD_Response* response = nullptr;
    if (!answer.file.isEmpty()) {
        // Sent from the disk as it goes out: a film may be larger than memory should hold. The
        // program writes stills and films itself, never as links: a link in their place is not
        // followed.
        const int fd = ::open(QFile::encodeName(answer.file).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            if (fd >= 0) {
                ::close(fd);
            }
            return queue_answer(connection, {404, text_type, "見つかりません\n", false});
        }
        response = MHD_create_response_from_fd(static_cast<uint64_t>(info.st_size), fd); // takes the fd
        if (!response) {
            ::close(fd);
        }
    } else {
        response = MHD_create_response_from_buffer(static_cast<size_t>(answer.body.size()),
                                                   const_cast<char*>(answer.body.constData()), MHD_RESPMEM_MUST_COPY);
    }
    if (!response) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.type.constData());
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    // Nothing from elsewhere, no framing by another page, no address of ours sent onwards.
    // Scripts only as files of this server (the settings page's mask editor), never inline:
    // with nosniff, no answer of ours but that one has a type a browser runs.
    MHD_add_response_header(response, "Content-Security-Policy",
                            "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; script-src 'self'; "
                            "form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    // Not "no-referrer": under it a browser posts the page's own forms with "Origin: null",
    // which the origin check must refuse.
    MHD_add_response_header(response, "Referrer-Policy", "same-origin");
    if (answer.status == 429) {
        MHD_add_response_header(response, "Retry-After", "60");
    }
    const MHD_Result queued = answer.ask_password ? MHD_queue_basic_auth_fail_response(connection, "Picwell", response)
                                                  : MHD_queue_response(connection, answer.status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                      const char* /*version*/, const char* upload_data, size_t* upload_data_size, void** context)
{
    auto* server = static_cast<StatusServer*>(cls);
    auto* state = static_cast<RequestState*>(*context);
    if (!state) {
        // The head is complete: everything that does not need the body is decided now.
        state = new RequestState;
        *context = state;
        StatusServer::Request& r = state->request;
        r.method = method;
        r.path = url;
        r.host = header(connection, MHD_HTTP_HEADER_HOST, &r.has_host);
        r.origin = header(connection, "Origin", &r.has_origin);
        r.authorization = header(connection, MHD_HTTP_HEADER_AUTHORIZATION);
        r.content_type = header(connection, MHD_HTTP_HEADER_CONTENT_TYPE);
        if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
            r.client = address_text(info->client_addr);
        }
        bool has_length = false;
        const QByteArray length_text = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH, &has_length);
        bool ok = false;
        const qint64 length = has_length ? length_text.trimmed().toLongLong(&ok) : -1;
        if (const auto early = server->early_answer(r, has_length && !ok ? StatusServer::form_limit + 1 : length)) {
            return queue_answer(connection, *early);
        }
        return MHD_YES;
    }
    if (*upload_data_size != 0) {
        // The length was checked against the limit before; this only guards the buffer.
        QByteArray& body = state->request.body;
        const auto room = static_cast<size_t>(StatusServer::form_limit - body.size());
        body.append(upload_data, static_cast<qsizetype>(std::min(room, *upload_data_size)));
        *upload_data_size = 0;
        return MHD_YES;
    }
    const StatusServer::Answer answer = server->answer(state->request);
    state->request.body.fill('\0');
    state->after = answer.after;
    return queue_answer(connection, answer);
}

void on_completed(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode /*why*/)
{
    if (auto* state = static_cast<RequestState*>(*context); state && state->after) {
        state->after();
    }
    delete static_cast<RequestState*>(*context);
    *context = nullptr;
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT)) {
        static_cast<StatusServer*>(cls)->request_ended(info->socket_context);
    }
}

void on_connection(void* cls, MHD_Connection* connection, void** socket_context, MHD_ConnectionNotificationCode code)
{
    auto* server = static_cast<StatusServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        server->connection_started(connection, socket_context);
    } else {
        server->connection_closed(socket_context);
    }
}

} // namespace

// A connection's deadline for its request. The watcher holds a duplicate of its socket,
// so that shutting it down can never reach a descriptor number reused meanwhile.
struct StatusServer::Connection {
    int socket = -1;
    Clock::time_point deadline;
    bool armed = true;
    StatusServer* server = nullptr;
};

QString status_page_refusal(const QString& address, const QString& password)
{
    sockaddr_storage socket{};
    if (!socket_address(address, 0, &socket)) {
        return QStringLiteral("監視ページ: アドレス %1 を使えません").arg(address);
    }
    if (!loopback(socket) && password.isEmpty()) {
        return QStringLiteral("監視ページ: パスワードなしではローカル以外に公開できません");
    }
    return {};
}

bool same_secret(const QByteArray& given, const QByteArray& expected)
{
    // Every byte of the longer one is looked at, whatever differs first.
    const qsizetype length = std::max(given.size(), expected.size());
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (qsizetype i = 0; i < length; ++i) {
        const auto a = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
        const auto b = static_cast<unsigned char>(i < expected.size() ? expected[i] : 0);
        difference |= static_cast<unsigned>(a ^ b);
    }
    return difference == 0;
}

StatusServer::StatusServer(const StatusBoard& board) : board_(board) {}

StatusServer::~StatusServer()
{
    stop();
}

void StatusServer::set_settings_page_handler(SettingsPageHandler handler)
{
    settings_page_handler_ = std::move(handler);
}

void StatusServer::set_settings_handler(SettingsHandler handler)
{
    settings_handler_ = std::move(handler);
}

void StatusServer::set_log(LogSink log)
{
    log_ = std::move(log);
}

void StatusServer::start(const StatusServerPlace& place)
{
    stop();
    if (const QString refused = status_page_refusal(place.address, place.password); !refused.isEmpty()) {
        throw Error(refused);
    }
    sockaddr_storage socket{};
    socket_address(place.address, place.port, &socket);
    place_ = place;
    loopback_ = loopback(socket);
    password_ = place.password.toUtf8();
    fingerprint_.clear();
    certificate_pem_.clear();
    key_pem_.clear();
    if (place.tls) {
        StatusCertificate certificate = status_certificate(place.certificate_base);
        certificate_pem_ = certificate.certificate_pem;
        key_pem_ = certificate.key_pem;
        fingerprint_ = certificate.fingerprint;
    }
    names_ = HostNames::of_this_box();
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO;
    if (socket.ss_family == AF_INET6) {
        flags |= MHD_USE_IPv6;
    }
    if (place.tls) {
        flags |= MHD_USE_TLS;
    }
    {
        const std::lock_guard lock(watch_mutex_);
        watching_ = true;
    }
    watcher_ = std::thread([this] { watch_deadlines(); });
    const auto start_daemon = [&](auto... tls_options) {
        return MHD_start_daemon(flags, static_cast<uint16_t>(place.port), nullptr, nullptr, &on_request, this,
                                MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&socket),
                                MHD_OPTION_CONNECTION_TIMEOUT, idle_seconds, MHD_OPTION_CONNECTION_LIMIT,
                                connection_limit, MHD_OPTION_PER_IP_CONNECTION_LIMIT, per_address_limit,
                                MHD_OPTION_NOTIFY_CONNECTION, &on_connection, this, MHD_OPTION_NOTIFY_COMPLETED,
                                &on_completed, this, tls_options..., MHD_OPTION_END);
    };
    daemon_ = place.tls ? start_daemon(MHD_OPTION_HTTPS_MEM_KEY, key_pem_.constData(), MHD_OPTION_HTTPS_MEM_CERT,
                                       certificate_pem_.constData())
                        : start_daemon();
    if (!daemon_) {
        stop();
        throw Error(bind_failure(socket, place.address, place.port));
    }
}

void StatusServer::stop()
{
    if (daemon_) {
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
    }
    if (watcher_.joinable()) {
        {
            const std::lock_guard lock(watch_mutex_);
            watching_ = false;
        }
        watch_wake_.notify_all();
        watcher_.join();
    }
    const std::lock_guard lock(watch_mutex_);
    for (auto& [key, connection] : connections_) {
        ::close(connection->socket);
    }
    connections_.clear();
    key_pem_.fill('\0');
}

void StatusServer::connection_started(MHD_Connection* connection, void** context)
{
    auto watched = std::make_unique<Connection>();
    watched->server = this;
    watched->deadline = Clock::now() + std::chrono::milliseconds(place_.request_ms);
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
        watched->socket = fcntl(info->connect_fd, F_DUPFD_CLOEXEC, 0);
    }
    *context = watched.get();
    if (watched->socket < 0) {
        static_cast<void>(watched.release()); // freed when closed; only the idle limit applies
        return;
    }
    {
        const std::lock_guard lock(watch_mutex_);
        connections_.emplace(watched.get(), std::move(watched));
    }
    watch_wake_.notify_all();
}

void StatusServer::connection_closed(void** context)
{
    auto* watched = static_cast<Connection*>(*context);
    *context = nullptr;
    if (!watched) {
        return;
    }
    const std::lock_guard lock(watch_mutex_);
    const auto found = connections_.find(watched);
    if (found == connections_.end()) {
        delete watched; // never watched: it had no descriptor
        return;
    }
    ::close(found->second->socket);
    connections_.erase(found);
}

void StatusServer::request_answered(void* context)
{
    auto* watched = static_cast<Connection*>(context);
    if (!watched) {
        return;
    }
    const std::lock_guard lock(watched->server->watch_mutex_);
    watched->armed = false;
}

// A connection kept open for another request has as long for it as a new one.
void StatusServer::request_ended(void* context)
{
    auto* watched = static_cast<Connection*>(context);
    if (!watched) {
        return;
    }
    {
        const std::lock_guard lock(watch_mutex_);
        watched->armed = true;
        watched->deadline = Clock::now() + std::chrono::milliseconds(place_.request_ms);
    }
    watch_wake_.notify_all();
}

void StatusServer::watch_deadlines()
{
    std::unique_lock lock(watch_mutex_);
    while (watching_) {
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> next;
        for (auto& [key, watched] : connections_) {
            if (!watched->armed) {
                continue;
            }
            if (watched->deadline <= now) {
                // The server's thread sees the end of the stream and closes it as usual.
                ::shutdown(watched->socket, SHUT_RDWR);
                watched->armed = false;
            } else if (!next || watched->deadline < *next) {
                next = watched->deadline;
            }
        }
        if (next) {
            watch_wake_.wait_until(lock, *next);
        } else {
            watch_wake_.wait(lock);
        }
    }
}

bool StatusServer::logged_in(const Request& request) const
{
    const Credentials credentials = basic_credentials(request.authorization);
    // Both compared in full, so the answer's time tells nothing of which one was wrong.
    const bool user_ok = same_secret(credentials.user, QByteArray(user_name));
    const bool password_ok = same_secret(credentials.password, password_);
    return credentials.usable & user_ok & password_ok;
}

std::optional<SettingsRefusal> StatusServer::settings_refusal() const
{
    if (password_.isEmpty()) {
        return SettingsRefusal::no_password;
    }
    if (!loopback_ && !place_.tls) {
        return SettingsRefusal::needs_tls;
    }
    return std::nullopt;
}

std::optional<StatusServer::Answer> StatusServer::early_answer(const Request& request, qint64 content_length) const
{
    // A name that is not the box's own is a page elsewhere reaching this server through
    // a rebinding domain: it gets nothing, /health included (its JSON names reasons).
    if (request.has_host && !(names_ && names_->allowed(request.host))) {
        return Answer{421, text_type, "このホスト名では応答しません\n", false};
    }
    if (!password_.isEmpty()) {
        if (throttle_.shut_out(request.client, Clock::now())) {
            return Answer{429, text_type, "パスワードの誤りが続いたため、しばらく受け付けません\n", false};
        }
        if (!logged_in(request)) {
            if (basic_credentials(request.authorization).given && throttle_.failed(request.client, Clock::now()) &&
                log_) {
                log_(QStringLiteral("[監視] パスワードの誤りが続いたため %1 からの接続を1分間拒否します")
                         .arg(request.client));
            }
            return Answer{401, text_type, "認証が必要です\n", true};
        }
    }
    if (request.method == "GET" || request.method == "HEAD") {
        if (content_length > 0) {
            return Answer{413, text_type, "本文は受け付けません\n", false};
        }
        // Answered once the request is complete: an answer before that would close a
        // connection the client means to keep.
        return std::nullopt;
    }
    if (request.method != "POST" || request.path != "/settings") {
        return Answer{405, text_type, "この操作は受け付けません\n", false};
    }
    if (const auto refused = settings_refusal()) {
        return Answer{403, html_type, settings_refused_html(*refused), false};
    }
    const QByteArray own_origin = (place_.tls ? "https://" : "http://") + request.host.toLower();
    if (!request.has_origin || !request.has_host || request.origin.toLower() != own_origin) {
        return Answer{403, text_type, "ほかのページからの変更は受け付けません\n", false};
    }
    if (!request.content_type.toLower().startsWith("application/x-www-form-urlencoded")) {
        return Answer{415, text_type, "フォームの形式ではありません\n", false};
    }
    if (content_length < 0) {
        return Answer{411, text_type, "長さのない送信は受け付けません\n", false};
    }
    if (content_length > form_limit) {
        return Answer{413, text_type, "送信が大きすぎます\n", false};
    }
    return std::nullopt;
}

StatusServer::Answer StatusServer::settings_answer(const Request& request) const
{
    if (const auto refused = settings_refusal()) {
        return {403, html_type, settings_refused_html(*refused), false};
    }
    const QString token = form_token(password_);
    if (request.method != "POST") {
        if (request.path == settings_mask_script_path) {
            return {200, "text/javascript; charset=utf-8", settings_mask_script(), false};
        }
        if (settings_page_handler_) {
            SettingsReply reply = settings_page_handler_(request.path, token);
            return {reply.status, reply.type.isEmpty() ? QByteArray(html_type) : reply.type, reply.html, false,
                    std::move(reply.after)};
        }
        if (request.path != "/settings") {
            return {404, text_type, "見つかりません\n", false};
        }
        return {200, html_type, settings_page_html(token), false};
    }
    FormFields fields = parse_form(request.body);
    QByteArray given;
    int tokens = 0;
    for (auto i = fields.begin(); i != fields.end();) {
        if (i->first == u"token") {
            given = i->second.toUtf8();
            ++tokens;
            i = fields.erase(i);
        } else {
            ++i;
        }
    }
    if (tokens != 1 || !form_token_matches(given, password_)) {
        return {403, text_type, "このフォームは受け付けません (ページを読み込み直してください)\n", false};
    }
    if (!settings_handler_) {
        return {200, html_type, settings_page_html(token, QStringLiteral("保存する項目はありません")), false};
    }
    SettingsReply reply = settings_handler_(fields, token);
    return {reply.status, reply.type.isEmpty() ? QByteArray(html_type) : reply.type, reply.html, false,
            std::move(reply.after)};
}

StatusServer::Answer StatusServer::answer(const Request& request) const
{
    if (request.path == "/settings" || request.path.startsWith("/settings/")) {
        return settings_answer(request);
    }
    const StatusSnapshot status = board_.status();
    if (request.path == "/") {
        return {200, html_type, status_page_html(status, board_.log_lines()), false};
    }
    if (request.path == "/status.json") {
        return {200, "application/json", status_json(status), false};
    }
    if (request.path == "/health") {
        return {status.healthy() ? 200u : 503u, "application/json", status_json(status), false};
    }
    const QByteArray& path = request.path;
    // Only the stills and film the station names for the page: nothing of the path reaches
    // the disk. A full-size still may be large: sent from the disk, as films are.
    const auto file_answer = [](const QString& file, const char* type) -> std::optional<Answer> {
        if (file.isEmpty()) {
            return std::nullopt;
        }
        Answer answer{200, type, {}, false};
        answer.file = file;
        return answer;
    };
    if (const int n = page_of(path, "/still/", ".jpg"); n > 0) {
        if (auto still = file_answer(status.stills[static_cast<std::size_t>(n - 1)], "image/jpeg")) {
            return *still;
        }
    }
    if (const int n = page_of(path, "/still/", "-full.jpg"); n > 0) {
        if (auto still = file_answer(status.full_stills[static_cast<std::size_t>(n - 1)], "image/jpeg")) {
            return *still;
        }
    }
    if (const int n = page_of(path, "/film/", ".mp4"); n > 0) {
        if (auto film = file_answer(status.films[static_cast<std::size_t>(n - 1)], "video/mp4")) {
            return *film;
        }
    }
    return {404, text_type, "見つかりません\n", false};
}

} // namespace picwell
