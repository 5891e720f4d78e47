// Activity-log lines on stderr: one line each, UTF-8, and under systemd the journal's
// priority prefix when stderr is the journal's stream.

#include "platform/log_stream.h"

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
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(file);
    qunsetenv("JOURNAL_STREAM");
    QVERIFY(journal);
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(written.readAll()),
             QStringLiteral("<3>2026/12/16 10:00:00 [1]FTP 接続エラー\n<6>2026/12/16 10:00:01 [1]画像処理終了 second line\n"));
}

QTEST_GUILESS_MAIN(TestLogStream)
#include "test_log_stream.moc"
