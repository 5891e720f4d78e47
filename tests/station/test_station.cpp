// The station without a window: plain settings, a view that records, a real camera on
// 127.0.0.1 and FTP peers that are real or deliberately silent. Ticks are driven by hand
// with a clock that stands still.

#include "fixtures/camera_server.h"
#include "fixtures/ftp_fixture.h"
#include "platform/clock.h"
#include "schedule/second_ticker.h"
#include "station/station.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace picwell;
using picwell::test::CameraAnswer;
using picwell::test::CameraServer;

namespace {

class RecordingView final : public StationView {
public:
    void log_line(const Report& report) override
    {
        lines << report.text;  // without the timestamp
        reports << report;
    }
    void status(const Report& report) override
    {
        statuses << report.text;
        status_reports << report;
    }
    void status_line(const QString& text) override { status_lines << text; }
    void clock(const QString& stamp) override { clocks << stamp; }
    void next_minute(int target, const QString& text) override { next[target] = text; }
    void still(int page, const QImage& preview, const QString& info) override
    {
        stills << page;
        last_info = info;
        last_preview = preview;
    }
    void busy(bool on) override { busy_changes << on; }
    void upload_list(int target, const UploadList& list) override
    {
        lists[target] = list;
        shown_lists[target] << list;
        off_thread = off_thread || QThread::currentThread() != QCoreApplication::instance()->thread();
    }
    void error(const QString& message) override { errors << message; }

    int count(const QString& line) const { return static_cast<int>(lines.count(line)); }

    QStringList lines;
    QStringList statuses;
    QList<Report> reports;
    QList<Report> status_reports;
    QStringList status_lines;
    QStringList clocks;
    QMap<int, QString> next;
    QList<int> stills;
    QString last_info;
    QImage last_preview;
    QList<bool> busy_changes;
    QMap<int, UploadList> lists;
    QMap<int, QList<UploadList>> shown_lists;  // every list shown, in order
    bool off_thread = false;                   // a list reached the view on another thread
    QStringList errors;
};

// Accepts connections and never says a word: an FTP server that hangs before its greeting.
class SilentServer final : public QObject {
public:
    SilentServer()
    {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                held_ << s;
            }
        });
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(server_.serverPort()); }
    int connections() const { return static_cast<int>(held_.size()); }

private:
    QTcpServer server_;
    QList<QTcpSocket*> held_;
};

QDateTime at(const char* hhmmss)
{
    return QDateTime(QDate(2026, 12, 16), QTime::fromString(QLatin1String(hhmmss), QStringLiteral("hh:mm:ss")));
}

}  // namespace

class TestStation : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void runs_without_widgets();
    void capture_goes_on_while_its_upload_runs();
    void refused_upload_start_data();
    void refused_upload_start();
    void own_capture_still_holds_up_the_page();
    void skipped_capture_keeps_the_interval_upload_data();
    void skipped_capture_keeps_the_interval_upload();
    void uploading_minute_reads_the_folder_once_data();
    void uploading_minute_reads_the_folder_once();
    void never_sends_its_own_files_data();
    void never_sends_its_own_files();
    void lists_are_data_data();
    void lists_are_data();
    void status_line_and_next_minutes();
    void closing_finishes_runs_data();
    void closing_finishes_runs();
    void missed_seconds_data();
    void missed_seconds();
    void clock_jump_is_logged_once();
    void bad_interval_ends_the_tick();
    void outside_text_shown_escaped();
    void reports_carry_source_and_kind_data();
    void reports_carry_source_and_kind();
    void slow_camera_holds_up_no_other_page_data();
    void slow_camera_holds_up_no_other_page();
    void daily_film_once_a_day_data();
    void daily_film_once_a_day();

private:
    void set_page(int n, const QString& base_second);
    void tick(const char* hhmmss);
    bool logged(const QString& line) const { return view_.lines.contains(line); }

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ManualClock> clock_;
    std::unique_ptr<CameraServer> camera_;
    std::unique_ptr<SilentServer> silent_;
    Settings& settings() { return station_->settings(); }
    RecordingView view_;
    std::unique_ptr<Station> station_;
};

