// The status page's server against plain TCP clients on loopback: slow clients that try to
// hold every connection, the Basic header as clients write it, the Host header of a
// rebinding domain, the settings page's refusals and its form checks, the pause after
// wrong passwords, and the TLS certificate kept beside the settings file.

#include "../fixtures/ports.h"
#include "monitor/settings_mask.h"
#include "monitor/status.h"
#include "monitor/status_server.h"
#include "platform/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QSysInfo>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <vector>

using namespace picwell;

namespace {

// Real StatusServer objects listen on a port of this machine while sockets bound to loopback
// addresses send them hand-written requests, and the tests compare status, headers and body.
// start() creates the server and sets port_, which host() and get_head() read, so it comes first
// in a test. request() then makes one exchange on its own connection and parse_reply() splits the
// answer. It blocks without running the test thread's event loop, so tests that need timers or
// several live sockets use signals and the QTRY macros instead. Log lines and accepted forms come
// back through log_ and posted_.
constexpr char password[] = "s3cret!";

// The scheme is a parameter so that rows can vary its case. The bytes are encoded by length, so a
// NUL inside them survives.
QByteArray basic(const QByteArray& user_and_password, const QByteArray& scheme = "Basic")
{
    return scheme + ' ' + user_and_password.toBase64();
}

// A status of 0 means there was no usable answer, for instance because the connection failed; no
// test expects it, so such a case fails.
struct Reply {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

Reply parse_reply(const QByteArray& bytes)
{
    Reply reply;
    // The first blank line ends the headers, and +4 skips its "\r\n\r\n". If it never came,
    // everything counts as head and the body stays empty.
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    reply.head = end < 0 ? bytes : bytes.left(end);
    reply.body = end < 0 ? QByteArray() : bytes.mid(end + 4);
    const QList<QByteArray> status_line = reply.head.left(reply.head.indexOf("\r\n")).split(' ');
    // "HTTP/1.1 200 OK" splits at the blanks, and the second piece is the code.
    reply.status = status_line.size() > 1 ? status_line[1].toInt() : 0;
    return reply;
}

} // namespace

// Qt Test calls init() before and cleanup() after each test and each data row, so every row gets
// an empty folder and a server of its own. The object itself lives through the whole run, which is
// why init() also clears the recorded lines and posts.
class TestStatusServer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void slow_clients_leave_health_answering();
    void request_deadline_data();
    void request_deadline();
    void authorization_data();
    void authorization();
    void host_header_data();
    void host_header();
    void settings_refused_data();
    void settings_refused();
    void settings_post_data();
    void settings_post();
    void wrong_passwords_shut_out();
    void certificate_made_once_and_served();
    void listen_refused_with_its_reason_data();
    void listen_refused_with_its_reason();
    void files_of_the_pages_data();
    void files_of_the_pages();

private:
    void start(const QString& address, const QString& pass, bool tls = false, int request_ms = 10000);
    // One request on a connection of its own from `from`; the whole answer (the server
    // closes after it: "Connection: close").
    Reply request(const QByteArray& head, const QByteArray& body = {},
                  const QString& from = QStringLiteral("127.0.0.1"));
    // The defaults make a request that is accepted: the right password and the server's own
    // address. An empty `authorization` leaves that header out, and an empty `host` means host().
    QByteArray get_head(const QByteArray& path,
                        const QByteArray& authorization = basic(QByteArray("picwell:") + password),
                        const QByteArray& host = {}) const;
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(port_); }

    std::unique_ptr<QTemporaryDir> dir_;
    // Handed to each server's constructor, so it stands before server_ and is destroyed after it.
    // init() does not reset it: a published snapshot stays for later tests.
    StatusBoard board_;
    std::unique_ptr<StatusServer> server_;
    int port_ = 0;
    QStringList log_;
    // One entry for each call of the settings handler; empty means that no post got through to it.
    std::vector<FormFields> posted_;
};

void TestStatusServer::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    log_.clear();
    posted_.clear();
}

