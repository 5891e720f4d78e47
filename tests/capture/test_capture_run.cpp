// One capture run from the camera to the files, its messages and its error path, with a
// real HTTP camera on 127.0.0.1 and a recorder in place of the window.

#include "capture/capture_run.h"
#include "fixtures/camera_server.h"
#include "platform/clock.h"
#include "platform/curl_multi.h"
#include "platform/private_dir.h"
#include "shell/run_host.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

using namespace picwell;
using picwell::test::CameraAnswer;
using picwell::test::CameraServer;

namespace {

class Recorder final : public RunHost {
public:
    explicit Recorder(const Clock& clock) : clock_(clock) {}
    void add_log(const QString& m) override { events << QStringLiteral("log ") + m; }
    void set_status(const QString& t) override { events << QStringLiteral("status ") + t; }
    void busy_on() override { events << QStringLiteral("busy_on"); }
    void busy_off() override { events << QStringLiteral("busy_off"); }
    QString timestamp_text() const override { return picwell::timestamp_text(clock_.now()); }
    QStringList events;

private:
    const Clock& clock_;
};

const QString at_0900 = QStringLiteral("2006/05/15 09:00:10");

QStringList start_events(int n, const QString& time)
{
    const QString tag = QStringLiteral("[%1]").arg(n);
    return {QStringLiteral("busy_on"), QStringLiteral("status ") + tag + QStringLiteral(" 処理開始 ") + time,
            QStringLiteral("log ") + tag + QStringLiteral("処理開始"),
            QStringLiteral("status ") + tag + QStringLiteral(" 画像取得開始 ") + time,
            QStringLiteral("log ") + tag + QStringLiteral("画像取得開始")};
}

QStringList error_events(int n, const QString& time)
{
    const QString tag = QStringLiteral("[%1]").arg(n);
    return {QStringLiteral("status ") + tag + QStringLiteral(" 正常終了できませんでした ") + time,
            QStringLiteral("log ") + tag + QStringLiteral("画像取得／リサイズ作業　エラー"), QStringLiteral("busy_off")};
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
    void bad_width_fails_at_its_size_after_earlier_sizes();
    void bad_quality_fails_at_its_size();
    void missing_folder_fails_after_preview();
    void sizes_read_after_the_download();
    void no_size_ticked_writes_nothing_but_succeeds();
    void download_lands_in_private_page_file();
    void credentials_never_reported();
    void abandon_stops_without_end();

private:
    // Runs page `n` to its end; false if it did not end in time.
    bool run_page(int n);
    QStringList files() const;

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ManualClock> clock_;
    std::unique_ptr<Recorder> host_;
    std::unique_ptr<CurlMulti> multi_;
    std::unique_ptr<CameraFetch> fetch_;
    std::unique_ptr<CameraServer> camera_;
    std::unique_ptr<CaptureRun> run_;
    SettingsPage page_;
    int ends_ = 0;
};

void TestCaptureRun::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    clock_ = std::make_unique<ManualClock>(QDateTime::fromString(at_0900, QStringLiteral("yyyy/MM/dd HH:mm:ss")));
    host_ = std::make_unique<Recorder>(*clock_);
    multi_ = std::make_unique<CurlMulti>();
    fetch_ = std::make_unique<CameraFetch>(*multi_);
    camera_ = std::make_unique<CameraServer>();
    QVERIFY(camera_->listen());
    camera_->set_still(CameraServer::make_jpeg(640, 480));
    page_ = SettingsPage{};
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
    fetch_.reset();
    camera_.reset();
    multi_.reset();
    host_.reset();
    dir_.reset();
}

bool TestCaptureRun::run_page(int n)
{
    ends_ = 0;
    run_ = std::make_unique<CaptureRun>(n, *host_, page_, *fetch_);
    run_->start([this] {
        ++ends_;
        // `on_end` comes after busy_off.
        if (host_->events.last() != QStringLiteral("busy_off")) {
            ends_ = -100;
        }
    });
    if (!QTest::qWaitFor([this] { return ends_ != 0; }, 15000)) {
        return false;
    }
    QTest::qWait(10);  // a second end would come now
    return ends_ == 1 && !run_->in_progress();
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
    expected << QStringLiteral("log [1]リサイズ作成開始") << QStringLiteral("status [1] 正常終了 ") + at_0900
             << QStringLiteral("log [1]画像処理終了") << QStringLiteral("busy_off");
    QCOMPARE(host_->events, expected);
    QCOMPARE(page_.info, QStringLiteral("640×480\n2006/05/15 09:00:10"));
    QCOMPARE(page_.preview.size(), QSize(120, 90));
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
    // The turn line comes between the download start and the outputs.
    if (logged) {
        QCOMPARE(host_->events.indexOf(QStringLiteral("log [1]画像180度回転中")),
                 host_->events.indexOf(QStringLiteral("log ") + tag + QStringLiteral("画像取得開始")) + 1);
    }
    QCOMPARE(host_->events.last(), QStringLiteral("busy_off"));
    QVERIFY(host_->events.contains(QStringLiteral("log ") + tag + QStringLiteral("画像処理終了")));
    // The bottom-right of the still (red and green high) is now at the top left.
    const QColor top_left = page_.preview.pixelColor(0, 0);
    QVERIFY2(top_left.red() > 200 && top_left.green() > 200, qPrintable(top_left.name()));
}

