// The window's tick and capture runs with real cameras on 127.0.0.1: pages run at their
// seconds in page order, a hanging camera holds up nothing else, and closing drops it.

#include "camera/fetch.h"
#include "fixtures/camera_server.h"
#include "fixtures/rtsp_camera.h"
#include "fixtures/test_certificate.h"
#include "fixtures/window_controls.h"
#include "main/tform1.h"
#include "platform/clock.h"
#include "schedule/second_ticker.h"
#include "station/station.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace picwell;
using picwell::test::CameraAnswer;
using picwell::test::CameraServer;

using namespace picwell::test;

namespace {

QDateTime at(const char* text)
{
    return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

}  // namespace

class TestCaptureWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void hanging_page_holds_up_nothing_else();
    void same_second_pages_start_in_page_order();
    void test_button_runs_disabled_page_while_buttons_wait_data();
    void test_button_runs_disabled_page_while_buttons_wait();
    void labels_and_clock_follow_the_tick();
    void bad_interval_shown_other_page_unaffected();
    void closing_waits_then_drops_hanging_download();

private:
    // Sets camera page n to `url`, its base second, enabled, writing only size 1.
    void set_page(int n, const QString& url, const char* second);
    // Log lines oldest first, without their timestamps.
    QStringList log() const;
    bool logged(const QString& message) const { return log().contains(message); }

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ManualClock> clock_;
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<CameraServer> still_;
    std::unique_ptr<CameraServer> silent_;
    QStringList errors_;
};

void TestCaptureWindow::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    clock_ = std::make_unique<ManualClock>(at("2006/05/15 09:00:00"));
    errors_.clear();
    picwell::WindowHooks hooks = picwell::WindowHooks::desktop();
    hooks.show_error = [this](QWidget*, const QString& m) { errors_ << m; };
    form_ = std::make_unique<TForm1>(*clock_, dir_->filePath(QStringLiteral("imgrelay.ini")), hooks);
    form_->station().stop_tick();  // the test hands in the ticks itself
    still_ = std::make_unique<CameraServer>();
    silent_ = std::make_unique<CameraServer>();
    QVERIFY(still_->listen());
    QVERIFY(silent_->listen());
    still_->set_still(CameraServer::make_jpeg(640, 480));
    silent_->set_answer(CameraAnswer::Silent);
}

void TestCaptureWindow::cleanup()
{
    form_.reset();
    still_.reset();
    silent_.reset();
    clock_.reset();
    dir_.reset();
}

void TestCaptureWindow::set_page(int n, const QString& url, const char* second)
{
    const QString folder = dir_->filePath(QStringLiteral("page%1").arg(n));
    QVERIFY(QDir().mkpath(folder));
    edit(*form_, pname(n, "url"))->setText(url);
    edit(*form_, pname(n, "dir"))->setText(folder);
    combo(*form_, pname(n, "get_s"))->setCurrentText(QLatin1String(second));
    for (int k = 1; k <= 4; ++k) {
        check(*form_, QStringLiteral("p%1_i%2_e").arg(n).arg(k))->setChecked(k == 1);
    }
    check(*form_, pname(n, "e"))->setChecked(true);
}

QStringList TestCaptureWindow::log() const
{
    QStringList lines = text_box(*form_, QStringLiteral("log_disp"))->toPlainText().split(QLatin1Char('\n'));
    QStringList out;
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        out << it->mid(20);
    }
    return out;
}

void TestCaptureWindow::hanging_page_holds_up_nothing_else()
{
    set_page(1, silent_->url(), "10");
    set_page(2, still_->url(), "11");
    form_->station().run_one_tick(at("2006/05/15 09:01:10"));
    QTRY_COMPARE(silent_->requests().size(), 1);
    QVERIFY(form_->station().capture_in_progress(1));

    form_->station().run_one_tick(at("2006/05/15 09:01:11"));
    QTRY_VERIFY(logged(QStringLiteral("[2]画像処理終了")));
    QVERIFY(QFileInfo::exists(dir_->filePath(QStringLiteral("page2/image2s.jpg"))));
    QCOMPARE(label(*form_, QStringLiteral("p2_info"))->text(), QStringLiteral("640×480\n2006/05/15 09:00:00"));
    QVERIFY(form_->station().capture_in_progress(1));
    QCOMPARE(form_->busy_count(), 1);  // page 1 still holds the buttons

    // A minute later page 1 is still hanging: its second passes without a second run.
    form_->station().run_one_tick(at("2006/05/15 09:02:10"));
    QVERIFY(logged(QStringLiteral("[1]前回の処理が終了していないため取得を見送りました")));
    QCOMPARE(silent_->requests().size(), 1);
}

