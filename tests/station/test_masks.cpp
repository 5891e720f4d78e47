// A page's privacy mask on everything the station writes or shows of a real camera's
// still: the four sizes (upright and turned, size 4 turned by 90 degrees), the hourly and
// year-round copies, the preview, the film's frame, the offline mark and /still/N.jpg; a
// mask that cannot be read refuses the page before anything is fetched.
//
// The camera sends a white still, so an unmasked area reads bright. Published files are
// JPEGs: the check takes the masked area less a margin of one JPEG block (where the mask's
// edge may ring), which must be dark, and the picture outside the mask, the same margin
// away (and away from the offline band), which must stay bright. The exact pixels are the
// canvases' test (test_image_mask).

#include "image/image_mask.h"
#include "image/image_pipeline.h"
#include "fixtures/camera_server.h"
#include "fixtures/ports.h"
#include "fixtures/stills.h"
#include "platform/clock.h"
#include "quiet_view.h"
#include "station/station.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace picwell;
using picwell::test::CameraAnswer;
using picwell::test::CameraServer;

namespace {

const QString mask_setting = QStringLiteral("5,5,60,35");
const MaskRect mask_rect{5, 5, 60, 35};

QDateTime at(const char* hhmmss)
{
    return QDateTime(QDate(2026, 12, 16), QTime::fromString(QLatin1String(hhmmss), QStringLiteral("hh:mm:ss")));
}

class View final : public test::QuietView {
public:
    void log_line(const Report& report) override { lines << report.text; }
    void still(int, const QImage& image, const QString&) override { preview = image; }
    QStringList lines;
    QImage preview;
};

// The mask's rectangle on an output: turned by 180 degrees, then by 90 clockwise (size 4).
MaskRect turned(MaskRect r, bool rot180, bool turn90)
{
    if (rot180) {
        r = {100 - r.x - r.w, 100 - r.y - r.h, r.w, r.h};
    }
    if (turn90) {
        r = {100 - r.y - r.h, r.x, r.h, r.w};
    }
    return r;
}

// Whether `image` (RGB888) is dark in the masked area and bright elsewhere, both `margin`
// pixels away from the mask's edge; `skip` is left out (the offline band). Empty: it is.
QString masked_wrongly(const QImage& image, bool rot180, bool turn90, int margin, const QRect& skip = {})
{
    const QRect mask = mask_pixel_rect(turned(mask_rect, rot180, turn90), image.width(), image.height());
    const QRect inner = mask.adjusted(margin, margin, -margin, -margin);
    const QRect outer = mask.adjusted(-margin, -margin, margin, margin);
    int dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            if (skip.contains(x, y)) {
                continue;
            }
            const int brightest = std::max({row[3 * x], row[3 * x + 1], row[3 * x + 2]});
            if (inner.contains(x, y)) {
                ++dark;
                if (brightest > 16) {
                    return QStringLiteral("(%1,%2) in the mask is %3").arg(x).arg(y).arg(brightest);
                }
            } else if (!outer.contains(x, y) && brightest < 235) {
                return QStringLiteral("(%1,%2) outside the mask is %3").arg(x).arg(y).arg(brightest);
            }
        }
    }
    return dark > 100 ? QString() : QStringLiteral("only %1 pixels checked in the mask").arg(dark);
}

QImage decoded(const QByteArray& jpeg)
{
    return test::decode_plain(jpeg);
}

QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Size {
    QString name;
    bool turn90;
};
const QList<Size> sizes{{QStringLiteral("image1s"), false},
                        {QStringLiteral("image1m"), false},
                        {QStringLiteral("image1b"), false},
                        {QStringLiteral("image1k"), true}};

} // namespace

class TestMasks : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void every_output_masked_data();
    void every_output_masked();
    void unreadable_mask_refuses_the_page();

private:
    Settings page_settings(bool rot180);
    void tick(const char* hhmmss)
    {
        clock_->set(at(hhmmss));
        station_->run_one_tick(clock_->now());
        QTRY_VERIFY_WITH_TIMEOUT(!station_->runs_in_progress(), 30000);
    }

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ManualClock> clock_;
    std::unique_ptr<CameraServer> camera_;
    View view_;
    std::unique_ptr<Station> station_;
    QNetworkAccessManager http_;
};

void TestMasks::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    clock_ = std::make_unique<ManualClock>(at("10:00:05"));
    camera_ = std::make_unique<CameraServer>();
    QVERIFY(camera_->listen());
    QImage white(640, 480, QImage::Format_RGB888);
    white.fill(Qt::white);
    camera_->set_still(test::make_still(white));
    view_ = View{};
}

void TestMasks::cleanup()
{
    station_.reset();
    camera_.reset();
    dir_.reset();
}

