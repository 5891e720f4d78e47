// The journal's priority of each activity-log line comes from the kind of its report, never
// from its words: the real program, window or service, with stderr as the stream that
// JOURNAL_STREAM names, as systemd starts it. A camera that refuses the connection gives
// the run's error lines; a settings path holding "接続できません" gives an information line
// with words of a failure in it.

#include "fixtures/signal_handlers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// One line of stderr as the journal receives it; an activity-log line is
// "<N>yyyy/mm/dd hh:nn:ss text".
struct JournalLine {
    bool log = false;   // an activity-log line (it has a timestamp)
    int priority = -1;  // -1: no "<N>" prefix
    QString text;       // without the priority and the timestamp
};

QList<JournalLine> journal_lines(const QByteArray& bytes)
{
    static const QRegularExpression line(
        QStringLiteral("^(?:<(\\d)>)?\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)$"));
    QList<JournalLine> out;
    for (const QString& text : QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch()) {
            out << JournalLine{false, -1, text};
        } else {
            out << JournalLine{true, m.captured(1).isEmpty() ? -1 : m.captured(1).toInt(), m.captured(2)};
        }
    }
    return out;
}

using picwell::test::catches;

void write_file(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

}  // namespace

class TestJournalPriority : public QObject {
    Q_OBJECT
private slots:
    void priority_follows_kind_data();
    void priority_follows_kind();
};

void TestJournalPriority::priority_follows_kind_data()
{
    QTest::addColumn<QString>("platform");  // empty: the service (--headless)
    QTest::newRow("service") << QString();
    QTest::newRow("window") << QStringLiteral("offscreen");
}

void TestJournalPriority::priority_follows_kind()
{
    QFETCH(QString, platform);
    QTemporaryDir dir;
    // A folder whose name has the words of a failure: the path shows in information lines.
    const QString ini = dir.filePath(QStringLiteral("接続できません/imgrelay.ini"));
    // Five pages 12 seconds apart, each with a camera that refuses the connection (port 1 of
    // the loopback): one of them is due within 12 seconds, whatever the time. Target 2's
    // stored password is no Shift-JIS text (80 41): an error of the load.
    QByteArray settings = "[PAGE2_FTP]\r\nPASS=52004101\r\n";
    for (int n = 1; n <= 5; ++n) {
        settings += QStringLiteral("[PAGE%1]\r\nENABLED=1\r\nBOOT=%2\r\nDIR=%3\r\nURL=http://127.0.0.1:1/still.jpg\r\n")
                        .arg(n)
                        .arg((n - 1) * 12, 2, 10, QLatin1Char('0'))
                        .arg(dir.filePath(QStringLiteral("cam")))
                        .toUtf8();
    }
    write_file(ini, settings);

    // The program's stderr is this file, and JOURNAL_STREAM names it, as systemd names the
    // journal's stream for a service.
    const QString journal = dir.filePath(QStringLiteral("journal"));
    write_file(journal, {});
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(journal).constData(), &st), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("NOTIFY_SOCKET"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("JOURNAL_STREAM"),
               QStringLiteral("%1:%2").arg(static_cast<qulonglong>(st.st_dev)).arg(static_cast<qulonglong>(st.st_ino)));
    QStringList args{QStringLiteral("--settings"), ini};
    if (platform.isEmpty()) {
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        args << QStringLiteral("--headless");
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    }
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(dir.path());
    program.setStandardErrorFile(journal, QIODevice::Append);
    program.start(QStringLiteral(PICWELL_BINARY), args);
    QVERIFY(program.waitForStarted());

    const auto lines = [&journal] {
        QFile f(journal);
        return f.open(QIODevice::ReadOnly) ? journal_lines(f.readAll()) : QList<JournalLine>{};
    };
    const auto reason_logged = [&lines] {
        static const QRegularExpression reason(QStringLiteral("^\\[[1-5]\\]理由: "));
        for (const JournalLine& l : lines()) {
            if (reason.match(l.text).hasMatch()) {
                return true;
            }
        }
        return false;
    };
    const auto shown = [&lines] {
        QStringList out;
        for (const JournalLine& l : lines()) {
            out << QStringLiteral("<%1>").arg(l.priority) + l.text;
        }
        return out.join(QLatin1Char('\n'));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(reason_logged(), qPrintable(shown()), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(catches(program.processId(), SIGTERM), 10000);
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 0);

    const QList<JournalLine> written = lines();
    // The page whose capture ended first.
    QString page;
    for (const JournalLine& l : written) {
        if (l.text.contains(QStringLiteral("]理由: "))) {
            page = l.text.left(3);
            break;
        }
    }
    QVERIFY(!page.isEmpty());
    const auto priority_of = [&written](const QString& text) {
        for (const JournalLine& l : written) {
            if (l.text == text) {
                return l.priority;
            }
        }
        return -2;  // not written
    };
    const auto priority_starting = [&written](const QString& text) {
        for (const JournalLine& l : written) {
            if (l.text.startsWith(text)) {
                return l.priority;
            }
        }
        return -2;
    };
    constexpr int error = 3;  // LOG_ERR
    constexpr int info = 6;   // LOG_INFO
    const QString context = shown();
    QVERIFY2(priority_of(QStringLiteral("起動 Ver1.04(2006/05/15)")) == info, qPrintable(context));
    QVERIFY2(priority_of(QStringLiteral("[2]FTP パスワードを読み込めません")) == error, qPrintable(context));
    QVERIFY2(priority_of(page + QStringLiteral("処理開始")) == info, qPrintable(context));
    QVERIFY2(priority_of(page + QStringLiteral("画像取得開始")) == info, qPrintable(context));
    QVERIFY2(priority_of(page + QStringLiteral("画像取得／リサイズ作業　エラー")) == error, qPrintable(context));
    // "…接続できません…": an error line by its kind.
    QVERIFY2(priority_starting(page + QStringLiteral("理由: ")) == error, qPrintable(context));
    QVERIFY2(priority_of(QStringLiteral("終了")) == info, qPrintable(context));
    if (platform.isEmpty()) {
        // The words of a failure in an information line leave it information.
        QVERIFY2(priority_of(QStringLiteral("設定ファイル: ") + ini) == info, qPrintable(context));
    }
    // Every activity-log line carries one of the two priorities.
    for (const JournalLine& l : written) {
        QVERIFY2(!l.log || l.priority == info || l.priority == error, qPrintable(l.text));
    }
}

QTEST_GUILESS_MAIN(TestJournalPriority)
#include "test_journal_priority.moc"
