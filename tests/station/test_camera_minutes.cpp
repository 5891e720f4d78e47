// The order in which one tick's due pages start and go on when their runs end later: the
// tick's steps over a settings value, with runs that end only when the test says so.

#include "station/camera_minutes.h"

#include <QtTest>

#include <map>
#include <stdexcept>

using namespace picwell;

namespace {

// Runs that end only when the test says so, as real downloads do.
class FakeRuns final : public MinuteRuns {
public:
    // The one record of what happened, in order. Most tests compare it as a whole, so an extra or
    // misplaced step fails them too.
    QStringList events;
    // A waiting end is held here until the test takes it out; a page without an entry has no
    // capture to end.
    std::map<int, std::function<void()>> capture_ends;  // by page
    std::map<int, std::function<void()>> upload_ends;   // by target
    // Not set by capture(): a test that wants a page to count as still running has to say so here.
    std::map<int, bool> running;                        // capture_in_progress() answers
    std::map<int, bool> rests;                          // resting() answers
    int errors = 0;
    QString last_error;

    // A page without an entry is not running. The count comes first because at() throws on a
    // missing key, and operator[] cannot be used in a const method.
    bool capture_in_progress(int p) const override { return running.count(p) != 0 && running.at(p); }
    void capture(int p, std::function<void()> on_end) override
    {
        events << QStringLiteral("capture%1").arg(p);
        // Returns without calling on_end, so the tick goes on while the capture is still open. A
        // second capture of the same page would replace the waiting end.
        capture_ends[p] = std::move(on_end);
    }
    void refresh_list(int t, bool) override { events << QStringLiteral("list%1").arg(t); }
    void upload(int t, std::function<void()> on_end) override
    {
        events << QStringLiteral("upload%1").arg(t);
        upload_ends[t] = std::move(on_end);
    }
    void capture_skipped(int p) override
    {
        events << QStringLiteral("log [%1]前回の処理が終了していないため取得を見送りました").arg(p);
    }
    bool resting(int p, const QDateTime&) override
    {
        // Depends on the map alone and ignores the time passed in. Only a yes is recorded, so
        // pages that do not rest leave no trace in the events.
        const bool rests_now = rests.count(p) != 0 && rests.at(p);
        if (rests_now) {
            events << QStringLiteral("rest%1").arg(p);
        }
        return rests_now;
    }
    void step_failed(const QString& message) override
    {
        ++errors;
        last_error = message;
    }

