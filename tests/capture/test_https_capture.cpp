// Capture runs from an HTTPS camera with its own self-signed certificate: the public-key
// pin learnt at the first download, required from then on. A real TLS server on
// 127.0.0.1 (Python's ssl), the fetch on a network thread, a recorder for the window.

#include "capture/capture_run.h"
#include "capture_recorder.h"
#include "fixtures/https_camera.h"
#include "fixtures/stills.h"
#include "platform/clock.h"
#include "platform/network_thread.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThreadPool>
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
    SettingsPage page_;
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
    page_ = SettingsPage{};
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
    run_ = std::make_unique<CaptureRun>(n, *host_, page_, *fetch_);
    run_->start([this] { ended_ = true; });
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
    // The credentials went with the download taken on trust; they are never shown.
    QCOMPARE(camera_->requests(),
             QStringList{QStringLiteral("GET /still.jpg Basic ") + QString::fromLatin1(user_info.toUtf8().toBase64())});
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
                           QStringLiteral("log [3]理由: カメラの証明書が記録と違います (記録: %1, 今回: %2)")
                               .arg(page_.s.cert_pin, camera_->pin())};
    QCOMPARE(host_->logs().mid(host_->logs().size() - 2), want);
    QCOMPARE(host_->pins, QStringList());
    QCOMPARE(files(), QStringList());
    QCOMPARE(camera_->requests(), QStringList());
}

QTEST_MAIN(TestHttpsCapture)
#include "test_https_capture.moc"
