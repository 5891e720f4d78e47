// One capture run from the camera to the files, its messages and its error path, with a
// real HTTP camera on 127.0.0.1, the page's fetch on a network thread, the image work on
// the worker pool and a recorder in place of the window.

#include "capture/capture_run.h"
#include "fixtures/camera_server.h"
#include "fixtures/stills.h"
#include "platform/clock.h"
#include "platform/curl_multi.h"
#include "platform/network_thread.h"
#include "platform/private_dir.h"
#include "capture_recorder.h"

#include <QDir>
#include <QImage>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThreadPool>
#include "fixtures/test_settings.h"

#include <QtTest>

using namespace picwell;
using picwell::test::CaptureRecorder;
using picwell::test::CameraAnswer;
using picwell::test::CameraServer;
using picwell::test::StreamEnd;

namespace {

const QString at_0900 = QStringLiteral("2006/05/15 09:00:10");

QStringList start_events(int n, const QString& time)
{
    const QString tag = QStringLiteral("[%1]").arg(n);
    return {QStringLiteral("busy_on"), QStringLiteral("status ") + tag + QStringLiteral(" 処理開始 ") + time,
            QStringLiteral("log ") + tag + QStringLiteral("処理開始"),
            QStringLiteral("status ") + tag + QStringLiteral(" 画像取得開始 ") + time,
            QStringLiteral("log ") + tag + QStringLiteral("画像取得開始")};
}

QString show_event(int n, const QString& size, const QString& time)
{
    return QStringLiteral("show [%1] ").arg(n) + size + QLatin1Char('\n') + time;
}

// The fixed error texts, then the line saying why.
QStringList error_events(int n, const QString& time, const QString& reason)
{
    const QString tag = QStringLiteral("[%1]").arg(n);
    return {QStringLiteral("status ") + tag + QStringLiteral(" 正常終了できませんでした ") + time,
            QStringLiteral("log ") + tag + QStringLiteral("画像取得／リサイズ作業　エラー"),
            QStringLiteral("log ") + tag + QStringLiteral("理由: ") + reason, QStringLiteral("busy_off")};
}

// A port on 127.0.0.1 that nothing listens on.
quint16 closed_port()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) {
        return 0;
    }
    return server.serverPort();
}

}  // namespace

class TestCaptureRun : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void full_run_writes_files_and_messages_in_order();
    void turned_still_logged_on_page_1_only_data();
    void turned_still_logged_on_page_1_only();
    void failed_download_or_decoding_data();
    void failed_download_or_decoding();
    void bad_field_fails_at_its_size_after_earlier_sizes_data();
    void bad_field_fails_at_its_size_after_earlier_sizes();
    void missing_folder_fails_after_preview();
    void settings_leaving_the_folder_refused_data();
    void settings_leaving_the_folder_refused();
    void name_leaving_the_folder_refused_after_download();
    void sizes_read_after_the_download();
    void no_size_ticked_writes_nothing_but_succeeds_data();
    void no_size_ticked_writes_nothing_but_succeeds();
    void download_lands_in_private_page_file();
    void credentials_never_reported();
    void control_characters_in_credentials_refused_data();
    void control_characters_in_credentials_refused();
    void content_type_shown_as_sent_data();
    void content_type_shown_as_sent();
    void on_end_never_inside_start_data();
    void on_end_never_inside_start();
    void abandon_during_download_reports_nothing();
    void abandon_and_destroy_during_image_work();
    void owner_thread_runs_on_during_large_still();

private:
    // Runs page `n` to its end; false if it did not end in time.
    bool run_page(int n);
    void start_page(int n);
    QStringList files() const;
    void set_limits(const FetchLimits& limits);
    std::size_t transfers() const;
    // Waits until the image work of the run is on the worker pool.
    bool wait_for_image_work() const;
    void use_large_still();

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ManualClock> clock_;
    std::unique_ptr<CaptureRecorder> host_;
    std::unique_ptr<NetworkThread> net_;
    CameraFetch* fetch_ = nullptr;  // lives on net_, which deletes it
    std::unique_ptr<CameraServer> camera_;
    std::unique_ptr<CaptureRun> run_;
    test::PageUnderTest page_;
    int ends_ = 0;
    RunOutcome outcome_;  // of the last run that ended
};