    // Takes the waiting end out of the map and hands it to the caller to run.
    static std::function<void()> take(std::map<int, std::function<void()>>& m, int key)
    {
        auto it = m.find(key);
        if (it == m.end()) {
            // A test that ends a run which never started stops here, instead of calling an empty
            // function.
            throw std::logic_error("no run of that number is waiting");
        }
        // Moved out and erased before it is called, so the end may start a new run under the same
        // number without that entry being erased afterwards.
        auto f = std::move(it->second);
        m.erase(it);
        return f;
    }
};

QDateTime at(const char* text)
{
    // Text that does not fit this pattern gives an invalid QDateTime, not an error, so the times
    // in the tests must keep the two-digit fields.
    return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

// Settings with every page and target disabled, intervals of 5 minutes.
Settings quiet_settings()
{
    // Starts from the defaults and switches everything off, so a test names only the pages and
    // targets it needs.
    Settings s = Settings::defaults();
    for (int p = 1; p <= camera_pages; ++p) {
        s.page(p).enabled = false;
        // No clock second is -1, so a page is not due until page() gives it a second.
        s.page(p).base_second = -1;
    }
    for (int t = 1; t <= ftp_targets; ++t) {
        s.target(t).enabled = false;
        // The first value is after_capture, here off, so uploads go by the interval. The minutes
        // are text, which lets a test put in something that is not a number.
        s.target(t).interval = UploadInterval{false, QStringLiteral("5")};
    }
    return s;
}

// One station's tick steps over its settings; the events of the runs, and each move of a
// next minute as "nextN=M".
struct Minute {
    // The settings and the runs must be declared before minutes, which is constructed from them,
    // as members are initialized in order of declaration. The references below only shorten access
    // to runs. A copied Minute would still refer to the runs of the original, so each test makes
    // its own.
    Settings s = quiet_settings();
    FakeRuns runs;
    CameraMinutes minutes{s, runs};
    QStringList& events = runs.events;
    std::map<int, std::function<void()>>& capture_ends = runs.capture_ends;
    std::map<int, std::function<void()>>& upload_ends = runs.upload_ends;
    std::map<int, bool>& running = runs.running;
    int& errors = runs.errors;
    QString& last_error = runs.last_error;

    void page(int p, int second)
    {
        s.page(p).enabled = true;
        s.page(p).base_second = second;
    }
    // With after_capture an upload follows each capture of the page. Without it, an upload is due
    // only when the tick's minute equals the target's next minute.
    void target(int t, bool enabled, bool after_capture)
    {
        s.target(t).enabled = enabled;
        s.target(t).interval.after_capture = after_capture;
    }
    void tick(const QDateTime& now) { minutes.tick(now); }
    void end_capture(int p) { FakeRuns::take(capture_ends, p)(); }
    void end_upload(int t)
    {
        // The next minute is moved by the end of the upload, so it is read before and after. An
        // event is added only when it changed, which lets tests compare the move in order with the
        // runs.
        const int before = minutes.next_minute(t);
        FakeRuns::take(upload_ends, t)();
        if (minutes.next_minute(t) != before) {
            events << QStringLiteral("next%1=%2").arg(t).arg(minutes.next_minute(t));
        }
    }
};

}  // namespace

// Each test builds its own Minute, sets pages and targets, sends ticks with fixed times and ends
// the runs by hand in the order it wants to examine. No real time passes and nothing waits. What
// CameraMinutes did is read from the events, the error count and next_minute().
class TestCameraMinutes : public QObject {
    Q_OBJECT
private slots:
    void nothing_due_starts_nothing();
    void same_second_pages_start_together();
    void hanging_page_holds_up_no_other_data();
    void hanging_page_holds_up_no_other();
    void second_is_never_captured_twice();
    void list_upload_and_advance_follow_the_capture();
    void upload_after_capture_without_advance();
    void disabled_target_refreshes_list_only();
    void pages_4_and_5_never_touch_ftp();
    void interval_uses_minute_of_tick_not_of_run_end();
    void interval_advance_across_hour_boundary();
    void bad_interval_ends_page_sequence();
    void bad_interval_is_read_only_when_due();
    void running_page_is_skipped();
    void idle_page_keeps_the_interval_upload_data();
    void idle_page_keeps_the_interval_upload();
    void later_tick_runs_while_earlier_one_waits();
    void interval_mode_in_other_minute_no_upload();
};

void TestCameraMinutes::nothing_due_starts_nothing()
{
    Minute w;
    // One second after and one second before the tick at 40: a page is due only in its exact
    // second, not once that second has passed.
    w.page(1, 41);
    w.page(4, 39);
    w.s.page(2).base_second = 40;  // disabled
    w.tick(at("2006/05/15 10:58:40"));
    QVERIFY(w.events.isEmpty());
}

void TestCameraMinutes::same_second_pages_start_together()
{
    Minute w;
    for (int p : {2, 4, 5}) {
        w.page(p, 20);
    }
    w.page(3, 21);
    w.tick(at("2006/05/15 09:00:20"));
    // The captures start in page order within the tick, without waiting for each other. Page 3 is
    // due a second later and stays out.
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture2"), QStringLiteral("capture4"), QStringLiteral("capture5")}));
    w.end_capture(5);
    w.end_capture(2);
    w.end_capture(4);
    // The ends come as 5, 2, 4, but only page 2 has a target, so list2 is the only new event. That
    // target is disabled, hence no upload.
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture2"), QStringLiteral("capture4"), QStringLiteral("capture5"),
                                    QStringLiteral("list2")}));
}

void TestCameraMinutes::hanging_page_holds_up_no_other_data()
{
    QTest::addColumn<int>("hanging");
    QTest::addColumn<int>("other");
    QTest::newRow("page 1 hangs, page 2") << 1 << 2;
    QTest::newRow("page 2 hangs, page 1") << 2 << 1;
    QTest::newRow("page 3 hangs, page 5") << 3 << 5;
    QTest::newRow("page 4 hangs, page 3") << 4 << 3;
}

