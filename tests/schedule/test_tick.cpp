// The tick's decisions (which page is due, whether to upload, how the next minute moves)
// and the order in which one tick's due pages start and go on when their runs end later.

#include "platform/errors.h"
#include "schedule/tick.h"

#include <QtTest>

#include <map>
#include <optional>

using namespace picwell;

namespace {

// A window stand-in: runs end only when the test says so, as real downloads do.
class FakeWindow final : public TickHost {
public:
    struct Page {
        bool enabled = false;
        QString base_second;
    };
    struct Target {
        int next = 0;
        QString label;
        UploadState state;
        QString interval = QStringLiteral("5");
    };

    Page pages[camera_pages + 1];
    Target targets[ftp_targets + 1];
    QStringList events;
    QString clock;
    std::map<int, std::function<void()>> capture_ends;  // by page
    std::map<int, std::function<void()>> upload_ends;   // by target
    std::map<int, bool> running;                        // page_running() answers
    int errors = 0;
    QString last_error;

    int next_minute(int t) const override { return targets[t].next; }
    void set_next_minute(int t, int m) override
    {
        targets[t].next = m;
        events << QStringLiteral("next%1=%2").arg(t).arg(m);
    }
    void show_next_minute(int t, const QString& text) override { targets[t].label = text; }
    void show_clock(const QString& stamp) override { clock = stamp; }
    bool page_enabled(int p) const override { return pages[p].enabled; }
    QString base_second(int p) const override { return pages[p].base_second; }
    UploadState upload_state(int t) const override
    {
        UploadState s = targets[t].state;
        s.next_minute = targets[t].next;
        return s;
    }
    QString interval_text(int t) const override { return targets[t].interval; }
    bool page_running(int p) const override { return running.count(p) != 0 && running.at(p); }
    void add_log(ReportSource, ReportKind, const QString& m) override { events << QStringLiteral("log ") + m; }
    void capture(int p, std::function<void()> on_end) override
    {
        events << QStringLiteral("capture%1").arg(p);
        capture_ends[p] = std::move(on_end);
    }
    void refresh_list(int t, bool) override { events << QStringLiteral("list%1").arg(t); }
    void upload(int t, std::function<void()> on_end) override
    {
        events << QStringLiteral("upload%1").arg(t);
        upload_ends[t] = std::move(on_end);
    }
    bool guarded(const std::function<void()>& step) override
    {
        try {
            step();
            return true;
        } catch (const Error& e) {
            ++errors;
            last_error = e.text();
            return false;
        }
    }

    void end_capture(int p) { take(capture_ends, p)(); }
    void end_upload(int t) { take(upload_ends, t)(); }

private:
    static std::function<void()> take(std::map<int, std::function<void()>>& m, int key)
    {
        auto it = m.find(key);
        if (it == m.end()) {
            throw std::logic_error("no run of that number is waiting");
        }
        auto f = std::move(it->second);
        m.erase(it);
        return f;
    }
};

QDateTime at(const char* text)
{
    return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

}  // namespace

class TestTick : public QObject {
    Q_OBJECT
private slots:
    void tick_time_cuts_minute_and_second();
    void page_due_data();
    void page_due();
    void upload_due_data();
    void upload_due();
    void next_minute_data();
    void next_minute();
    void interval_text_not_a_number_throws();
    void label_text_data();
    void label_text();

    void labels_and_clock_shown_first();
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
    void running_page_is_skipped();
    void skipped_capture_keeps_the_interval_upload_data();
    void skipped_capture_keeps_the_interval_upload();
    void later_tick_runs_while_earlier_one_waits();
    void interval_mode_in_other_minute_no_upload();
};

void TestTick::tick_time_cuts_minute_and_second()
{
    const TickTime t = tick_time(at("2006/05/15 09:07:03"));
    QCOMPARE(t.stamp, QStringLiteral("2006/05/15 09:07:03"));
    QCOMPARE(t.minute, QStringLiteral("07"));
    QCOMPARE(t.second, QStringLiteral("03"));
}

void TestTick::page_due_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("due");
    QTest::newRow("enabled, its second") << true << QStringLiteral("10") << QStringLiteral("10") << true;
    QTest::newRow("enabled, other second") << true << QStringLiteral("10") << QStringLiteral("11") << false;
    QTest::newRow("disabled, its second") << false << QStringLiteral("10") << QStringLiteral("10") << false;
    QTest::newRow("empty base second never matches") << true << QString() << QString() << false;
    QTest::newRow("compared as text, not number") << true << QStringLiteral("5") << QStringLiteral("05") << false;
    QTest::newRow("second 00") << true << QStringLiteral("00") << QStringLiteral("00") << true;
}

