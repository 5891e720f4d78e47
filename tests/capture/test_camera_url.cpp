// How a camera URL is taken apart into the URL requested and its credentials.

#include "camera/camera_url.h"

#include <QtTest>

using namespace picwell;

class TestCameraUrl : public QObject {
    Q_OBJECT
private slots:
    void split_data();
    void split();
    void control_characters_data();
    void control_characters();
};

void TestCameraUrl::split_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("get_url");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("authorizes");

    QTest::newRow("no credentials: as typed") << QStringLiteral("http://cam.example/still.jpg")
                                              << QStringLiteral("http://cam.example/still.jpg") << QString()
                                              << QString() << false;
    QTest::newRow("user and password") << QStringLiteral("http://admin:secret@cam.example:8080/img.jpg")
                                       << QStringLiteral("http://cam.example:8080/img.jpg") << QStringLiteral("admin")
                                       << QStringLiteral("secret") << true;
    QTest::newRow("https keeps its scheme") << QStringLiteral("https://admin:secret@cam.example/img.jpg")
                                            << QStringLiteral("https://cam.example/img.jpg")
                                            << QStringLiteral("admin") << QStringLiteral("secret") << true;
    QTest::newRow("rtsp keeps its scheme, port and path")
        << QStringLiteral("rtsp://admin:se@c:r%2Ft@192.168.1.22:554/Streaming/Channels/101?transport=tcp")
        << QStringLiteral("rtsp://192.168.1.22:554/Streaming/Channels/101?transport=tcp") << QStringLiteral("admin")
        << QStringLiteral("se@c:r/t") << true;
    QTest::newRow("@ in the password: last @ counts") << QStringLiteral("http://admin:p@ss@cam.example/img.jpg")
                                                      << QStringLiteral("http://cam.example/img.jpg")
                                                      << QStringLiteral("admin") << QStringLiteral("p@ss") << true;
    QTest::newRow("@ in the path is not userinfo") << QStringLiteral("http://cam.example/a@b.jpg")
                                                   << QStringLiteral("http://cam.example/a@b.jpg") << QString()
                                                   << QString() << false;
    QTest::newRow("@ in userinfo and in path") << QStringLiteral("http://u:p@cam.example/x@y.jpg")
                                               << QStringLiteral("http://cam.example/x@y.jpg") << QStringLiteral("u")
                                               << QStringLiteral("p") << true;
    QTest::newRow("percent-escapes decoded") << QStringLiteral("http://us%3Aer:p%40ss%2Fw@cam.example/img.jpg")
                                             << QStringLiteral("http://cam.example/img.jpg")
                                             << QStringLiteral("us:er") << QStringLiteral("p@ss/w") << true;
    QTest::newRow("colon in the password") << QStringLiteral("http://admin:a:b@cam.example/")
                                           << QStringLiteral("http://cam.example/") << QStringLiteral("admin")
                                           << QStringLiteral("a:b") << true;
    QTest::newRow("user without password: no authorization")
        << QStringLiteral("http://admin@cam.example/img.jpg") << QStringLiteral("http://cam.example/img.jpg")
        << QStringLiteral("admin") << QString() << false;
    QTest::newRow("empty password: no authorization")
        << QStringLiteral("http://admin:@cam.example/img.jpg") << QStringLiteral("http://cam.example/img.jpg")
        << QStringLiteral("admin") << QString() << false;
    QTest::newRow("empty user: no authorization") << QStringLiteral("http://:secret@cam.example/img.jpg")
                                                  << QStringLiteral("http://cam.example/img.jpg") << QString()
                                                  << QStringLiteral("secret") << false;
    QTest::newRow("empty userinfo dropped") << QStringLiteral("http://@cam.example/img.jpg")
                                            << QStringLiteral("http://cam.example/img.jpg") << QString() << QString()
                                            << false;
    QTest::newRow("host only, no path") << QStringLiteral("http://u:p@cam.example")
                                        << QStringLiteral("http://cam.example") << QStringLiteral("u")
                                        << QStringLiteral("p") << true;
    QTest::newRow("no scheme: as typed") << QStringLiteral("u:p@cam.example/img.jpg")
                                         << QStringLiteral("u:p@cam.example/img.jpg") << QString() << QString()
                                         << false;
    QTest::newRow("raw / in the password")
        << QStringLiteral("http://admin:pa/ss@cam.example/img.jpg") << QStringLiteral("http://cam.example/img.jpg")
        << QStringLiteral("admin") << QStringLiteral("pa/ss") << true;
    QTest::newRow("password starting with /")
        << QStringLiteral("http://admin:/pw@cam.example:81/img.jpg") << QStringLiteral("http://cam.example:81/img.jpg")
        << QStringLiteral("admin") << QStringLiteral("/pw") << true;
    QTest::newRow("/ and @ in the password, @ in the path")
        << QStringLiteral("http://admin:a/b@c@cam.example/x@y.jpg") << QStringLiteral("http://cam.example/x@y.jpg")
        << QStringLiteral("admin") << QStringLiteral("a/b@c") << true;
    QTest::newRow("port, then @ in the path")
        << QStringLiteral("http://cam.example:8080/a@b.jpg") << QStringLiteral("http://cam.example:8080/a@b.jpg")
        << QString() << QString() << false;
    QTest::newRow("IPv6 host, @ in the path")
        << QStringLiteral("http://[::1]:8080/a@b.jpg") << QStringLiteral("http://[::1]:8080/a@b.jpg") << QString()
        << QString() << false;
    QTest::newRow("IPv6 host with credentials")
        << QStringLiteral("http://u:p@[::1]:8080/img.jpg") << QStringLiteral("http://[::1]:8080/img.jpg")
        << QStringLiteral("u") << QStringLiteral("p") << true;
    QTest::newRow("% without hex digits stays")
        << QStringLiteral("http://admin:50%off@cam.example/img.jpg") << QStringLiteral("http://cam.example/img.jpg")
        << QStringLiteral("admin") << QStringLiteral("50%off") << true;
    QTest::newRow("% with one hex digit at the end stays")
        << QStringLiteral("http://admin:pw%4@cam.example/") << QStringLiteral("http://cam.example/")
        << QStringLiteral("admin") << QStringLiteral("pw%4") << true;
    QTest::newRow("lone % at the end stays")
        << QStringLiteral("http://admin:pw%@cam.example/") << QStringLiteral("http://cam.example/")
        << QStringLiteral("admin") << QStringLiteral("pw%") << true;
    QTest::newRow("%zz and %41 side by side")
        << QStringLiteral("http://admin:%zz%41@cam.example/") << QStringLiteral("http://cam.example/")
        << QStringLiteral("admin") << QStringLiteral("%zzA") << true;
    QTest::newRow("credentials without :, no authorization")
        << QStringLiteral("http://secret@cam.example/img.jpg") << QStringLiteral("http://cam.example/img.jpg")
        << QStringLiteral("secret") << QString() << false;
    QTest::newRow("empty URL") << QString() << QString() << QString() << QString() << false;
}