void TestCameraMinutes::hanging_page_holds_up_no_other()
{
    // Both pages share second 30; one camera does not answer for over a minute.
    QFETCH(int, hanging);
    QFETCH(int, other);
    Minute w;
    w.page(hanging, 30);
    w.page(other, 30);
    for (int t = 1; t <= ftp_targets; ++t) {
        w.target(t, true, true);
    }
    // Counts exact matches, so list and upload events of the same page do not add to it.
    const auto captures_of = [&w](int p) { return w.events.count(QStringLiteral("capture%1").arg(p)); };
    w.tick(at("2006/05/15 09:17:30"));
    QCOMPARE(captures_of(other), 1);
    w.end_capture(other);
    // Page 5 has no target of its own, so in that row there is no upload to look for or to end.
    if (other <= ftp_targets) {
        QVERIFY(w.events.contains(QStringLiteral("upload%1").arg(other)));
        w.end_upload(other);
    }
    // The next minute: the hanging page is skipped with a line, the other captured again.
    w.running[hanging] = true;
    // The hanging page's first end is still waiting, and running now answers yes for it. The other
    // page has ended and must be captured a second time.
    w.tick(at("2006/05/15 09:18:30"));
    QCOMPARE(captures_of(other), 2);
    QCOMPARE(captures_of(hanging), 1);
    QVERIFY(w.events.contains(
        QStringLiteral("log [%1]前回の処理が終了していないため取得を見送りました").arg(hanging)));
    w.end_capture(other);
    // The hanging capture ends at last: nothing else of any page starts from it.
    const int before = static_cast<int>(w.events.size());
    w.running[hanging] = false;
    w.end_capture(hanging);
    // A list or an upload of the hanging page's own target is allowed here; only a new capture
    // would be wrong.
    for (const QString& e : w.events.mid(before)) {
        QVERIFY2(!e.startsWith(QStringLiteral("capture")), qPrintable(e));
    }
    QCOMPARE(captures_of(other), 2);
}

void TestCameraMinutes::second_is_never_captured_twice()
{
    Minute w;
    w.page(1, 10);
    w.page(4, 10);
    w.tick(at("2006/05/15 11:03:10"));
    w.end_capture(1);
    w.end_capture(4);
    // The same second handled once more (a late second tick): nothing starts again.
    w.tick(at("2006/05/15 11:03:10"));
    // running was never set, so the check for a capture in progress cannot be what holds the pages
    // back. The repeated time alone must do it.
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture1"), QStringLiteral("capture4"), QStringLiteral("list1")}));
    w.tick(at("2006/05/15 11:04:10"));
    // The same second of the next minute counts as new, so the guard must compare more than the
    // second of the minute.
    QCOMPARE(w.events.mid(3), (QStringList{QStringLiteral("capture1"), QStringLiteral("capture4")}));
}

void TestCameraMinutes::list_upload_and_advance_follow_the_capture()
{
    Minute w;
    w.page(1, 10);
    w.page(2, 10);
    // 3 is the minute of the tick below, which makes the upload due.
    w.minutes.set_next_minute(1, 3);
    w.target(1, true, false);
    w.tick(at("2006/05/15 11:03:10"));
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture1"), QStringLiteral("capture2")}));
    w.end_capture(1);
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture1"), QStringLiteral("capture2"), QStringLiteral("list1"),
                                    QStringLiteral("upload1")}));
    w.end_upload(1);
    // The interval is 5 minutes, so 3 becomes 8. The move comes with the end of the upload, not
    // with its start.
    QCOMPARE(w.events.mid(4), QStringList{QStringLiteral("next1=8")});
    w.end_capture(2);
    QCOMPARE(w.events.mid(5), QStringList{QStringLiteral("list2")});
    QCOMPARE(w.minutes.next_minute(1), 8);
}

void TestCameraMinutes::upload_after_capture_without_advance()
{
    Minute w;
    w.page(1, 30);
    w.minutes.set_next_minute(1, 17);
    w.target(1, true, true);
    w.tick(at("2006/05/15 09:17:30"));
    w.end_capture(1);
    w.end_upload(1);
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture1"), QStringLiteral("list1"), QStringLiteral("upload1")}));
    // 17 is also the minute of the tick, so an advance by mistake would show here as 22.
    QCOMPARE(w.minutes.next_minute(1), 17);
}

void TestCameraMinutes::disabled_target_refreshes_list_only()
{
    Minute w;
    w.page(3, 30);
    w.target(3, false, true);
    w.target(2, true, true);  // its page is disabled: never uploads
    w.tick(at("2006/05/15 09:17:30"));
    w.end_capture(3);
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture3"), QStringLiteral("list3")}));
    QVERIFY(w.upload_ends.empty());
}

void TestCameraMinutes::pages_4_and_5_never_touch_ftp()
{
    Minute w;
    w.page(4, 30);
    w.page(5, 30);
    for (int t = 1; t <= ftp_targets; ++t) {
        w.target(t, true, true);
    }
    w.tick(at("2006/05/15 09:17:30"));
    w.end_capture(4);
    w.end_capture(5);
    // All three targets are ready to upload after a capture, yet the ends of pages 4 and 5 add
    // neither a list nor an upload.
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture4"), QStringLiteral("capture5")}));
}