void TestTick::page_due()
{
    QFETCH(bool, enabled);
    QFETCH(QString, base);
    QFETCH(QString, second);
    QFETCH(bool, due);
    QCOMPARE(picwell::page_due(enabled, base, second), due);
}

void TestTick::upload_due_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("after");
    QTest::addColumn<bool>("interval");
    QTest::addColumn<int>("next");
    QTest::addColumn<int>("minute");
    QTest::addColumn<bool>("due");
    const int m03 = 3;
    const int m04 = 4;
    QTest::newRow("after capture, any minute") << true << true << false << m03 << m04 << true;
    QTest::newRow("after capture, target disabled") << false << true << false << m03 << m03 << false;
    QTest::newRow("interval, next minute") << true << false << true << m03 << m03 << true;
    QTest::newRow("interval, next minute -1 is 59, as its label shows") << true << false << true << -1 << 59 << true;
    QTest::newRow("interval, other minute") << true << false << true << m03 << m04 << false;
    QTest::newRow("interval, target disabled") << false << false << true << m03 << m03 << false;
    QTest::newRow("no mode selected") << true << false << false << m03 << m03 << false;
}

void TestTick::upload_due()
{
    QFETCH(bool, enabled);
    QFETCH(bool, after);
    QFETCH(bool, interval);
    QFETCH(int, next);
    QFETCH(int, minute);
    QFETCH(bool, due);
    QCOMPARE(picwell::upload_due(UploadState{enabled, after, interval, next}, minute), due);
}

void TestTick::next_minute_data()
{
    QTest::addColumn<bool>("interval");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("next");
    QTest::addColumn<QString>("interval_text");
    QTest::addColumn<int>("expected");  // -1: stays
    QTest::newRow("5 from 03") << true << 3 << 3 << QStringLiteral("5") << 8;
    QTest::newRow("7 across the hour") << true << 59 << 59 << QStringLiteral("7") << 6;
    QTest::newRow("60 keeps the minute") << true << 20 << 20 << QStringLiteral("60") << 20;
    QTest::newRow("0 keeps the minute") << true << 20 << 20 << QStringLiteral("0") << 20;
    QTest::newRow("negative wraps into 0-59") << true << 2 << 2 << QStringLiteral("-5") << 57;
    QTest::newRow("blank-led interval") << true << 10 << 10 << QStringLiteral(" 15") << 25;
    QTest::newRow("after-capture mode stays") << false << 10 << 10 << QStringLiteral("5") << -1;
    QTest::newRow("next minute moved meanwhile stays") << true << 10 << 11 << QStringLiteral("5") << -1;
}

void TestTick::next_minute()
{
    QFETCH(bool, interval);
    QFETCH(int, minute);
    QFETCH(int, next);
    QFETCH(QString, interval_text);
    QFETCH(int, expected);
    const auto got = advanced_next_minute(UploadState{true, !interval, interval, next}, minute, interval_text);
    QCOMPARE(got.has_value(), expected >= 0);
    if (got) {
        QCOMPARE(*got, expected);
    }
}

void TestTick::interval_text_not_a_number_throws()
{
    const UploadState s{true, false, true, 3};
    QVERIFY_THROWS_EXCEPTION(ConversionError, advanced_next_minute(s, 3, QStringLiteral("5x")));
    QVERIFY_THROWS_EXCEPTION(ConversionError, advanced_next_minute(s, 3, QString()));
    // Not due: the field is not read at all.
    QVERIFY(!advanced_next_minute(s, 4, QStringLiteral("5x")));
}

void TestTick::label_text_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("one digit") << 3 << QStringLiteral("03");
    QTest::newRow("two digits") << 59 << QStringLiteral("59");
    QTest::newRow("zero") << 0 << QStringLiteral("00");
    QTest::newRow("negative") << -3 << QStringLiteral("57");
    QTest::newRow("over the hour") << 65 << QStringLiteral("05");
}