void TestStation::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    clock_ = std::make_unique<ManualClock>(at("09:00:05"));
    camera_ = std::make_unique<CameraServer>();
    QVERIFY(camera_->listen());
    camera_->set_still(CameraServer::make_jpeg(320, 240));
    silent_ = std::make_unique<SilentServer>();
    view_ = RecordingView{};
    // Every page off and due at second 00, targets passive and in their login folder.
    Settings settings = Settings::defaults();
    for (CameraPage& page : settings.pages) {
        page.base_second = 0;
    }
    for (FtpTarget& target : settings.targets) {
        target.passive = true;
        target.folder.clear();
    }
    station_ = std::make_unique<Station>(*clock_, settings, view_);
    Station::Limits limits;
    limits.ftp.connect_ms = 2000;
    limits.ftp.reply_ms = 2000;
    limits.ftp.attempts = 1;
    limits.close_wait_ms = 10000;
    station_->set_limits(limits);
}

void TestStation::cleanup()
{
    station_.reset();
    silent_.reset();
    camera_.reset();
    dir_.reset();
}

void TestStation::set_page(int n, const QString& base_second)
{
    CameraPage& p = settings().page(n);
    const QString folder = dir_->filePath(QStringLiteral("cam%1").arg(n));
    QDir().mkpath(folder);
    p.enabled = true;
    p.base_second = base_second.isEmpty() ? -1 : base_second.toInt();
    p.url = camera_->url();
    p.folder = folder;
    p.sizes[0] = {true, QStringLiteral("120"), QStringLiteral("90"), QStringLiteral("80"),
                            QStringLiteral("image%1s").arg(n)};
}

void TestStation::tick(const char* hhmmss)
{
    clock_->set(at(hhmmss));
    station_->run_one_tick(clock_->now());
}

void TestStation::runs_without_widgets()
{
    // The test links no Widgets; the application object is a plain QGuiApplication.
    QVERIFY(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr);
    QVERIFY(!QCoreApplication::instance()->inherits("QApplication"));
}

void TestStation::capture_goes_on_while_its_upload_runs()
{
    set_page(1, QStringLiteral("10"));
    FtpTarget& t = settings().target(1);
    t.enabled = true;
    t.server = silent_->address();

    tick("09:00:10");
    QTRY_VERIFY(station_->upload_in_progress(1));
    QCOMPARE(view_.count(QStringLiteral("[1]画像処理終了")), 1);

    // A minute later the upload still hangs before the server's greeting: the page is
    // captured all the same, and only the new upload start is refused.
    tick("09:01:10");
    QCOMPARE(view_.count(QStringLiteral("[1]処理開始")), 2);
    QTRY_COMPARE(view_.count(QStringLiteral("[1]画像処理終了")), 2);
    QTRY_COMPARE(view_.count(QStringLiteral("[1]FTP 前回未終了")), 1);
    QVERIFY(!logged(QStringLiteral("[1]前回の処理が終了していないため取得を見送りました")));
    QCOMPARE(camera_->requests().size(), 2);

    // The hanging upload ends by our own limit, and the target is free again.
    QTRY_VERIFY_WITH_TIMEOUT(!station_->upload_in_progress(1), 10000);
    QVERIFY(logged(QStringLiteral("[1]FTP 接続エラー")));
    QTRY_COMPARE(station_->busy_count(), 0);
    QCOMPARE(view_.busy_changes.last(), false);
}

void TestStation::refused_upload_start_data()
{
    QTest::addColumn<bool>("interval_mode");
    QTest::addColumn<int>("next_after");
    // Started at 09:00 with an interval of 5, the next minute is 05; the refused start at
    // 09:05 moves it on as a run would.
    QTest::newRow("interval mode: advanced") << true << 10;
    QTest::newRow("after every capture: unchanged") << false << 5;
}

void TestStation::refused_upload_start()
{
    QFETCH(bool, interval_mode);
    QFETCH(int, next_after);
    set_page(1, QStringLiteral("10"));
    FtpTarget& t = settings().target(1);
    t.enabled = true;
    t.interval.after_capture = !interval_mode;
    t.interval.minutes = QStringLiteral("5");
    t.server = silent_->address();
    station_->set_next_minutes_from_clock();
    QCOMPARE(station_->next_minute(1), 5);

    // A file to send, so that the upload connects (and hangs before the greeting).
    QFile earlier(settings().page(1).folder + QStringLiteral("/image1s.jpg"));
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.close();
    clock_->set(at("09:05:02"));
    station_->test_upload(1);
    QTRY_VERIFY(station_->upload_in_progress(1));
    tick("09:05:10");
    QTRY_COMPARE(view_.count(QStringLiteral("[1]FTP 前回未終了")), 1);
    QCOMPARE(view_.count(QStringLiteral("[1]FTP 動作開始")), 2);
    QCOMPARE(station_->next_minute(1), next_after);
}

