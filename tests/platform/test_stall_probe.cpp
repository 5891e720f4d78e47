// The event-loop stall figure: largest and 99th percentile from a bounded histogram, and one
// real stall caught while the test holds the event loop up.

#include "platform/stall_probe.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace picwell;

using Samples = QList<QPair<qint64, int>>;  // lateness in ms, how many times

class TestStallProbe : public QObject {
    Q_OBJECT
private slots:
    void figures_data();
    void figures();
    void wanted_data();
    void wanted();
    void blocked_event_loop_is_seen();
};

void TestStallProbe::figures_data()
{
    QTest::addColumn<Samples>("samples");
    QTest::addColumn<qint64>("largest");
    QTest::addColumn<qint64>("p99");
    QTest::addColumn<QString>("report");
    QTest::newRow("empty") << Samples{} << qint64{0} << qint64{0} << QStringLiteral("window-thread stall: no samples");
    QTest::newRow("single sample") << Samples{{7, 1}} << qint64{7} << qint64{7}
                                   << QStringLiteral("window-thread stall: largest 7 ms, p99 7 ms (1 samples)");
    QTest::newRow("late counts below zero are on time")
        << Samples{{-5, 3}} << qint64{0} << qint64{0}
        << QStringLiteral("window-thread stall: largest 0 ms, p99 0 ms (3 samples)");
    Samples ramp;
    for (qint64 ms = 1; ms <= 100; ++ms) {
        ramp << qMakePair(ms, 1);
    }
    QTest::newRow("1 to 100 ms once each")
        << ramp << qint64{100} << qint64{99}
        << QStringLiteral("window-thread stall: largest 100 ms, p99 99 ms (100 samples)");
    QTest::newRow("1 % late leaves p99 on time")
        << Samples{{0, 990}, {50, 10}} << qint64{50} << qint64{0}
        << QStringLiteral("window-thread stall: largest 50 ms, p99 0 ms (1000 samples)");
    QTest::newRow("just over 1 % late moves p99")
        << Samples{{0, 989}, {50, 11}} << qint64{50} << qint64{50}
        << QStringLiteral("window-thread stall: largest 50 ms, p99 50 ms (1000 samples)");
    QTest::newRow("exact just below a second")
        << Samples{{3, 50}, {999, 50}} << qint64{999} << qint64{999}
        << QStringLiteral("window-thread stall: largest 999 ms, p99 999 ms (100 samples)");
    QTest::newRow("above a second p99 rounds up to its 100 ms step")
        << Samples{{2510, 99}, {5000, 1}} << qint64{5000} << qint64{2599}
        << QStringLiteral("window-thread stall: largest 5000 ms, p99 2599 ms (100 samples)");
    QTest::newRow("rounding up never passes the largest")
        << Samples{{2510, 100}} << qint64{2510} << qint64{2510}
        << QStringLiteral("window-thread stall: largest 2510 ms, p99 2510 ms (100 samples)");
    QTest::newRow("beyond a minute p99 is the largest")
        << Samples{{90'000, 99}, {120'000, 1}} << qint64{120'000} << qint64{120'000}
        << QStringLiteral("window-thread stall: largest 120000 ms, p99 120000 ms (100 samples)");
    QTest::newRow("a day's figures") << Samples{{1, 4000}, {3, 200}, {12, 11}} << qint64{12} << qint64{3}
                                     << QStringLiteral("window-thread stall: largest 12 ms, p99 3 ms (4211 samples)");
}

void TestStallProbe::figures()
{
    QFETCH(Samples, samples);
    QFETCH(qint64, largest);
    QFETCH(qint64, p99);
    QFETCH(QString, report);
    StallProbe probe(QStringLiteral("window-thread"));
    for (const auto& [ms, times] : samples) {
        for (int i = 0; i < times; ++i) {
            probe.record(ms);
        }
    }
    QCOMPARE(probe.largest_ms(), largest);
    QCOMPARE(probe.p99_ms(), p99);
    QCOMPARE(probe.report(), report);
}

void TestStallProbe::wanted_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("wanted");
    QTest::newRow("1") << true << QByteArray("1") << true;
    QTest::newRow("0") << true << QByteArray("0") << false;
    QTest::newRow("empty") << true << QByteArray() << false;
    QTest::newRow("other text") << true << QByteArray("yes") << false;
    QTest::newRow("unset") << false << QByteArray() << false;
}

void TestStallProbe::wanted()
{
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    QFETCH(bool, wanted);
    if (set) {
        qputenv("PICWELL_STALL_REPORT", value);
    } else {
        qunsetenv("PICWELL_STALL_REPORT");
    }
    QCOMPARE(StallProbe::wanted(), wanted);
    qunsetenv("PICWELL_STALL_REPORT");
}

void TestStallProbe::blocked_event_loop_is_seen()
{
    // A short interval so the figure is close to the whole block: the timer due during the
    // block runs at its end, at least 300 ms after the firing before it.
    StallProbe probe(QStringLiteral("test-thread"), 10);
    probe.start();
    bool blocked = false;
    QTimer::singleShot(30, this, [&] {
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < 300) {
        }
        blocked = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(blocked && probe.largest_ms() >= 250, 10'000);
    probe.stop();
    QVERIFY(probe.samples() > 0);
}

QTEST_GUILESS_MAIN(TestStallProbe)
#include "test_stall_probe.moc"