void TestStatusServer::cleanup()
{
    // The server goes first: its callbacks write to log_ and posted_, and its files lie in the
    // folder that is removed next.
    server_.reset();
    dir_.reset();
}

void TestStatusServer::start(const QString& address, const QString& pass, bool tls, int request_ms)
{
    server_ = std::make_unique<StatusServer>(board_);
    server_->set_log([this](const QString& line) { log_ << line; }); // the test's thread waits meanwhile
    // Takes the place of the real settings: it records the fields and answers with a body that
    // settings_post() can recognise.
    server_->set_settings_handler([this](const FormFields& fields, const QString&) {
        posted_.push_back(fields);
        return StatusServer::SettingsReply{200, "saved"};
    });
    port_ = test::free_port();
    // The settings file itself is not written by these tests; its path fixes where the certificate
    // and key are put.
    server_->start({address, port_, pass, tls, dir_->filePath(QStringLiteral("imgrelay.ini")), request_ms});
}

QByteArray TestStatusServer::get_head(const QByteArray& path, const QByteArray& authorization,
                                      const QByteArray& host_header) const
{
    // The blank line that ends the headers is left out, so a caller can add more headers;
    // request() supplies it, and callers with a socket of their own append "\r\n".
    QByteArray head = "GET " + path + " HTTP/1.1\r\nHost: " + (host_header.isEmpty() ? host() : host_header) +
                      "\r\nConnection: close\r\n";
    if (!authorization.isEmpty()) {
        head += "Authorization: " + authorization + "\r\n";
    }
    return head;
}

Reply TestStatusServer::request(const QByteArray& head, const QByteArray& body, const QString& from)
{
    QTcpSocket socket;
    socket.bind(QHostAddress(from));
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port_));
    if (!socket.waitForConnected(10000)) {
        return {};
    }
    socket.write(head + "\r\n" + body);
    QByteArray bytes;
    QElapsedTimer waited; // the deadline of the wait only, never what is checked
    waited.start();
    // The server's close ends the loop. Each wait lasts at most 200 ms, so the 20 second limit is
    // still looked at when nothing arrives.
    while (socket.state() == QAbstractSocket::ConnectedState && waited.elapsed() < 20000) {
        socket.waitForReadyRead(200);
        bytes += socket.readAll();
    }
    // Picks up bytes that were still buffered when the connection closed.
    bytes += socket.readAll();
    return parse_reply(bytes);
}

// Thirty-two clients from one address that send one header line every five seconds take
// no more than their address's share: /health answers another address at once.
void TestStatusServer::slow_clients_leave_health_answering()
{
    start(QStringLiteral("0.0.0.0"), QString::fromLatin1(password));
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    QTimer drip;
    for (int i = 0; i < 32; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress(QStringLiteral("127.0.0.1")));
        socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port_));
        // The lambdas keep the plain pointer, because `socket` is empty after the move into the
        // vector; the object itself stays where it is.
        QTcpSocket* s = socket.get();
        // Only the request line is sent. The blank line never follows, so the request stays
        // unfinished and its connection occupied.
        connect(s, &QTcpSocket::connected, s, [s] { s->write("GET /health HTTP/1.1\r\n"); });
        connect(&drip, &QTimer::timeout, s, [s] {
            if (s->state() == QAbstractSocket::ConnectedState) {
                s->write("X-Slow: 1\r\n");
            }
        });
        slow.push_back(std::move(socket));
    }
    drip.start(5000);
    const auto held = [&slow] {
        int n = 0;
        for (const auto& s : slow) {
            n += s->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        }
        return n;
    };
    // Those over the address's limit are closed by the server.
    QTRY_VERIFY_WITH_TIMEOUT(held() <= 4, 20000);
    QTcpSocket health;
    health.bind(QHostAddress(QStringLiteral("127.0.0.2")));
    health.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port_));
    // Driven by signals and not by request(), whose blocking waits would keep the slow clients'
    // timer and sockets from running.
    connect(&health, &QTcpSocket::connected, &health, [&] {
        health.write(
            get_head("/health", basic(QByteArray("picwell:") + password), "127.0.0.2:" + QByteArray::number(port_)) +
            "\r\n");
    });
    QByteArray answer;
    connect(&health, &QTcpSocket::readyRead, &health, [&] { answer += health.readAll(); });
    QTRY_VERIFY_WITH_TIMEOUT(answer.contains("\r\n\r\n"), 5000);
    const int status = parse_reply(answer).status;
    // Either code is a real answer from /health; what counts here is that it came within the five
    // seconds.
    QVERIFY2(status == 200 || status == 503, answer.constData());
}

