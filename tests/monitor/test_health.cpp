// The health of a camera page or FTP target from the results of its runs: when it turns
// failing, when it is ok again, what it counts, and the changes it hands on.

#include "monitor/health.h"
#include "monitor/status.h"
#include "settings/settings_model.h"

#include <QTest>
#include <QTimeZone>

using picwell::HealthBoard;
using picwell::HealthChange;
using picwell::HealthState;
using picwell::ReportSource;

class TestHealth : public QObject {
    Q_OBJECT
private slots:
    void transitions_data();
    void transitions();
    void off_when_disabled();
    void json_shape();
    void summary_counts_enabled_ones();
    void stills_of_a_page_data();
    void stills_of_a_page();
};

namespace {

QDateTime at(const QString& hhmmss)
{
    return QDateTime(QDate(2026, 12, 17), QTime::fromString(hhmmss, QStringLiteral("HH:mm:ss")));
}

} // namespace

void TestHealth::transitions_data()
{
    // Runs as "ok HH:mm:ss" or "fail HH:mm:ss", separated by ";".
    QTest::addColumn<QString>("runs");
    QTest::addColumn<int>("alert_minutes");
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("failed_minutes");
    QTest::addColumn<QString>("failing_since"); // "" for none
    QTest::addColumn<QStringList>("changes");   // "failing HH:mm:ss" / "recovered HH:mm:ss" with since
    QTest::addColumn<QString>("last_run");      // "" for none

    QTest::newRow("never run") << "" << 5 << "ok" << 0 << "" << QStringList{} << "";
    QTest::newRow("one success") << "ok 10:00:10" << 5 << "ok" << 0 << "" << QStringList{} << "ok";
    QTest::newRow("failures below the limit") << "ok 10:00:10;fail 10:01:10;fail 10:02:10;fail 10:03:10;fail 10:04:10"
                                              << 5 << "ok" << 4 << "10:01:10" << QStringList{} << "failed";
    QTest::newRow("failing at the limit")
        << "ok 10:00:10;fail 10:01:10;fail 10:02:10;fail 10:03:10;fail 10:04:10;fail 10:05:10" << 5 << "failing" << 5
        << "10:01:10" << QStringList{QStringLiteral("failing 10:01:10 ever_ok")} << "failed";
    QTest::newRow("failing told once") << "fail 10:01:10;fail 10:02:10;fail 10:03:10" << 2 << "failing" << 3
                                       << "10:01:10" << QStringList{QStringLiteral("failing 10:01:10")} << "failed";
    QTest::newRow("runs in one minute count once") << "fail 10:01:01;fail 10:01:20;fail 10:01:59;fail 10:02:00" << 3
                                                   << "ok" << 2 << "10:01:01" << QStringList{} << "failed";
    QTest::newRow("ok again at the first success")
        << "fail 10:01:10;fail 10:02:10;ok 10:03:10" << 2 << "ok" << 0 << ""
        << QStringList{QStringLiteral("failing 10:01:10"), QStringLiteral("recovered 10:01:10")} << "ok";
    QTest::newRow("a success in between starts the count anew")
        << "fail 10:01:10;fail 10:02:10;ok 10:03:10;fail 10:04:10" << 3 << "ok" << 1 << "10:04:10" << QStringList{}
        << "failed";
    QTest::newRow("one minute is enough at 1") << "fail 10:01:10" << 1 << "failing" << 1 << "10:01:10"
                                               << QStringList{QStringLiteral("failing 10:01:10")} << "failed";
}