void TestCaptureWindow::same_second_pages_start_in_page_order()
{
    CameraServer second_camera;
    QVERIFY(second_camera.listen());
    set_page(1, still_->url(), "20");
    set_page(4, second_camera.url(), "20");
    set_page(2, still_->url(), "21");
    form_->station().run_one_tick(at("2006/05/15 09:01:20"));
    // Both start at once, page 1 first; neither waits for the other's end.
    QVERIFY(logged(QStringLiteral("[4]処理開始")));
    QTRY_VERIFY(logged(QStringLiteral("[4]画像処理終了")) && logged(QStringLiteral("[1]画像処理終了")));
    const QStringList l = log();
    QVERIFY(l.indexOf(QStringLiteral("[1]処理開始")) < l.indexOf(QStringLiteral("[4]処理開始")));
    QVERIFY(!l.contains(QStringLiteral("[2]処理開始")));
    QCOMPARE(still_->requests().size(), 1);
    QCOMPARE(second_camera.requests().size(), 1);
    // Page 1's upload list was rebuilt from its folder once its run had ended.
    QCOMPARE(text_box(*form_, QStringLiteral("p1_ftp_filelist"))->toPlainText(), QStringLiteral("image1s.jpg"));
    QCOMPARE(form_->busy_count(), 0);
}

void TestCaptureWindow::test_button_runs_disabled_page_while_buttons_wait_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("still URL") << QStringLiteral("still");
    QTest::newRow("MJPEG stream") << QStringLiteral("mjpeg");
    QTest::newRow("RTSP stream") << QStringLiteral("rtsp");
    QTest::newRow("RTSP over TLS") << QStringLiteral("rtsps");
}

void TestCaptureWindow::test_button_runs_disabled_page_while_buttons_wait()
{
    QFETCH(QString, kind);
    // Every kind of camera goes through the same capture run: the same lines and the preview.
    RtspCamera rtsp;
    QTemporaryDir keys;
    TestCertificate certificate;
    QString url = still_->url();
    if (kind == QLatin1String("mjpeg")) {
        const QByteArray jpeg = CameraServer::make_jpeg(320, 240);
        const QByteArray part = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                QByteArray::number(jpeg.size()) + "\r\n\r\n" + jpeg + "\r\n";
        still_->set_answer(CameraAnswer::Stream);
        still_->set_stream("multipart/x-mixed-replace; boundary=frame", {part}, StreamEnd::Repeat);
    } else if (kind == QLatin1String("rtsp")) {
        QVERIFY2(rtsp.start({}), qPrintable(rtsp.error()));
        url = rtsp.url();
    } else if (kind == QLatin1String("rtsps")) {
        QVERIFY2(certificate.make(keys.path(), false), qPrintable(certificate.error()));
        RtspCamera::Options o;
        o.cert_file = certificate.cert_file();
        o.key_file = certificate.key_file();
        QVERIFY2(rtsp.start(o), qPrintable(rtsp.error()));
        url = rtsp.url();
    }
    set_page(3, url, "30");
    check(*form_, QStringLiteral("p3_e"))->setChecked(false);
    auto* button = control<QPushButton>(*form_, QStringLiteral("p3_testbutton"));
    button->click();
    QVERIFY(!button->isEnabled());
    QCOMPARE(log().mid(log().size() - 3), (QStringList{QStringLiteral("[3]テストボタン(取得)"),
                                                       QStringLiteral("[3]処理開始"), QStringLiteral("[3]画像取得開始")}));
    QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("[3]画像処理終了")), 30000);
    QVERIFY(button->isEnabled());
    QVERIFY(form_->statusBar()->currentMessage().startsWith(QStringLiteral("[3] 正常終了 ")));
    QVERIFY(!label(*form_, QStringLiteral("p3_image"))->pixmap().isNull());
    // The camera's own key, met for the first time, is recorded and shown.
    QCOMPARE(edit(*form_, QStringLiteral("p3_certpin"))->text(), certificate.pin());
}

