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
    void cuts_outside_text_data();
    void cuts_outside_text();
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
    // A peer's text cut before the reason masks it: what is left of the password goes too.
    QTest::newRow("cut inside the password")
        << QStringLiteral("(200 text/x; p=hunt…)") << QStringLiteral("hunter2") << QStringLiteral("(200 text/x; p=****…)");
    QTest::newRow("cut inside the encoded password")
        << QStringLiteral("(x?p=a%0…)") << QStringLiteral("a\nb") << QStringLiteral("(x?p=****…)");
    QTest::newRow("whole copy and a cut one")
        << QStringLiteral("hunter2 hunte…") << QStringLiteral("hunter2") << QStringLiteral("**** ****…");
}

void TestLogStream::masks_secrets()
{
    QFETCH(QString, text);
    QFETCH(QString, secret);
    QFETCH(QString, masked);
    QCOMPARE(mask_secret(text, secret), masked);
}

void TestLogStream::cuts_outside_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cut");
    const QString a199(199, u'a');
    QTest::newRow("short: as it is") << QStringLiteral("text/html") << QStringLiteral("text/html");
    QTest::newRow("200 exactly: as it is") << QString(200, u'b') << QString(200, u'b');
    QTest::newRow("one more: cut") << QString(201, u'b') << QString(199, u'b') + u'…';
    QTest::newRow("60 000") << QString(60000, u'c') << QString(199, u'c') + u'…';
    QTest::newRow("Japanese counts by characters") << QString(300, u'画') << QString(199, u'画') + u'…';
    // A character outside the basic plane is two UTF-16 units: never half of one.
    const QString pair = QStringLiteral("🎥");
    QTest::newRow("pair across the cut") << QString(198, u'a') + pair + QStringLiteral("tail")
                                         << QString(198, u'a') + u'…';
    QTest::newRow("pair before the cut") << QString(197, u'a') + pair + QStringLiteral("tail")
                                         << QString(197, u'a') + pair + u'…';
    QTest::newRow("pair at the very end of 200") << a199.left(198) + pair << a199.left(198) + pair;
}

void TestLogStream::cuts_outside_text()
{
    QFETCH(QString, text);
    QFETCH(QString, cut);
    QCOMPARE(cut_outside_text(text), cut);
    QVERIFY(cut_outside_text(text).size() <= outside_text_limit);
}

QTEST_GUILESS_MAIN(TestLogStream)
#include "test_log_stream.moc"