void TestCameraMinutes::interval_uses_minute_of_tick_not_of_run_end()
{
    // The capture started at 11:03:59 ends in minute 04; the tick's minute is still 03.
    Minute w;
    w.page(1, 59);
    w.minutes.set_next_minute(1, 3);
    w.target(1, true, false);
    w.tick(at("2006/05/15 11:03:59"));
    w.tick(at("2006/05/15 11:04:00"));
    // If the minute of the later tick counted, 4 would not match 3, no upload would start, and
    // end_upload() below would throw.
    w.end_capture(1);
    w.end_upload(1);
    QCOMPARE(w.minutes.next_minute(1), 8);
}

void TestCameraMinutes::interval_advance_across_hour_boundary()
{
    Minute w;
    w.page(1, 10);
    w.minutes.set_next_minute(1, 52);
    w.s.target(1).interval.minutes = QStringLiteral("7");
    w.target(1, true, false);
    QStringList uploads;
    QDateTime t = at("2006/05/15 10:00:10");
    // 90 ticks run from 10:00:10 to 11:29:10, one in each minute, each with a capture that ends at
    // once.
    for (int i = 0; i < 90; ++i, t = t.addSecs(60)) {
        w.tick(t);
        if (!w.capture_ends.empty()) {
            w.end_capture(1);
        }
        // Most minutes have no upload, and end_upload() would throw for them.
        if (!w.upload_ends.empty()) {
            uploads << t.toString(QStringLiteral("HH:mm"));
            w.end_upload(1);
        }
    }
    // From 52 the steps of 7 give 59, then 66, which wraps to 6, then 13, 20 and 27. The next one,
    // 34, lies after the last tick.
    QCOMPARE(uploads, (QStringList{QStringLiteral("10:52"), QStringLiteral("10:59"), QStringLiteral("11:06"),
                                   QStringLiteral("11:13"), QStringLiteral("11:20"), QStringLiteral("11:27")}));
}

void TestCameraMinutes::bad_interval_ends_page_sequence()
{
    Minute w;
    w.page(1, 10);
    w.page(2, 10);
    w.minutes.set_next_minute(1, 3);
    w.s.target(1).interval.minutes = QStringLiteral("abc");
    w.target(1, true, false);
    w.minutes.set_next_minute(2, 3);
    w.target(2, true, false);
    w.tick(at("2006/05/15 11:03:10"));
    w.end_capture(1);
    w.end_upload(1);
    // The upload itself starts and ends normally; only the advance after it fails on the text. The
    // failure arrives through step_failed(), and the next minute keeps its old value.
    QCOMPARE(w.errors, 1);
    QCOMPARE(w.last_error, QStringLiteral("'abc' は整数ではありません"));
    QCOMPARE(w.minutes.next_minute(1), 3);
    // Page 2 started with page 1 and goes on by itself.
    w.end_capture(2);
    w.end_upload(2);
    QCOMPARE(w.minutes.next_minute(2), 8);
    // The next tick runs normally.
    w.s.page(2).base_second = 11;
    // Page 2 was captured a second earlier and is due again after its second was moved to 11. The
    // last event before this tick was next2=8, so the capture2 found below is a new one.
    w.tick(at("2006/05/15 11:03:11"));
    QCOMPARE(w.events.last(), QStringLiteral("capture2"));
}

void TestCameraMinutes::running_page_is_skipped()
{
    Minute w;
    w.page(1, 10);
    w.page(2, 10);
    w.running[1] = true;
    w.target(1, true, true);
    w.tick(at("2006/05/15 11:03:10"));
    // Page 1 gets neither a list nor an upload of its own here, although its target uploads after
    // every capture. Page 2 starts in the same tick.
    QCOMPARE(w.events, (QStringList{QStringLiteral("log [1]前回の処理が終了していないため取得を見送りました"),
                                    QStringLiteral("capture2")}));
}