void TestStatusServer::request_deadline_data()
{
    QTest::addColumn<bool>("after_an_answer");
    QTest::newRow("a new connection") << false;
    QTest::newRow("kept open after an answer") << true;
}

// A client that keeps sending header lines is cut when the request's time is over,
// although it is never idle; so is a kept-alive connection whose next request drags.
void TestStatusServer::request_deadline()
{
    QFETCH(bool, after_an_answer);
    // One second for a request instead of the usual ten. With a line every 100 ms, about ten lines
    // go out before the time is over, so an idle limit alone would not end it.
    start(QStringLiteral("127.0.0.1"), QString(), false, 1000);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port_));
    QVERIFY(socket.waitForConnected(10000));
    QByteArray bytes;
    connect(&socket, &QTcpSocket::readyRead, &socket, [&] { bytes += socket.readAll(); });
    if (after_an_answer) {
        // No "Connection: close" in this request, so the server may keep the connection for the
        // second one.
        socket.write("GET /health HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(bytes.contains("\r\n\r\n"), 10000);
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        // Forget the first answer, which would otherwise trip the last check of this test.
        bytes.clear();
    }
    socket.write("GET /health HTTP/1.1\r\n");
    QTimer drip;
    connect(&drip, &QTimer::timeout, &socket, [&socket] { socket.write("X-Slow: 1\r\n"); });
    drip.start(100);
    // Nine seconds is less than the 10000 ms that start() passes by default, so a server that
    // ignored the shorter limit would fail here.
    QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::UnconnectedState, 9000);
    // Closing without a word or with an error status both pass; a normal answer to the unfinished
    // request does not.
    QVERIFY2(!bytes.startsWith("HTTP/1.1 200") && !bytes.startsWith("HTTP/1.1 503"), bytes.constData());
}

void TestStatusServer::authorization_data()
{
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("status");
    const QByteArray right = QByteArray("picwell:") + password;
    QTest::newRow("Basic") << basic(right) << 200;
    QTest::newRow("basic in lower case") << basic(right, "basic") << 200;
    QTest::newRow("BASIC in upper case") << basic(right, "BASIC") << 200;
    QTest::newRow("none") << QByteArray() << 401;
    // Same length as the right password and different only in the last character.
    QTest::newRow("wrong password") << basic("picwell:s3cret?") << 401;
    // The explicit length of 5 keeps the NUL, at which a plain C string would end. A comparison
    // that stopped at the NUL would see the right password and let this through.
    QTest::newRow("right password, then a NUL and more") << basic(right + QByteArray("\0tail", 5)) << 401;
    // Ten bytes: seven for the name, the NUL, "x" and the colon.
    QTest::newRow("NUL inside the user") << basic(QByteArray("picwell\0x:", 10) + password) << 401;
    QTest::newRow("not base64") << QByteArray("Basic !!!") << 401;
    QTest::newRow("no colon") << basic("picwell") << 401;
    // The credentials are right, so only the scheme can be the cause of the 401.
    QTest::newRow("another scheme") << QByteArray("Bearer ") + right.toBase64() << 401;
}

void TestStatusServer::authorization()
{
    QFETCH(QByteArray, authorization);
    QFETCH(int, status);
    start(QStringLiteral("127.0.0.1"), QString::fromLatin1(password));
    const Reply reply = request(get_head("/status.json", authorization));
    QCOMPARE(reply.status, status);
    // Checked both ways: the challenge comes with a 401 and is missing from a 200.
    QCOMPARE(reply.head.contains("WWW-Authenticate: Basic"), status == 401);
}