void TestCaptureRun::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    clock_ = std::make_unique<ManualClock>(QDateTime::fromString(at_0900, QStringLiteral("yyyy/MM/dd HH:mm:ss")));
    host_ = std::make_unique<CaptureRecorder>(*clock_);
    net_ = std::make_unique<NetworkThread>(QStringLiteral("test-network"));
    net_->call([this] { fetch_ = new CameraFetch(net_->multi(), net_->context()); });
    camera_ = std::make_unique<CameraServer>();
    QVERIFY(camera_->listen());
    camera_->set_still(CameraServer::make_jpeg(640, 480));
    page_.reset();
    page_.s.url = camera_->url();
    page_.s.folder = dir_->path();
    const char* const names[] = {"image1s", "image1m", "image1b", "image1k"};
    const char* const widths[] = {"120", "320", "640", "240"};
    const char* const heights[] = {"90", "240", "480", "320"};
    for (int k = 0; k < 4; ++k) {
        page_.s.sizes[k] = {true, QLatin1String(widths[k]), QLatin1String(heights[k]), QStringLiteral("70"),
                            QLatin1String(names[k])};
    }
    page_.s.size4_turn90 = true;
    ends_ = 0;
}

void TestCaptureRun::cleanup()
{
    run_.reset();
    net_.reset();
    fetch_ = nullptr;
    camera_.reset();
    // A dropped job may still be on the pool; it must not outlive the folder it writes to.
    QThreadPool::globalInstance()->waitForDone();
    host_.reset();
    dir_.reset();
}

void TestCaptureRun::set_limits(const FetchLimits& limits)
{
    net_->call([this, limits] { fetch_->set_limits(limits); });
}

std::size_t TestCaptureRun::transfers() const
{
    std::size_t n = 0;
    net_->call([this, &n] { n = net_->multi().transfers(); });
    return n;
}

void TestCaptureRun::start_page(int n)
{
    ends_ = 0;
    run_ = std::make_unique<CaptureRun>(n, *host_, page_.s, page_.storage, *fetch_);
    run_->start([this](const RunOutcome& o) {
        outcome_ = o;
        ++ends_;
        // `on_end` comes after busy_off.
        if (host_->events.last() != QStringLiteral("busy_off")) {
            ends_ = -100;
        }
    });
}

bool TestCaptureRun::run_page(int n)
{
    start_page(n);
    if (!QTest::qWaitFor([this] { return ends_ != 0; }, 30000)) {
        return false;
    }
    QTest::qWait(10);  // a second end would come now
    return ends_ == 1 && !run_->in_progress();
}

bool TestCaptureRun::wait_for_image_work() const
{
    // Polled without sleeping, so a short piece of work is not missed.
    QElapsedTimer t;
    t.start();
    while (QThreadPool::globalInstance()->activeThreadCount() == 0) {
        if (t.elapsed() > 30000) {
            return false;
        }
        QCoreApplication::processEvents();
    }
    return true;
}

QStringList TestCaptureRun::files() const
{
    return QDir(dir_->path()).entryList(QDir::Files, QDir::Name);
}