void TestStation::own_capture_still_holds_up_the_page()
{
    set_page(2, QStringLiteral("30"));
    camera_->set_answer(CameraAnswer::Silent);
    tick("09:00:30");
    QTRY_VERIFY(station_->capture_in_progress(2));
    tick("09:01:30");
    QCOMPARE(view_.count(QStringLiteral("[2]前回の処理が終了していないため取得を見送りました")), 1);
    QCOMPARE(view_.count(QStringLiteral("[2]処理開始")), 1);
}

void TestStation::skipped_capture_keeps_the_interval_upload_data()
{
    QTest::addColumn<bool>("interval_mode");
    QTest::addColumn<bool>("uploaded");
    QTest::addColumn<int>("next_after");
    // Started at 09:00 with an interval of 5: due at 09:05.
    QTest::newRow("interval mode: uploads in its minute") << true << true << 10;
    // The capture still running has its own upload when it ends.
    QTest::newRow("after every capture: waits for the capture") << false << false << 5;
}

// Page 1's capture of 09:04 still hangs on its camera at 09:05:10, when the interval
// upload is due: the capture is skipped, the upload is not put off by an hour.
void TestStation::skipped_capture_keeps_the_interval_upload()
{
    QFETCH(bool, interval_mode);
    QFETCH(bool, uploaded);
    QFETCH(int, next_after);
    picwell::test::FtpServer ftp;
    QVERIFY(QDir(ftp.add_user(QStringLiteral("cam"), QStringLiteral("pw"))).mkpath(QStringLiteral("up")));
    QVERIFY2(ftp.start(), qPrintable(ftp.error()));
    set_page(1, QStringLiteral("10"));
    FtpTarget& t = settings().target(1);
    t.enabled = true;
    t.interval.after_capture = !interval_mode;
    t.interval.minutes = QStringLiteral("5");
    t.server = QStringLiteral("127.0.0.1:%1").arg(ftp.port());
    t.user = QStringLiteral("cam");
    t.password.text = QStringLiteral("pw");
    t.folder = QStringLiteral("up");
    station_->set_next_minutes_from_clock();
    QCOMPARE(station_->next_minute(1), 5);
    // The file of an earlier capture.
    QFile earlier(settings().page(1).folder + QStringLiteral("/image1s.jpg"));
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("still");
    earlier.close();
    camera_->set_answer(CameraAnswer::Silent);
    tick("09:04:10");
    QTRY_VERIFY(station_->capture_in_progress(1));

    tick("09:05:10");
    QCOMPARE(view_.count(QStringLiteral("[1]前回の処理が終了していないため取得を見送りました")), 1);
    QCOMPARE(view_.count(QStringLiteral("[1]FTP 動作開始")), uploaded ? 1 : 0);
    if (uploaded) {
        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("[1]FTP 1個のファイル転送完了")), 10000);
        QCOMPARE(ftp.file(QStringLiteral("cam"), QStringLiteral("up/image1s.jpg")), QByteArray("still"));
    }
    QTRY_COMPARE(station_->next_minute(1), next_after);
    QVERIFY(station_->capture_in_progress(1));
    QCOMPARE(view_.count(QStringLiteral("[1]処理開始")), 1);
}

void TestStation::uploading_minute_reads_the_folder_once_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<bool>("remove");
    QTest::addColumn<QList<UploadList>>("shown");
    const UploadList captured{{QStringLiteral("image1s.jpg")}, false, {}};
    // The run reads the folder at its start; at its end it shows what is left without a
    // second read, and the tick's own refresh gives way to the run's.
    QTest::newRow("upload, files kept") << true << false << QList<UploadList>{captured, captured};
    QTest::newRow("upload, files deleted") << true << true << QList<UploadList>{captured, UploadList{{}, true, {}}};
    // No upload follows: the tick's refresh shows the capture's file.
    QTest::newRow("target disabled") << false << false << QList<UploadList>{captured};
}

