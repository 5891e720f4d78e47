// The camera download against a real HTTP camera on 127.0.0.1.

#include "camera/failure_reasons.h"
#include "camera/fetch.h"
#include "fixtures/camera_server.h"
#include "platform/curl_multi.h"
#include "platform/network_thread.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <optional>

using namespace picwell;
using picwell::test::CameraAnswer;
using picwell::test::CameraServer;
using picwell::test::StreamEnd;

Q_DECLARE_METATYPE(picwell::test::StreamEnd)

class TestFetch : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void plain_get_is_http10_without_authorization();
    void credentials_follow_the_challenge_data();
    void credentials_follow_the_challenge();
    void refused_credentials_fail_with_401();
    void basic_camera_that_turns_to_digest();
    void every_scheme_of_every_challenge_read_data();
    void every_scheme_of_every_challenge_read();
    void control_characters_in_credentials_never_sent_data();
    void control_characters_in_credentials_never_sent();
    void error_status_fails_even_with_jpeg_body();
    void redirect_followed_between_http_cameras();
    void credentials_stay_with_the_camera_on_redirect();
    void endless_redirects_fail();
    void non_http_schemes_refused_data();
    void non_http_schemes_refused();
    void redirect_to_file_refused();
    void body_over_cap_fails();
    void silent_camera_fails_after_stall_time();
    void slow_camera_fails_at_its_limits_data();
    void slow_camera_fails_at_its_limits();
    void refused_connection_fails();
    void abort_drops_transfer_without_done();
    void file_is_emptied_before_each_download();
    void moved_to_network_thread_keeps_its_watchdog();
    void mjpeg_stream_gives_its_first_jpeg_part_data();
    void mjpeg_stream_gives_its_first_jpeg_part();
    void mjpeg_stream_without_a_still_fails_data();
    void mjpeg_stream_without_a_still_fails();
    void mjpeg_stream_behind_digest();
    void mjpeg_still_same_however_cut_data();
    void mjpeg_still_same_however_cut();
    void mjpeg_still_same_for_every_single_cut();
    void mjpeg_unended_delimiter_line_held_within_bounds_data();
    void mjpeg_unended_delimiter_line_held_within_bounds();

private:
    FetchResult run(CameraFetch& fetch, const CameraUrl& url);
    QByteArray file_bytes() const;

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<CurlMulti> multi_;
    std::unique_ptr<CameraFetch> fetch_;
    std::unique_ptr<CameraServer> camera_;
    QString path_;
};

// True once every event posted before the call has run: a marker posted after them comes
// last, so a callback queued by the download (or one it should not queue) has had its turn.
static bool posted_events_ran()
{
    bool ran = false;
    QObject marker;
    QMetaObject::invokeMethod(&marker, [&ran] { ran = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&ran] { return ran; }, 5000);
}

void TestFetch::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    path_ = dir_->filePath(QStringLiteral("p1_temp.jpg"));
    multi_ = std::make_unique<CurlMulti>();
    fetch_ = std::make_unique<CameraFetch>(*multi_);
    camera_ = std::make_unique<CameraServer>();
    QVERIFY(camera_->listen());
}

void TestFetch::cleanup()
{
    fetch_.reset();
    camera_.reset();
    multi_.reset();
    dir_.reset();
}

FetchResult TestFetch::run(CameraFetch& fetch, const CameraUrl& url)
{
    std::optional<FetchResult> got;
    int calls = 0;
    fetch.start(url, path_, [&](const FetchResult& r) {
        got = r;
        ++calls;
    });
    [&] { QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 15000); }();
    [&] { QVERIFY(posted_events_ran()); }();
    [&] { QCOMPARE(calls, 1); }();
    return got.value_or(FetchResult{});
}

QByteArray TestFetch::file_bytes() const
{
    QFile f(path_);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TestFetch::plain_get_is_http10_without_authorization()
{
    const QByteArray still = CameraServer::make_jpeg(640, 480);
    camera_->set_still(still);
    const FetchResult r = run(*fetch_, CameraUrl{camera_->url(), {}, {}});
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.status, 200L);
    QCOMPARE(r.bytes, still.size());
    QCOMPARE(file_bytes(), still);
    QCOMPARE(camera_->requests().size(), 1);
    const auto& req = camera_->requests().first();
    QCOMPARE(req.method, QByteArray("GET"));
    QCOMPARE(req.target, QByteArray("/still.jpg"));
    QCOMPARE(req.version, QByteArray("HTTP/1.0"));
    QVERIFY(!req.headers.contains("authorization"));
}