void TestCaptureRun::full_run_writes_files_and_messages_in_order()
{
    page_.s.hourly = true;
    page_.s.yearly = true;
    page_.s.timestamp = true;
    QVERIFY(run_page(1));
    QStringList expected = start_events(1, at_0900);
    expected << show_event(1, QStringLiteral("640×480"), at_0900) << QStringLiteral("log [1]リサイズ作成開始")
             << QStringLiteral("status [1] 正常終了 ") + at_0900 << QStringLiteral("log [1]画像処理終了")
             << QStringLiteral("busy_off");
    QCOMPARE(host_->events, expected);
    QVERIFY(outcome_.ok);
    QCOMPARE(run_->shot_time(), QDateTime(QDate(2006, 5, 15), QTime(9, 0, 10)));
    QCOMPARE(host_->info, QStringLiteral("640×480\n2006/05/15 09:00:10"));
    QCOMPARE(host_->preview.size(), QSize(120, 90));
    QStringList want;
    for (const char* name : {"image1s", "image1m", "image1b", "image1k"}) {
        const QString n = QLatin1String(name);
        want << n + QStringLiteral(".jpg") << n + QStringLiteral("09.jpg") << n + QStringLiteral("2006051509.jpg");
    }
    want.sort();
    QCOMPARE(files(), want);
    QCOMPARE(QImage(dir_->filePath(QStringLiteral("image1m.jpg"))).size(), QSize(320, 240));
    QCOMPARE(QImage(dir_->filePath(QStringLiteral("image1k.jpg"))).size(), QSize(240, 320));
    QFile a(dir_->filePath(QStringLiteral("image1b.jpg")));
    QFile b(dir_->filePath(QStringLiteral("image1b2006051509.jpg")));
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), b.readAll());
}

void TestCaptureRun::turned_still_logged_on_page_1_only_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("logged");
    QTest::newRow("page 1") << 1 << true;
    QTest::newRow("page 2") << 2 << false;
}

void TestCaptureRun::turned_still_logged_on_page_1_only()
{
    QFETCH(int, page);
    QFETCH(bool, logged);
    page_.s.turn180 = true;
    QVERIFY(run_page(page));
    QCOMPARE(host_->events.contains(QStringLiteral("log [1]画像180度回転中")), logged);
    const QString tag = QStringLiteral("[%1]").arg(page);
    // The turn line comes once the still is decoded, right before its preview.
    if (logged) {
        QCOMPARE(host_->events.indexOf(QStringLiteral("log [1]画像180度回転中")),
                 host_->events.indexOf(show_event(page, QStringLiteral("640×480"), at_0900)) - 1);
    }
    QCOMPARE(host_->events.last(), QStringLiteral("busy_off"));
    QVERIFY(host_->events.contains(QStringLiteral("log ") + tag + QStringLiteral("画像処理終了")));
    // The bottom-right of the still (red and green high) is now at the top left.
    const QColor top_left = host_->preview.pixelColor(0, 0);
    QVERIFY2(top_left.red() > 200 && top_left.green() > 200, qPrintable(top_left.name()));
}

