// Capture runs from HTTPS cameras: one with its own self-signed certificate, whose public-key
// pin is learnt at the first handshake and required from then on, and one whose certificate
// a test CA issued, which the fetch is told to trust, remembered as verified through the CAs.
// Real TLS servers on loopback addresses (Python's ssl), the fetch on a network thread, a
// recorder for the window.

#include "capture/capture_run.h"
#include "capture_recorder.h"
#include "fixtures/https_camera.h"
#include "fixtures/stills.h"
#include "platform/clock.h"
#include "platform/network_thread.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThreadPool>
#include "fixtures/test_settings.h"

#include <QtTest>

using namespace picwell;
using picwell::test::CaptureRecorder;
using picwell::test::HttpsCamera;

namespace {

const QString user_info = QStringLiteral("admin:s3cret");

}  // namespace

class TestHttpsCapture : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void first_download_records_the_pin();
    void recorded_pin_passes_and_records_nothing();
    void other_key_fails_naming_both_pins_data();
    void other_key_fails_naming_both_pins();
    void credentials_only_on_the_pinned_key_data();
    void credentials_only_on_the_pinned_key();
    void ca_verified_camera_is_never_taken_on_trust_data();
    void ca_verified_camera_is_never_taken_on_trust();
    void redirect_to_other_host_verified_through_cas_data();
    void redirect_to_other_host_verified_through_cas();

private:
    bool run_page(int n);
    QStringList files() const;

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ManualClock> clock_;
    std::unique_ptr<CaptureRecorder> host_;
    std::unique_ptr<NetworkThread> net_;
    CameraFetch* fetch_ = nullptr;  // lives on net_, which deletes it
    std::unique_ptr<HttpsCamera> camera_;
    std::unique_ptr<CaptureRun> run_;
    test::PageUnderTest page_;
    bool ended_ = false;
};

void TestHttpsCapture::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    clock_ = std::make_unique<ManualClock>(QDateTime(QDate(2006, 5, 15), QTime(9, 0, 10)));
    host_ = std::make_unique<CaptureRecorder>(*clock_);
    net_ = std::make_unique<NetworkThread>(QStringLiteral("test-network"));
    net_->call([this] { fetch_ = new CameraFetch(net_->multi(), net_->context()); });
    camera_ = std::make_unique<HttpsCamera>();
    camera_->set_still(test::make_still(test::pattern_image(64, 48)));
    QVERIFY2(camera_->start(), qPrintable(camera_->error()));
    page_.reset();
    page_.s.url = camera_->url(user_info);
    page_.s.folder = dir_->path();
    page_.s.sizes[0] = {true, QStringLiteral("32"), QStringLiteral("24"), QStringLiteral("70"), QStringLiteral("cam")};
}

void TestHttpsCapture::cleanup()
{
    run_.reset();
    net_.reset();
    fetch_ = nullptr;
    camera_.reset();
    QThreadPool::globalInstance()->waitForDone();
    host_.reset();
    dir_.reset();
}

bool TestHttpsCapture::run_page(int n)
{
    ended_ = false;
    host_->events.clear();
    host_->pins.clear();
    run_ = std::make_unique<CaptureRun>(n, *host_, page_.s, page_.storage, *fetch_);
    run_->start([this](const RunOutcome&) { ended_ = true; });
    return QTest::qWaitFor([this] { return ended_; }, 30000);
}

QStringList TestHttpsCapture::files() const
{
    return QDir(dir_->path()).entryList(QDir::Files, QDir::Name);
}

void TestHttpsCapture::first_download_records_the_pin()
{
    QVERIFY(run_page(2));
    QCOMPARE(host_->pins, QStringList{QStringLiteral("[2] ") + camera_->pin()});
    QVERIFY2(host_->logs().contains(QStringLiteral("log [2]カメラの証明書を記録しました ") + camera_->pin()),
             qPrintable(host_->logs().join(QLatin1Char('\n'))));
    QCOMPARE(host_->logs().last(), QStringLiteral("log [2]画像処理終了"));
    QCOMPARE(files(), QStringList{QStringLiteral("cam.jpg")});
    // The camera asked for no credentials, so none went out.
    QCOMPARE(camera_->requests(), QStringList{QStringLiteral("GET /still.jpg -")});
    QVERIFY(!host_->events.join(QLatin1Char('\n')).contains(QStringLiteral("s3cret")));
}

void TestHttpsCapture::recorded_pin_passes_and_records_nothing()
{
    page_.s.cert_pin = camera_->pin();
    QVERIFY(run_page(1));
    QCOMPARE(host_->pins, QStringList());
    QCOMPARE(host_->logs().last(), QStringLiteral("log [1]画像処理終了"));
    QCOMPARE(files(), QStringList{QStringLiteral("cam.jpg")});
}