void TestStatusServer::host_header_data()
{
    // "%1" stands for the port, which is known only once the server has been started.
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("status");
    QTest::newRow("the address") << QByteArray("127.0.0.1:%1") << 200;
    QTest::newRow("another loopback address") << QByteArray("127.0.0.2:%1") << 200;
    QTest::newRow("localhost") << QByteArray("localhost:%1") << 200;
    QTest::newRow("IPv6 loopback") << QByteArray("[::1]:%1") << 200;
    QTest::newRow("the box's host name") << QSysInfo::machineHostName().toUtf8() + ":%1" << 200;
    QTest::newRow("a rebinding domain") << QByteArray("attacker.example:%1") << 421;
    // Begins with an accepted address, so a check of the beginning alone would wrongly take it.
    QTest::newRow("a name made of the address") << QByteArray("127.0.0.1.nip.io:%1") << 421;
    // From a range reserved for documentation, so no real machine should hold it.
    QTest::newRow("an address of another box") << QByteArray("192.0.2.7:%1") << 421;
}

// A page elsewhere that rebinds its own domain to this box gets nothing, /health included.
void TestStatusServer::host_header()
{
    QFETCH(QByteArray, host);
    QFETCH(int, status);
    start(QStringLiteral("127.0.0.1"), QString());
    const QByteArray header = QByteArray(host).replace("%1", QByteArray::number(port_));
    for (const QByteArray path : {"/", "/health", "/status.json", "/settings"}) {
        const Reply reply = request(get_head(path, {}, header));
        // With an accepted host the first three paths give 200 and /settings gives 403, as no
        // password is set. With a refused host all four give 421, so for /settings too the host
        // refusal wins over the password one.
        const int expected = status != 200 ? status : path == "/settings" ? 403 : 200;
        QCOMPARE(reply.status, expected);
        if (status == 421) {
            QVERIFY(!reply.body.contains("cameras"));
        }
    }
}

void TestStatusServer::settings_refused_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    QTest::newRow("loopback without a password")
        << "127.0.0.1" << QString() << 403 << QStringLiteral("picwell --set-status-password");
    QTest::newRow("every address without TLS") << "0.0.0.0" << QString::fromLatin1(password) << 403
                                               << QStringLiteral("設定ページはTLSなしではローカル以外に公開できません");
    // The start of the token field shows that the form itself was served and not just some page
    // with status 200.
    QTest::newRow("loopback with a password")
        << "127.0.0.1" << QString::fromLatin1(password) << 200 << QStringLiteral("name=\"token\" value=\"");
}

// The settings page only with a password, and beyond loopback only over TLS; the status
// page itself is served as before.
void TestStatusServer::settings_refused()
{
    QFETCH(QString, address);
    QFETCH(QString, pass);
    QFETCH(int, status);
    QFETCH(QString, says);
    start(address, pass);
    const Reply page = request(get_head("/settings"));
    QCOMPARE(page.status, status);
    QVERIFY2(QString::fromUtf8(page.body).contains(says), page.body.constData());
    // Neither the form nor a refusal may repeat the password.
    QVERIFY(!page.body.contains(password));
    // The mask editor's script goes with the page: refused as it is, else the fixed file,
    // under a policy that runs scripts of this server only.
    const Reply script = request(get_head(settings_mask_script_path));
    QCOMPARE(script.status, status);
    if (status == 200) {
        // The leading line break ties the match to the start of a header line.
        QVERIFY2(script.head.contains("\r\nContent-Type: text/javascript; charset=utf-8"), script.head.constData());
        QCOMPARE(script.body, settings_mask_script());
        QVERIFY2(script.head.contains("default-src 'none';") && script.head.contains(" script-src 'self';"),
                 script.head.constData());
    }
    QCOMPARE(request(get_head("/")).status, 200);
    // A post meets the same refusal before anything else is looked at.
    const Reply post =
        request("POST /settings HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: http://" + host() +
                    "\r\nConnection: close\r\nAuthorization: " + basic(QByteArray("picwell:") + password) +
                    "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n",
                "a=b");
    QCOMPARE(post.status, status == 200 ? 403 : status); // no token there
    QVERIFY(posted_.empty());
}

