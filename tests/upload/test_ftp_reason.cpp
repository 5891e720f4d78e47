// The line after an FTP error line: why, in Japanese, with the detail in brackets, and
// never the password.
#include "upload/ftp_reason.h"

#include "settings/sjis.h"

#include <QTest>

#include <cerrno>

using namespace Qt::StringLiterals;

class TestFtpReason : public QObject {
    Q_OBJECT
private slots:
    void failure_data();
    void failure();
    void password_masked_data();
    void password_masked();
    void limit_data();
    void limit();
    void unreadable();
};

void TestFtpReason::failure_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("os_errno");
    QTest::addColumn<QString>("expected");

    const int no_errno = 0;
    QTest::newRow("refused login: said so, with the reply as it came")
        << int(CURLE_LOGIN_DENIED) << QByteArray("530 Login incorrect.") << no_errno
        << u"ログインできません (530 Login incorrect.)"_s;
    QTest::newRow("refused folder") << int(CURLE_REMOTE_ACCESS_DENIED) << QByteArray("550 No such file or directory.")
                                    << no_errno << u"550 No such file or directory."_s;
    QTest::newRow("busy server at the greeting")
        << int(CURLE_WEIRD_SERVER_REPLY) << QByteArray("421 Too many connections") << no_errno
        << u"421 Too many connections"_s;
    QTest::newRow("password in the reply is masked")
        << int(CURLE_LOGIN_DENIED) << QByteArray("530 Bad password s3cret for cam") << no_errno
        << u"ログインできません (530 Bad password **** for cam)"_s;
    QTest::newRow("Japanese reply") << int(CURLE_UPLOAD_FAILED)
                                    << QByteArray("553 \xe6\x9b\xb8\xe3\x81\x91\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93")
                                    << no_errno << u"553 書けません"_s;
    QTest::newRow("a preliminary reply is no reason") << int(CURLE_PARTIAL_FILE) << QByteArray("150 File status okay.")
                                                      << no_errno << u"接続が切れました (転送が途中で終わりました [curl 18])"_s;
    QTest::newRow("a long reply is cut")
        << int(CURLE_REMOTE_ACCESS_DENIED) << "550 " + QByteArray(5000, 'z') << no_errno
        << u"550 "_s + QString(195, u'z') + u"…"_s;
    QTest::newRow("the password masked before the cut")
        << int(CURLE_LOGIN_DENIED) << "530 " + QByteArray(191, 'z') + "s3cret and more" << no_errno
        << u"ログインできません (530 "_s + QString(191, u'z') + u"****…)"_s;
    QTest::newRow("refused connection") << int(CURLE_COULDNT_CONNECT) << QByteArray() << ECONNREFUSED
                                        << u"接続できません (接続を拒否されました [ECONNREFUSED])"_s;
    QTest::newRow("unreachable network") << int(CURLE_COULDNT_CONNECT) << QByteArray() << ENETUNREACH
                                         << u"接続できません (ネットワークに到達できません [ENETUNREACH])"_s;
    QTest::newRow("connect failure without the system's error")
        << int(CURLE_COULDNT_CONNECT) << QByteArray() << no_errno << u"接続できません (サーバーに接続できません [curl 7])"_s;
    QTest::newRow("unknown host") << int(CURLE_COULDNT_RESOLVE_HOST) << QByteArray() << no_errno
                                  << u"サーバー名を解決できません (ホスト名を解決できません [curl 6])"_s;
    QTest::newRow("connection reset") << int(CURLE_RECV_ERROR) << QByteArray("220 ready") << ECONNRESET
                                      << u"接続が切れました (接続がリセットされました [ECONNRESET])"_s;
    QTest::newRow("libcurl's own limit") << int(CURLE_OPERATION_TIMEDOUT) << QByteArray() << no_errno
                                         << u"応答がありません (時間切れ [curl 28])"_s;
    QTest::newRow("local file unreadable while sent")
        << int(CURLE_ABORTED_BY_CALLBACK) << QByteArray("150 Ok") << no_errno
        << u"ファイルを読めません (中止しました [curl 42])"_s;
    QTest::newRow("anything else")
        << int(CURLE_FTP_CANT_GET_HOST) << QByteArray() << no_errno
        << u"FTPの処理に失敗しました (FTP: can't figure out the host in the PASV response [curl 15])"_s;
}