void TestHttpsCapture::other_key_fails_naming_both_pins_data()
{
    QTest::addColumn<bool>("new_key");
    QTest::addColumn<QString>("recorded");  // empty: the camera's pin before any new key
    QTest::newRow("camera came back with a new key") << true << QString();
    QTest::newRow("pin of another key") << false
                                        << QStringLiteral("sha256//") +
                                               QString::fromLatin1(QByteArray(32, '\0').toBase64());
    // libcurl would take any other text for the name of a key file.
    QTest::newRow("name of the camera's key file") << false << QStringLiteral("<key file>");
    QTest::newRow("not a pin") << false << QStringLiteral("abc");
    QTest::newRow("no hash") << false << QStringLiteral("sha256//");
}

void TestHttpsCapture::other_key_fails_naming_both_pins()
{
    QFETCH(bool, new_key);
    QFETCH(QString, recorded);
    if (recorded == QStringLiteral("<key file>")) {
        recorded = camera_->public_key_file();
    }
    page_.s.cert_pin = recorded.isEmpty() ? camera_->pin() : recorded;
    if (new_key) {
        QVERIFY2(camera_->restart_with_new_key(), qPrintable(camera_->error()));
        QVERIFY(camera_->pin() != page_.s.cert_pin);
    }
    QVERIFY(run_page(3));
    const QStringList want{QStringLiteral("log [3]画像取得／リサイズ作業　エラー"),
                           QStringLiteral("log [3]理由: カメラの証明書が記録と違います (記録: %1, 今回: %2) (新しい証明書を信用する場合はカメラタブの「クリア」で記録を消してください)")
                               .arg(page_.s.cert_pin, camera_->pin())};
    QCOMPARE(host_->logs().mid(host_->logs().size() - 2), want);
    QCOMPARE(host_->pins, QStringList());
    QCOMPARE(files(), QStringList());
    QCOMPARE(camera_->requests(), QStringList());
}

namespace {

QString basic_header()
{
    return QStringLiteral("Basic ") + QString::fromLatin1(user_info.toUtf8().toBase64());
}

}  // namespace

void TestHttpsCapture::credentials_only_on_the_pinned_key_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("ok");
    QTest::newRow("Basic") << QStringLiteral("basic") << QStringLiteral("s3cret") << true;
    QTest::newRow("Digest") << QStringLiteral("digest") << QStringLiteral("s3cret") << true;
    QTest::newRow("Basic, password refused") << QStringLiteral("basic") << QStringLiteral("other") << false;
    QTest::newRow("Digest, password refused") << QStringLiteral("digest") << QStringLiteral("other") << false;
}

void TestHttpsCapture::credentials_only_on_the_pinned_key()
{
    // A self-signed camera that asks for credentials: the first, unverified connection goes
    // without them; its key is recorded whatever the camera answers, and only a connection
    // with that key gets them.
    QFETCH(QString, scheme);
    QFETCH(QString, password);
    QFETCH(bool, ok);
    camera_->stop();
    camera_->set_auth(scheme, QStringLiteral("admin"), password);
    QVERIFY2(camera_->restart_with_new_key(), qPrintable(camera_->error()));
    QVERIFY(run_page(1));
    QCOMPARE(host_->pins, QStringList{QStringLiteral("[1] ") + camera_->pin()});
    QVERIFY(host_->logs().contains(QStringLiteral("log [1]カメラの証明書を記録しました ") + camera_->pin()));
    const QStringList seen = camera_->requests();
    QVERIFY(seen.size() >= 2);
    QCOMPARE(seen.first(), QStringLiteral("GET /still.jpg -"));
    for (const QString& line : seen) {
        QVERIFY2(scheme == QStringLiteral("basic") || !line.contains(QStringLiteral("Basic")), qPrintable(line));
    }
    if (scheme == QStringLiteral("basic")) {
        QCOMPARE(seen.mid(1), QStringList{QStringLiteral("GET /still.jpg ") + basic_header()});
    } else {
        QVERIFY2(seen.last().startsWith(QStringLiteral("GET /still.jpg Digest ")), qPrintable(seen.last()));
    }
    if (ok) {
        QCOMPARE(host_->logs().last(), QStringLiteral("log [1]画像処理終了"));
    } else {
        QCOMPARE(host_->logs().last(), QStringLiteral("log [1]理由: 認証に失敗しました (401)"));
    }
    // The next capture goes on the recorded key at once.
    page_.s.cert_pin = camera_->pin();
    const qsizetype before = camera_->requests().size();
    QVERIFY(run_page(1));
    QCOMPARE(host_->pins, QStringList());
    if (scheme == QStringLiteral("basic") && ok) {
        QCOMPARE(camera_->requests().mid(before), QStringList{QStringLiteral("GET /still.jpg ") + basic_header()});
    }
}