namespace {

// "-", "Basic" or "Digest" for each request the camera saw, in order.
QStringList schemes_seen(const CameraServer& camera, qsizetype from = 0)
{
    QStringList out;
    for (const auto& r : camera.requests().mid(from)) {
        const QByteArray a = r.authorization();
        out << (a.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(a.left(a.indexOf(' '))));
    }
    return out;
}

}  // namespace

void TestFetch::credentials_follow_the_challenge_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("first");   // the first download's requests
    QTest::addColumn<QStringList>("second");  // the next download's, the scheme known
    const QString none = QStringLiteral("-");
    const QString basic = QStringLiteral("Basic");
    const QString digest = QStringLiteral("Digest");
    QTest::newRow("no challenge: never sent") << static_cast<int>(CameraAnswer::Still) << QStringList{none}
                                              << QStringList{none};
    QTest::newRow("Basic: after the challenge, then up front")
        << static_cast<int>(CameraAnswer::Basic401) << QStringList{none, basic} << QStringList{basic};
    QTest::newRow("Digest: never Basic") << static_cast<int>(CameraAnswer::Digest401)
                                         << QStringList{none, digest} << QStringList{none, digest};
    QTest::newRow("Basic or Digest offered: Digest")
        << static_cast<int>(CameraAnswer::EitherAuth401) << QStringList{none, digest} << QStringList{none, digest};
}

void TestFetch::credentials_follow_the_challenge()
{
    QFETCH(int, answer);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    camera_->set_answer(static_cast<CameraAnswer>(answer));
    camera_->set_credentials("cam", "se@cret");
    const QByteArray still = CameraServer::make_jpeg(32, 24);
    camera_->set_still(still);
    const CameraUrl url{camera_->url(), QStringLiteral("cam"), QStringLiteral("se@cret")};
    const FetchResult r = run(*fetch_, url);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(schemes_seen(*camera_), first);
    QCOMPARE(file_bytes(), still);  // the 401 page of the first answer is gone
    const auto seen = camera_->requests().size();
    QVERIFY2(run(*fetch_, url).ok, qPrintable(r.error));
    QCOMPARE(schemes_seen(*camera_, seen), second);
    for (const auto& req : camera_->requests()) {
        if (req.authorization().startsWith("Basic ")) {
            QCOMPARE(req.authorization(), "Basic " + QByteArray("cam:se@cret").toBase64());
        }
    }
}

void TestFetch::refused_credentials_fail_with_401()
{
    camera_->set_answer(CameraAnswer::Digest401);
    camera_->set_credentials("cam", "secret");
    const FetchResult r = run(*fetch_, CameraUrl{camera_->url(), QStringLiteral("cam"), QStringLiteral("wrong")});
    QVERIFY(!r.ok);
    QCOMPARE(r.status, 401L);
    QCOMPARE(schemes_seen(*camera_), (QStringList{QStringLiteral("-"), QStringLiteral("Digest")}));
    QCOMPARE(camera_->digest_accepted(), 0);

    camera_->set_answer(CameraAnswer::Basic401);
    const FetchResult basic = run(*fetch_, CameraUrl{camera_->url(), QStringLiteral("cam"), QStringLiteral("wrong")});
    QVERIFY(!basic.ok);
    QCOMPARE(basic.status, 401L);
    // A camera that asked for Digest before never gets Basic, whatever it asks now.
    QCOMPARE(schemes_seen(*camera_, 2), QStringList{QStringLiteral("-")});
}

void TestFetch::basic_camera_that_turns_to_digest()
{
    camera_->set_answer(CameraAnswer::Basic401);
    camera_->set_credentials("cam", "secret");
    const CameraUrl url{camera_->url(), QStringLiteral("cam"), QStringLiteral("secret")};
    QVERIFY(run(*fetch_, url).ok);
    camera_->set_answer(CameraAnswer::Digest401);
    const FetchResult r = run(*fetch_, url);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(schemes_seen(*camera_, 2),
             (QStringList{QStringLiteral("Basic"), QStringLiteral("-"), QStringLiteral("Digest")}));
    const auto seen = camera_->requests().size();
    QVERIFY(run(*fetch_, url).ok);
    QCOMPARE(schemes_seen(*camera_, seen), (QStringList{QStringLiteral("-"), QStringLiteral("Digest")}));
}