void TestCaptureWindow::labels_and_clock_follow_the_tick()
{
    clock_->set(at("2006/05/15 10:58:39"));
    edit(*form_, QStringLiteral("p1_ftp_interval"))->setText(QStringLiteral("5"));
    edit(*form_, QStringLiteral("p2_ftp_interval"))->setText(QStringLiteral("44"));
    edit(*form_, QStringLiteral("p3_ftp_interval"))->setText(QStringLiteral("61"));
    form_->station().set_next_minutes_from_clock();
    form_->station().run_one_tick(at("2006/05/15 10:58:40"));
    QCOMPARE(label(*form_, QStringLiteral("Label1"))->text(), QStringLiteral("2006/05/15 10:58:40"));
    QCOMPARE(label(*form_, QStringLiteral("p1_ftp_next"))->text(), QStringLiteral("03"));
    QCOMPARE(label(*form_, QStringLiteral("p2_ftp_next"))->text(), QStringLiteral("42"));
    QCOMPARE(label(*form_, QStringLiteral("p3_ftp_next"))->text(), QStringLiteral("59"));
}

void TestCaptureWindow::bad_interval_shown_other_page_unaffected()
{
    set_page(1, still_->url(), "10");
    set_page(2, still_->url(), "10");
    check(*form_, QStringLiteral("p1_ftp_e"))->setChecked(true);
    radio(*form_, QStringLiteral("p1_ftp_upload2"))->setChecked(true);
    edit(*form_, QStringLiteral("p1_ftp_url"))->setText(QStringLiteral("127.0.0.1:1"));  // nobody there
    clock_->set(at("2006/05/15 08:58:00"));
    edit(*form_, QStringLiteral("p1_ftp_interval"))->setText(QStringLiteral("3"));
    form_->station().set_next_minutes_from_clock();
    edit(*form_, QStringLiteral("p1_ftp_interval"))->setText(QStringLiteral("x5"));
    form_->station().run_one_tick(at("2006/05/15 09:01:10"));
    QTRY_VERIFY_WITH_TIMEOUT(!errors_.isEmpty(), 20000);
    QCOMPARE(errors_, QStringList{QStringLiteral("'x5' は整数ではありません")});
    QCOMPARE(form_->station().next_minute(1), 1);
    // Page 2 shares the second and started with page 1, not held up by its error.
    QTRY_VERIFY(logged(QStringLiteral("[2]画像処理終了")));
    QCOMPARE(still_->requests().size(), 2);
}

void TestCaptureWindow::closing_waits_then_drops_hanging_download()
{
    set_page(1, silent_->url(), "10");
    Station::Limits limits;
    limits.close_wait_ms = 300;
    form_->station().set_limits(limits);
    form_->show();
    form_->station().run_one_tick(at("2006/05/15 09:01:10"));
    QTRY_COMPARE(silent_->requests().size(), 1);
    // The close goes through (settings saved) but the window waits for the run in progress.
    QVERIFY(!form_->close());
    QVERIFY(form_->isVisible());
    QVERIFY(form_->statusBar()->currentMessage().startsWith(QStringLiteral("終了待ち")));
    QVERIFY(logged(QStringLiteral("終了")));
    // The camera never answers: the wait ends, the download is dropped, the window closes.
    QTRY_VERIFY(!form_->isVisible());
    QVERIFY(!form_->station().runs_in_progress());
    QVERIFY(!logged(QStringLiteral("[1]画像取得／リサイズ作業　エラー")));
    form_.reset();
    QTRY_COMPARE(silent_->open_connections(), 0);
}

QTEST_MAIN(TestCaptureWindow)
#include "test_capture_window.moc"