void TestCameraMinutes::idle_page_keeps_the_interval_upload_data()
{
    QTest::addColumn<bool>("resting");
    QTest::addColumn<bool>("interval");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QStringList>("events");
    const QString skipped = QStringLiteral("log [1]前回の処理が終了していないため取得を見送りました");
    const QString rest = QStringLiteral("rest1");
    const QString upload = QStringLiteral("upload1");
    const QString capture2 = QStringLiteral("capture2");
    const QString next = QStringLiteral("next1=10");
    // upload1 stands before capture2 because page 1 is handled first within the tick. next1=10
    // comes last, as the test ends the upload only after the tick: 5 + 5 = 10.
    QTest::newRow("still running, interval mode, due minute: the upload goes ahead")
        << false << true << QStringLiteral("2006/05/15 11:05:10") << QStringList{skipped, upload, capture2, next};
    QTest::newRow("still running, interval mode, another minute")
        << false << true << QStringLiteral("2006/05/15 11:04:10") << QStringList{skipped, capture2};
    // The capture still running has its own upload when it ends.
    QTest::newRow("still running, after every capture")
        << false << false << QStringLiteral("2006/05/15 11:05:10") << QStringList{skipped, capture2};
    // The late hour is only for the reader: what makes the page rest is the entry in rests, not
    // the time.
    QTest::newRow("resting, interval mode, due minute: the upload goes ahead")
        << true << true << QStringLiteral("2006/05/15 23:05:10") << QStringList{rest, upload, capture2, next};
    QTest::newRow("resting, interval mode, another minute")
        << true << true << QStringLiteral("2006/05/15 23:04:10") << QStringList{rest, capture2};
    QTest::newRow("resting, after every capture: nothing new to send")
        << true << false << QStringLiteral("2006/05/15 23:05:10") << QStringList{rest, capture2};
}

// Page 1 does not capture at its second, because its capture from the minute before still
// runs or because it rests at night: its target's interval upload goes on (files of the day
// may still wait), and page 2 of the same second starts without waiting for it.
void TestCameraMinutes::idle_page_keeps_the_interval_upload()
{
    QFETCH(bool, resting);
    QFETCH(bool, interval);
    QFETCH(QString, time);
    QFETCH(QStringList, events);
    Minute w;
    w.page(1, 10);
    w.page(2, 10);
    if (resting) {
        w.runs.rests[1] = true;
    } else {
        w.running[1] = true;
    }
    w.minutes.set_next_minute(1, 5);
    w.target(1, true, !interval);
    // The pointer from qPrintable() is valid only until the end of this statement, which is long
    // enough because at() reads the text at once.
    w.tick(at(qPrintable(time)));
    // Only the rows with a due interval upload have one waiting; ending it in the others would
    // throw.
    if (w.upload_ends.count(1) != 0) {
        w.end_upload(1);
    }
    QCOMPARE(w.events, events);
}

void TestCameraMinutes::later_tick_runs_while_earlier_one_waits()
{
    Minute w;
    w.page(1, 10);
    w.page(2, 11);
    w.tick(at("2006/05/15 11:03:10"));  // page 1 hangs
    w.tick(at("2006/05/15 11:03:11"));
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture1"), QStringLiteral("capture2")}));
    w.end_capture(2);
    w.end_capture(1);
    // The ends come in the opposite order of the starts, and each goes on with its own page: the
    // later tick must not replace what the earlier one still has to do.
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture1"), QStringLiteral("capture2"), QStringLiteral("list2"),
                                    QStringLiteral("list1")}));
}

void TestCameraMinutes::interval_mode_in_other_minute_no_upload()
{
    Minute w;
    w.page(1, 10);
    w.minutes.set_next_minute(1, 5);
    w.target(1, true, false);
    w.tick(at("2006/05/15 11:04:10"));
    w.end_capture(1);
    // The capture and its list do not depend on the interval; only the upload waits for minute 5.
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture1"), QStringLiteral("list1")}));
    QCOMPARE(w.minutes.next_minute(1), 5);
}

// The interval field is converted only after an upload in its interval minute.
void TestCameraMinutes::bad_interval_is_read_only_when_due()
{
    Minute w;
    w.page(1, 10);
    w.minutes.set_next_minute(1, 3);
    w.s.target(1).interval.minutes = QStringLiteral("5x");
    w.target(1, true, true);  // after every capture: no advance
    w.tick(at("2006/05/15 11:03:10"));
    w.end_capture(1);
    w.end_upload(1);
    // An advance would have tried to convert "5x" and reported it, as "abc" is in
    // bad_interval_ends_page_sequence(). The tick's minute does equal the next minute here, so it
    // is after_capture that prevents the advance.
    QCOMPARE(w.errors, 0);
    QCOMPARE(w.minutes.next_minute(1), 3);
}

// No event loop is needed either: the ends are called directly by the tests.
QTEST_GUILESS_MAIN(TestCameraMinutes)
#include "test_camera_minutes.moc"