void TestCameraUrl::split()
{
    QFETCH(QString, url);
    QFETCH(QString, get_url);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, authorizes);
    const CameraUrl got = split_camera_url(url);
    QCOMPARE(got.url, get_url);
    QCOMPARE(got.user, user);
    QCOMPARE(got.password, password);
    QCOMPARE(got.has_credentials(), authorizes);
}

void TestCameraUrl::control_characters_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("refused");
    QTest::newRow("CR LF escaped in the user name") << QStringLiteral("http://ad%0D%0AX-Injected:%201:pw@cam/") << true;
    QTest::newRow("line feed escaped in the password") << QStringLiteral("rtsp://admin:p%0aw@cam/") << true;
    QTest::newRow("tab typed in the user name") << QStringLiteral("http://ad\tmin:pw@cam/") << true;
    QTest::newRow("unit separator") << QStringLiteral("http://admin:p%1Fw@cam/") << true;
    QTest::newRow("DEL") << QStringLiteral("http://admin:pw%7F@cam/") << true;
    QTest::newRow("NUL, user without password") << QStringLiteral("http://ad%00min@cam/") << true;
    QTest::newRow("blanks, symbols and non-ASCII pass") << QStringLiteral("http://ad min:p%20w%C3%A9~!@cam/") << false;
    QTest::newRow("a % that escapes nothing passes") << QStringLiteral("http://admin:%0G%0@cam/") << false;
    QTest::newRow("control characters in the path are no credentials")
        << QStringLiteral("http://cam/a%0D%0Ab.jpg") << false;
}

void TestCameraUrl::control_characters()
{
    QFETCH(QString, url);
    QFETCH(bool, refused);
    QCOMPARE(split_camera_url(url).has_control_characters(), refused);
}

QTEST_GUILESS_MAIN(TestCameraUrl)
#include "test_camera_url.moc"