void TestStation::uploading_minute_reads_the_folder_once()
{
    QFETCH(bool, upload);
    QFETCH(bool, remove);
    QFETCH(QList<UploadList>, shown);
    picwell::test::FtpServer ftp;
    QVERIFY(QDir(ftp.add_user(QStringLiteral("cam"), QStringLiteral("pw"))).mkpath(QStringLiteral("up")));
    QVERIFY2(ftp.start(), qPrintable(ftp.error()));
    set_page(1, QStringLiteral("10"));
    FtpTarget& t = settings().target(1);
    t.enabled = upload;
    t.server = QStringLiteral("127.0.0.1:%1").arg(ftp.port());
    t.user = QStringLiteral("cam");
    t.password.text = QStringLiteral("pw");
    t.folder = QStringLiteral("up");
    t.remove_sent = remove;

    tick("09:01:10");
    QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("[1]画像処理終了")), 10000);
    if (upload) {
        QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("[1]FTP 1個のファイル転送完了")), 10000);
    }
    QTRY_COMPARE(station_->busy_count(), 0);
    QCOMPARE(view_.shown_lists.value(1), shown);
    QCOMPARE(station_->upload_list(1), shown.last());
    QVERIFY(!view_.off_thread);
}

void TestStation::never_sends_its_own_files_data()
{
    QTest::addColumn<bool>("remove");
    QTest::newRow("files kept") << false;
    QTest::newRow("files deleted") << true;
}

// The settings file in camera 1's folder with everything the program keeps beside it, a
// link to the status page's key and a save's temporary file; the camera's folder reached
// through a link and the settings file by a "./" path: wildcard "*" sends the stills only,
// and a delete after sending leaves the program's files where they are.
void TestStation::never_sends_its_own_files()
{
    QFETCH(bool, remove);
    picwell::test::FtpServer ftp;
    const QString home = ftp.add_user(QStringLiteral("cam"), QStringLiteral("pw"));
    QVERIFY(QDir(home).mkpath(QStringLiteral("up")));
    QVERIFY2(ftp.start(), qPrintable(ftp.error()));
    const QString folder = dir_->filePath(QStringLiteral("program"));
    QVERIFY(QDir().mkpath(folder));
    const QString via_link = dir_->filePath(QStringLiteral("camera1"));
    QVERIFY(QFile::link(folder, via_link));
    const QStringList stills{QStringLiteral("image1s.jpg"), QStringLiteral("image1m.jpg")};
    const QStringList own{QStringLiteral("imgrelay.ini"),           QStringLiteral("imgrelay.ini.picwell-lock"),
                          QStringLiteral("imgrelay.ini.sent"),      QStringLiteral("status.json"),
                          QStringLiteral("imgrelay.ini.status-cert.pem"), QStringLiteral("imgrelay.ini.status-key.pem"),
                          QStringLiteral(".imgrelay.ini.a1B2c3")};
    for (const QString& name : stills + own) {
        QFile f(folder + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(name.toUtf8());
    }
    QVERIFY(QFile::link(QStringLiteral("imgrelay.ini.status-key.pem"), folder + QStringLiteral("/key.pem")));
    station_->set_settings_file(folder + QStringLiteral("/./imgrelay.ini"));

    settings().page(1).folder = via_link;
    FtpTarget& t = settings().target(1);
    t.enabled = true;
    t.server = QStringLiteral("127.0.0.1:%1").arg(ftp.port());
    t.user = QStringLiteral("cam");
    t.password.text = QStringLiteral("pw");
    t.folder = QStringLiteral("up");
    t.wildcard = QStringLiteral("*");
    t.remove_sent = remove;
    station_->refresh_list(1);
    QStringList listed = station_->upload_list(1).names;
    listed.sort();
    QCOMPARE(listed, QStringList({QStringLiteral("image1m.jpg"), QStringLiteral("image1s.jpg")}));

    station_->test_upload(1);
    QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("[1]FTP 2個のファイル転送完了")), 10000);
    QTRY_COMPARE(station_->busy_count(), 0);
    QStringList arrived = QDir(home + QStringLiteral("/up")).entryList(QDir::Files | QDir::Hidden | QDir::System);
    arrived.sort();
    QCOMPARE(arrived, QStringList({QStringLiteral("image1m.jpg"), QStringLiteral("image1s.jpg")}));
    for (const QString& name : own + QStringList{QStringLiteral("key.pem")}) {
        QVERIFY2(QFileInfo::exists(folder + QLatin1Char('/') + name), qPrintable(name));
    }
    for (const QString& name : stills) {
        QCOMPARE(QFileInfo::exists(folder + QLatin1Char('/') + name), !remove);
    }
    QCOMPARE(view_.count(QStringLiteral("[1]FTP 転送対象外 imgrelay.ini")), 0);
}