void TestHttpsCapture::ca_verified_camera_is_never_taken_on_trust_data()
{
    QTest::addColumn<QString>("scheme");  // empty: the camera asks for no credentials
    QTest::newRow("no credentials asked") << QString();
    QTest::newRow("Basic") << QStringLiteral("basic");
    QTest::newRow("Digest") << QStringLiteral("digest");
}

void TestHttpsCapture::ca_verified_camera_is_never_taken_on_trust()
{
    QFETCH(QString, scheme);
    HttpsCamera real;
    real.set_ca_signed(true);
    if (!scheme.isEmpty()) {
        real.set_auth(scheme, QStringLiteral("admin"), QStringLiteral("s3cret"));
    }
    real.set_still(test::make_still(test::pattern_image(64, 48)));
    QVERIFY2(real.start(), qPrintable(real.error()));
    net_->call([this, &real] { fetch_->set_ca_file(real.ca_file()); });
    page_.s.url = real.url(user_info);
    QVERIFY(run_page(4));
    QCOMPARE(host_->pins, QStringList{QStringLiteral("[4] ") + QLatin1String(ca_verified_pin)});
    QVERIFY(host_->logs().contains(QStringLiteral("log [4]カメラの証明書を認証局で確認しました (以後も認証局で確認します)")));
    QCOMPARE(host_->logs().last(), QStringLiteral("log [4]画像処理終了"));
    page_.s.cert_pin = QLatin1String(ca_verified_pin);

    // An impostor on its address with a self-signed key: refused before any request.
    const qsizetype before = real.requests().size();
    QVERIFY2(real.restart_with_new_key(), qPrintable(real.error()));
    QVERIFY(run_page(4));
    const QString last = host_->logs().last();
    QVERIFY2(last.startsWith(QStringLiteral("log [4]理由: カメラの証明書を認証局で確認できません (記録: 認証局で確認済み, 今回: ")),
             qPrintable(last));
    QCOMPARE(host_->pins, QStringList());
    QCOMPARE(real.requests().size(), before);
    QVERIFY(!host_->events.join(QLatin1Char('\n')).contains(QStringLiteral("s3cret")));
}

void TestHttpsCapture::redirect_to_other_host_verified_through_cas_data()
{
    QTest::addColumn<bool>("pinned");     // the camera's pin recorded before
    QTest::addColumn<bool>("ca_signed");  // the other host's certificate is from the trusted CA
    QTest::addColumn<QString>("host");    // the other host's address
    QTest::newRow("first capture, CA-signed host name") << false << true << QStringLiteral("localhost");
    QTest::newRow("pinned camera, CA-signed host name") << true << true << QStringLiteral("localhost");
    QTest::newRow("pinned camera, CA-signed other address") << true << true << QStringLiteral("127.0.0.2");
    QTest::newRow("first capture, self-signed other address") << false << false << QStringLiteral("127.0.0.2");
    QTest::newRow("pinned camera, self-signed other address") << true << false << QStringLiteral("127.0.0.2");
}

void TestHttpsCapture::redirect_to_other_host_verified_through_cas()
{
    QFETCH(bool, pinned);
    QFETCH(bool, ca_signed);
    QFETCH(QString, host);
    HttpsCamera other;
    other.set_ca_signed(ca_signed);
    other.set_host(host == QStringLiteral("localhost") ? QStringLiteral("127.0.0.1") : host);
    other.set_still(test::make_still(test::pattern_image(64, 48)));
    QVERIFY2(other.start(), qPrintable(other.error()));
    if (ca_signed) {
        net_->call([this, &other] { fetch_->set_ca_file(other.ca_file()); });
    }
    camera_->stop();
    camera_->set_redirect(other.url({}, host));
    QVERIFY2(camera_->restart_with_new_key(), qPrintable(camera_->error()));
    if (pinned) {
        page_.s.cert_pin = camera_->pin();
    }
    QVERIFY(run_page(5));
    // Only the camera's own key is ever recorded.
    QCOMPARE(host_->pins, pinned ? QStringList() : QStringList{QStringLiteral("[5] ") + camera_->pin()});
    if (ca_signed) {
        QCOMPARE(host_->logs().last(), QStringLiteral("log [5]画像処理終了"));
        QCOMPARE(other.requests(), QStringList{QStringLiteral("GET /still.jpg -")});
    } else {
        QVERIFY2(host_->logs().last().startsWith(
                     QStringLiteral("log [5]理由: 転送先 %1 の証明書を認証局で確認できません (").arg(host)),
                 qPrintable(host_->logs().last()));
        QCOMPARE(other.requests(), QStringList());
    }
    QCOMPARE(camera_->requests(), QStringList{QStringLiteral("GET /still.jpg -")});
}

QTEST_MAIN(TestHttpsCapture)
#include "test_https_capture.moc"