void TestStatusServer::settings_post_data()
{
    // "own" and "https" are replaced in settings_post() once the port is known; other values are
    // sent as they stand, and an empty one leaves the header out.
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("token"); // "*": the page's own
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("status");
    const QByteArray form = "application/x-www-form-urlencoded";
    QTest::newRow("the page's token from its origin") << QByteArray("own") << QByteArray("*") << form << 200;
    QTest::newRow("the type with a charset") << QByteArray("own") << QByteArray("*") << form + "; charset=UTF-8" << 200;
    QTest::newRow("without a token") << QByteArray("own") << QByteArray() << form << 403;
    QTest::newRow("a made-up token") << QByteArray("own") << QByteArray("AAAA") << form << 403;
    QTest::newRow("another origin") << QByteArray("http://attacker.example") << QByteArray("*") << form << 403;
    // Same host and port as the page, so only the scheme differs.
    QTest::newRow("the origin over https") << QByteArray("https") << QByteArray("*") << form << 403;
    QTest::newRow("no origin") << QByteArray() << QByteArray("*") << form << 403;
    // Browsers send the word "null" for pages that have no usable origin, so it must not be taken
    // for a missing check.
    QTest::newRow("a null origin") << QByteArray("null") << QByteArray("*") << form << 403;
    QTest::newRow("not a form") << QByteArray("own") << QByteArray("*") << QByteArray("application/json") << 415;
}

// Every change is a post of the served page's token from the page's own origin; only then
// do the form's fields reach the settings.
void TestStatusServer::settings_post()
{
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, type);
    QFETCH(int, status);
    start(QStringLiteral("127.0.0.1"), QString::fromLatin1(password));
    // The token can only be read from a served page, so the page is fetched before the post is put
    // together.
    const Reply page = request(get_head("/settings"));
    QCOMPARE(page.status, 200);
    // The searched text is 20 characters long, so `at` is the first character of the token; the
    // next line cuts up to the closing quote.
    const qsizetype at = page.body.indexOf("name=\"token\" value=\"") + 20;
    const QByteArray served = page.body.mid(at, page.body.indexOf('"', at) - at);
    QVERIFY(!served.isEmpty());
    if (origin == "own") {
        origin = "http://" + host();
    } else if (origin == "https") {
        origin = "https://" + host();
    }
    QByteArray body = "PAGE1.URL=http%3A%2F%2Fcam%2Fa+b%C3%BC&PAGE1.GET_S=30";
    if (!token.isEmpty()) {
        body += "&token=" + (token == "*" ? served : token);
    }
    // Built after the token is added, because Content-Length has to count the finished body.
    QByteArray head = "POST /settings HTTP/1.1\r\nHost: " + host() +
                      "\r\nConnection: close\r\nAuthorization: " + basic(QByteArray("picwell:") + password) +
                      "\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (!origin.isEmpty()) {
        head += "Origin: " + origin + "\r\n";
    }
    const Reply reply = request(head, body);
    QCOMPARE(reply.status, status);
    if (status == 200) {
        QCOMPARE(reply.body, QByteArray("saved"));
        QCOMPARE(posted_.size(), std::size_t{1});
        // Two fields although the body carries three: the token is used up by the check and must
        // not reach the handler.
        const FormFields expected{{QStringLiteral("PAGE1.URL"), QStringLiteral("http://cam/a bü")},
                                  {QStringLiteral("PAGE1.GET_S"), QStringLiteral("30")}};
        QCOMPARE(posted_.front(), expected);
    } else {
        QVERIFY(posted_.empty());
    }
}