void TestTick::label_text()
{
    QFETCH(int, value);
    QFETCH(QString, text);
    QCOMPARE(next_minute_text(value), text);
}

void TestTick::labels_and_clock_shown_first()
{
    FakeWindow w;
    w.targets[1].next = 3;
    w.targets[2].next = 42;
    w.targets[3].next = -1;
    run_tick(w, at("2006/05/15 10:58:40"));
    QCOMPARE(w.targets[1].label, QStringLiteral("03"));
    QCOMPARE(w.targets[2].label, QStringLiteral("42"));
    QCOMPARE(w.targets[3].label, QStringLiteral("59"));
    QCOMPARE(w.clock, QStringLiteral("2006/05/15 10:58:40"));
    QVERIFY(w.events.isEmpty());
}

void TestTick::same_second_pages_start_together()
{
    FakeWindow w;
    for (int p : {2, 4, 5}) {
        w.pages[p] = {true, QStringLiteral("20")};
    }
    w.pages[3] = {true, QStringLiteral("21")};
    run_tick(w, at("2006/05/15 09:00:20"));
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture2"), QStringLiteral("capture4"), QStringLiteral("capture5")}));
    w.end_capture(5);
    w.end_capture(2);
    w.end_capture(4);
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture2"), QStringLiteral("capture4"), QStringLiteral("capture5"),
                                    QStringLiteral("list2")}));
}

void TestTick::hanging_page_holds_up_no_other_data()
{
    QTest::addColumn<int>("hanging");
    QTest::addColumn<int>("other");
    QTest::newRow("page 1 hangs, page 2") << 1 << 2;
    QTest::newRow("page 2 hangs, page 1") << 2 << 1;
    QTest::newRow("page 3 hangs, page 5") << 3 << 5;
    QTest::newRow("page 4 hangs, page 3") << 4 << 3;
}

void TestTick::hanging_page_holds_up_no_other()
{
    // Both pages share second 30; one camera does not answer for over a minute.
    QFETCH(int, hanging);
    QFETCH(int, other);
    FakeWindow w;
    w.pages[hanging] = {true, QStringLiteral("30")};
    w.pages[other] = {true, QStringLiteral("30")};
    for (int t = 1; t <= ftp_targets; ++t) {
        w.targets[t].state = UploadState{true, true, false, {}};
    }
    const auto captures_of = [&w](int p) { return w.events.count(QStringLiteral("capture%1").arg(p)); };
    run_tick(w, at("2006/05/15 09:17:30"));
    QCOMPARE(captures_of(other), 1);
    w.end_capture(other);
    if (other <= ftp_targets) {
        QVERIFY(w.events.contains(QStringLiteral("upload%1").arg(other)));
        w.end_upload(other);
    }
    // The next minute: the hanging page is skipped with a line, the other captured again.
    w.running[hanging] = true;
    run_tick(w, at("2006/05/15 09:18:30"));
    QCOMPARE(captures_of(other), 2);
    QCOMPARE(captures_of(hanging), 1);
    QVERIFY(w.events.contains(
        QStringLiteral("log [%1]前回の処理が終了していないため取得を見送りました").arg(hanging)));
    w.end_capture(other);
    // The hanging capture ends at last: nothing else of any page starts from it.
    const int before = static_cast<int>(w.events.size());
    w.running[hanging] = false;
    w.end_capture(hanging);
    for (const QString& e : w.events.mid(before)) {
        QVERIFY2(!e.startsWith(QStringLiteral("capture")), qPrintable(e));
    }
    QCOMPARE(captures_of(other), 2);
}

void TestTick::second_is_never_captured_twice()
{
    FakeWindow w;
    w.pages[1] = {true, QStringLiteral("10")};
    w.pages[4] = {true, QStringLiteral("10")};
    run_tick(w, at("2006/05/15 11:03:10"));
    w.end_capture(1);
    w.end_capture(4);
    // The same second handled once more (a late second tick): nothing starts again.
    run_tick(w, at("2006/05/15 11:03:10"));
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture1"), QStringLiteral("capture4"), QStringLiteral("list1")}));
    run_tick(w, at("2006/05/15 11:04:10"));
    QCOMPARE(w.events.mid(3), (QStringList{QStringLiteral("capture1"), QStringLiteral("capture4")}));
}

