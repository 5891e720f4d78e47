// The server text of an FTP target: only a host or an address, with an optional port,
// ever reaches a connection.
#include "upload/ftp_address.h"

#include <QTest>

using namespace Qt::StringLiterals;
using picwell::parse_ftp_server;

class TestFtpAddress : public QObject {
    Q_OBJECT
private slots:
    void server_text_data();
    void server_text();
    void path_element_keeps_slash_inside();
};

void TestFtpAddress::server_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port");

    QTest::newRow("host name") << u"ftp.example.org"_s << true << QByteArray("ftp.example.org") << 21;
    QTest::newRow("IPv4") << u"192.0.2.7"_s << true << QByteArray("192.0.2.7") << 21;
    QTest::newRow("IPv4 with port") << u"192.0.2.7:2121"_s << true << QByteArray("192.0.2.7") << 2121;
    QTest::newRow("bracketed IPv6") << u"[2001:db8::1]"_s << true << QByteArray("[2001:db8::1]") << 21;
    QTest::newRow("bracketed IPv6 with port") << u"[::1]:990"_s << true << QByteArray("[::1]") << 990;
    QTest::newRow("bare IPv6") << u"2001:db8::1"_s << false << QByteArray() << 0;
    QTest::newRow("empty") << u""_s << false << QByteArray() << 0;
    QTest::newRow("scheme") << u"ftp://host"_s << false << QByteArray() << 0;
    QTest::newRow("path") << u"host/dir"_s << false << QByteArray() << 0;
    QTest::newRow("credentials") << u"user:pw@host"_s << false << QByteArray() << 0;
    QTest::newRow("blank") << u"host "_s << false << QByteArray() << 0;
    QTest::newRow("port 0") << u"host:0"_s << false << QByteArray() << 0;
    QTest::newRow("port too large") << u"host:65536"_s << false << QByteArray() << 0;
    QTest::newRow("empty port") << u"host:"_s << false << QByteArray() << 0;
    QTest::newRow("line break") << u"host\r\nUSER x"_s << false << QByteArray() << 0;
    QTest::newRow("final line break") << u"host\n"_s << false << QByteArray() << 0;
    QTest::newRow("final line break after the port") << u"host:21\n"_s << false << QByteArray() << 0;
    QTest::newRow("NUL after the host") << u"host\0x"_s << false << QByteArray() << 0;
    QTest::newRow("NUL inside an IPv6 address") << u"[::1\0x]"_s << false << QByteArray() << 0;
    QTest::newRow("NUL after the port") << u"host:21\0"_s << false << QByteArray() << 0;
    QTest::newRow("not an IPv6 address") << u"[host]"_s << false << QByteArray() << 0;
}

void TestFtpAddress::server_text()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, host);
    QFETCH(int, port);
    const auto got = parse_ftp_server(text);
    QCOMPARE(got.has_value(), ok);
    if (ok) {
        QCOMPARE(got->host, host);
        QCOMPARE(got->port, port);
    }
}

void TestFtpAddress::path_element_keeps_slash_inside()
{
    QCOMPARE(picwell::encode_path_element("pub/cam 1/~x-y_z."), QByteArray("pub%2Fcam%201%2F~x-y_z."));
    QCOMPARE(picwell::encode_path_element("\xe7\x94\xbb%;?#"), QByteArray("%E7%94%BB%25%3B%3F%23"));
}

QTEST_GUILESS_MAIN(TestFtpAddress)
#include "test_ftp_address.moc"