void TestFetch::every_scheme_of_every_challenge_read_data()
{
    QTest::addColumn<QList<QByteArray>>("challenges");  // one WWW-Authenticate header each
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    const QByteArray digest = R"(Digest realm="camera", qop="auth", algorithm=MD5, nonce="{nonce}")";
    const QByteArray basic = R"(Basic realm="camera")";
    const QStringList asked_digest{QStringLiteral("-"), QStringLiteral("Digest")};
    QTest::newRow("Basic and Digest in one header") << QList<QByteArray>{basic + ", " + digest} << asked_digest
                                                    << asked_digest;
    QTest::newRow("Digest and Basic in one header") << QList<QByteArray>{digest + ", " + basic} << asked_digest
                                                    << asked_digest;
    QTest::newRow("Basic header, then Digest header") << QList<QByteArray>{basic, digest} << asked_digest
                                                      << asked_digest;
    QTest::newRow("Digest header, then Basic header") << QList<QByteArray>{digest, basic} << asked_digest
                                                      << asked_digest;
    QTest::newRow("scheme names in lower case")
        << QList<QByteArray>{"basic realm=\"camera\", d" + digest.mid(1)} << asked_digest << asked_digest;
    QTest::newRow("a token68 challenge and Basic before Digest")
        << QList<QByteArray>{"Negotiate YWJjZA==, " + basic + ",, " + digest} << asked_digest << asked_digest;
    QTest::newRow("commas and escaped quotes in a quoted string before Digest")
        << QList<QByteArray>{R"(Basic realm="say \"hi\", \\", charset="UTF-8", )" + digest} << asked_digest
        << asked_digest;
    QTest::newRow("Digest only inside a quoted string: Basic")
        << QList<QByteArray>{R"(Basic realm="camera, Digest realm=x")"}
        << QStringList{QStringLiteral("-"), QStringLiteral("Basic")} << QStringList{QStringLiteral("Basic")};
}

// A camera that offers Digest in any form never gets Basic, now or at the next download.
void TestFetch::every_scheme_of_every_challenge_read()
{
    QFETCH(QList<QByteArray>, challenges);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    camera_->set_answer(CameraAnswer::Challenge401);
    camera_->set_challenges(challenges);
    camera_->set_credentials("cam", "secret");
    const CameraUrl url{camera_->url(), QStringLiteral("cam"), QStringLiteral("secret")};
    const FetchResult r = run(*fetch_, url);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(schemes_seen(*camera_), first);
    const auto seen = camera_->requests().size();
    const FetchResult again = run(*fetch_, url);
    QVERIFY2(again.ok, qPrintable(again.error));
    QCOMPARE(schemes_seen(*camera_, seen), second);
}

void TestFetch::control_characters_in_credentials_never_sent_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("CR LF and a header in the user name")
        << QStringLiteral("ad\r\nX-Injected: 1") << QStringLiteral("pw");
    QTest::newRow("line feed in the password") << QStringLiteral("admin") << QStringLiteral("p\nw");
    QTest::newRow("DEL in the password") << QStringLiteral("admin") << QStringLiteral("pw\x7f");
    QTest::newRow("NUL in the user name") << QStringLiteral("ad") + QChar(0) + QStringLiteral("min")
                                          << QStringLiteral("pw");
}

// The download refuses them itself, should a caller not have: the camera sees nothing.
void TestFetch::control_characters_in_credentials_never_sent()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    camera_->set_answer(CameraAnswer::Digest401);
    int calls = 0;
    std::optional<FetchResult> got;
    fetch_->start(CameraUrl{camera_->url(), user, password}, path_, [&](const FetchResult& r) {
        got = r;
        ++calls;
    });
    QCOMPARE(calls, 0);  // never inside start()
    QTRY_VERIFY(got.has_value());
    QVERIFY(!got->ok);
    QCOMPARE(got->error, credentials_control_reason());
    QVERIFY(posted_events_ran());
    QCOMPARE(calls, 1);
    QCOMPARE(camera_->connections(), 0);
    // Aborted before its turn, such a download says nothing.
    got.reset();
    fetch_->start(CameraUrl{camera_->url(), user, password}, path_, [&](const FetchResult& r) { got = r; });
    fetch_->abort();
    QVERIFY(posted_events_ran());
    QVERIFY(!got.has_value());
}

void TestFetch::error_status_fails_even_with_jpeg_body()
{
    camera_->set_answer(CameraAnswer::NotFoundJpeg);
    const FetchResult r = run(*fetch_, CameraUrl{camera_->url(), {}, {}});
    QVERIFY(!r.ok);
    QCOMPARE(r.status, 404L);
    QVERIFY(r.error.contains(QStringLiteral("404")));
}

void TestFetch::redirect_followed_between_http_cameras()
{
    CameraServer target;
    QVERIFY(target.listen());
    const QByteArray still = CameraServer::make_jpeg(16, 16);
    target.set_still(still);
    camera_->set_answer(CameraAnswer::Redirect);
    camera_->set_redirect(target.url().toUtf8());
    const FetchResult r = run(*fetch_, CameraUrl{camera_->url(), {}, {}});
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(file_bytes(), still);
    QCOMPARE(target.requests().size(), 1);
}

