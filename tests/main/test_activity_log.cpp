// The activity log view: its cap of 1001 lines, newest at the top, lines kept as given.

#include "main/activity_log.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

using namespace picwell;

class TestActivityLog : public QObject {
    Q_OBJECT

private slots:
    void log_cap_data();
    void log_cap();
    void log_keeps_message_as_is();
    void view_follows_newest_only_from_the_top_data();
    void view_follows_newest_only_from_the_top();
};

void TestActivityLog::log_cap_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("lines");
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("1000: below the cap") << 1000 << 1000;
    QTest::newRow("1001: nothing deleted") << 1001 << 1001;
    QTest::newRow("1002: oldest pushed out") << 1002 << 1001;
    QTest::newRow("1500: stays at the cap") << 1500 << 1001;
}

void TestActivityLog::log_cap()
{
    QFETCH(int, entries);
    QFETCH(int, lines);
    QPlainTextEdit view;
    ActivityLog log(&view);
    for (int i = 1; i <= entries; ++i) {
        log.add(QStringLiteral("2006/05/15 09:30:00 ") + QString::number(i));
    }
    QCOMPARE(log.line_count(), lines);
    QCOMPARE(view.document()->blockCount(), lines);
    // Newest at the top, the oldest kept one at the bottom, nothing in between lost.
    QCOMPARE(log.line(0), QStringLiteral("2006/05/15 09:30:00 %1").arg(entries));
    QCOMPARE(log.line(lines - 1), QStringLiteral("2006/05/15 09:30:00 %1").arg(entries - lines + 1));
    QCOMPARE(log.line(lines / 2), QStringLiteral("2006/05/15 09:30:00 %1").arg(entries - lines / 2));
    QVERIFY(!view.toPlainText().endsWith(QLatin1Char('\n')));
    // Nothing of the removed lines is kept behind the scenes (an undo history grows for ever).
    QCOMPARE(view.document()->availableUndoSteps(), 0);
}

void TestActivityLog::log_keeps_message_as_is()
{
    QPlainTextEdit view;
    ActivityLog log(&view);
    log.add(QStringLiteral("2006/05/15 09:30:00  終了 "));
    log.add(QStringLiteral("2006/05/15 09:30:01 "));
    QCOMPARE(log.line_count(), 2);
    QCOMPARE(log.line(0), QStringLiteral("2006/05/15 09:30:01 "));
    QCOMPARE(log.line(1), QStringLiteral("2006/05/15 09:30:00  終了 "));
}

void TestActivityLog::view_follows_newest_only_from_the_top_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("scrolled");  // lines scrolled down before the new line comes
    QTest::addColumn<bool>("newest_in_view");
    QTest::newRow("at the top") << 50 << 0 << true;
    QTest::newRow("reading older lines") << 50 << 20 << false;
    QTest::newRow("reading the oldest lines") << 50 << 1000 << false;
    QTest::newRow("1000 lines: full, to the top") << 1000 << 300 << true;
    QTest::newRow("1001 lines: full, to the top") << 1001 << 300 << true;
}

void TestActivityLog::view_follows_newest_only_from_the_top()
{
    QFETCH(int, lines);
    QFETCH(int, scrolled);
    QFETCH(bool, newest_in_view);
    QPlainTextEdit view;
    view.resize(300, 120);
    view.show();
    ActivityLog log(&view);
    for (int i = 1; i <= lines; ++i) {
        log.add(QString::number(i));
    }
    view.verticalScrollBar()->setValue(scrolled);
    QCoreApplication::processEvents();
    const auto top_line = [&view] { return view.cursorForPosition(QPoint(4, 4)).block().text(); };
    const QString before = top_line();
    QVERIFY(before != QString::number(lines) || scrolled == 0);
    log.add(QStringLiteral("new"));
    QCoreApplication::processEvents();
    QCOMPARE(top_line(), newest_in_view ? QStringLiteral("new") : before);
}

QTEST_MAIN(TestActivityLog)
#include "test_activity_log.moc"
