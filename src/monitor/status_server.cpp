#include "monitor/status_server.h"

#include "monitor/status.h"
#include "monitor/status_page.h"
#include "platform/errors.h"

#include <QFile>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstring>

namespace picwell {

namespace {

constexpr char user_name[] = "picwell";
constexpr unsigned connection_seconds = 10; // a client that stalls is cut after this
constexpr unsigned connection_limit = 16;
constexpr qint64 still_limit = 32 * 1024 * 1024;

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

MHD_Result on_request(void* server, MHD_Connection* connection, const char* url, const char* method,
                      const char* /*version*/, const char* /*upload_data*/, size_t* upload_data_size, void** request)
{
    // The first call only announces the request's headers; the answer comes on the second.
    static int announced;
    if (*request != &announced) {
        *request = &announced;
        return MHD_YES;
    }
    if (*upload_data_size != 0) {
        return MHD_NO; // read-only: a body is not taken
    }
    StatusServer::Answer answer;
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
        answer = {405, "text/plain; charset=utf-8", "GET だけを受け付けます\n", false};
    } else {
        char* password = nullptr;
        char* user = MHD_basic_auth_get_username_password(connection, &password);
        answer = static_cast<const StatusServer*>(server)->answer(url, user ? QByteArray(user) : QByteArray(),
                                                                  password ? QByteArray(password) : QByteArray(),
                                                                  user != nullptr);
        if (password) {
            // The password leaves no copy in the server's memory longer than needed.
            std::memset(password, 0, std::strlen(password));
            MHD_free(password);
        }
        if (user) {
            MHD_free(user);
        }
    }
    MHD_Response* response = MHD_create_response_from_buffer(
        static_cast<size_t>(answer.body.size()), const_cast<char*>(answer.body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.type.constData());
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    const MHD_Result queued = answer.ask_password ? MHD_queue_basic_auth_fail_response(connection, "Picwell", response)
                                                  : MHD_queue_response(connection, answer.status, response);
    MHD_destroy_response(response);
    return queued;
}

} // namespace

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

void StatusServer::start(const QString& address, int port, const QString& password)
{
    stop();
    if (const QString refused = status_page_refusal(address, password); !refused.isEmpty()) {
        throw Error(refused);
    }
    sockaddr_storage socket{};
    socket_address(address, port, &socket);
    password_ = password.toUtf8();
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD;
    if (socket.ss_family == AF_INET6) {
        flags |= MHD_USE_IPv6;
    }
    daemon_ =
        MHD_start_daemon(flags, static_cast<uint16_t>(port), nullptr, nullptr, &on_request, this, MHD_OPTION_SOCK_ADDR,
                         reinterpret_cast<const sockaddr*>(&socket), MHD_OPTION_CONNECTION_TIMEOUT, connection_seconds,
                         MHD_OPTION_CONNECTION_LIMIT, connection_limit, MHD_OPTION_END);
    if (!daemon_) {
        throw Error(QStringLiteral("監視ページ: %1 のポート %2 で待ち受けできません").arg(address).arg(port));
    }
}

void StatusServer::stop()
{
    if (daemon_) {
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
    }
}

StatusServer::Answer StatusServer::answer(const QByteArray& path, const QByteArray& user, const QByteArray& password,
                                          bool has_auth) const
{
    if (!password_.isEmpty()) {
        // Both compared in full, so the answer's time tells nothing of which one was wrong.
        const bool user_ok = same_secret(user, QByteArray(user_name));
        const bool password_ok = same_secret(password, password_);
        if (!has_auth || !(user_ok & password_ok)) {
            return {401, "text/plain; charset=utf-8", "認証が必要です\n", true};
        }
    }
    const StatusSnapshot status = board_.status();
    if (path == "/") {
        return {200, "text/html; charset=utf-8", status_page_html(status, board_.log_lines()), false};
    }
    if (path == "/status.json") {
        return {200, "application/json", status_json(status), false};
    }
    if (path == "/health") {
        return {status.healthy() ? 200u : 503u, "application/json", status_json(status), false};
    }
    if (path.startsWith("/still/") && path.endsWith(".jpg")) {
        bool ok = false;
        const int n = path.mid(7, path.size() - 7 - 4).toInt(&ok);
        if (ok && n >= 1 && n <= static_cast<int>(status.stills.size())) {
            QFile still(status.stills[static_cast<std::size_t>(n - 1)]);
            if (!still.fileName().isEmpty() && still.open(QIODevice::ReadOnly) && still.size() <= still_limit) {
                return {200, "image/jpeg", still.readAll(), false};
            }
        }
    }
    return {404, "text/plain; charset=utf-8", "見つかりません\n", false};
}

} // namespace picwell