void TestCaptureRun::failed_download_or_decoding_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("userinfo");
    QTest::addColumn<QString>("url");  // instead of the camera's, when set
    QTest::newRow("401 refused credentials") << int(CameraAnswer::Basic401) << QStringLiteral("cam:wrong") << QString();
    QTest::newRow("404 with a JPEG body") << int(CameraAnswer::NotFoundJpeg) << QString() << QString();
    QTest::newRow("web page instead of a still") << int(CameraAnswer::Html) << QString() << QString();
    QTest::newRow("empty body") << int(CameraAnswer::Empty) << QString() << QString();
    QTest::newRow("body over the cap") << int(CameraAnswer::Endless) << QString() << QString();
    QTest::newRow("accepts and sends nothing") << int(CameraAnswer::Silent) << QString() << QString();
    QTest::newRow("file scheme") << int(CameraAnswer::Still) << QString() << QStringLiteral("file:///etc/hostname");
    QTest::newRow("empty URL") << int(CameraAnswer::Still) << QString() << QStringLiteral("");
}

void TestCaptureRun::failed_download_or_decoding()
{
    QFETCH(int, answer);
    QFETCH(QString, userinfo);
    QFETCH(QString, url);
    camera_->set_answer(static_cast<CameraAnswer>(answer));
    camera_->set_credentials("cam", "secret");
    FetchLimits limits;
    limits.stall_ms = 300;
    limits.max_body = 1024 * 1024;
    fetch_->set_limits(limits);
    page_.s.url = QTest::currentDataTag() == QByteArray("empty URL") || !url.isEmpty()
                      ? url
                      : camera_->url(QStringLiteral("/still.jpg"), userinfo);
    page_.info = QStringLiteral("before");
    QVERIFY(run_page(3));
    QCOMPARE(host_->events, start_events(3, at_0900) + error_events(3, at_0900));
    QVERIFY(files().isEmpty());
    QCOMPARE(page_.shown, 0);
    QCOMPARE(page_.info, QStringLiteral("before"));
}

void TestCaptureRun::bad_width_fails_at_its_size_after_earlier_sizes()
{
    page_.s.sizes[2].width = QStringLiteral("64O");
    QVERIFY(run_page(1));
    QCOMPARE(files(), (QStringList{QStringLiteral("image1m.jpg"), QStringLiteral("image1s.jpg")}));
    QStringList expected = start_events(1, at_0900);
    expected << QStringLiteral("log [1]リサイズ作成開始") << error_events(1, at_0900);
    QCOMPARE(host_->events, expected);
    QCOMPARE(page_.shown, 1);
}

void TestCaptureRun::bad_quality_fails_at_its_size()
{
    page_.s.sizes[1].quality = QString();
    QVERIFY(run_page(1));
    QCOMPARE(files(), QStringList{QStringLiteral("image1s.jpg")});
    QCOMPARE(host_->events.mid(host_->events.size() - 3), error_events(1, at_0900));
}

void TestCaptureRun::missing_folder_fails_after_preview()
{
    page_.s.folder = dir_->filePath(QStringLiteral("missing"));
    QVERIFY(run_page(2));
    QCOMPARE(page_.shown, 1);
    QCOMPARE(host_->events.mid(host_->events.size() - 3), error_events(2, at_0900));
    QVERIFY(files().isEmpty());
}

void TestCaptureRun::sizes_read_after_the_download()
{
    run_ = std::make_unique<CaptureRun>(1, *host_, page_, *fetch_);
    run_->start([this] { ++ends_; });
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

void TestCaptureRun::no_size_ticked_writes_nothing_but_succeeds()
{
    for (auto& s : page_.s.sizes) {
        s.enabled = false;
        s.width = QStringLiteral("not read");
    }
    QVERIFY(run_page(4));
    QVERIFY(files().isEmpty());
    QCOMPARE(page_.shown, 1);
    QCOMPARE(host_->events.at(host_->events.size() - 2), QStringLiteral("log [4]画像処理終了"));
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

void TestCaptureRun::abandon_stops_without_end()
{
    camera_->set_answer(CameraAnswer::Silent);
    run_ = std::make_unique<CaptureRun>(1, *host_, page_, *fetch_);
    run_->start([this] { ++ends_; });
    QTRY_COMPARE(camera_->requests().size(), 1);
    run_->abandon();
    QVERIFY(!run_->in_progress());
    QCOMPARE(multi_->transfers(), std::size_t{0});
    QTest::qWait(50);
    QCOMPARE(ends_, 0);
}

QTEST_MAIN(TestCaptureRun)
#include "test_capture_run.moc"