// Five wrong passwords within a minute shut the address out (429, even with the right
// one), said once in the log; other addresses go on as before.
void TestStatusServer::wrong_passwords_shut_out()
{
    start(QStringLiteral("0.0.0.0"), QString::fromLatin1(password));
    for (int i = 0; i < 5; ++i) {
        // Each guess comes on a new connection and still gets a plain 401, so the count has to be
        // kept by address and not by connection.
        QCOMPARE(request(get_head("/", basic("picwell:guess" + QByteArray::number(i)))).status, 401);
    }
    QCOMPARE(request(get_head("/")).status, 429);
    // A wrong password gets the same 429 as the right one, so the answer no longer tells them
    // apart.
    QCOMPARE(request(get_head("/", basic("picwell:guess"))).status, 429);
    // Same password, other source address: the lock must not spread to it.
    QCOMPARE(request(get_head("/", basic(QByteArray("picwell:") + password), "127.0.0.2:" + QByteArray::number(port_)),
                     {}, QStringLiteral("127.0.0.2"))
                 .status,
             200);
    // Two requests were turned away but one line is expected. Comparing the whole list also
    // catches any other line logged during the test.
    QCOMPARE(log_,
             QStringList{QStringLiteral("[監視] パスワードの誤りが続いたため 127.0.0.1 からの接続を1分間拒否します")});
}

// With TLS the certificate and key are made beside the settings file, owner-only, and kept:
// a second start serves the same certificate, the one whose fingerprint it gives.
void TestStatusServer::certificate_made_once_and_served()
{
    start(QStringLiteral("0.0.0.0"), QString::fromLatin1(password), true);
    const QString fingerprint = server_->fingerprint();
    // A SHA-256 digest has 32 bytes: 64 hex digits and 31 colons make 95 characters.
    QCOMPARE(fingerprint.size(), 32 * 3 - 1);
    for (const char* suffix : {".status-cert.pem", ".status-key.pem"}) {
        const QFileInfo file(dir_->filePath(QStringLiteral("imgrelay.ini") + QLatin1String(suffix)));
        QVERIFY(file.exists());
        // Qt reports the current user's rights next to the owner's, so those two bits are masked
        // out. Any right left for group or others, or to execute, breaks the comparison.
        QCOMPARE(file.permissions() & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);
    }
    server_->stop();
    // Same port and same settings path as before, so the server finds the files of its first
    // start.
    server_->start({QStringLiteral("0.0.0.0"), port_, QString::fromLatin1(password), true,
                    dir_->filePath(QStringLiteral("imgrelay.ini"))});
    QCOMPARE(server_->fingerprint(), fingerprint);

    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::QueryPeer); // self-signed: compared by its fingerprint below
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), static_cast<quint16>(port_));
    QVERIFY2(socket.waitForEncrypted(10000), qPrintable(socket.errorString()));
    // Brought into the form fingerprint() uses, upper-case hex pairs with colons between them, so
    // that the two texts can be compared.
    QCOMPARE(QString::fromLatin1(socket.peerCertificate().digest(QCryptographicHash::Sha256).toHex(':').toUpper()),
             fingerprint);
    socket.write(get_head("/settings") + "\r\n");
    QByteArray bytes;
    // The condition is evaluated again and again, so it reads and collects in one go until the end
    // of the page has arrived; the page may come in several pieces.
    QTRY_VERIFY_WITH_TIMEOUT((bytes += socket.readAll(), bytes.contains("</html>")), 10000);
    // Over TLS the settings page is offered beyond loopback.
    QCOMPARE(parse_reply(bytes).status, 200);
}

// A port another program holds, and an address this box does not have: each said as such.
void TestStatusServer::listen_refused_with_its_reason_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("held");  // a test socket listens on the port first
    QTest::addColumn<QString>("expected");  // %1: the port
    QTest::newRow("port held by another program")
        << QStringLiteral("127.0.0.1") << true
        << QStringLiteral("監視ページ: ポート %1 は他のプログラムが使用中です (STATUS_PORT で変えられます)");
    // A documentation address, which no interface of this machine should have, so listening on it
    // fails.
    QTest::newRow("address not on this box")
        << QStringLiteral("192.0.2.1") << false
        << QStringLiteral("監視ページ: 192.0.2.1 のポート %1 で待ち受けできません "
                          "(このアドレスはこの機械にありません。STATUS_ADDR を確かめてください)");
}