void TestCaptureRun::failed_download_or_decoding_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("userinfo");
    QTest::addColumn<QString>("url");       // instead of the camera's, when set
    QTest::addColumn<QByteArray>("still");  // instead of the good one, when set
    QTest::addColumn<QString>("reason");
    const QByteArray cut = CameraServer::make_jpeg(640, 480).left(2000);
    QTest::newRow("401 refused credentials") << int(CameraAnswer::Basic401) << QStringLiteral("cam:wrong") << QString()
                                             << QByteArray() << QStringLiteral("認証に失敗しました (401)");
    QTest::newRow("404 with a JPEG body") << int(CameraAnswer::NotFoundJpeg) << QString() << QString() << QByteArray()
                                          << QStringLiteral("カメラがエラーを返しました (HTTP 404)");
    QTest::newRow("web page instead of a still") << int(CameraAnswer::Html) << QString() << QString() << QByteArray()
                                                 << QStringLiteral("カメラの応答がJPEGではありません (200 text/html)");
    QTest::newRow("empty body") << int(CameraAnswer::Empty) << QString() << QString() << QByteArray()
                                << QStringLiteral("カメラの応答が空です (200 image/jpeg)");
    QTest::newRow("truncated still")
        << int(CameraAnswer::Still) << QString() << QString() << cut
        << QStringLiteral(
               "JPEG 画像が途中で切れているか壊れています (Corrupt JPEG data: premature end of data segment)");
    QTest::newRow("body over the cap") << int(CameraAnswer::Endless) << QString() << QString() << QByteArray()
                                       << QStringLiteral("カメラの応答が大きすぎます (1048576 バイト超)");
    QTest::newRow("accepts and sends nothing") << int(CameraAnswer::Silent) << QString() << QString() << QByteArray()
                                               << QStringLiteral("応答がありません (0.3秒)");
    QTest::newRow("nothing listens") << int(CameraAnswer::Still) << QString()
                                     << QStringLiteral("http://127.0.0.1:%1/still.jpg").arg(closed_port())
                                     << QByteArray() << QStringLiteral("接続できません (接続を拒否されました [ECONNREFUSED])");
    QTest::newRow("file scheme") << int(CameraAnswer::Still) << QString() << QStringLiteral("file:///etc/hostname")
                                 << QByteArray() << QStringLiteral("カメラの URL を使えません (対応していないプロトコルです [curl 1])");
    QTest::newRow("empty URL") << int(CameraAnswer::Still) << QString() << QStringLiteral("") << QByteArray()
                               << QStringLiteral(
                                      "カメラの URL を使えません (URLの形式が正しくありません [curl 3])");
}

void TestCaptureRun::failed_download_or_decoding()
{
    QFETCH(int, answer);
    QFETCH(QString, userinfo);
    QFETCH(QString, url);
    QFETCH(QByteArray, still);
    QFETCH(QString, reason);
    camera_->set_answer(static_cast<CameraAnswer>(answer));
    camera_->set_credentials("cam", "secret");
    if (!still.isEmpty()) {
        camera_->set_still(still);
    }
    FetchLimits limits;
    limits.stall_ms = 300;
    limits.max_body = 1024 * 1024;
    set_limits(limits);
    page_.s.url = QTest::currentDataTag() == QByteArray("empty URL") || !url.isEmpty()
                      ? url
                      : camera_->url(QStringLiteral("/still.jpg"), userinfo);
    // Page 1 with the turn: the turn line belongs to a decoded still only.
    page_.s.turn180 = true;
    QVERIFY(run_page(1));
    QCOMPARE(host_->events, start_events(1, at_0900) + error_events(1, at_0900, reason));
    QVERIFY(!outcome_.ok);
    QCOMPARE(QStringLiteral("log ") + outcome_.failure.reason, host_->events.at(host_->events.size() - 2));
    QVERIFY(files().isEmpty());
    QCOMPARE(host_->shown, 0);
    QCOMPARE(host_->info, QStringLiteral("before"));
}

void TestCaptureRun::bad_field_fails_at_its_size_after_earlier_sizes_data()
{
    QTest::addColumn<int>("size");  // 1..4
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QString>("quality");
    QTest::addColumn<QStringList>("written");
    const QStringList first{QStringLiteral("image1s.jpg")};
    const QStringList two{QStringLiteral("image1m.jpg"), QStringLiteral("image1s.jpg")};
    QTest::addColumn<QString>("reason");
    QTest::newRow("width of size 2") << 2 << QStringLiteral("32O") << QStringLiteral("240") << QStringLiteral("70")
                                     << first << QStringLiteral("'32O' は整数ではありません");
    QTest::newRow("height of size 3") << 3 << QStringLiteral("640") << QStringLiteral("4 80") << QStringLiteral("70")
                                      << two << QStringLiteral("'4 80' は整数ではありません");
    QTest::newRow("empty quality of size 2") << 2 << QStringLiteral("320") << QStringLiteral("240") << QString()
                                             << first << QStringLiteral("'' は整数ではありません");
}