void TestFetch::credentials_stay_with_the_camera_on_redirect()
{
    CameraServer other;  // another port: another address
    QVERIFY(other.listen());
    other.set_answer(CameraAnswer::Basic401);
    other.set_credentials("cam", "secret");
    camera_->set_answer(CameraAnswer::Redirect);
    camera_->set_redirect(other.url().toUtf8());
    const FetchResult r = run(*fetch_, CameraUrl{camera_->url(), QStringLiteral("cam"), QStringLiteral("secret")});
    QVERIFY(!r.ok);
    QCOMPARE(r.status, 401L);
    QCOMPARE(schemes_seen(*camera_), QStringList{QStringLiteral("-")});
    QCOMPARE(schemes_seen(other), QStringList{QStringLiteral("-")});
}

void TestFetch::endless_redirects_fail()
{
    camera_->set_answer(CameraAnswer::Redirect);
    camera_->set_redirect(camera_->url().toUtf8());
    const FetchResult r = run(*fetch_, CameraUrl{camera_->url(), {}, {}});
    QVERIFY(!r.ok);
    QCOMPARE(r.error, QStringLiteral("カメラの転送指示が多すぎます (5回超)"));
    QCOMPARE(camera_->requests().size(), 6);
}

void TestFetch::non_http_schemes_refused_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("file") << QStringLiteral("file:///etc/hostname");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1:1/still.jpg");
    QTest::newRow("no scheme, empty") << QString();
    QTest::newRow("garbage") << QStringLiteral("http://[::1");
}

void TestFetch::non_http_schemes_refused()
{
    QFETCH(QString, url);
    const FetchResult r = run(*fetch_, CameraUrl{url, {}, {}});
    QVERIFY(!r.ok);
    QCOMPARE(r.bytes, 0);
    QVERIFY(file_bytes().isEmpty());
}

void TestFetch::redirect_to_file_refused()
{
    camera_->set_answer(CameraAnswer::Redirect);
    camera_->set_redirect("file:///etc/hostname");
    const FetchResult r = run(*fetch_, CameraUrl{camera_->url(), {}, {}});
    QVERIFY(!r.ok);
    QVERIFY(file_bytes().isEmpty());
}

void TestFetch::body_over_cap_fails()
{
    camera_->set_answer(CameraAnswer::Endless);
    FetchLimits limits;
    limits.max_body = 256 * 1024;
    fetch_->set_limits(limits);
    const FetchResult r = run(*fetch_, CameraUrl{camera_->url(), {}, {}});
    QVERIFY(!r.ok);
    QCOMPARE(r.status, 200L);
    QVERIFY(r.bytes <= limits.max_body);
    QVERIFY(file_bytes().size() <= limits.max_body);
    // The connection is given up, so the camera stops sending.
    QTRY_COMPARE(camera_->open_connections(), 0);
}

void TestFetch::silent_camera_fails_after_stall_time()
{
    camera_->set_answer(CameraAnswer::Silent);
    FetchLimits limits;
    limits.stall_ms = 300;
    fetch_->set_limits(limits);
    QElapsedTimer t;
    t.start();
    const FetchResult r = run(*fetch_, CameraUrl{camera_->url(), {}, {}});
    QVERIFY(!r.ok);
    QVERIFY(t.elapsed() >= 300);
    QCOMPARE(r.status, 0L);
    QCOMPARE(camera_->requests().size(), 1);
    QTRY_COMPARE(camera_->open_connections(), 0);
}

void TestFetch::slow_camera_fails_at_its_limits_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("drip_ms");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("at_least_ms");
    const QString whole = QStringLiteral("カメラからの取得が時間内に終わりません (0.8秒)");
    QTest::newRow("a byte of body now and then") << static_cast<int>(CameraAnswer::DripBody) << 50 << whole << 800;
    QTest::newRow("a header line now and then") << static_cast<int>(CameraAnswer::DripHeaders) << 50 << whole << 800;
    QTest::newRow("body stops") << static_cast<int>(CameraAnswer::DripBody) << 60000
                                << QStringLiteral("応答がありません (0.4秒)") << 400;
    QTest::newRow("header stops") << static_cast<int>(CameraAnswer::DripHeaders) << 60000
                                  << QStringLiteral("応答がありません (0.4秒)") << 400;
}

void TestFetch::slow_camera_fails_at_its_limits()
{
    QFETCH(int, answer);
    QFETCH(int, drip_ms);
    QFETCH(QString, reason);
    QFETCH(int, at_least_ms);
    camera_->set_answer(static_cast<CameraAnswer>(answer));
    camera_->set_drip_interval(drip_ms);
    FetchLimits limits;
    limits.whole_ms = 800;
    limits.stall_ms = 400;
    fetch_->set_limits(limits);
    QElapsedTimer t;
    t.start();
    const FetchResult r = run(*fetch_, CameraUrl{camera_->url(), {}, {}});
    QVERIFY(!r.ok);
    QCOMPARE(r.error, reason);
    QVERIFY(t.elapsed() >= at_least_ms);
    QTRY_COMPARE(camera_->open_connections(), 0);
}

