// Activity-log lines on stderr: one line each, UTF-8, and under systemd the journal's
// priority prefix when stderr is the journal's stream; outside text in them escaped, and
// secrets masked before that.

#include "platform/log_stream.h"
#include "platform/log_text.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using namespace picwell;

class TestLogStream : public QObject {
    Q_OBJECT
private slots:
    void journal_priorities();
    void escapes_controls_data();
    void escapes_controls();
    void masks_secrets_data();
    void masks_secrets();
};

void TestLogStream::journal_priorities()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("journal"));
    std::fflush(stderr);
    const int saved = ::dup(2);
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "w");
    QVERIFY(file != nullptr);
    ::dup2(::fileno(file), 2);
    struct stat st {};
    ::fstat(2, &st);
    qputenv("JOURNAL_STREAM", QByteArray::number(static_cast<qulonglong>(st.st_dev)) + ':' +
                                  QByteArray::number(static_cast<qulonglong>(st.st_ino)));
    const bool journal = stderr_is_journal();
    const QDateTime at(QDate(2026, 12, 16), QTime(10, 0, 3));
    write_log_line(QStringLiteral("2026/12/16 10:00:00 [1]FTP 接続エラー"), ReportKind::error);
    write_log_line(QStringLiteral("2026/12/16 10:00:01 [1]画像処理終了\nsecond line"), ReportKind::information);
    // A reply that would start an entry of emergency priority if a NUL ended the line there.
    write_log_line(QStringLiteral("2026/12/16 10:00:02 [1]FTP 理由: 550 x") + QChar(u'\0') + QStringLiteral("<0>panic"),
                   ReportKind::error);
    // The priority is the report's kind, whatever words its text holds.
    write_log_line(Report{at, ReportSource::program(), ReportKind::information,
                          QStringLiteral("設定ファイル: /srv/エラー/接続できません/imgrelay.ini")});
    write_log_line(
        Report{at, ReportSource::program(), ReportKind::error, QStringLiteral("/x/imgrelay.ini に書き込めません")});
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(file);
    qunsetenv("JOURNAL_STREAM");
    QVERIFY(journal);
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(written.readAll()),
             QStringLiteral("<3>2026/12/16 10:00:00 [1]FTP 接続エラー\n"
                            "<6>2026/12/16 10:00:01 [1]画像処理終了\\x0asecond line\n"
                            "<3>2026/12/16 10:00:02 [1]FTP 理由: 550 x\\x00<0>panic\n"
                            "<6>2026/12/16 10:00:03 設定ファイル: /srv/エラー/接続できません/imgrelay.ini\n"
                            "<3>2026/12/16 10:00:03 /x/imgrelay.ini に書き込めません\n"));
}

void TestLogStream::escapes_controls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("<0>b") << QStringLiteral("a\\x00<0>b");
    QTest::newRow("CR") << QStringLiteral("550 no\rfake") << QStringLiteral("550 no\\x0dfake");
    QTest::newRow("LF") << QStringLiteral("a\nb") << QStringLiteral("a\\x0ab");
    QTest::newRow("CR LF") << QStringLiteral("a\r\n") << QStringLiteral("a\\x0d\\x0a");
    QTest::newRow("ESC of a terminal sequence") << QStringLiteral("\x1b[2Jimage/jpeg")
                                                << QStringLiteral("\\x1b[2Jimage/jpeg");
    QTest::newRow("BEL") << QStringLiteral("\a") << QStringLiteral("\\x07");
    QTest::newRow("TAB") << QStringLiteral("a\tb") << QStringLiteral("a\\x09b");
    QTest::newRow("DEL") << QStringLiteral("a\x7f") << QStringLiteral("a\\x7f");
    QTest::newRow("C1 CSI") << QStringLiteral("a") + QChar(0x9b) + QStringLiteral("31m") << QStringLiteral("a\\x9b31m");
    QTest::newRow("line separator") << QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b")
                                    << QStringLiteral("a\\u2028b");
    QTest::newRow("right-to-left override") << QStringLiteral("x") + QChar(0x202e) + QStringLiteral("gpj.sh")
                                            << QStringLiteral("x\\u202egpj.sh");
    QTest::newRow("Japanese kept") << QStringLiteral("カメラの応答がJPEGではありません (200 text/html; 画像)")
                                   << QStringLiteral("カメラの応答がJPEGではありません (200 text/html; 画像)");
    QTest::newRow("Latin-1 letters and blanks kept") << QStringLiteral("café  ü") << QStringLiteral("café  ü");
    QTest::newRow("already shown: unchanged") << QStringLiteral("a\\x0db") << QStringLiteral("a\\x0db");
}

void TestLogStream::escapes_controls()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(log_text(text), shown);
    QCOMPARE(log_text(log_text(text)), shown);
}

void TestLogStream::masks_secrets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("masked");
    QTest::newRow("as it came") << QStringLiteral("x hunter2 y") << QStringLiteral("hunter2")
                                << QStringLiteral("x **** y");
    QTest::newRow("line break in the password, raw") << QStringLiteral("echo a\nb!") << QStringLiteral("a\nb")
                                                     << QStringLiteral("echo ****!");
    QTest::newRow("line break in the password, escaped") << QStringLiteral("echo a\\x0ab!") << QStringLiteral("a\nb")
                                                         << QStringLiteral("echo ****!");
    QTest::newRow("line break in the password, percent-encoded")
        << QStringLiteral("GET http://cam/x?p=a%0Ab") << QStringLiteral("a\nb") << QStringLiteral("GET http://cam/x?p=****");
    QTest::newRow("empty secret") << QStringLiteral("a b") << QString() << QStringLiteral("a b");
}

void TestLogStream::masks_secrets()
{
    QFETCH(QString, text);
    QFETCH(QString, secret);
    QFETCH(QString, masked);
    QCOMPARE(mask_secret(text, secret), masked);
}

QTEST_GUILESS_MAIN(TestLogStream)
#include "test_log_stream.moc"
