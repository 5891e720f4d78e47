// The daylight schedule on a station with a real camera: in Tokyo on 12 December 2025
// (sunset 16:28:16, sunrise the next day 06:42:03, 30 minutes on each side) the page
// captures until 16:58, rests through the night with one line and the state `resting` on
// the status page and in status.json, never counts the night towards the offline mark or an
// alert, and captures again from 06:12. Ticks driven by hand with a clock that stands
// still, each a good half minute away from the window's edges.

#include "fixtures/camera_server.h"
#include "monitor/status.h"
#include "monitor/status_page.h"
#include "platform/clock.h"
#include "quiet_view.h"
#include "station/station.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <memory>

using namespace picwell;
using picwell::test::CameraServer;

namespace {

QDateTime tokyo(int day, const char* hhmmss)
{
    return QDateTime(QDate(2025, 12, day), QTime::fromString(QLatin1String(hhmmss), QStringLiteral("hh:mm:ss")),
                     QTimeZone("Asia/Tokyo"));
}

const QString resting_line = QStringLiteral("[1]夜間のため取得を休止します (日の出 06:42)");
const QString waking_line = QStringLiteral("[1]取得を再開します");

} // namespace

class TestDaylight : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void rests_through_the_night();
    void without_the_site_it_always_captures();

private:
    void tick(int day, const char* hhmmss);
    Settings page_settings() const;

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ManualClock> clock_;
    std::unique_ptr<CameraServer> camera_;
    picwell::test::LogView view_;
    std::unique_ptr<Station> station_;
};

void TestDaylight::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    clock_ = std::make_unique<ManualClock>(tokyo(12, "16:57:00"));
    camera_ = std::make_unique<CameraServer>();
    QVERIFY(camera_->listen());
    QVERIFY(QDir().mkpath(dir_->filePath(QStringLiteral("cam1"))));
    camera_->set_still(CameraServer::make_jpeg(320, 240));
    view_ = {};
}

void TestDaylight::cleanup()
{
    station_.reset();
    camera_.reset();
    dir_.reset();
}

void TestDaylight::tick(int day, const char* hhmmss)
{
    clock_->set(tokyo(day, hhmmss));
    station_->run_one_tick(clock_->now());
    QTRY_VERIFY_WITH_TIMEOUT(!station_->runs_in_progress(), 30000);
}

Settings TestDaylight::page_settings() const
{
    Settings s = Settings::defaults();
    s.site = {QStringLiteral("35.6895"), QStringLiteral("139.6917")};
    s.monitor.offline_minutes = 10;
    s.monitor.alert_minutes = 1;
    CameraPage& page = s.page(1);
    page.enabled = true;
    page.base_second = 10;
    page.url = camera_->url();
    page.folder = dir_->filePath(QStringLiteral("cam1"));
    page.sizes[0] = {true, QStringLiteral("120"), QStringLiteral("90"), QStringLiteral("80"),
                     QStringLiteral("image1s")};
    page.daylight = true;
    return s;
}

void TestDaylight::rests_through_the_night()
{
    station_ = std::make_unique<Station>(*clock_, page_settings(), view_);
    const ReportSource page1 = ReportSource::camera_page(1);

    tick(12, "16:57:10");
    QCOMPARE(camera_->requests().size(), 1);
    QVERIFY2(view_.lines.contains(QStringLiteral("[1]画像処理終了")), qPrintable(view_.lines.join(u'\n')));

    // The evening: one line, no request, the state `resting` with the next sunrise.
    for (const char* t : {"16:59:10", "17:00:10", "23:59:10"}) {
        tick(12, t);
    }
    for (const char* t : {"00:00:10", "05:00:10", "06:11:10"}) {
        tick(13, t);
    }
    QCOMPARE(camera_->requests().size(), 1);
    QVERIFY2(view_.count(resting_line) == 1, qPrintable(view_.lines.join(u'\n')));
    QCOMPARE(view_.count(waking_line), 0);
    const Health& health = station_->health().of(page1);
    QVERIFY(!health.failing);
    QCOMPARE(health.failed_minutes, 0);
    const StatusSnapshot status = station_->status_snapshot();
    QCOMPARE(status.cameras[0].state(), HealthState::resting);
    QVERIFY(status.healthy());
    QVERIFY2(status_json(status).contains("\"page\": 1, \"enabled\": true, \"state\": \"resting\""),
             status_json(status).constData());
    QVERIFY(QString::fromUtf8(status_page_html(status, {})).contains(QStringLiteral("夜間休止 (日の出 06:42)")));
    // Its next capture is the morning's first due second, not the next minute's.
    const QDateTime next = status.next_captures[0];
    QVERIFY2(next >= tokyo(13, "06:12:10") && next <= tokyo(13, "06:13:10") && next.time().second() == 10,
             qPrintable(next.toString(Qt::ISODate)));
    // The night is no offline stretch: nothing was drawn over the evening's still.
    QVERIFY(!view_.lines.contains(QStringLiteral("[1]オフライン表示を書き込みました")));

    // The morning: from 30 minutes before sunrise on.
    tick(13, "06:13:10");
    QCOMPARE(view_.count(waking_line), 1);
    QCOMPARE(camera_->requests().size(), 2);
    QCOMPARE(station_->status_snapshot().cameras[0].state(), HealthState::ok);
    tick(13, "06:14:10");
    QCOMPARE(view_.count(waking_line), 1);
    QCOMPARE(view_.count(resting_line), 1);
    QCOMPARE(camera_->requests().size(), 3);
    QVERIFY(!view_.lines.contains(QStringLiteral("[1]オフライン表示を書き込みました")));
}

// DAYLIGHT=1 without LAT/LON: said once, and the page captures as without the schedule.
void TestDaylight::without_the_site_it_always_captures()
{
    Settings s = page_settings();
    s.site.longitude.clear();
    clock_->set(tokyo(12, "23:00:00"));
    station_ = std::make_unique<Station>(*clock_, s, view_);
    tick(12, "23:00:10");
    tick(12, "23:01:10");
    QCOMPARE(camera_->requests().size(), 2);
    const QString line = QStringLiteral(
        "[1]昼間だけの取得には [SITE] の緯度 (LAT) と経度 (LON) が必要です。設定されるまで常に取得します");
    QCOMPARE(view_.count(line), 1);
    QCOMPARE(station_->status_snapshot().cameras[0].state(), HealthState::ok);
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    TestDaylight test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_daylight.moc"
