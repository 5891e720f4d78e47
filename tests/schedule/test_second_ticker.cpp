// The once-a-second tick: which seconds reach the handler when the thread was held up or
// the clock moved, driven by a hand-moved clock.

#include "schedule/second_ticker.h"

#include <QtTest>

using namespace picwell;

namespace {

const QDate day(2006, 5, 15);

QDateTime at(const QString& time)
{
    return QDateTime(day, QTime::fromString(time, QStringLiteral("HH:mm:ss.zzz")));
}

QStringList lines(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* item : items) {
        out << QString::fromLatin1(item);
    }
    return out;
}

QString text(const QDateTime& t)
{
    return t.toString(QStringLiteral("HH:mm:ss.zzz"));
}

// Records what the ticker hands out, in order, as one list of lines.
struct Recorder {
    QStringList events;

    explicit Recorder(SecondTicker& ticker)
    {
        QObject::connect(&ticker, &SecondTicker::tick, [this](const QDateTime& now) { events << text(now); });
        QObject::connect(&ticker, &SecondTicker::clock_jumped, [this](const QDateTime& last, const QDateTime& now) {
            events << QStringLiteral("jump %1 -> %2").arg(text(last), text(now));
        });
    }
};

}  // namespace

class TestSecondTicker : public QObject {
    Q_OBJECT
private slots:
    void delivered_seconds_data();
    void delivered_seconds();
    void stop_from_a_handler_ends_the_making_up();
    void handler_that_fires_again_repeats_nothing();
    void timer_drives_the_firing();
};

// Each step either sets the clock to a time of the day and fires, or is "stop"/"start".
void TestSecondTicker::delivered_seconds_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("on time") << lines({"09:58:30.500", "09:58:31.500", "09:58:32.500"})
                             << lines({"09:58:30.500", "09:58:31.500", "09:58:32.500"});
    QTest::newRow("one missed second") << lines({"09:58:30.500", "09:58:32.500"})
                                       << lines({"09:58:30.500", "09:58:31.500", "09:58:32.500"});
    QTest::newRow("made-up second carries its own time, current one the reading")
        << lines({"09:58:30.500", "09:58:32.987"}) << lines({"09:58:30.500", "09:58:31.500", "09:58:32.987"});
    QTest::newRow("ten missed, all made up in order")
        << lines({"09:58:30.500", "09:58:41.500"})
        << lines({"09:58:30.500", "09:58:31.500", "09:58:32.500", "09:58:33.500", "09:58:34.500", "09:58:35.500",
                  "09:58:36.500", "09:58:37.500", "09:58:38.500", "09:58:39.500", "09:58:40.500", "09:58:41.500"});
    QTest::newRow("made up across the minute and the hour")
        << lines({"09:59:58.500", "10:00:01.500"})
        << lines({"09:59:58.500", "09:59:59.500", "10:00:00.500", "10:00:01.500"});
    QTest::newRow("eleven missed, none made up, one report")
        << lines({"09:58:30.500", "09:58:42.500", "09:58:43.500"})
        << lines({"09:58:30.500", "jump 09:58:30.500 -> 09:58:42.500", "09:58:42.500", "09:58:43.500"});
    QTest::newRow("early wake in the second already delivered")
        << lines({"09:58:30.500", "09:58:30.998", "09:58:31.500"}) << lines({"09:58:30.500", "09:58:31.500"});
    QTest::newRow("clock back 3 s: nothing twice, resumes after")
        << lines({"09:58:30.500", "09:58:31.500", "09:58:28.500", "09:58:29.500", "09:58:30.500", "09:58:31.500",
                  "09:58:32.500"})
        << lines({"09:58:30.500", "09:58:31.500", "09:58:32.500"});
    QTest::newRow("clock back 10 s still waits")
        << lines({"09:58:30.500", "09:58:20.500", "09:58:31.500"}) << lines({"09:58:30.500", "09:58:31.500"});
    QTest::newRow("clock back 11 s is reported")
        << lines({"09:58:30.500", "09:58:19.500", "09:58:20.500"})
        << lines({"09:58:30.500", "jump 09:58:30.500 -> 09:58:19.500", "09:58:19.500", "09:58:20.500"});
    QTest::newRow("clock back 1 h: report, resumes at once")
        << lines({"09:58:30.500", "09:58:31.500", "08:58:31.700", "08:58:32.500"})
        << lines({"09:58:30.500", "09:58:31.500", "jump 09:58:31.500 -> 08:58:31.700", "08:58:31.700", "08:58:32.500"});
    QTest::newRow("clock back 1 h after a made-up second reports the made-up one")
        << lines({"09:58:30.500", "09:58:32.100", "08:00:00.500"})
        << lines({"09:58:30.500", "09:58:31.500", "09:58:32.100", "jump 09:58:32.100 -> 08:00:00.500", "08:00:00.500"});
    QTest::newRow("stopped: nothing") << lines({"09:58:30.500", "stop", "09:58:31.500", "09:58:32.500"})
                                      << lines({"09:58:30.500"});
    QTest::newRow("stop, start after a pause: nothing of the pause, no report")
        << lines({"09:58:30.500", "stop", "09:58:36.500", "start", "09:58:36.600", "09:58:37.500"})
        << lines({"09:58:30.500", "09:58:36.600", "09:58:37.500"});
    QTest::newRow("stop, start after a long pause: no report")
        << lines({"09:58:30.500", "stop", "start", "10:30:00.500"}) << lines({"09:58:30.500", "10:30:00.500"});
    QTest::newRow("stop, start within the second: nothing twice")
        << lines({"09:58:30.500", "stop", "start", "09:58:30.700", "09:58:31.500"})
        << lines({"09:58:30.500", "09:58:31.500"});
    QTest::newRow("misses after a restart are made up again")
        << lines({"09:58:30.500", "stop", "start", "09:58:40.500", "09:58:42.500"})
        << lines({"09:58:30.500", "09:58:40.500", "09:58:41.500", "09:58:42.500"});
}