void TestStatusServer::listen_refused_with_its_reason()
{
    QFETCH(QString, address);
    QFETCH(bool, held);
    QFETCH(QString, expected);
    QTcpServer holder;
    int port = test::free_port();
    if (held) {
        // Port 0 lets the system choose. `holder` lives until the end of the test, so the port is
        // still taken when the server tries it.
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        port = holder.serverPort();
    }
    // Made here without start() because the error thrown has to be caught; keeping it in server_
    // leaves the tidying to cleanup().
    server_ = std::make_unique<StatusServer>(board_);
    QString refused;
    try {
        server_->start({address, port, QString::fromLatin1(password), false,
                        dir_->filePath(QStringLiteral("imgrelay.ini")), 10000});
    } catch (const Error& e) {
        // If nothing is thrown, `refused` stays empty and the comparison below fails.
        refused = e.text();
    }
    QCOMPARE(refused, expected.arg(port));
    QVERIFY(!server_->running());
}

// A page's stills and film at their fixed paths: only the files the station names, never
// through a link, nothing of the request's path reaching the disk.
void TestStatusServer::files_of_the_pages_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("file"); // the file whose bytes are the body; "" for none
    QTest::addColumn<QByteArray>("type");
    QTest::newRow("still") << QByteArray("/still/1.jpg") << 200 << "image1s.jpg" << QByteArray("image/jpeg");
    QTest::newRow("full-size still") << QByteArray("/still/1-full.jpg") << 200 << "image1b.jpg"
                                     << QByteArray("image/jpeg");
    // The link leads to an existing image, so the 404 can only come from its being a link.
    QTest::newRow("a link in the still's place") << QByteArray("/still/2.jpg") << 404 << "" << QByteArray();
    QTest::newRow("a link in the full still's place") << QByteArray("/still/2-full.jpg") << 404 << "" << QByteArray();
    QTest::newRow("a folder instead of a full still") << QByteArray("/still/3-full.jpg") << 404 << "" << QByteArray();
    QTest::newRow("full still gone since the snapshot") << QByteArray("/still/4-full.jpg") << 404 << "" << QByteArray();
    QTest::newRow("full still of a page without one") << QByteArray("/still/5-full.jpg") << 404 << "" << QByteArray();
    QTest::newRow("full still beyond five") << QByteArray("/still/6-full.jpg") << 404 << "" << QByteArray();
    QTest::newRow("full still without a page") << QByteArray("/still/-full.jpg") << 404 << "" << QByteArray();
    // Page 1 does have a full-size still, so the refusal is about how the number is written.
    QTest::newRow("full still with a leading zero") << QByteArray("/still/01-full.jpg") << 404 << "" << QByteArray();
    QTest::newRow("a name in the folder as a still") << QByteArray("/still/image1b.jpg") << 404 << "" << QByteArray();
    QTest::newRow("film") << QByteArray("/film/1.mp4") << 200 << "image1m_day.mp4" << QByteArray("video/mp4");
    QTest::newRow("film of a page without one") << QByteArray("/film/2.mp4") << 404 << "" << QByteArray();
    QTest::newRow("film gone since the snapshot") << QByteArray("/film/3.mp4") << 404 << "" << QByteArray();
    QTest::newRow("a folder instead of a film") << QByteArray("/film/4.mp4") << 404 << "" << QByteArray();
    QTest::newRow("a link in the film's place") << QByteArray("/film/5.mp4") << 404 << "" << QByteArray();
    QTest::newRow("page beyond five") << QByteArray("/film/6.mp4") << 404 << "" << QByteArray();
    QTest::newRow("page 0") << QByteArray("/film/0.mp4") << 404 << "" << QByteArray();
    QTest::newRow("a leading zero") << QByteArray("/film/01.mp4") << 404 << "" << QByteArray();
    // Following the dots would lead to the film of page 1, which exists.
    QTest::newRow("a path after the page") << QByteArray("/film/1/../1.mp4") << 404 << "" << QByteArray();
    QTest::newRow("a name in the folder") << QByteArray("/film/image1m_day.mp4") << 404 << "" << QByteArray();
    // Page 1 has both a still and a film, yet the two kinds must not be mixed in a path.
    QTest::newRow("the film's kind on a still") << QByteArray("/still/1.mp4") << 404 << "" << QByteArray();
}

