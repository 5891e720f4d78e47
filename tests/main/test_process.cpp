// The real program as a process: a termination signal closes it like the close box
// (settings saved beside the executable) and it exits with code 0.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Whether the process has its own handler for `signal` installed (Linux /proc).
bool catches(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask & (1ULL << (signal - 1))) != 0;
        }
    }
    return false;
}

} // namespace

class TestProcess : public QObject {
    Q_OBJECT

private slots:
    void signal_closes_cleanly_data();
    void signal_closes_cleanly();
};

void TestProcess::signal_closes_cleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("delay_ms");
    QTest::newRow("SIGTERM once running") << int{SIGTERM} << 1500;
    QTest::newRow("SIGINT once running") << int{SIGINT} << 1500;
    QTest::newRow("SIGTERM during start-up") << int{SIGTERM} << 0;
}

void TestProcess::signal_closes_cleanly()
{
    QFETCH(int, signal);
    QFETCH(int, delay_ms);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("picwell"));
    QVERIFY(QFile::copy(QStringLiteral(PICWELL_BINARY), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path()); // the temporary stills land here too
    process.start(program, {});
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(catches(process.processId(), signal), 10000);
    if (delay_ms > 0) {
        QTest::qWait(delay_ms);
    }
    QVERIFY(process.state() == QProcess::Running);
    ::kill(static_cast<pid_t>(process.processId()), signal);

    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(QFile::exists(dir.filePath(QStringLiteral("imgrelay.ini"))), process.readAllStandardError().constData());
}

QTEST_MAIN(TestProcess)
#include "test_process.moc"