void TestSecondTicker::delivered_seconds()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, events);
    ManualClock clock(at(steps.front()));
    SecondTicker ticker(clock);
    Recorder seen(ticker);
    ticker.start();
    for (const QString& step : steps) {
        if (step == QLatin1String("stop")) {
            ticker.stop();
        } else if (step == QLatin1String("start")) {
            ticker.start();
        } else {
            clock.set(at(step));
            ticker.fire_now();
        }
    }
    QCOMPARE(seen.events, events);
    QCOMPARE(ticker.objectName(), QStringLiteral("Timer1"));
}

// The window stops the tick when it closes; the seconds still to be made up must not run after.
void TestSecondTicker::stop_from_a_handler_ends_the_making_up()
{
    ManualClock clock(at(QStringLiteral("09:58:30.500")));
    SecondTicker ticker(clock);
    Recorder seen(ticker);
    ticker.start();
    ticker.fire_now();
    QObject::connect(&ticker, &SecondTicker::tick, [&](const QDateTime& now) {
        if (now.time().second() == 32) {
            ticker.stop();
        }
    });
    clock.set(at(QStringLiteral("09:58:35.500")));
    ticker.fire_now();
    QCOMPARE(seen.events, lines({"09:58:30.500", "09:58:31.500", "09:58:32.500"}));
    QVERIFY(!ticker.running());
}

// A handler that spins the event loop can let the timer fire inside a run of made-up seconds.
void TestSecondTicker::handler_that_fires_again_repeats_nothing()
{
    ManualClock clock(at(QStringLiteral("09:58:30.500")));
    SecondTicker ticker(clock);
    Recorder seen(ticker);
    ticker.start();
    ticker.fire_now();
    bool nested = false;
    QObject::connect(&ticker, &SecondTicker::tick, [&](const QDateTime&) {
        if (!std::exchange(nested, true)) {
            clock.set(at(QStringLiteral("09:58:34.500")));
            ticker.fire_now();
        }
    });
    clock.set(at(QStringLiteral("09:58:33.500")));
    ticker.fire_now();
    QCOMPARE(seen.events, lines({"09:58:30.500", "09:58:31.500", "09:58:32.500", "09:58:33.500", "09:58:34.500"}));
}

void TestSecondTicker::timer_drives_the_firing()
{
    // Just before the middle of the second, so the timer is armed for a millisecond.
    ManualClock clock(at(QStringLiteral("09:58:30.499")));
    SecondTicker ticker(clock);
    Recorder seen(ticker);
    ticker.start();
    QTRY_COMPARE(seen.events, lines({"09:58:30.499"}));
    ticker.stop();
}

QTEST_GUILESS_MAIN(TestSecondTicker)
#include "test_second_ticker.moc"