void TestStatusServer::files_of_the_pages()
{
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QString, file);
    QFETCH(QByteArray, type);
    // A failed QVERIFY in here returns from the lambda only: the test is marked as failed, but the
    // caller goes on.
    const auto write = [this](const QString& name, const QByteArray& bytes) {
        QFile out(dir_->filePath(name));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    };
    write(QStringLiteral("image1s.jpg"), QByteArray("\xff\xd8 still \xff\xd9"));
    write(QStringLiteral("image1b.jpg"), QByteArray("\xff\xd8 the full-size still \xff\xd9"));
    // Larger than the server's buffers: the film is sent from the disk as it goes out.
    QByteArray film(300 * 1024, '\0');
    for (qsizetype i = 0; i < film.size(); ++i) {
        // The values run 0, 7, 14 and on, wrapping at 256, so bytes that are lost or out of place
        // show in the comparison, and zero bytes are covered too.
        film[i] = static_cast<char>(i * 7);
    }
    write(QStringLiteral("image1m_day.mp4"), film);
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("folder.mp4")));
    QVERIFY(QFile::link(dir_->filePath(QStringLiteral("image1m_day.mp4")), dir_->filePath(QStringLiteral("link.mp4"))));
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("folder.jpg")));
    QVERIFY(QFile::link(dir_->filePath(QStringLiteral("image1b.jpg")), dir_->filePath(QStringLiteral("link.jpg"))));
    StatusSnapshot snapshot;
    // Index 0 is page 1. Left empty are full_stills[4] and films[1], which the rows for a page
    // without one ask for.
    snapshot.stills[0] = dir_->filePath(QStringLiteral("image1s.jpg"));
    snapshot.full_stills[0] = dir_->filePath(QStringLiteral("image1b.jpg"));
    snapshot.stills[1] = dir_->filePath(QStringLiteral("link.jpg"));
    snapshot.full_stills[1] = dir_->filePath(QStringLiteral("link.jpg"));
    snapshot.full_stills[2] = dir_->filePath(QStringLiteral("folder.jpg"));
    // This file is never created, just as if it had been deleted after the snapshot was published.
    snapshot.full_stills[3] = dir_->filePath(QStringLiteral("gone.jpg"));
    snapshot.films[0] = dir_->filePath(QStringLiteral("image1m_day.mp4"));
    snapshot.films[2] = dir_->filePath(QStringLiteral("gone.mp4"));
    snapshot.films[3] = dir_->filePath(QStringLiteral("folder.mp4"));
    snapshot.films[4] = dir_->filePath(QStringLiteral("link.mp4"));
    board_.publish(snapshot);
    // No password, so a 404 or 200 depends on the path alone.
    start(QStringLiteral("127.0.0.1"), QString());
    const Reply reply = request(get_head(path, {}));
    QCOMPARE(reply.status, status);
    // Rows that expect a 404 name no file and end with the status check.
    if (!file.isEmpty()) {
        QFile served(dir_->filePath(file));
        QVERIFY(served.open(QIODevice::ReadOnly));
        QCOMPARE(reply.body, served.readAll());
        QVERIFY2(reply.head.contains("Content-Type: " + type), reply.head.constData());
    }
}

int main(int argc, char** argv)
{
    // Sockets, timers and the event loop need the application object, so it is created before the
    // test and destroyed after it.
    QCoreApplication app(argc, argv);
    TestStatusServer test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_status_server.moc"