void TestFetch::refused_connection_fails()
{
    const QString url = camera_->url();
    camera_.reset();  // nothing listens on that port any more
    const FetchResult r = run(*fetch_, CameraUrl{url, {}, {}});
    QVERIFY(!r.ok);
    QVERIFY(!r.error.isEmpty());
}

void TestFetch::abort_drops_transfer_without_done()
{
    camera_->set_answer(CameraAnswer::Silent);
    bool called = false;
    fetch_->start(CameraUrl{camera_->url(), {}, {}}, path_, [&](const FetchResult&) { called = true; });
    QTRY_COMPARE(camera_->requests().size(), 1);
    QVERIFY(fetch_->active());
    fetch_->abort();
    QVERIFY(!fetch_->active());
    QCOMPARE(multi_->transfers(), std::size_t{0});
    QTRY_COMPARE(camera_->open_connections(), 0);
    QVERIFY(!called);
    // The client serves the next run.
    camera_->set_answer(CameraAnswer::Still);
    QVERIFY(run(*fetch_, CameraUrl{camera_->url(), {}, {}}).ok);
}

void TestFetch::file_is_emptied_before_each_download()
{
    camera_->set_still(CameraServer::make_jpeg(200, 200));
    QVERIFY(run(*fetch_, CameraUrl{camera_->url(), {}, {}}).ok);
    camera_->set_answer(CameraAnswer::Empty);
    const FetchResult r = run(*fetch_, CameraUrl{camera_->url(), {}, {}});
    QVERIFY(r.ok);  // an empty body is the decoder's failure, not the download's
    QCOMPARE(r.bytes, 0);
    QVERIFY(QFileInfo::exists(path_));
    QVERIFY(file_bytes().isEmpty());
}

void TestFetch::moved_to_network_thread_keeps_its_watchdog()
{
    // Made on this thread and moved afterwards: the stall timer must go along, or a
    // silent camera would hold the page for ever.
    NetworkThread net(QStringLiteral("test-network"));
    auto* fetch = new CameraFetch(net.multi());
    FetchLimits limits;
    limits.stall_ms = 300;
    fetch->set_limits(limits);
    fetch->moveToThread(net.thread());
    camera_->set_answer(CameraAnswer::Silent);
    std::optional<FetchResult> got;
    const CameraUrl url{camera_->url(), {}, {}};
    QMetaObject::invokeMethod(
        fetch,
        [this, fetch, url, path = path_, &got] {
            fetch->start(url, path, [this, &got](const FetchResult& r) {
                QMetaObject::invokeMethod(
                    this, [&got, r] { got = r; }, Qt::QueuedConnection);
            });
        },
        Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 15000);
    QVERIFY(!got->ok);
    QVERIFY2(got->error.contains(QStringLiteral("0.3秒")), qPrintable(got->error));
    net.call([fetch] { delete fetch; });
}

