// The camera tab's certificate pin: learnt from a real HTTPS camera on 127.0.0.1 at the
// first download, shown in its read-only box and kept in the settings file at once;
// "クリア" forgets it, so that a camera with a new key is taken on trust again.

#include "fixtures/https_camera.h"
#include "fixtures/stills.h"
#include "fixtures/window_controls.h"
#include "main/tform1.h"
#include "platform/clock.h"
#include "settings/profile_file.h"
#include "station/station.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace picwell;
using picwell::test::HttpsCamera;

using namespace picwell::test;

class TestWindowCertPin : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void learnt_pin_shown_and_stored_then_cleared();

private:
    bool capture_page1();
    QString stored_pin() const;
    bool logged(const QString& message) const;

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ManualClock> clock_;
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<HttpsCamera> camera_;
};

void TestWindowCertPin::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    clock_ = std::make_unique<ManualClock>(QDateTime(QDate(2006, 5, 15), QTime(9, 0, 0)));
    picwell::WindowHooks hooks = picwell::WindowHooks::desktop();
    hooks.show_error = [](QWidget*, const QString& m) { QFAIL(qPrintable(m)); };
    form_ = std::make_unique<TForm1>(*clock_, dir_->filePath(QStringLiteral("imgrelay.ini")), hooks);
    form_->station().stop_tick();  // the test starts the capture itself
    camera_ = std::make_unique<HttpsCamera>();
    camera_->set_still(test::make_still(test::pattern_image(64, 48)));
    QVERIFY2(camera_->start(), qPrintable(camera_->error()));
    edit(*form_, pname(1, "url"))->setText(camera_->url());
    edit(*form_, pname(1, "dir"))->setText(dir_->path());
}

void TestWindowCertPin::cleanup()
{
    form_.reset();
    camera_.reset();
    clock_.reset();
    dir_.reset();
}

bool TestWindowCertPin::capture_page1()
{
    bool ended = false;
    form_->station().capture(1, [&ended] { ended = true; });
    return QTest::qWaitFor([&ended] { return ended; }, 30000);
}

QString TestWindowCertPin::stored_pin() const
{
    return ProfileFile::load(dir_->filePath(QStringLiteral("imgrelay.ini")))
        .read(QStringLiteral("PAGE1"), QStringLiteral("CERTPIN"), QStringLiteral("<absent>"));
}

bool TestWindowCertPin::logged(const QString& message) const
{
    const QStringList lines =
        form_->findChild<QPlainTextEdit*>(QStringLiteral("log_disp"))->toPlainText().split(QLatin1Char('\n'));
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.mid(20) == message; });
}

void TestWindowCertPin::learnt_pin_shown_and_stored_then_cleared()
{
    QLineEdit* box = edit(*form_, pname(1, "certpin"));
    QVERIFY(box->isReadOnly());
    QVERIFY(capture_page1());
    QCOMPARE(box->text(), camera_->pin());
    QCOMPARE(stored_pin(), camera_->pin());
    QVERIFY(logged(QStringLiteral("[1]カメラの証明書を記録しました ") + camera_->pin()));
    QVERIFY(logged(QStringLiteral("[1]画像処理終了")));

    // A camera reset with a new key: refused while the old pin stands, taken again once cleared.
    const QString old_pin = camera_->pin();
    QVERIFY2(camera_->restart_with_new_key(), qPrintable(camera_->error()));
    QVERIFY(capture_page1());
    QVERIFY(logged(
        QStringLiteral("[1]理由: カメラの証明書が記録と違います (記録: %1, 今回: %2) (新しい証明書を信用する場合はカメラタブの「クリア」で記録を消してください)").arg(old_pin, camera_->pin())));
    QCOMPARE(box->text(), old_pin);

    form_->findChild<QPushButton*>(pname(1, "certpin_clear"))->click();
    QCOMPARE(box->text(), QString());
    QCOMPARE(stored_pin(), QString());
    QVERIFY(logged(QStringLiteral("[1]カメラの証明書の記録を消去しました")));
    QVERIFY(capture_page1());
    QCOMPARE(box->text(), camera_->pin());
    QCOMPARE(stored_pin(), camera_->pin());
}

QTEST_MAIN(TestWindowCertPin)
#include "test_window_cert_pin.moc"