void TestTick::list_upload_and_advance_follow_the_capture()
{
    FakeWindow w;
    w.pages[1] = {true, QStringLiteral("10")};
    w.pages[2] = {true, QStringLiteral("10")};
    w.targets[1].next = 3;
    w.targets[1].state = UploadState{true, false, true, {}};
    run_tick(w, at("2006/05/15 11:03:10"));
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture1"), QStringLiteral("capture2")}));
    w.end_capture(1);
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture1"), QStringLiteral("capture2"), QStringLiteral("list1"),
                                    QStringLiteral("upload1")}));
    w.end_upload(1);
    QCOMPARE(w.events.mid(4), QStringList{QStringLiteral("next1=8")});
    w.end_capture(2);
    QCOMPARE(w.events.mid(5), QStringList{QStringLiteral("list2")});
    // The next tick shows the new minute.
    run_tick(w, at("2006/05/15 11:03:11"));
    QCOMPARE(w.targets[1].label, QStringLiteral("08"));
}

void TestTick::upload_after_capture_without_advance()
{
    FakeWindow w;
    w.pages[1] = {true, QStringLiteral("30")};
    w.targets[1].next = 17;
    w.targets[1].state = UploadState{true, true, false, {}};
    run_tick(w, at("2006/05/15 09:17:30"));
    w.end_capture(1);
    w.end_upload(1);
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture1"), QStringLiteral("list1"), QStringLiteral("upload1")}));
    QCOMPARE(w.targets[1].next, 17);
}

void TestTick::disabled_target_refreshes_list_only()
{
    FakeWindow w;
    w.pages[3] = {true, QStringLiteral("30")};
    w.targets[3].state = UploadState{false, true, false, {}};
    w.targets[2].state = UploadState{true, true, false, {}};  // its page is disabled: never uploads
    run_tick(w, at("2006/05/15 09:17:30"));
    w.end_capture(3);
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture3"), QStringLiteral("list3")}));
    QVERIFY(w.upload_ends.empty());
}

void TestTick::pages_4_and_5_never_touch_ftp()
{
    FakeWindow w;
    w.pages[4] = {true, QStringLiteral("30")};
    w.pages[5] = {true, QStringLiteral("30")};
    for (int t = 1; t <= ftp_targets; ++t) {
        w.targets[t].state = UploadState{true, true, false, {}};
    }
    run_tick(w, at("2006/05/15 09:17:30"));
    w.end_capture(4);
    w.end_capture(5);
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture4"), QStringLiteral("capture5")}));
}

void TestTick::interval_uses_minute_of_tick_not_of_run_end()
{
    // The capture started at 11:03:59 ends in minute 04; the tick's minute is still 03.
    FakeWindow w;
    w.pages[1] = {true, QStringLiteral("59")};
    w.targets[1].next = 3;
    w.targets[1].state = UploadState{true, false, true, {}};
    run_tick(w, at("2006/05/15 11:03:59"));
    run_tick(w, at("2006/05/15 11:04:00"));
    w.end_capture(1);
    w.end_upload(1);
    QCOMPARE(w.targets[1].next, 8);
}

void TestTick::interval_advance_across_hour_boundary()
{
    FakeWindow w;
    w.pages[1] = {true, QStringLiteral("10")};
    w.targets[1].next = 52;
    w.targets[1].interval = QStringLiteral("7");
    w.targets[1].state = UploadState{true, false, true, {}};
    QStringList uploads;
    QDateTime t = at("2006/05/15 10:00:10");
    for (int i = 0; i < 90; ++i, t = t.addSecs(60)) {
        run_tick(w, t);
        if (!w.capture_ends.empty()) {
            w.end_capture(1);
        }
        if (!w.upload_ends.empty()) {
            uploads << t.toString(QStringLiteral("HH:mm"));
            w.end_upload(1);
        }
    }
    QCOMPARE(uploads, (QStringList{QStringLiteral("10:52"), QStringLiteral("10:59"), QStringLiteral("11:06"),
                                   QStringLiteral("11:13"), QStringLiteral("11:20"), QStringLiteral("11:27")}));
}

