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
    void error_lines_data();
    void error_lines();
    void journal_priorities();
    void escapes_controls_data();
    void escapes_controls();
    void masks_secrets_data();
    void masks_secrets();
};

void TestLogStream::error_lines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("error");
    QTest::newRow("capture error") << QStringLiteral("2026/12/16 10:00:00 [1]画像取得／リサイズ作業　エラー") << true;
    QTest::newRow("connection error") << QStringLiteral("2026/12/16 10:00:00 [2]FTP 接続エラー") << true;
    QTest::newRow("time limit") << QStringLiteral("2026/12/16 10:00:00 [2]FTP 時間切れ (CWD応答)") << true;
    QTest::newRow("reason") << QStringLiteral("2026/12/16 10:00:00 [1]理由: 接続できません") << true;
    QTest::newRow("unsaved settings") << QStringLiteral("2026/12/16 10:00:00 設定を保存できませんでした: x") << true;
    QTest::newRow("refused file name") << QStringLiteral("2026/12/16 10:00:00 [1]ファイル名の設定が正しくありません: ../x")
                                       << true;
    QTest::newRow("no folder") << QStringLiteral("2026/12/16 10:00:00 [1]フォルダが指定されていません") << true;
    QTest::newRow("settings not read again")
        << QStringLiteral("2026/12/16 10:00:00 設定ファイルを読み直せません: /x/imgrelay.ini (フォルダです)") << true;
    QTest::newRow("stored password unreadable") << QStringLiteral("2026/12/16 10:00:00 [2]FTP パスワードを読み込めません")
                                                << true;
    QTest::newRow("settings read again") << QStringLiteral("2026/12/16 10:00:00 設定ファイルを読み直しました: /x") << false;
    QTest::newRow("end of a good run") << QStringLiteral("2026/12/16 10:00:00 [1]画像処理終了") << false;
    QTest::newRow("upload done") << QStringLiteral("2026/12/16 10:00:00 [1]FTP 3個のファイル転送完了") << false;
}

void TestLogStream::error_lines()
{
    QFETCH(QString, line);
    QFETCH(bool, error);
    QCOMPARE(is_error_message(line), error);
}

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
    write_log_line(QStringLiteral("2026/12/16 10:00:00 [1]FTP 接続エラー"), true);
    write_log_line(QStringLiteral("2026/12/16 10:00:01 [1]画像処理終了\nsecond line"), false);
    // A reply that would start an entry of emergency priority if a NUL ended the line there.
    write_log_line(QStringLiteral("2026/12/16 10:00:02 [1]FTP 理由: 550 x") + QChar(u'\0') + QStringLiteral("<0>panic"),
                   true);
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
                            "<3>2026/12/16 10:00:02 [1]FTP 理由: 550 x\\x00<0>panic\n"));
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