void TestHealth::transitions()
{
    QFETCH(QString, runs);
    QFETCH(int, alert_minutes);
    QFETCH(QString, state);
    QFETCH(int, failed_minutes);
    QFETCH(QString, failing_since);
    QFETCH(QStringList, changes);
    QFETCH(QString, last_run);

    for (const ReportSource source : {ReportSource::camera_page(4), ReportSource::ftp_target(2)}) {
        HealthBoard board;
        QStringList told;
        board.set_listener([&told, source](const HealthChange& c) {
            QCOMPARE(c.source, source);
            told << (c.failing ? QStringLiteral("failing ") : QStringLiteral("recovered ")) +
                        c.since.toString(QStringLiteral("HH:mm:ss")) +
                        (c.ever_ok ? QStringLiteral(" ever_ok") : QString());
        });
        QDateTime last_ok;
        for (const QString& run : runs.split(u';', Qt::SkipEmptyParts)) {
            const QDateTime t = at(run.section(u' ', 1));
            if (run.startsWith(u"ok")) {
                board.succeeded(source, t);
                last_ok = t;
            } else {
                board.failed(source, t, QStringLiteral("理由 ") + run, alert_minutes);
            }
        }
        const picwell::Health& h = board.of(source);
        QCOMPARE(QString::fromLatin1(picwell::state_name(h.state(true))), state);
        QCOMPARE(h.failed_minutes, failed_minutes);
        QCOMPARE(h.failing_since.isValid() ? h.failing_since.toString(QStringLiteral("HH:mm:ss")) : QString(),
                 failing_since);
        QCOMPARE(h.last_good, last_ok);
        QCOMPARE(told, changes);
        QCOMPARE(QString::fromLatin1(picwell::last_run_name(h.last_run())), last_run);
        // The other pages and targets are untouched.
        QCOMPARE(board.of(ReportSource::camera_page(1)).failed_minutes, 0);
        QVERIFY(!board.of(ReportSource::ftp_target(3)).last_good.isValid());
    }
}

void TestHealth::off_when_disabled()
{
    HealthBoard board;
    board.failed(ReportSource::camera_page(1), at(QStringLiteral("10:00:00")), QStringLiteral("x"), 1);
    QCOMPARE(board.of(ReportSource::camera_page(1)).state(true), HealthState::failing);
    QCOMPARE(board.of(ReportSource::camera_page(1)).state(false), HealthState::off);
}

void TestHealth::json_shape()
{
    picwell::StatusSnapshot s;
    s.time = QDateTime(QDate(2026, 12, 17), QTime(10, 5), QTimeZone(9 * 3600));
    s.version = QStringLiteral("1.04");
    s.cameras[0].enabled = true;
    s.cameras[0].health.last_good = s.time.addSecs(-60);
    s.cameras[1].enabled = true;
    s.cameras[1].health.failing = true;
    s.cameras[1].health.failing_since = s.time.addSecs(-600);
    s.cameras[1].health.failed_minutes = 10;
    s.cameras[1].health.reason = QStringLiteral("[2]理由: \"接続\"\\できません");
    s.targets[0].enabled = true;
    s.started = s.time.addSecs(-3600);
    s.next_captures[0] = s.time.addSecs(10);
    // Page 3 failed before its last success: its last reason is history, not shown.
    s.cameras[2].enabled = true;
    s.cameras[2].health.last_good = s.time.addSecs(-30);
    s.cameras[2].health.reason = QStringLiteral("[3]理由: 古い");
    // Target 1 fails below the alert minutes: ok, but its last run failed, since when and why.
    s.targets[0].health.failing_since = s.time.addSecs(-120);
    s.targets[0].health.failed_minutes = 2;
    s.targets[0].health.reason = QStringLiteral("FTP ログインできません (530 Login incorrect.)");
    const QByteArray json = picwell::status_json(s);
    QCOMPARE(
        json,
        QByteArray("{\"time\": \"2026-12-17T10:05:00+09:00\", \"started\": \"2026-12-17T09:05:00+09:00\", "
                   "\"version\": \"1.04\", \"instance\": \"\", \"cameras\": ["
                   "{\"page\": 1, \"enabled\": true, \"state\": \"ok\", \"last_run\": \"ok\", "
                   "\"last_capture\": \"2026-12-17T10:04:00+09:00\", \"next_capture\": \"2026-12-17T10:05:10+09:00\", "
                   "\"failing_since\": null, \"failed_minutes\": 0, \"reason\": null}, "
                   "{\"page\": 2, \"enabled\": true, \"state\": \"failing\", \"last_run\": \"failed\", "
                   "\"last_capture\": null, \"next_capture\": null, "
                   "\"failing_since\": \"2026-12-17T09:55:00+09:00\", \"failed_minutes\": 10, "
                   "\"reason\": \"[2]理由: \\\"接続\\\"\\\\できません\"}, "
                   "{\"page\": 3, \"enabled\": true, \"state\": \"ok\", \"last_run\": \"ok\", "
                   "\"last_capture\": \"2026-12-17T10:04:30+09:00\", \"next_capture\": null, "
                   "\"failing_since\": null, \"failed_minutes\": 0, \"reason\": null}, "
                   "{\"page\": 4, \"enabled\": false, \"state\": \"off\", \"last_run\": null, "
                   "\"last_capture\": null, \"next_capture\": null, "
                   "\"failing_since\": null, \"failed_minutes\": 0, \"reason\": null}, "
                   "{\"page\": 5, \"enabled\": false, \"state\": \"off\", \"last_run\": null, "
                   "\"last_capture\": null, \"next_capture\": null, "
                   "\"failing_since\": null, \"failed_minutes\": 0, \"reason\": null}], \"targets\": ["
                   "{\"target\": 1, \"enabled\": true, \"state\": \"ok\", \"last_run\": \"failed\", "
                   "\"last_upload\": null, \"failing_since\": \"2026-12-17T10:03:00+09:00\", \"failed_minutes\": 2, "
                   "\"reason\": \"FTP ログインできません (530 Login incorrect.)\"}, "
                   "{\"target\": 2, \"enabled\": false, \"state\": \"off\", \"last_run\": null, "
                   "\"last_upload\": null, \"failing_since\": null, \"failed_minutes\": 0, \"reason\": null}, "
                   "{\"target\": 3, \"enabled\": false, \"state\": \"off\", \"last_run\": null, "
                   "\"last_upload\": null, \"failing_since\": null, \"failed_minutes\": 0, \"reason\": null}]}\n"));
    QVERIFY(!s.healthy());
}

