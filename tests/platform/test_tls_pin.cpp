// Public-key pins of TLS servers, checked against the openssl command line's own
// computation for a certificate made by the HTTPS camera fixture.

#include "fixtures/https_camera.h"
#include "platform/tls_pin.h"

#include <QtTest>

#include <curl/curl.h>

using namespace picwell;
using picwell::test::HttpsCamera;

class TestTlsPin : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void pin_of_pem_data();
    void pin_of_pem();
    void leaf_pin_of_a_real_server();
    void no_certificate_no_pin();

private:
    HttpsCamera camera_;
};

void TestTlsPin::initTestCase()
{
    QVERIFY2(camera_.start(), qPrintable(camera_.error()));
    QVERIFY(camera_.pin().startsWith(QStringLiteral("sha256//")));
}

void TestTlsPin::pin_of_pem_data()
{
    const QByteArray cert = camera_.certificate();
    QTest::addColumn<QByteArray>("pem");
    QTest::addColumn<bool>("has_pin");
    QTest::newRow("certificate") << cert << true;
    QTest::newRow("text before the certificate") << QByteArray("subject=CN = camera\n") + cert << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("no PEM") << QByteArray("Cert:not a certificate") << false;
    QTest::newRow("cut short") << cert.left(cert.size() / 2) << false;
}

void TestTlsPin::pin_of_pem()
{
    QFETCH(QByteArray, pem);
    QFETCH(bool, has_pin);
    QCOMPARE(public_key_pin_of_pem(pem), has_pin ? camera_.pin() : QString());
}

namespace {

size_t drop_body(char* /*data*/, size_t size, size_t count, void* /*self*/)
{
    return size * count;
}

// A blocking download of `url` with the certificate taken as it comes; the transfer's code.
CURLcode fetch_unverified(CURL* easy, const QString& url, bool certinfo)
{
    curl_easy_setopt(easy, CURLOPT_URL, url.toUtf8().constData());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy, CURLOPT_CERTINFO, certinfo ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &drop_body);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 20000L);
    return curl_easy_perform(easy);
}

}  // namespace

void TestTlsPin::leaf_pin_of_a_real_server()
{
    CURL* easy = curl_easy_init();
    QCOMPARE(fetch_unverified(easy, camera_.url(), true), CURLE_OK);
    QCOMPARE(leaf_public_key_pin(easy), camera_.pin());
    curl_easy_cleanup(easy);
}

void TestTlsPin::no_certificate_no_pin()
{
    CURL* easy = curl_easy_init();
    QCOMPARE(leaf_public_key_pin(easy), QString());
    QCOMPARE(fetch_unverified(easy, camera_.url(), false), CURLE_OK);
    QCOMPARE(leaf_public_key_pin(easy), QString());
    curl_easy_cleanup(easy);
}

QTEST_GUILESS_MAIN(TestTlsPin)
#include "test_tls_pin.moc"
