// The camera download against a real HTTP camera on 127.0.0.1.

#include "capture/failure_reasons.h"
#include "capture/fetch.h"
#include "fixtures/camera_server.h"
#include "platform/curl_multi.h"
#include "platform/network_thread.h"

#include <QTemporaryDir>
#include <QtTest>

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

private:
    FetchResult run(CameraFetch& fetch, const CameraUrl& url);
    QByteArray file_bytes() const;

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<CurlMulti> multi_;
    std::unique_ptr<CameraFetch> fetch_;
    std::unique_ptr<CameraServer> camera_;
    QString path_;
};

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
    QTest::qWait(20);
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

#include "test_fetch.moc"
