// The shell pieces on their own: the status line text and the busy count.

#include "shell/busy.h"
#include "shell/status_line.h"

#include <QtTest>

using namespace picwell;

// Checks the wording of the status line for given page and target ticks, and the counting of
// nested busy runs. Each test is driven by the rows of its _data slot. The status rows carry marks
// such as "10100", which ticks() turns into flags; the busy rows carry a script of starts and
// ends, replayed on a fresh BusyCount whose callback records what it was told.
class TestShell : public QObject {
    Q_OBJECT

private slots:
    void status_line_data();
    void status_line();
    void busy_count_data();
    void busy_count();
};

namespace {

// "10100" -> pages 1 and 3 ticked.
template <std::size_t N> std::array<bool, N> ticks(const QString& marks)
{
    std::array<bool, N> on{};
    for (std::size_t i = 0; i < N; ++i) {
        // The text needs at least N characters, since at() must not be given an index past the
        // end.
        on[i] = marks.at(static_cast<qsizetype>(i)) == QLatin1Char('1');
    }
    return on;
}

} // namespace

void TestShell::status_line_data()
{
    QTest::addColumn<QString>("pages");
    QTest::addColumn<QString>("targets");
    QTest::addColumn<QString>("line");
    QTest::newRow("all off") << "00000"
                             << "000"
                             << QStringLiteral("動作状況　取得：[1]× [2]× [3]× [4]× [5]×  FTP：[1]× [2]× [3]× ");
    QTest::newRow("pages 1, 3 and FTP 1")
        << "10100"
        << "100" << QStringLiteral("動作状況　取得：[1]○ [2]× [3]○ [4]× [5]×  FTP：[1]○ [2]× [3]× ");
    QTest::newRow("all on") << "11111"
                            << "111"
                            << QStringLiteral("動作状況　取得：[1]○ [2]○ [3]○ [4]○ [5]○  FTP：[1]○ [2]○ [3]○ ");
    QTest::newRow("last page and last target")
        << "00001"
        << "001" << QStringLiteral("動作状況　取得：[1]× [2]× [3]× [4]× [5]○  FTP：[1]× [2]× [3]○ ");
}

void TestShell::status_line()
{
    QFETCH(QString, pages);
    QFETCH(QString, targets);
    QFETCH(QString, line);
    const QString text = status_line_text(ticks<5>(pages), ticks<3>(targets));
    QCOMPARE(text, line);
    // 8 characters up to the first colon, 5*5 for the pages, 5 for the blank and "FTP：", 3*5 for
    // the targets. Each mark has its own trailing blank, the last one too.
    QCOMPARE(text.size(), 53);
    QCOMPARE(text.at(4), QChar(0x3000));
    QVERIFY(text.contains(QStringLiteral("×  FTP：")) || text.contains(QStringLiteral("○  FTP：")));
}

void TestShell::busy_count_data()
{
    // '+' a run starts, '-' a run ends; `applied` lists what reached the controls
    // ('0' disabled, '1' enabled), so a nested run must not re-enable them early.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("applied");
    QTest::newRow("idle") << "" << 0 << "";
    QTest::newRow("one run") << "+-" << 0 << "01";
    // The count goes 1, 2, 1. Only the step from 0 to 1 reaches the controls, so they stay
    // disabled.
    QTest::newRow("nested run ends first") << "++-" << 1 << "0";
    QTest::newRow("nested runs both end") << "++--" << 0 << "01";
    QTest::newRow("stray end while idle") << "-" << 0 << "";
    // Stray ends must not push the count below 0. At -2 the following start would give -1 instead
    // of 1.
    QTest::newRow("stray end, then a run") << "--+" << 1 << "0";
    QTest::newRow("two runs in turn") << "+-+-" << 0 << "0101";
}

void TestShell::busy_count()
{
    QFETCH(QString, steps);
    QFETCH(int, count);
    QFETCH(QString, applied);
    // Declared before busy, whose callback holds a reference to it.
    QString seen;
    BusyCount busy([&seen](bool enabled) { seen += enabled ? QLatin1Char('1') : QLatin1Char('0'); });
    for (const QChar step : steps) {
        if (step == QLatin1Char('+')) {
            busy.on();
        } else {
            busy.off();
        }
    }
    QCOMPARE(busy.count(), count);
    QCOMPARE(seen, applied);
}

QTEST_MAIN(TestShell)
#include "test_shell.moc"