void TestStation::lists_are_data_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("wildcard");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("no_match");
    QTest::newRow("matches") << QStringList{QStringLiteral("a.jpg")} << QStringLiteral("*.jpg")
                             << QStringList{QStringLiteral("a.jpg")} << false;
    QTest::newRow("nothing selected") << QStringList{QStringLiteral("a.png")} << QStringLiteral("*.jpg")
                                      << QStringList{} << true;
    // A file that happens to carry the no-match text as its name is an ordinary entry.
    QTest::newRow("a file named like the no-match text")
        << QStringList{QStringLiteral("<該当ファイル無し>")} << QStringLiteral("*") << QStringList{QStringLiteral("<該当ファイル無し>")}
        << false;
}

void TestStation::lists_are_data()
{
    QFETCH(QStringList, files);
    QFETCH(QString, wildcard);
    QFETCH(QStringList, names);
    QFETCH(bool, no_match);
    set_page(3, QStringLiteral("00"));
    for (const QString& f : files) {
        QFile file(settings().page(3).folder + QLatin1Char('/') + f);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    settings().target(3).wildcard = wildcard;
    station_->refresh_list(3);
    QCOMPARE(station_->upload_list(3).names, names);
    QCOMPARE(station_->upload_list(3).no_match, no_match);
    QCOMPARE(view_.lists.value(3), station_->upload_list(3));
}

void TestStation::status_line_and_next_minutes()
{
    settings().page(1).enabled = true;
    settings().page(3).enabled = true;
    settings().target(1).enabled = true;
    station_->refresh_status_line();
    QCOMPARE(view_.status_lines.last(),
             QStringLiteral("動作状況　取得：[1]○ [2]× [3]○ [4]× [5]×  FTP：[1]○ [2]× [3]× "));

    clock_->set(at("10:58:40"));
    settings().target(2).interval.minutes = QStringLiteral("5");
    station_->set_next_minutes_from_clock();
    tick("10:58:41");
    QCOMPARE(view_.next.value(2), QStringLiteral("03"));
    QCOMPARE(view_.clocks.last(), QStringLiteral("2026/12/16 10:58:41"));
}

void TestStation::closing_finishes_runs_data()
{
    QTest::addColumn<bool>("camera_hangs");
    QTest::addColumn<int>("wait_ms");
    QTest::addColumn<bool>("ends_on_its_own");
    QTest::newRow("run ends within the wait") << false << 10000 << true;
    QTest::newRow("run still hanging is abandoned") << true << 300 << false;
}

void TestStation::closing_finishes_runs()
{
    QFETCH(bool, camera_hangs);
    QFETCH(int, wait_ms);
    QFETCH(bool, ends_on_its_own);
    set_page(1, QStringLiteral("10"));
    Station::Limits limits;
    limits.close_wait_ms = wait_ms;
    station_->set_limits(limits);
    if (camera_hangs) {
        camera_->set_answer(CameraAnswer::Silent);
    }
    station_->test_capture(1);
    QVERIFY(station_->capture_in_progress(1));

    bool done = false;
    station_->finish_runs([&] { done = true; });
    QVERIFY(!done);
    QVERIFY(view_.statuses.last().startsWith(QStringLiteral("終了待ち")));
    QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
    QCOMPARE(logged(QStringLiteral("[1]画像処理終了")), ends_on_its_own);
    QVERIFY(!station_->runs_in_progress());
    // Nothing new starts once closing has begun.
    station_->test_capture(1);
    QVERIFY(!station_->capture_in_progress(1));
}

void TestStation::missed_seconds_data()
{
    QTest::addColumn<QString>("resumed_at");
    QTest::addColumn<int>("captures");
    QTest::addColumn<bool>("jump_logged");
    // The thread was held up from just after 09:00:05 on; page 2's second is 08.
    QTest::newRow("held up 7 s: 06-12 made up, page captured once") << "09:00:12" << 1 << false;
    QTest::newRow("10 seconds missed: still made up") << "09:00:16" << 1 << false;
    QTest::newRow("11 seconds missed: not made up, logged") << "09:00:17" << 0 << true;
    QTest::newRow("page's second itself: on time") << "09:00:08" << 1 << false;
}

void TestStation::missed_seconds()
{
    QFETCH(QString, resumed_at);
    QFETCH(int, captures);
    QFETCH(bool, jump_logged);
    set_page(2, QStringLiteral("08"));
    clock_->set(at("09:00:05").addMSecs(500));
    station_->ticker().start();
    station_->ticker().fire_now();
    clock_->set(at(qPrintable(resumed_at)).addMSecs(500));
    station_->ticker().fire_now();
    station_->ticker().fire_now();  // a second wake in the same second delivers nothing
    station_->stop_tick();
    QCOMPARE(view_.count(QStringLiteral("[2]処理開始")), captures);
    QCOMPARE(view_.lines.filter(QStringLiteral("時計が")).size(), jump_logged ? 1 : 0);
    // The clock shows every delivered second once, in order.
    QStringList expected;
    const QDateTime first = at("09:00:05");
    const QDateTime last = at(qPrintable(resumed_at));
    for (QDateTime t = first; t <= last; t = t.addSecs(1)) {
        if (!jump_logged || t == first || t == last) {
            expected << timestamp_text(t);
        }
    }
    QCOMPARE(view_.clocks, expected);
    QTRY_COMPARE(station_->busy_count(), 0);
}

void TestStation::clock_jump_is_logged_once()
{
    emit station_->ticker().clock_jumped(at("09:00:00"), at("09:30:00"));
    QCOMPARE(view_.lines.size(), 1);
    QVERIFY(view_.lines.first().contains(QStringLiteral("1800")));
}

void TestStation::bad_interval_ends_the_tick()
{
    // Pages 1 and 2 share a second; target 1 in interval mode is due, its interval is not
    // a number: the advance fails after the upload and the error is shown. Page 2 started
    // with page 1 and is not held up by it.
    set_page(1, QStringLiteral("10"));
    set_page(2, QStringLiteral("10"));
    FtpTarget& t = settings().target(1);
    t.enabled = true;
    t.interval.after_capture = false;
    t.interval.minutes = QStringLiteral("5");
    t.server = QStringLiteral("127.0.0.1:1");  // refused at once
    station_->set_next_minutes_from_clock();
    t.interval.minutes = QStringLiteral("abc");
    tick("09:05:10");
    QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("[1]FTP 接続エラー")), 10000);
    QTRY_COMPARE(view_.errors, QStringList{QStringLiteral("'abc' は整数ではありません")});
    QVERIFY(logged(QStringLiteral("[2]処理開始")));
    QCOMPARE(station_->next_minute(1), 5);
}