void TestCaptureRun::bad_field_fails_at_its_size_after_earlier_sizes()
{
    QFETCH(int, size);
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(QString, quality);
    QFETCH(QStringList, written);
    QFETCH(QString, reason);
    ImageSize& s = page_.s.sizes[size - 1];
    s.width = width;
    s.height = height;
    s.quality = quality;
    QVERIFY(run_page(1));
    QCOMPARE(files(), written);
    QStringList expected = start_events(1, at_0900);
    expected << show_event(1, QStringLiteral("640×480"), at_0900) << QStringLiteral("log [1]リサイズ作成開始")
             << error_events(1, at_0900, reason);
    QCOMPARE(host_->events, expected);
    QCOMPARE(host_->shown, 1);
}

void TestCaptureRun::missing_folder_fails_after_preview()
{
    page_.s.folder = dir_->filePath(QStringLiteral("missing"));
    QVERIFY(run_page(2));
    QCOMPARE(host_->shown, 1);
    QStringList expected = start_events(2, at_0900);
    expected << show_event(2, QStringLiteral("640×480"), at_0900) << QStringLiteral("log [2]リサイズ作成開始")
             << error_events(2, at_0900,
                             QStringLiteral("フォルダ %1 に書き込めません (ファイルまたはフォルダがありません [ENOENT])")
                                 .arg(dir_->filePath(QStringLiteral("missing"))));
    QCOMPARE(host_->events, expected);
    QVERIFY(files().isEmpty());
}

void TestCaptureRun::settings_leaving_the_folder_refused_data()
{
    QTest::addColumn<bool>("folder_given");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("line");
    QTest::newRow("empty folder") << false << 1 << QStringLiteral("image1s")
                                  << QStringLiteral("[1]フォルダが指定されていません");
    QTest::newRow("name in the parent folder") << true << 2 << QStringLiteral("../x")
                                               << QStringLiteral("[1]ファイル名の設定が正しくありません: ../x");
    QTest::newRow("name in a subfolder") << true << 1 << QStringLiteral("sub/x")
                                         << QStringLiteral("[1]ファイル名の設定が正しくありません: sub/x");
    QTest::newRow("name ..") << true << 4 << QStringLiteral("..")
                             << QStringLiteral("[1]ファイル名の設定が正しくありません: ..");
}

// Nothing is fetched or written: not the other sizes, not outside the folder.
void TestCaptureRun::settings_leaving_the_folder_refused()
{
    QFETCH(bool, folder_given);
    QFETCH(int, size);
    QFETCH(QString, name);
    QFETCH(QString, line);
    const QString cam = dir_->filePath(QStringLiteral("cam"));
    QVERIFY(QDir().mkpath(cam + QStringLiteral("/sub")));
    page_.s.folder = folder_given ? cam : QString();
    page_.s.sizes[size - 1].name = name;
    QVERIFY(run_page(1));
    const QStringList expected{QStringLiteral("busy_on"), QStringLiteral("status [1] 処理開始 ") + at_0900,
                               QStringLiteral("log [1]処理開始"),
                               QStringLiteral("status [1] 正常終了できませんでした ") + at_0900,
                               QStringLiteral("log [1]画像取得／リサイズ作業　エラー"),
                               QStringLiteral("log ") + line, QStringLiteral("busy_off")};
    QCOMPARE(host_->events, expected);
    QVERIFY(camera_->requests().isEmpty());
    QCOMPARE(files(), QStringList{});
    QCOMPARE(QDir(cam).entryList(QDir::Files), QStringList{});
    QCOMPARE(QDir(cam + QStringLiteral("/sub")).entryList(QDir::Files), QStringList{});
}