Settings TestMasks::page_settings(bool rot180)
{
    Settings s = Settings::defaults();
    CameraPage& page = s.page(1);
    page.enabled = true;
    page.base_second = 10;
    page.url = camera_->url();
    page.folder = dir_->filePath(QStringLiteral("cam1"));
    QDir().mkpath(page.folder);
    page.hourly = true;
    page.yearly = true;
    page.turn180 = rot180;
    page.size4_turn90 = true;
    page.timelapse = true;
    page.film_size = 2;
    for (int k = 1; k <= 4; ++k) {
        page.size(k).enabled = true;
    }
    page.mask = mask_setting;
    s.monitor.offline_minutes = 1;
    s.monitor.status_port = test::free_port();
    return s;
}

void TestMasks::every_output_masked_data()
{
    QTest::addColumn<bool>("rot180");
    QTest::newRow("upright") << false;
    QTest::newRow("turned") << true;
}

void TestMasks::every_output_masked()
{
    QFETCH(bool, rot180);
    station_ = std::make_unique<Station>(*clock_, page_settings(rot180), view_);
    const auto folder = [this](const QString& name) { return dir_->filePath(QStringLiteral("cam1/") + name); };

    // 10:00: the main files, their hourly and year-round copies, the frame, the preview.
    tick("10:00:10");
    QVERIFY2(view_.lines.contains(QStringLiteral("[1]画像処理終了")), qPrintable(view_.lines.join(u'\n')));
    for (const Size& size : sizes) {
        for (const QString& file :
             {size.name, size.name + QStringLiteral("10"), size.name + QStringLiteral("2026121610")}) {
            const QString why =
                masked_wrongly(decoded(read(folder(file + QStringLiteral(".jpg")))), rot180, size.turn90, 8);
            QVERIFY2(why.isEmpty(), qPrintable(file + QStringLiteral(": ") + why));
        }
    }
    const QByteArray frame = read(folder(QStringLiteral("timelapse/20261216/1000.jpg")));
    QVERIFY(!frame.isEmpty());
    QVERIFY2(masked_wrongly(decoded(frame), rot180, false, 8).isEmpty(), "the film's frame");
    // The preview is the canvas itself, never encoded: exact.
    QVERIFY(!view_.preview.isNull());
    QVERIFY2(masked_wrongly(view_.preview, rot180, false, 1).isEmpty(), "the preview");

    // The status page serves the smallest output as written.
    station_->start_monitor(dir_->filePath(QStringLiteral("imgrelay.ini")));
    QNetworkReply* reply = http_.get(QNetworkRequest(
        QUrl(QStringLiteral("http://127.0.0.1:%1/still/1.jpg").arg(station_->settings().monitor.status_port))));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    const QByteArray served = reply->readAll();
    reply->deleteLater();
    QCOMPARE(served, read(folder(QStringLiteral("image1s.jpg"))));

    // 10:01: the camera fails; a minute after the last good capture the page is marked,
    // drawn again from the kept still.
    camera_->set_answer(CameraAnswer::Html);
    tick("10:01:10");
    QTRY_VERIFY_WITH_TIMEOUT(view_.lines.contains(QStringLiteral("[1]オフライン表示を書き込みました")), 30000);
    for (const Size& size : sizes) {
        const QImage marked = decoded(read(folder(size.name + QStringLiteral(".jpg"))));
        const QRect band = offline_band_rect(marked.size()).adjusted(0, -16, 0, 16);
        const QString why = masked_wrongly(marked, rot180, size.turn90, 8, band);
        QVERIFY2(why.isEmpty(), qPrintable(size.name + QStringLiteral(" marked: ") + why));
    }
}

// A mask that cannot be read: the run says so and ends before the download; nothing is
// written, and the mark is not drawn either.
void TestMasks::unreadable_mask_refuses_the_page()
{
    Settings s = page_settings(false);
    s.page(1).mask = QStringLiteral("10,5,40");
    station_ = std::make_unique<Station>(*clock_, s, view_);
    tick("10:00:10");
    QVERIFY2(view_.lines.contains(QStringLiteral(
                 "[1]マスクの設定が正しくありません: 「10,5,40」は x,y,幅,高さ (0〜100 の%) ではありません")),
             qPrintable(view_.lines.join(u'\n')));
    QCOMPARE(camera_->requests().size(), 0);
    QCOMPARE(QDir(dir_->filePath(QStringLiteral("cam1"))).entryList(QDir::Files), QStringList());

    // Mended: the next capture publishes, masked.
    station_->settings().page(1).mask = mask_setting;
    tick("10:01:10");
    QVERIFY(view_.lines.contains(QStringLiteral("[1]画像処理終了")));
    QVERIFY(
        masked_wrongly(decoded(read(dir_->filePath(QStringLiteral("cam1/image1s.jpg")))), false, false, 8).isEmpty());
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    TestMasks test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_masks.moc"
