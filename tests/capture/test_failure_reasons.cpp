// The texts of the line that says why a capture run failed: each kind of failure in its
// own words, and never a password or a URL's userinfo.

#include "camera/failure_reasons.h"

#include <QtTest>

#include <cerrno>

using namespace picwell;

class TestFailureReasons : public QObject {
    Q_OBJECT
private slots:
    void reason_line_data();
    void reason_line();
    void texts_data();
    void texts();
};

void TestFailureReasons::reason_line_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QStringList>("secrets");
    QTest::addColumn<QString>("line");
    QTest::newRow("as given") << 3 << QStringLiteral("接続できません (Connection refused)") << QStringList{}
                              << QStringLiteral("[3]理由: 接続できません (Connection refused)");
    QTest::newRow("password masked") << 1 << QStringLiteral("x hunter2 y") << QStringList{QStringLiteral("hunter2")}
                                     << QStringLiteral("[1]理由: x **** y");
    QTest::newRow("empty password masks nothing")
        << 1 << QStringLiteral("認証に失敗しました (401)") << QStringList{QString()}
        << QStringLiteral("[1]理由: 認証に失敗しました (401)");
    QTest::newRow("URL userinfo dropped")
        << 2 << QStringLiteral("取得できません (http://cam:pw@host:81/a.jpg)") << QStringList{}
        << QStringLiteral("[2]理由: 取得できません (http://host:81/a.jpg)");
    QTest::newRow("userinfo with / and @ dropped")
        << 2 << QStringLiteral("https://u:a/b@c@host/x.jpg 失敗") << QStringList{}
        << QStringLiteral("[2]理由: https://host/x.jpg 失敗");
    QTest::newRow("line breaks shown escaped")
        << 5 << QStringLiteral("a\r\nb\nc") << QStringList{} << QStringLiteral("[5]理由: a\\x0d\\x0ab\\x0ac");
    QTest::newRow("camera's content type with ESC, BEL and NUL")
        << 1 << not_jpeg_reason(200, QStringLiteral("text/html\x1b]0;x\a") + QChar(u'\0'), 10) << QStringList{}
        << QStringLiteral("[1]理由: カメラの応答がJPEGではありません (200 text/html\\x1b]0;x\\x07\\x00)");
    QTest::newRow("password with a line break, as it came")
        << 2 << QStringLiteral("echo pass\nword end") << QStringList{QStringLiteral("pass\nword")}
        << QStringLiteral("[2]理由: echo **** end");
    QTest::newRow("password with a line break, percent-encoded")
        << 2 << QStringLiteral("GET /a?pw=pass%0Aword") << QStringList{QStringLiteral("pass\nword")}
        << QStringLiteral("[2]理由: GET /a?pw=****");
    QTest::newRow("password with a line break in a URL")
        << 2 << QStringLiteral("取得できません (http://cam:pass\nword@host/a.jpg)")
        << QStringList{QStringLiteral("pass\nword")} << QStringLiteral("[2]理由: 取得できません (http://host/a.jpg)");
}

void TestFailureReasons::reason_line()
{
    QFETCH(int, page);
    QFETCH(QString, reason);
    QFETCH(QStringList, secrets);
    QFETCH(QString, line);
    QCOMPARE(picwell::reason_line(page, reason, secrets), line);
}

void TestFailureReasons::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("refused") << transfer_reason(CURLE_COULDNT_CONNECT, ECONNREFUSED)
                             << QStringLiteral("接続できません (接続を拒否されました [ECONNREFUSED])");
    QTest::newRow("unreachable") << transfer_reason(CURLE_COULDNT_CONNECT, EHOSTUNREACH)
                                 << QStringLiteral("接続できません (ホストに到達できません [EHOSTUNREACH])");
    QTest::newRow("connect failed, no system error")
        << transfer_reason(CURLE_COULDNT_CONNECT, 0) << QStringLiteral("接続できません (サーバーに接続できません [curl 7])");
    QTest::newRow("connect time-out") << transfer_reason(CURLE_OPERATION_TIMEDOUT, 0)
                                      << QStringLiteral("接続できません (時間切れ [curl 28])");
    QTest::newRow("unknown host") << transfer_reason(CURLE_COULDNT_RESOLVE_HOST, 0)
                                  << QStringLiteral("カメラのホスト名が見つかりません (ホスト名を解決できません [curl 6])");
    QTest::newRow("other scheme") << transfer_reason(CURLE_UNSUPPORTED_PROTOCOL, 0)
                                  << QStringLiteral("カメラの URL を使えません (対応していないプロトコルです [curl 1])");
    QTest::newRow("broken off") << transfer_reason(CURLE_RECV_ERROR, ECONNRESET)
                                << QStringLiteral(
                                       "カメラから取得できません (受信に失敗しました [curl 56])");
    QTest::newRow("401") << status_reason(401) << QStringLiteral("認証に失敗しました (401)");
    QTest::newRow("404") << status_reason(404) << QStringLiteral("カメラがエラーを返しました (HTTP 404)");
    QTest::newRow("60 s") << stall_reason(60000) << QStringLiteral("応答がありません (60秒)");
    QTest::newRow("0.3 s") << stall_reason(300) << QStringLiteral("応答がありません (0.3秒)");
    QTest::newRow("web page") << not_jpeg_reason(200, QStringLiteral("text/html"), 512)
                              << QStringLiteral("カメラの応答がJPEGではありません (200 text/html)");
    QTest::newRow("no content type") << not_jpeg_reason(200, QString(), 10)
                                     << QStringLiteral("カメラの応答がJPEGではありません (200)");
    QTest::newRow("empty answer") << not_jpeg_reason(200, QStringLiteral("image/jpeg"), 0)
                                  << QStringLiteral("カメラの応答が空です (200 image/jpeg)");
    // What a camera, its certificate or libav says is cut to 200 characters.
    const QString long_text = QStringLiteral("text/plain; note=") + QString(60000, u'x');
    const QString cut = long_text.left(199) + u'…';
    QTest::newRow("long content type") << not_jpeg_reason(200, long_text, 10)
                                       << QStringLiteral("カメラの応答がJPEGではありません (200 ") + cut + u')';
    QTest::newRow("long RTSP status text")
        << grab_reason(QStringLiteral("status ") + long_text, GrabLimits{})
        << QStringLiteral("RTSP: カメラがエラーを返しました (RTSP ") + cut + u')';
    QTest::newRow("long unknown grabber line")
        << grab_reason(long_text, GrabLimits{}) << QStringLiteral("RTSP: 取得できません (") + cut + u')';
    QTest::newRow("long certificate detail") << ca_trust_lost_reason(long_text)
                                             << QStringLiteral("カメラの証明書を認証局で確認できません "
                                                               "(記録: 認証局で確認済み, 今回: ") + cut +
                                                    QStringLiteral(") (新しい証明書を信用する場合はカメラタブの「クリア」で記録を消してください)");
    // A peer whose reply is no RTSP at all (a web server at the camera's address).
    QTest::newRow("not RTSP") << grab_reason(QStringLiteral("notrtsp"), GrabLimits{})
                              << QStringLiteral("RTSP: RTSPの応答ではありません");
    QTest::newRow("folder") << folder_reason(QStringLiteral("/srv/cam 1"), QStringLiteral("No such file or directory"))
                            << QStringLiteral("フォルダ /srv/cam 1 に書き込めません (No such file or directory)");
}

void TestFailureReasons::texts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

QTEST_GUILESS_MAIN(TestFailureReasons)
#include "test_failure_reasons.moc"