// The names are read again when the download has ended: one changed meanwhile is refused then.
void TestCaptureRun::name_leaving_the_folder_refused_after_download()
{
    const QString cam = dir_->filePath(QStringLiteral("cam"));
    QVERIFY(QDir().mkpath(cam));
    page_.s.folder = cam;
    start_page(1);
    page_.s.sizes[2].name = QStringLiteral("../x");
    QTRY_COMPARE_WITH_TIMEOUT(ends_, 1, 30000);
    QCOMPARE(camera_->requests().size(), 1);
    QCOMPARE(host_->events.at(host_->events.size() - 2),
             QStringLiteral("log [1]ファイル名の設定が正しくありません: ../x"));
    QCOMPARE(host_->shown, 0);
    QCOMPARE(files(), QStringList{});
    QCOMPARE(QDir(cam).entryList(QDir::Files), QStringList{});
}

void TestCaptureRun::sizes_read_after_the_download()
{
    start_page(1);
    // The download is under way; what the user changes now is what the run uses.
    page_.s.sizes[0].width = QStringLiteral("100");
    page_.s.sizes[0].name = QStringLiteral("renamed");
    for (int k = 1; k < 4; ++k) {
        page_.s.sizes[k].enabled = false;
    }
    QTRY_COMPARE(ends_, 1);
    QCOMPARE(files(), QStringList{QStringLiteral("renamed.jpg")});
    QCOMPARE(QImage(dir_->filePath(QStringLiteral("renamed.jpg"))).size(), QSize(100, 90));
}

void TestCaptureRun::no_size_ticked_writes_nothing_but_succeeds_data()
{
    QTest::addColumn<bool>("folder_given");
    QTest::newRow("folder given") << true;
    // Nothing would be written, so nothing needs a folder: the still is fetched and shown.
    QTest::newRow("no folder either") << false;
}

void TestCaptureRun::no_size_ticked_writes_nothing_but_succeeds()
{
    QFETCH(bool, folder_given);
    for (auto& s : page_.s.sizes) {
        s.enabled = false;
        s.width = QStringLiteral("not read");
    }
    page_.s.hourly = true;
    page_.s.yearly = true;
    page_.s.timelapse = true;
    if (!folder_given) {
        page_.s.folder.clear();
    }
    QVERIFY(run_page(4));
    QVERIFY(files().isEmpty());
    QCOMPARE(camera_->requests().size(), 1);
    QCOMPARE(host_->shown, 1);
    QVERIFY2(host_->events.contains(
                 QStringLiteral("log [4]作成するサイズが選ばれていないため、ファイルは書き込みませんでした")),
             qPrintable(host_->events.join(u'\n')));
    QCOMPARE(host_->events.at(host_->events.size() - 2), QStringLiteral("log [4]画像処理終了"));
    QVERIFY(host_->events.filter(QStringLiteral("エラー")).isEmpty());
}