// Every log line passes the station: a server's reply with a NUL, a line break and a
// terminal sequence reaches the view as one line, escaped.
void TestStation::outside_text_shown_escaped()
{
    station_->log(ReportKind::error,
                  QStringLiteral("[1]FTP 理由: 550 a") + QChar(u'\0') + QStringLiteral("<0>b\r\nc\x1b[2J画像"));
    QCOMPARE(view_.lines.last(), QStringLiteral("[1]FTP 理由: 550 a\\x00<0>b\\x0d\\x0ac\\x1b[2J画像"));
}

// Each line says what it is about and whether it is an error where it is written; the
// journal's priority follows that, never the words. Rows: what the buttons start, and
// the reports expected as "<E|I> <source> <text, or its start>".
void TestStation::reports_carry_source_and_kind_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("capture, camera refuses")
        << "refused camera"
        << QStringList{QStringLiteral("I page1 [1]テストボタン(取得)"), QStringLiteral("I page1 [1]処理開始"),
                       QStringLiteral("I page1 [1]画像取得開始"),
                       QStringLiteral("E page1 [1]画像取得／リサイズ作業　エラー"),
                       QStringLiteral("E page1 [1]理由: 接続できません")};
    QTest::newRow("capture, no folder") << "no folder"
                                        << QStringList{QStringLiteral("I page2 [2]処理開始"),
                                                       QStringLiteral("E page2 [2]画像取得／リサイズ作業　エラー"),
                                                       QStringLiteral("E page2 [2]フォルダが指定されていません")};
    QTest::newRow("upload, server refuses")
        << "refused server"
        << QStringList{QStringLiteral("I target3 [3]FTP テストボタン"), QStringLiteral("I target3 [3]FTP 動作開始"),
                       QStringLiteral("E target3 [3]FTP 接続エラー"),
                       QStringLiteral("E target3 [3]FTP 理由: 接続できません")};
    QTest::newRow("upload, server silent") << "silent server"
                                           << QStringList{QStringLiteral("I target1 [1]FTP 動作開始"),
                                                          QStringLiteral("E target1 [1]FTP 時間切れ (接続応答)"),
                                                          QStringLiteral("E target1 [1]FTP 接続エラー"),
                                                          QStringLiteral("E target1 [1]FTP 理由: 応答がありません")};
    QTest::newRow("upload, nothing to send") << "no files"
                                             << QStringList{QStringLiteral("I target2 [2]FTP 動作開始"),
                                                            QStringLiteral("I target2 [2]FTP 転送ファイル無し")};
    QTest::newRow("upload, wildcard refused")
        << "bad wildcard"
        << QStringList{QStringLiteral("E target2 [2]FTP ワイルドカードの設定が正しくありません: ../*.jpg"),
                       QStringLiteral("I target2 [2]FTP 転送ファイル無し")};
}

