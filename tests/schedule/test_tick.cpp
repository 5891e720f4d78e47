// The schedule's decisions: which page is due, whether to upload, how the next minute moves.
// Pure functions of plain values: no host, no runs.

#include "schedule/tick.h"

#include <QtTest>

using namespace picwell;

namespace {

QDateTime at(const char* text)
{
    return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

}  // namespace

class TestTick : public QObject {
    Q_OBJECT
private slots:
    void page_due_data();
    void page_due();
    void next_page_due_data();
    void next_page_due();
    void upload_due_data();
    void upload_due();
    void next_minute_data();
    void next_minute();
    void label_text_data();
    void label_text();
};

void TestTick::page_due_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("base");
    QTest::addColumn<QString>("tick");
    QTest::addColumn<bool>("due");
    QTest::newRow("enabled, its second") << true << 10 << QStringLiteral("2006/05/15 09:07:10") << true;
    QTest::newRow("enabled, other second") << true << 10 << QStringLiteral("2006/05/15 09:07:11") << false;
    QTest::newRow("disabled, its second") << false << 10 << QStringLiteral("2006/05/15 09:07:10") << false;
    QTest::newRow("no base second never matches") << true << -1 << QStringLiteral("2006/05/15 09:07:59") << false;
    QTest::newRow("base second 5 at second 05") << true << 5 << QStringLiteral("2006/05/15 09:07:05") << true;
    QTest::newRow("second 00") << true << 0 << QStringLiteral("2006/05/15 09:07:00") << true;
}

void TestTick::page_due()
{
    QFETCH(bool, enabled);
    QFETCH(int, base);
    QFETCH(QString, tick);
    QFETCH(bool, due);
    QCOMPARE(picwell::page_due(enabled, base, at(qPrintable(tick))), due);
}

void TestTick::next_page_due_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("base");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("next"); // "" for never
    QTest::newRow("later in this minute")
        << true << 15 << QStringLiteral("2006/05/15 09:07:10") << QStringLiteral("2006/05/15 09:07:15");
    QTest::newRow("at its second: the next minute's")
        << true << 15 << QStringLiteral("2006/05/15 09:07:15") << QStringLiteral("2006/05/15 09:08:15");
    QTest::newRow("past it: the next minute's")
        << true << 15 << QStringLiteral("2006/05/15 09:07:40") << QStringLiteral("2006/05/15 09:08:15");
    QTest::newRow("over midnight") << true << 0 << QStringLiteral("2006/05/15 23:59:30")
                                   << QStringLiteral("2006/05/16 00:00:00");
    QTest::newRow("disabled") << false << 15 << QStringLiteral("2006/05/15 09:07:10") << QString();
    QTest::newRow("no base second") << true << -1 << QStringLiteral("2006/05/15 09:07:10") << QString();
}

void TestTick::next_page_due()
{
    QFETCH(bool, enabled);
    QFETCH(int, base);
    QFETCH(QString, now);
    QFETCH(QString, next);
    QDateTime from = at(qPrintable(now)).addMSecs(250); // the tick's time is read with its milliseconds
    const QDateTime due = picwell::next_page_due(enabled, base, from);
    QCOMPARE(due.isValid() ? due.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss.zzz")) : QString(),
             next.isEmpty() ? QString() : next + QStringLiteral(".000"));
}

void TestTick::upload_due_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("after");
    QTest::addColumn<int>("next");
    QTest::addColumn<int>("minute");
    QTest::addColumn<bool>("due");
    QTest::addColumn<bool>("interval_minute");
    QTest::newRow("after capture, any minute") << true << true << 3 << 4 << true << false;
    QTest::newRow("after capture, target disabled") << false << true << 3 << 3 << false << false;
    QTest::newRow("interval, next minute") << true << false << 3 << 3 << true << true;
    QTest::newRow("interval, next minute -1 is 59, as its label shows") << true << false << -1 << 59 << true << true;
    QTest::newRow("interval, next minute 63 is 03") << true << false << 63 << 3 << true << true;
    QTest::newRow("interval, other minute") << true << false << 3 << 4 << false << false;
    QTest::newRow("interval, target disabled") << false << false << 3 << 3 << false << true;
}

void TestTick::upload_due()
{
    QFETCH(bool, enabled);
    QFETCH(bool, after);
    QFETCH(int, next);
    QFETCH(int, minute);
    QFETCH(bool, due);
    QFETCH(bool, interval_minute);
    const QDateTime tick = QDateTime(QDate(2006, 5, 15), QTime(9, minute, 30));
    QCOMPARE(picwell::upload_due(UploadMode{enabled, after}, next, tick), due);
    QCOMPARE(picwell::interval_minute(UploadMode{enabled, after}, next, tick), interval_minute);
}

void TestTick::next_minute_data()
{
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("expected");
    QTest::newRow("5 from 03") << 3 << 5 << 8;
    QTest::newRow("7 across the hour") << 59 << 7 << 6;
    QTest::newRow("60 keeps the minute") << 20 << 60 << 20;
    QTest::newRow("0 keeps the minute") << 20 << 0 << 20;
    QTest::newRow("negative wraps into 0-59") << 2 << -5 << 57;
    QTest::newRow("large interval") << 10 << 135 << 25;
    QTest::newRow("large negative interval") << 10 << -135 << 55;
    QTest::newRow("next minute -1 as 59") << -1 << 5 << 4;
}

void TestTick::next_minute()
{
    QFETCH(int, minute);
    QFETCH(int, interval);
    QFETCH(int, expected);
    QCOMPARE(next_upload_minute(minute, interval), expected);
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

QTEST_GUILESS_MAIN(TestTick)
#include "test_tick.moc"