void TestFtpReason::failure()
{
    QFETCH(int, code);
    QFETCH(QByteArray, reply);
    QFETCH(int, os_errno);
    QFETCH(QString, expected);
    QCOMPARE(picwell::failure_reason(static_cast<CURLcode>(code), reply, os_errno, "s3cret"), expected);
}

// Wherever the password shows, in the form it takes there.
void TestFtpReason::password_masked_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("detail");
    QTest::addColumn<QString>("expected");
    const QByteArray password = u"pässwörd"_s.toUtf8();
    QTest::newRow("in a UTF-8 reply") << int(CURLE_LOGIN_DENIED) << "530 Bad " + password << QByteArray()
                                      << u"ログインできません (530 Bad ****)"_s;
    QTest::newRow("in a Shift_JIS server's reply, read as Shift_JIS")
        << int(CURLE_LOGIN_DENIED) << "530 Bad " + picwell::from_sjis(password).toUtf8() << QByteArray()
        << u"ログインできません (530 Bad ****)"_s;
    QTest::newRow("in libcurl's words") << int(CURLE_SSH) << QByteArray() << "auth failed for " + password
                                        << u"SSHの処理に失敗しました (auth failed for ****)"_s;
}

void TestFtpReason::password_masked()
{
    QFETCH(int, code);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, detail);
    QFETCH(QString, expected);
    QCOMPARE(picwell::failure_reason(static_cast<CURLcode>(code), reply, 0, u"pässwörd"_s.toUtf8(), detail), expected);
}

void TestFtpReason::limit_data()
{
    QTest::addColumn<picwell::FtpWait>("what");
    QTest::addColumn<int>("ms");
    QTest::addColumn<QString>("expected");
    using picwell::FtpWaitKind;
    QTest::newRow("TCP connect") << picwell::FtpWait{FtpWaitKind::connect, {}} << 3000
                                 << u"接続できません (時間切れ 3秒)"_s;
    QTest::newRow("greeting") << picwell::FtpWait{FtpWaitKind::greeting, {}} << 3000
                              << u"応答がありません (接続応答 3秒)"_s;
    QTest::newRow("reply to PASS") << picwell::reply_to("PASS") << 3000 << u"応答がありません (PASS応答 3秒)"_s;
    QTest::newRow("data without progress")
        << picwell::FtpWait{FtpWaitKind::data, {}} << 700 << u"応答がありません (データ転送 0.7秒)"_s;
    QTest::newRow("SSH step") << picwell::FtpWait{FtpWaitKind::ssh, {}} << 3000 << u"応答がありません (SSH応答 3秒)"_s;
    QTest::newRow("STOR completion") << picwell::FtpWait{FtpWaitKind::completion, {}} << 3000
                                     << u"応答がありません (転送完了応答 3秒)"_s;
}

void TestFtpReason::limit()
{
    QFETCH(picwell::FtpWait, what);
    QFETCH(int, ms);
    QFETCH(QString, expected);
    QCOMPARE(picwell::limit_reason(what, ms), expected);
}

void TestFtpReason::unreadable()
{
    QCOMPARE(picwell::unreadable_reason(u"Permission denied"_s), u"ファイルを読めません (Permission denied)"_s);
    QCOMPARE(picwell::unreadable_reason({}), u"ファイルを読めません"_s);
}

QTEST_GUILESS_MAIN(TestFtpReason)
#include "test_ftp_reason.moc"