void TestStation::reports_carry_source_and_kind()
{
    QFETCH(QString, what);
    QFETCH(QStringList, expected);
    const auto file_in = [this](int n) {
        QFile f(dir_->filePath(QStringLiteral("cam%1/image.jpg").arg(n)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("jpeg");
    };
    if (what == u"refused camera") {
        set_page(1, QStringLiteral("10"));
        settings().page(1).url = QStringLiteral("http://127.0.0.1:1/still.jpg");
        station_->test_capture(1);
    } else if (what == u"no folder") {
        set_page(2, QStringLiteral("10"));
        settings().page(2).folder.clear();
        station_->test_capture(2);
    } else if (what == u"refused server") {
        set_page(3, QStringLiteral("10"));
        file_in(3);
        settings().target(3).server = QStringLiteral("127.0.0.1:1");
        station_->test_upload(3);
    } else if (what == u"silent server") {
        set_page(1, QStringLiteral("10"));
        file_in(1);
        settings().target(1).server = silent_->address();
        station_->test_upload(1);
    } else if (what == u"no files") {
        set_page(2, QStringLiteral("10"));
        station_->test_upload(2);
    } else if (what == u"bad wildcard") {
        set_page(2, QStringLiteral("10"));
        settings().target(2).wildcard = QStringLiteral("../*.jpg");
        station_->test_upload(2);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!station_->runs_in_progress(), 10000);
    const auto source_name = [](const ReportSource& s) {
        switch (s.of) {
        case ReportSource::Of::program:
            return QStringLiteral("program");
        case ReportSource::Of::camera_page:
            return QStringLiteral("page%1").arg(s.number);
        case ReportSource::Of::ftp_target:
            return QStringLiteral("target%1").arg(s.number);
        }
        return QString();
    };
    QStringList shown;
    for (const Report& r : std::as_const(view_.reports)) {
        shown << QStringLiteral("%1 %2 %3")
                     .arg(r.kind == ReportKind::error ? QLatin1Char('E') : QLatin1Char('I'))
                     .arg(source_name(r.source), r.text);
        QCOMPARE(r.time, clock_->now());
    }
    for (const QString& line : expected) {
        QVERIFY2(std::any_of(shown.cbegin(), shown.cend(), [&line](const QString& s) { return s.startsWith(line); }),
                 qPrintable(line + QStringLiteral("\n--- reported:\n") + shown.join(QLatin1Char('\n'))));
    }
    // The status bar's texts say the same: a run that failed ends on an error; one that
    // found nothing to send does not.
    QVERIFY(!view_.status_reports.isEmpty());
    const Report& last_status = view_.status_reports.constLast();
    const bool nothing_sent = what == u"no files" || what == u"bad wildcard";
    QCOMPARE(last_status.kind, nothing_sent ? ReportKind::information : ReportKind::error);
    QCOMPARE(source_name(last_status.source), expected.constLast().section(QLatin1Char(' '), 1, 1));
}

void TestStation::slow_camera_holds_up_no_other_page_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("reason");
    QTest::newRow("drips its body") << static_cast<int>(CameraAnswer::DripBody)
                                    << QStringLiteral("[1]理由: カメラからの取得が時間内に終わりません (1.5秒)");
    QTest::newRow("drips its header") << static_cast<int>(CameraAnswer::DripHeaders)
                                      << QStringLiteral("[1]理由: カメラからの取得が時間内に終わりません (1.5秒)");
    QTest::newRow("says nothing") << static_cast<int>(CameraAnswer::Silent)
                                  << QStringLiteral("[1]理由: 応答がありません (0.7秒)");
}

void TestStation::slow_camera_holds_up_no_other_page()
{
    // Pages 1 and 2 share a second; camera 1 keeps page 1 busy until its own limit ends it.
    QFETCH(int, answer);
    QFETCH(QString, reason);
    CameraServer slow;
    QVERIFY(slow.listen());
    slow.set_answer(static_cast<CameraAnswer>(answer));
    slow.set_drip_interval(50);
    Station::Limits limits;
    limits.fetch.whole_ms = 1500;
    limits.fetch.stall_ms = 700;
    station_->set_limits(limits);
    set_page(1, QStringLiteral("10"));
    set_page(2, QStringLiteral("10"));
    settings().page(1).url = slow.url();

    tick("09:00:10");
    QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("[2]画像処理終了")), 10000);
    QVERIFY(station_->capture_in_progress(1));
    QTRY_VERIFY_WITH_TIMEOUT(logged(reason), 10000);
    QVERIFY(logged(QStringLiteral("[1]画像取得／リサイズ作業　エラー")));
    QCOMPARE(view_.count(QStringLiteral("[2]処理開始")), 1);
    QCOMPARE(camera_->requests().size(), 1);
    QVERIFY(!station_->capture_in_progress(1));
}