QTEST_GUILESS_MAIN(TestFetch)
namespace {

const QByteArray mjpeg_type = "multipart/x-mixed-replace; boundary=picwellframe";

// One part of an MJPEG stream: the delimiter line, its headers, the body and a line break.
QByteArray part(const QByteArray& body, bool with_length = true, const QByteArray& delimiter = "--picwellframe",
                const QByteArray& type = "image/jpeg")
{
    QByteArray out = delimiter + "\r\n";
    if (!type.isEmpty()) {
        out += "Content-Type: " + type + "\r\n";
    }
    if (with_length) {
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    return out + "\r\n" + body + "\r\n";
}

// `bytes` cut at the given offsets, so the camera writes the pieces one by one.
QList<QByteArray> cut(const QByteArray& bytes, const QList<qsizetype>& at)
{
    QList<QByteArray> pieces;
    qsizetype from = 0;
    for (const qsizetype a : at) {
        pieces << bytes.mid(from, a - from);
        from = a;
    }
    pieces << bytes.mid(from);
    return pieces;
}

}  // namespace

void TestFetch::mjpeg_stream_gives_its_first_jpeg_part_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<StreamEnd>("end");
    QTest::addColumn<QByteArray>("still");
    const QByteArray a = CameraServer::make_jpeg(64, 48);
    const QByteArray b = CameraServer::make_jpeg(32, 24);
    const QByteArray ab = part(a) + part(b) + part(a);
    QTest::newRow("several parts with Content-Length, the stream goes on")
        << mjpeg_type << QList<QByteArray>{ab} << StreamEnd::Repeat << a;
    const QByteArray plain = "--picwellframe\r\nContent-Type: image/jpeg\r\n\r\n" + b +
                             "\r\n--picwellframe\r\nContent-Type: image/jpeg\r\n\r\n" + a + "\r\n";
    const qsizetype second = plain.indexOf("--picwellframe", 10);
    QTest::newRow("no Content-Length, the next delimiter split across reads")
        << mjpeg_type << cut(plain, {30, second - 1, second + 1, second + 7}) << StreamEnd::Repeat << b;
    QTest::newRow("no Content-Length, split inside the line break before the delimiter")
        << mjpeg_type << cut(plain, {second - 2, second - 1}) << StreamEnd::Hold << b;
    QTest::newRow("boundary declared with its dashes")
        << QByteArray("multipart/x-mixed-replace;boundary=\"--myboundary\"")
        << QList<QByteArray>{part(b, false, "--myboundary") + part(a, false, "--myboundary")} << StreamEnd::Repeat
        << b;
    QTest::newRow("no boundary parameter, no dashes before the first")
        << QByteArray("multipart/x-mixed-replace")
        << QList<QByteArray>{part(a, true, "--ipcamera") + part(b, true, "--ipcamera")} << StreamEnd::Hold << a;
    QTest::newRow("a preamble and a text part before the first JPEG")
        << mjpeg_type
        << cut("camera stream follows\r\n" + part("status: ok", true, "--picwellframe", "text/plain") +
                   part(b, false) + part(a),
               {5, 40})
        << StreamEnd::Hold << b;
    QTest::newRow("part without Content-Type, known by its first bytes")
        << mjpeg_type << QList<QByteArray>{part(a, true, "--picwellframe", {}) + part(b)} << StreamEnd::Close << a;
    QTest::newRow("the camera closes after the first part")
        << mjpeg_type << QList<QByteArray>{part(b, false) + "--picwellframe--\r\n"} << StreamEnd::Close << b;
}

void TestFetch::mjpeg_stream_gives_its_first_jpeg_part()
{
    QFETCH(QByteArray, type);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(StreamEnd, end);
    QFETCH(QByteArray, still);
    camera_->set_answer(CameraAnswer::Stream);
    camera_->set_stream(type, pieces, end);
    FetchLimits limits;
    limits.stall_ms = 5000;
    limits.whole_ms = 10000;
    fetch_->set_limits(limits);
    const FetchResult r = run(*fetch_, CameraUrl{camera_->url(), {}, {}});
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.status, 200L);
    QVERIFY(!r.frame);
    QCOMPARE(file_bytes(), still);
    QCOMPARE(r.bytes, still.size());
    // The transfer ended right after the still: the camera sees the connection go.
    QTRY_COMPARE_WITH_TIMEOUT(camera_->open_connections(), 0, 10000);
}

void TestFetch::mjpeg_stream_without_a_still_fails_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<StreamEnd>("end");
    QTest::addColumn<qint64>("max_body");
    QTest::addColumn<QString>("reason");
    const QByteArray a = CameraServer::make_jpeg(64, 48);
    const QByteArray big = CameraServer::make_jpeg(640, 480);
    const qint64 cap = big.size() / 2;
    const QString no_jpeg = QStringLiteral("ストリームにJPEGの区切りがありません");
    QTest::newRow("no boundary at all, then the camera closes")
        << QList<QByteArray>{QByteArray("no parts here\r\n") + a} << StreamEnd::Close << qint64{64 << 20} << no_jpeg;
    QTest::newRow("no boundary, bytes for ever")
        << QList<QByteArray>{QByteArray(8192, 'x')} << StreamEnd::Repeat << qint64{200000} << no_jpeg;
    QTest::newRow("text parts only") << QList<QByteArray>{part("hello", true, "--picwellframe", "text/plain")}
                                     << StreamEnd::Close << qint64{64 << 20} << no_jpeg;
    QTest::newRow("stops mid-part and closes")
        << QList<QByteArray>{part(a, false).left(200)} << StreamEnd::Close << qint64{64 << 20}
        << QStringLiteral("ストリームがJPEGの途中で終わりました");
    QTest::newRow("stops mid-part and falls silent")
        << QList<QByteArray>{part(a).left(200)} << StreamEnd::Hold << qint64{64 << 20} << stall_reason(600);
    QTest::newRow("part over the body limit, with Content-Length")
        << QList<QByteArray>{part(big)} << StreamEnd::Repeat << cap << stream_part_too_large_reason(cap);
    QTest::newRow("part over the body limit, without")
        << QList<QByteArray>{part(big, false)} << StreamEnd::Repeat << cap << stream_part_too_large_reason(cap);
}