void TestHealth::summary_counts_enabled_ones()
{
    picwell::StatusSnapshot s;
    for (auto& c : s.cameras) {
        c.enabled = true;
    }
    s.cameras[2].health.failing = true;
    s.targets[0].enabled = true;
    QCOMPARE(s.summary(), QStringLiteral("カメラ 4/5 正常, FTP 1/1 正常"));
    QVERIFY(!s.healthy());
    s.cameras[2].enabled = false;
    QVERIFY(s.healthy());
}

// The outputs the status page shows as a page's still and full-size still: the smallest and
// the largest enabled by the configured area, whatever their numbers; of two alike the lower.
void TestHealth::stills_of_a_page_data()
{
    QTest::addColumn<QString>("sizes"); // "WxH" per size 1..4; "-" off
    QTest::addColumn<bool>("folder");
    QTest::addColumn<int>("still");
    QTest::addColumn<int>("full");
    QTest::newRow("two sizes") << "120x90 320x240 - -" << true << 1 << 2;
    QTest::newRow("the area, not the number") << "1920x1080 - 640x480 -" << true << 3 << 1;
    QTest::newRow("a portrait alike: the lower number") << "- 320x240 - 240x320" << true << 2 << 2;
    QTest::newRow("wide against tall") << "- - 1000x100 300x400" << true << 3 << 4;
    QTest::newRow("one size: both") << "- - 640x480 -" << true << 3 << 3;
    QTest::newRow("a size without a width") << "x90 320x240 - -" << true << 2 << 2;
    QTest::newRow("none on") << "- - - -" << true << 0 << 0;
    QTest::newRow("no folder") << "120x90 320x240 - -" << false << 0 << 0;
}

void TestHealth::stills_of_a_page()
{
    QFETCH(QString, sizes);
    QFETCH(bool, folder);
    QFETCH(int, still);
    QFETCH(int, full);
    picwell::CameraPage page;
    page.folder = folder ? QStringLiteral("/srv/out1") : QString();
    for (int k = 1; k <= 4; ++k) {
        // A size that is off keeps a large configured size: it never counts.
        const QString given = sizes.section(u' ', k - 1, k - 1);
        page.size(k).enabled = given != u"-";
        const QString wh = page.size(k).enabled ? given : QStringLiteral("4000x3000");
        page.size(k).width = wh.section(u'x', 0, 0);
        page.size(k).height = wh.section(u'x', 1, 1);
    }
    QCOMPARE(picwell::still_size(page), still);
    QCOMPARE(picwell::full_still_size(page), full);
}

QTEST_GUILESS_MAIN(TestHealth)
#include "test_health.moc"