void TestStation::daily_film_once_a_day_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("hour");
    QTest::addColumn<QString>("ticks");  // the seconds ticked, in order
    QTest::addColumn<bool>("made");
    QTest::newRow("at minute 5 of its hour") << true << 4 << "04:04:59 04:05:00" << true;
    QTest::newRow("not before") << true << 4 << "03:05:00 04:04:00 04:04:59" << false;
    QTest::newRow("started later in the day") << true << 4 << "09:00:05" << true;
    QTest::newRow("midnight") << true << 0 << "00:04:00 00:05:00" << true;
    QTest::newRow("off") << false << 4 << "04:05:00 09:00:05" << false;
}

// The film of the day before starts from minute 5 of its hour, off the station's thread,
// once a day however many minutes follow.
void TestStation::daily_film_once_a_day()
{
    QFETCH(bool, on);
    QFETCH(int, hour);
    QFETCH(QString, ticks);
    QFETCH(bool, made);
    CameraPage& page = settings().page(1);
    page.folder = dir_->filePath(QStringLiteral("cam1"));
    page.timelapse = on;
    page.film_hour = hour;
    const QString day = page.folder + QStringLiteral("/timelapse/20261215");
    QVERIFY(QDir().mkpath(day));
    const QByteArray frame = CameraServer::make_jpeg(64, 48);
    for (const char* name : {"0000.jpg", "0001.jpg", "2359.jpg"}) {
        QFile f(day + u'/' + QLatin1String(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(frame);
    }
    for (const QString& t : ticks.split(u' ')) {
        tick(t.toLatin1().constData());
    }
    QCOMPARE(station_->runs_in_progress(), made);
    if (!made) {
        QVERIFY(!QFile::exists(page.folder + QStringLiteral("/image1m_day.mp4")));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!station_->runs_in_progress(), 60000);
    QVERIFY2(view_.lines.filter(QStringLiteral("[1]タイムラプス作成完了 image1m_day.mp4 (")).size() == 1,
             qPrintable(view_.lines.join(u'\n')));
    QCOMPARE(view_.count(QStringLiteral("[1]タイムラプス作成開始 (2026/12/15, 3枚)")), 1);
    QVERIFY(QFile::exists(page.folder + QStringLiteral("/image1m_day.mp4")));
    QVERIFY(QFile::exists(page.folder + QStringLiteral("/image1m_day_20261215.mp4")));
    QVERIFY(!QFileInfo::exists(day));
    // The following minutes of the day start nothing more.
    tick("10:00:00");
    tick("23:59:00");
    QVERIFY(!station_->runs_in_progress());
    QCOMPARE(view_.count(QStringLiteral("[1]タイムラプス作成開始 (2026/12/15, 3枚)")), 1);
}

QTEST_MAIN(TestStation)
#include "test_station.moc"