void TestFetch::mjpeg_stream_without_a_still_fails()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(StreamEnd, end);
    QFETCH(qint64, max_body);
    QFETCH(QString, reason);
    camera_->set_answer(CameraAnswer::Stream);
    camera_->set_stream(mjpeg_type, pieces, end);
    FetchLimits limits;
    limits.stall_ms = 600;
    limits.whole_ms = 20000;
    limits.max_body = max_body;
    fetch_->set_limits(limits);
    const FetchResult r = run(*fetch_, CameraUrl{camera_->url(), {}, {}});
    QVERIFY(!r.ok);
    QCOMPARE(r.error, reason);
    QTRY_COMPARE_WITH_TIMEOUT(camera_->open_connections(), 0, 10000);
}

void TestFetch::mjpeg_stream_behind_digest()
{
    // The challenge comes first (a 401 page, no stream), then the stream for the right answer.
    camera_->set_answer(CameraAnswer::Digest401);
    camera_->set_credentials("cam", "secret");
    const QByteArray a = CameraServer::make_jpeg(64, 48);
    camera_->set_still(a);
    const CameraUrl url{camera_->url(), QStringLiteral("cam"), QStringLiteral("secret")};
    QVERIFY(run(*fetch_, url).ok);
    camera_->set_answer(CameraAnswer::Stream);
    camera_->set_stream(mjpeg_type, {part(a)}, StreamEnd::Repeat);
    const FetchResult r = run(*fetch_, url);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(file_bytes(), a);
}

namespace {

const QByteArray long_dashes(28, '-');

// A text part and two JPEG parts, none with Content-Length, each delimiter line with a long
// run of dashes, as some cameras write them.
QByteArray dashed_stream(const QByteArray& first, const QByteArray& second)
{
    const QByteArray delimiter = long_dashes + "picwellframe\r\n";
    return "camera stream follows\r\n" + delimiter + "Content-Type: text/plain\r\n\r\nstatus: ok\r\n" + delimiter +
           "Content-Type: image/jpeg\r\n\r\n" + first + "\r\n" + delimiter + "Content-Type: image/jpeg\r\n\r\n" +
           second + "\r\n" + delimiter;
}

struct Parsed {
    MultipartStill::State state = MultipartStill::State::Searching;
    QByteArray still;
    QString error;
    qsizetype most_held = 0;  // the largest buffer met after a piece
};

Parsed parse(const QList<QByteArray>& pieces, qint64 cap = qint64{64} << 20)
{
    MultipartStill stream("picwellframe", cap, cap);
    Parsed out;
    const MultipartStill::Sink sink = [&out](const char* data, qsizetype size) {
        out.still.append(data, size);
        return true;
    };
    for (const QByteArray& piece : pieces) {
        out.state = stream.feed(piece.constData(), piece.size(), sink);
        out.most_held = std::max(out.most_held, stream.held());
    }
    out.error = stream.error();
    return out;
}

}  // namespace

void TestFetch::mjpeg_still_same_however_cut_data()
{
    QTest::addColumn<QList<qsizetype>>("cuts");  // offsets from the line break before the JPEG part's end
    QTest::newRow("inside the line break") << QList<qsizetype>{1};
    QTest::newRow("right after the line break") << QList<qsizetype>{2};
    QTest::newRow("inside the dashes") << QList<qsizetype>{3, 12, 20, 29};
    QTest::newRow("after the dashes, inside the boundary") << QList<qsizetype>{30, 35};
    QTest::newRow("inside the line end of the delimiter") << QList<qsizetype>{42, 43};
    QTest::newRow("inside the next part's headers") << QList<qsizetype>{44, 52, 68, 70};
    QTest::newRow("at every one of these") << QList<qsizetype>{1, 2, 3, 12, 20, 29, 30, 35, 42, 43, 44, 52, 68, 70};
}

// The same stream gives the same still however the reads cut it; the text part before
// ends at its long delimiter line just as well.
void TestFetch::mjpeg_still_same_however_cut()
{
    QFETCH(QList<qsizetype>, cuts);
    const QByteArray a = CameraServer::make_jpeg(64, 48);
    const QByteArray b = CameraServer::make_jpeg(32, 24);
    const QByteArray stream = dashed_stream(a, b);
    const qsizetype end = stream.indexOf("\r\n" + long_dashes, stream.indexOf(a));
    QList<qsizetype> at;
    for (const qsizetype c : cuts) {
        at << end + c;
    }
    // And the same cuts around the text part's end.
    const qsizetype text_end = stream.indexOf("\r\n" + long_dashes, stream.indexOf("status: ok"));
    QList<qsizetype> both;
    for (const qsizetype c : cuts) {
        both << text_end + c;
    }
    both << at;
    for (const QList<qsizetype>& offsets : {at, both}) {
        const Parsed p = parse(cut(stream, offsets));
        QCOMPARE(p.state, MultipartStill::State::Done);
        QCOMPARE(p.still, a);
        QVERIFY(p.most_held <= MultipartStill::max_line + 2);
    }
    // Through the camera too, cut there as far as TCP keeps the pieces apart.
    camera_->set_answer(CameraAnswer::Stream);
    camera_->set_stream(mjpeg_type, cut(stream, both), StreamEnd::Hold);
    const FetchResult r = run(*fetch_, CameraUrl{camera_->url(), {}, {}});
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(file_bytes(), a);
}