void TestCaptureRun::download_lands_in_private_page_file()
{
    const QByteArray still = CameraServer::make_jpeg(64, 48);
    camera_->set_still(still);
    QVERIFY(run_page(5));
    QFile f(private_dir() + QStringLiteral("/p5_temp.jpg"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), still);
    QCOMPARE(QFileInfo(private_dir()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

void TestCaptureRun::credentials_never_reported()
{
    camera_->set_answer(CameraAnswer::Basic401);
    camera_->set_credentials("cam", "hunter2");
    page_.s.url = camera_->url(QStringLiteral("/still.jpg"), QStringLiteral("cam:hunter2"));
    QVERIFY(run_page(1));
    QVERIFY(host_->events.contains(QStringLiteral("log [1]画像処理終了")));
    QCOMPARE(camera_->requests().first().target, QByteArray("/still.jpg"));
    for (const QString& e : host_->events) {
        QVERIFY2(!e.contains(QStringLiteral("hunter2")), qPrintable(e));
    }
    camera_->set_credentials("cam", "other");  // now refused: the failure texts carry no secret either
    QVERIFY(run_page(1));
    for (const QString& e : host_->events) {
        QVERIFY2(!e.contains(QStringLiteral("hunter2")), qPrintable(e));
    }
}

void TestCaptureRun::control_characters_in_credentials_refused_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("userinfo");
    QTest::addColumn<int>("answer");
    const int still = int(CameraAnswer::Digest401);
    const int stream = int(CameraAnswer::Stream);
    const QString injected = QStringLiteral("ad%0D%0AX-Injected:%201:secret");
    QTest::newRow("HTTP, CR LF and a header in the user name") << QStringLiteral("http") << injected << still;
    QTest::newRow("HTTPS") << QStringLiteral("https") << injected << still;
    QTest::newRow("MJPEG") << QStringLiteral("http") << injected << stream;
    QTest::newRow("RTSP, line feed in the user name") << QStringLiteral("rtsp") << QStringLiteral("ad%0Amin:secret")
                                                      << still;
    QTest::newRow("RTSPS, carriage return in the password") << QStringLiteral("rtsps")
                                                            << QStringLiteral("admin:se%0Dcret") << still;
    QTest::newRow("tab typed in the password") << QStringLiteral("http") << QStringLiteral("admin:se\tcret") << still;
    QTest::newRow("DEL in the password") << QStringLiteral("http") << QStringLiteral("admin:secret%7F") << still;
    QTest::newRow("NUL in the user name, no password") << QStringLiteral("rtsp") << QStringLiteral("ad%00min")
                                                       << still;
}

// Nothing goes to the camera, whatever its kind: the run ends with the line that says why.
void TestCaptureRun::control_characters_in_credentials_refused()
{
    QFETCH(QString, scheme);
    QFETCH(QString, userinfo);
    QFETCH(int, answer);
    camera_->set_answer(static_cast<CameraAnswer>(answer));
    camera_->set_stream("multipart/x-mixed-replace; boundary=frame",
                        {"--frame\r\n\r\n\xff\xd8\xff\xd9\r\n--frame\r\n"}, StreamEnd::Hold);
    camera_->set_credentials("ad", "secret");
    page_.s.url =
        scheme + QStringLiteral("://") + userinfo + QStringLiteral("@127.0.0.1:%1/still.jpg").arg(camera_->port());
    QVERIFY(run_page(1));
    const QStringList expected{QStringLiteral("busy_on"), QStringLiteral("status [1] 処理開始 ") + at_0900,
                               QStringLiteral("log [1]処理開始"),
                               QStringLiteral("status [1] 正常終了できませんでした ") + at_0900,
                               QStringLiteral("log [1]画像取得／リサイズ作業　エラー"),
                               QStringLiteral("log [1]URLのユーザー名またはパスワードに制御文字があります"),
                               QStringLiteral("busy_off")};
    QCOMPARE(host_->events, expected);
    QVERIFY(camera_->requests().isEmpty());
    QCOMPARE(camera_->connections(), 0);
    QVERIFY(files().isEmpty());
}

void TestCaptureRun::content_type_shown_as_sent_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QString>("shown");
    QTest::newRow("UTF-8") << QByteArray("text/html; title=\"カメラ\"")
                           << QStringLiteral("text/html; title=\"カメラ\"");
    QTest::newRow("not UTF-8: Latin-1") << QByteArray("text/html; title=\"caf\xe9\"")
                                        << QStringLiteral("text/html; title=\"café\"");
}

// A camera's Content-Type, named when its answer is no JPEG, reads as the camera wrote it.
void TestCaptureRun::content_type_shown_as_sent()
{
    QFETCH(QByteArray, type);
    QFETCH(QString, shown);
    camera_->set_answer(CameraAnswer::Stream);
    camera_->set_stream(type, {"<html>login</html>"}, StreamEnd::Close);
    QVERIFY(run_page(2));
    QCOMPARE(host_->events.at(host_->events.size() - 2),
             QStringLiteral("log [2]理由: カメラの応答がJPEGではありません (200 ") + shown + QLatin1Char(')'));
}

void TestCaptureRun::on_end_never_inside_start_data()
{
    QTest::addColumn<QString>("url");  // empty: the camera's
    QTest::newRow("good camera") << QString();
    QTest::newRow("blank URL") << QStringLiteral(" ");
    QTest::newRow("no scheme") << QStringLiteral("camera.local/still.jpg");
    QTest::newRow("file scheme") << QStringLiteral("file:///etc/hostname");
}

void TestCaptureRun::on_end_never_inside_start()
{
    QFETCH(QString, url);
    if (!url.isEmpty()) {
        page_.s.url = url;
    }
    start_page(3);
    QCOMPARE(ends_, 0);
    QVERIFY(run_->in_progress());
    QCOMPARE(host_->events, start_events(3, at_0900));
    QTRY_COMPARE_WITH_TIMEOUT(ends_, 1, 30000);
}

void TestCaptureRun::abandon_during_download_reports_nothing()
{
    camera_->set_answer(CameraAnswer::Silent);
    start_page(1);
    QTRY_COMPARE(camera_->requests().size(), 1);
    const QStringList before = host_->events;
    run_->abandon();
    QVERIFY(!run_->in_progress());
    QTRY_COMPARE(transfers(), std::size_t{0});
    QTRY_COMPARE(camera_->open_connections(), 0);
    QTest::qWait(50);
    QCOMPARE(ends_, 0);
    QCOMPARE(host_->events, before);
    // The page's fetch serves the next run, which is not cut off by the abandoned one.
    camera_->set_answer(CameraAnswer::Still);
    QVERIFY(run_page(1));
    QCOMPARE(host_->events.at(host_->events.size() - 2), QStringLiteral("log [1]画像処理終了"));
}

void TestCaptureRun::use_large_still()
{
    // A busy picture at full-size outputs of high quality: neither the decode nor the
    // encoding can take shortcuts.
    picwell::test::StillOptions options;
    options.quality = 95;
    camera_->set_still(picwell::test::make_still(picwell::test::pattern_image(6000, 4000), options));
    for (int k = 0; k < 4; ++k) {
        page_.s.sizes[k].width = QStringLiteral("6000");
        page_.s.sizes[k].height = QStringLiteral("4000");
        page_.s.sizes[k].quality = QStringLiteral("95");
    }
    page_.s.sizes[3].width = QStringLiteral("4000");
    page_.s.sizes[3].height = QStringLiteral("6000");
}

void TestCaptureRun::abandon_and_destroy_during_image_work()
{
    use_large_still();
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    start_page(1);
    QVERIFY(wait_for_image_work());
    const QStringList before = host_->events;
    run_->abandon();
    QVERIFY(!run_->in_progress());
    run_.reset();
    // The worker ends on its own; what it posts finds no run and is dropped.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    QTest::qWait(50);
    QCOMPARE(ends_, 0);
    QCOMPARE(host_->events, before);
    QCOMPARE(host_->shown, 0);
}

void TestCaptureRun::owner_thread_runs_on_during_large_still()
{
    use_large_still();
    // A probe on this thread: with the image work here it would stand still for the
    // whole decode of the still.
    QElapsedTimer since;
    qint64 longest = 0;
    QTimer probe;
    probe.setInterval(20);
    connect(&probe, &QTimer::timeout, this, [&] {
        longest = std::max(longest, since.restart());
    });
    since.start();
    probe.start();
    QVERIFY(run_page(1));
    probe.stop();
    QCOMPARE(host_->events.at(host_->events.size() - 2), QStringLiteral("log [1]画像処理終了"));
    QCOMPARE(host_->info, QStringLiteral("6000×4000\n2006/05/15 09:00:10"));
    QVERIFY2(longest < 1000, qPrintable(QStringLiteral("the owner's thread stood still for %1 ms").arg(longest)));
}

QTEST_MAIN(TestCaptureRun)
#include "test_capture_run.moc"