void TestTick::bad_interval_ends_page_sequence()
{
    FakeWindow w;
    w.pages[1] = {true, QStringLiteral("10")};
    w.pages[2] = {true, QStringLiteral("10")};
    w.targets[1].next = 3;
    w.targets[1].interval = QStringLiteral("abc");
    w.targets[1].state = UploadState{true, false, true, {}};
    w.targets[2].next = 3;
    w.targets[2].state = UploadState{true, false, true, {}};
    run_tick(w, at("2006/05/15 11:03:10"));
    w.end_capture(1);
    w.end_upload(1);
    QCOMPARE(w.errors, 1);
    QCOMPARE(w.last_error, QStringLiteral("'abc' は整数ではありません"));
    QCOMPARE(w.targets[1].next, 3);
    // Page 2 started with page 1 and goes on by itself.
    w.end_capture(2);
    w.end_upload(2);
    QCOMPARE(w.targets[2].next, 8);
    // The next tick runs normally.
    w.pages[2].base_second = QStringLiteral("11");
    run_tick(w, at("2006/05/15 11:03:11"));
    QCOMPARE(w.events.last(), QStringLiteral("capture2"));
}

void TestTick::running_page_is_skipped()
{
    FakeWindow w;
    w.pages[1] = {true, QStringLiteral("10")};
    w.pages[2] = {true, QStringLiteral("10")};
    w.running[1] = true;
    w.targets[1].state = UploadState{true, true, false, {}};
    run_tick(w, at("2006/05/15 11:03:10"));
    QCOMPARE(w.events, (QStringList{QStringLiteral("log [1]前回の処理が終了していないため取得を見送りました"),
                                    QStringLiteral("capture2")}));
}

void TestTick::skipped_capture_keeps_the_interval_upload_data()
{
    QTest::addColumn<bool>("interval");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QStringList>("events");
    const QString skipped = QStringLiteral("log [1]前回の処理が終了していないため取得を見送りました");
    QTest::newRow("interval mode, due minute: the upload goes ahead")
        << true << QStringLiteral("2006/05/15 11:05:10")
        << QStringList{skipped, QStringLiteral("upload1"), QStringLiteral("capture2"), QStringLiteral("next1=10")};
    QTest::newRow("interval mode, another minute")
        << true << QStringLiteral("2006/05/15 11:04:10") << QStringList{skipped, QStringLiteral("capture2")};
    // The capture still running has its own upload when it ends.
    QTest::newRow("after every capture") << false << QStringLiteral("2006/05/15 11:05:10")
                                         << QStringList{skipped, QStringLiteral("capture2")};
}

// Page 1's capture from the minute before still runs when its second comes again; page 2
// of the same second starts without waiting for page 1's upload.
void TestTick::skipped_capture_keeps_the_interval_upload()
{
    QFETCH(bool, interval);
    QFETCH(QString, time);
    QFETCH(QStringList, events);
    FakeWindow w;
    w.pages[1] = {true, QStringLiteral("10")};
    w.pages[2] = {true, QStringLiteral("10")};
    w.running[1] = true;
    w.targets[1].next = 5;
    w.targets[1].state = UploadState{true, !interval, interval, {}};
    run_tick(w, at(qPrintable(time)));
    if (w.upload_ends.count(1) != 0) {
        w.end_upload(1);
    }
    QCOMPARE(w.events, events);
}

void TestTick::later_tick_runs_while_earlier_one_waits()
{
    FakeWindow w;
    w.pages[1] = {true, QStringLiteral("10")};
    w.pages[2] = {true, QStringLiteral("11")};
    run_tick(w, at("2006/05/15 11:03:10"));  // page 1 hangs
    run_tick(w, at("2006/05/15 11:03:11"));
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture1"), QStringLiteral("capture2")}));
    w.end_capture(2);
    w.end_capture(1);
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture1"), QStringLiteral("capture2"), QStringLiteral("list2"),
                                    QStringLiteral("list1")}));
}

void TestTick::interval_mode_in_other_minute_no_upload()
{
    FakeWindow w;
    w.pages[1] = {true, QStringLiteral("10")};
    w.targets[1].next = 5;
    w.targets[1].state = UploadState{true, false, true, {}};
    run_tick(w, at("2006/05/15 11:04:10"));
    w.end_capture(1);
    QCOMPARE(w.events, (QStringList{QStringLiteral("capture1"), QStringLiteral("list1")}));
    QCOMPARE(w.targets[1].next, 5);
}

QTEST_GUILESS_MAIN(TestTick)
#include "test_tick.moc"