void TestFetch::mjpeg_still_same_for_every_single_cut()
{
    const QByteArray a = CameraServer::make_jpeg(16, 16);
    const QByteArray stream = dashed_stream(a, a);
    for (qsizetype at = 1; at < stream.size(); ++at) {
        const Parsed p = parse(cut(stream, {at}));
        QVERIFY2(p.state == MultipartStill::State::Done && p.still == a, qPrintable(QString::number(at)));
    }
    QList<qsizetype> every_byte;
    for (qsizetype at = 1; at < stream.size(); ++at) {
        every_byte << at;
    }
    const Parsed p = parse(cut(stream, every_byte));
    QCOMPARE(p.state, MultipartStill::State::Done);
    QCOMPARE(p.still, a);
}

void TestFetch::mjpeg_unended_delimiter_line_held_within_bounds_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("tail");  // after the part's first bytes
    QTest::addColumn<char>("filler");      // after the tail, for ever
    QTest::addColumn<bool>("jpeg");
    QTest::newRow("bytes after the boundary") << QByteArray("image/jpeg") << QByteArray("\r\n--picwellframe") << 'x'
                                              << true;
    QTest::newRow("blanks after the boundary") << QByteArray("image/jpeg") << QByteArray("\r\n--picwellframe")
                                               << ' ' << true;
    QTest::newRow("dashes after a line break") << QByteArray("image/jpeg") << QByteArray("\r\n") << '-' << true;
    QTest::newRow("in a part that is skipped") << QByteArray("text/plain") << QByteArray("\r\n--picwellframe")
                                               << 'x' << false;
}

// A part without Content-Length whose delimiter line never ends: the parse keeps no more than
// about one read and fails at the cap, where a still part that long would.
void TestFetch::mjpeg_unended_delimiter_line_held_within_bounds()
{
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, tail);
    QFETCH(char, filler);
    QFETCH(bool, jpeg);
    const qint64 cap = 1 << 20;
    const QString reason = jpeg ? stream_part_too_large_reason(cap) : stream_no_jpeg_reason();
    const QByteArray start = "--picwellframe\r\nContent-Type: " + type + "\r\n\r\n\xff\xd8 image" + tail;
    const QByteArray chunk(16 * 1024, filler);
    QList<QByteArray> pieces{start};
    for (qint64 sent = 0; sent < 3 * cap; sent += chunk.size()) {
        pieces << chunk;
    }
    MultipartStill stream("picwellframe", cap, cap);
    qint64 fed = 0;
    MultipartStill::State state = MultipartStill::State::Searching;
    const MultipartStill::Sink sink = [](const char*, qsizetype) { return true; };
    for (const QByteArray& piece : pieces) {
        state = stream.feed(piece.constData(), piece.size(), sink);
        fed += piece.size();
        QVERIFY2(stream.held() <= MultipartStill::max_line + 2, qPrintable(QString::number(stream.held())));
        if (state != MultipartStill::State::Searching) {
            break;
        }
    }
    QCOMPARE(state, MultipartStill::State::Failed);
    QCOMPARE(stream.error(), reason);
    QVERIFY2(fed <= cap + MultipartStill::max_line + 2 * chunk.size(), qPrintable(QString::number(fed)));

    // Through the camera: the capture fails with that reason, not at its time limit.
    camera_->set_answer(CameraAnswer::Stream);
    camera_->set_stream("multipart/x-mixed-replace; boundary=picwellframe", {start, chunk}, StreamEnd::Repeat);
    FetchLimits limits;
    limits.max_body = cap;
    limits.whole_ms = FetchLimits::longest_whole_ms;
    fetch_->set_limits(limits);
    const FetchResult r = run(*fetch_, CameraUrl{camera_->url(), {}, {}});
    QVERIFY(!r.ok);
    QCOMPARE(r.error, reason);
    QTRY_COMPARE_WITH_TIMEOUT(camera_->open_connections(), 0, 10000);
}

#include "test_fetch.moc"
