// The offline mark on the published still: a page without a good capture for
// OFFLINE_MINUTES minutes gets its main files drawn again from its last good still with the
// band "オフライン HH:MM から" across them, once; its hourly and year-round copies never; a
// page never good since the start nothing. The next interval upload sends the marked file,
// the first good capture puts the normal still back. Real camera, real FTP server, ticks
// driven by hand with a clock that stands still.

#include "capture/capture_job.h"
#include "image/image_pipeline.h"
#include "fixtures/camera_server.h"
#include "fixtures/ftp_fixture.h"
#include "platform/clock.h"
#include "station/station.h"
#include "quiet_view.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace picwell;
using picwell::test::CameraAnswer;
using picwell::test::CameraServer;

namespace {

using RecordingView = picwell::test::LogView;

QDateTime at(const char* hhmmss)
{
    return QDateTime(QDate(2026, 12, 16), QTime::fromString(QLatin1String(hhmmss), QStringLiteral("hh:mm:ss")));
}

QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A published file decoded whole (it is width × height).
QImage decoded(const QByteArray& jpeg, const QSize& size)
{
    StillRequest request;
    request.preview_size = QSize();
    request.outputs.push_back({1, size.width(), size.height(), false, {}});
    return process_still_bytes(jpeg, request).outputs.at(0).image;
}

// The largest and the mean difference of one channel value over the pixels of `area`.
struct Difference {
    int largest = 0;
    double mean = 0;
};

Difference difference(const QImage& a, const QImage& b, const QRect& area)
{
    Difference d;
    qint64 sum = 0;
    qint64 values = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uchar* pa = a.constScanLine(y);
        const uchar* pb = b.constScanLine(y);
        for (int x = 3 * area.left(); x < 3 * (area.right() + 1); ++x) {
            const int v = std::abs(int{pa[x]} - int{pb[x]});
            d.largest = std::max(d.largest, v);
            sum += v;
            ++values;
        }
    }
    d.mean = values > 0 ? static_cast<double>(sum) / static_cast<double>(values) : 0;
    return d;
}

// The rows of a canvas of `size` that the band's blocks cannot reach: above and below it,
// a JPEG block row (16 pixels with subsampled colour) away.
QList<QRect> away_from_band(const QSize& size)
{
    const QRect band = offline_band_rect(size);
    constexpr int margin = 16;
    QList<QRect> areas;
    if (band.top() - margin > 0) {
        areas << QRect(0, 0, size.width(), band.top() - margin);
    }
    if (band.bottom() + margin < size.height() - 1) {
        areas << QRect(0, band.bottom() + margin + 1, size.width(), size.height() - band.bottom() - margin - 1);
    }
    return areas;
}

struct Output {
    QString name;
    QSize size;  // of the file, turned
};

}  // namespace

class TestOfflineMark : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void band_text();
    void marked_once_then_restored_data();
    void marked_once_then_restored();

private:
    void tick(const char* hhmmss);
    void wait_for_runs();
    QString cam(int n, const QString& name) const { return dir_->filePath(QStringLiteral("cam%1/").arg(n) + name); }

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ManualClock> clock_;
    std::unique_ptr<CameraServer> good_;
    std::unique_ptr<CameraServer> bad_;
    RecordingView view_;
    std::unique_ptr<Station> station_;
};

void TestOfflineMark::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    clock_ = std::make_unique<ManualClock>(at("10:00:05"));
    good_ = std::make_unique<CameraServer>();
    bad_ = std::make_unique<CameraServer>();
    QVERIFY(good_->listen());
    QVERIFY(bad_->listen());
    good_->set_still(CameraServer::make_jpeg(320, 240));
    bad_->set_answer(CameraAnswer::Html);
    view_ = RecordingView{};
}

void TestOfflineMark::cleanup()
{
    station_.reset();
    good_.reset();
    bad_.reset();
    dir_.reset();
}

void TestOfflineMark::tick(const char* hhmmss)
{
    clock_->set(at(hhmmss));
    station_->run_one_tick(clock_->now());
}

void TestOfflineMark::wait_for_runs()
{
    QTRY_VERIFY_WITH_TIMEOUT(!station_->runs_in_progress(), 30000);
}

void TestOfflineMark::band_text()
{
    QCOMPARE(offline_band_text(at("09:05:59")), QStringLiteral("オフライン 09:05 から"));
}

void TestOfflineMark::marked_once_then_restored_data()
{
    QTest::addColumn<int>("offline_minutes");
    QTest::newRow("after 60 minutes") << 60;
    QTest::newRow("0: never") << 0;
}

// Page 1 is good at 10:00:10 (with its hourly and year-round copies), then fails; page 2
// never was good. Target 1 sends page 1's small file every minute from 11:01 on.
void TestOfflineMark::marked_once_then_restored()
{
    QFETCH(int, offline_minutes);
    const bool marks = offline_minutes > 0;
    picwell::test::FtpServer ftp;
    QVERIFY(QDir(ftp.add_user(QStringLiteral("cam"), QStringLiteral("pw"))).mkpath(QStringLiteral("up")));
    QVERIFY2(ftp.start(), qPrintable(ftp.error()));

    Settings s = Settings::defaults();
    s.monitor.offline_minutes = offline_minutes;
    for (int n : {1, 2}) {
        CameraPage& page = s.page(n);
        page.enabled = true;
        page.base_second = 10;
        page.url = n == 1 ? good_->url() : bad_->url();
        page.folder = dir_->filePath(QStringLiteral("cam%1").arg(n));
        QVERIFY(QDir().mkpath(page.folder));
        page.timestamp = true;
        page.caption_on = true;
        page.caption = QStringLiteral("屋上");
        page.hourly = true;
        page.yearly = true;
        page.turn180 = n == 1;
        page.size4_turn90 = true;
        page.sizes[0] = {true, QStringLiteral("120"), QStringLiteral("90"), QStringLiteral("80"),
                         QStringLiteral("image%1s").arg(n)};
        page.sizes[1] = {true, QStringLiteral("320"), QStringLiteral("240"), QStringLiteral("85"),
                         QStringLiteral("image%1m").arg(n)};
        page.sizes[2].enabled = false;
        page.sizes[3] = {true, QStringLiteral("160"), QStringLiteral("120"), QStringLiteral("80"),
                         QStringLiteral("image%1t").arg(n)};
    }
    const QList<Output> outputs{{QStringLiteral("image1s.jpg"), QSize(120, 90)},
                                {QStringLiteral("image1m.jpg"), QSize(320, 240)},
                                {QStringLiteral("image1t.jpg"), QSize(160, 120)}};
    FtpTarget& t = s.target(1);
    t.enabled = true;
    t.passive = true;
    t.server = QStringLiteral("127.0.0.1:%1").arg(ftp.port());
    t.user = QStringLiteral("cam");
    t.password.text = QStringLiteral("pw");
    t.folder = QStringLiteral("up");
    t.wildcard = QStringLiteral("image1s.jpg");
    t.interval.after_capture = false;
    t.interval.minutes = QStringLiteral("1");
    station_ = std::make_unique<Station>(*clock_, s, view_);
    station_->set_next_minutes_from_clock();
    QCOMPARE(station_->next_minute(1), 1);
    const QString marked_line = QStringLiteral("[1]オフライン表示を書き込みました");

    // 10:00: good, with its copies of the hour.
    tick("10:00:10");
    wait_for_runs();
    QVERIFY(view_.lines.contains(QStringLiteral("[1]画像処理終了")));
    QVERIFY(view_.lines.contains(QStringLiteral("[2]画像取得／リサイズ作業　エラー")));
    QMap<QString, QByteArray> good;
    for (const QString& name : QDir(cam(1, {})).entryList(QDir::Files)) {
        good[name] = read(cam(1, name));
    }
    QVERIFY(good.contains(QStringLiteral("image1s10.jpg")));
    QVERIFY(good.contains(QStringLiteral("image1m2026121610.jpg")));

    // From then on the camera fails; a minute short of the limit nothing is marked.
    good_->set_answer(CameraAnswer::Html);
    tick("10:59:10");
    wait_for_runs();
    QCOMPARE(view_.count(marked_line), 0);
    QCOMPARE(read(cam(1, QStringLiteral("image1s.jpg"))), good.value(QStringLiteral("image1s.jpg")));

    // 11:00: an hour without a good capture.
    tick("11:00:10");
    wait_for_runs();
    if (marks) {
        QTRY_COMPARE_WITH_TIMEOUT(view_.count(marked_line), 1, 30000);
    }
    QCOMPARE(QDir(cam(1, {})).entryList(QDir::Files), QStringList(good.keyBegin(), good.keyEnd()));
    for (auto i = good.cbegin(); i != good.cend(); ++i) {
        const bool main = std::any_of(outputs.cbegin(), outputs.cend(), [&](const Output& o) { return o.name == i.key(); });
        // Copies are never marked; main files only when the limit is set.
        QCOMPARE(read(cam(1, i.key())) != i.value(), marks && main);
    }
    QMap<QString, QByteArray> marked;
    for (const Output& o : outputs) {
        marked[o.name] = read(cam(1, o.name));
        if (!marks) {
            continue;
        }
        const QImage before = decoded(good.value(o.name), o.size);
        const QImage after = decoded(marked[o.name], o.size);
        // The band is dark over the still; the rest is the last good still as it was
        // published, its timestamp and caption included.
        const Difference band = difference(before, after, offline_band_rect(o.size));
        QVERIFY2(band.mean > 30, qPrintable(QStringLiteral("%1: band differs by %2 on average").arg(o.name).arg(band.mean)));
        const QList<QRect> rest = away_from_band(o.size);
        QVERIFY(!rest.isEmpty());
        for (const QRect& area : rest) {
            const Difference d = difference(before, after, area);
            QVERIFY2(d.largest <= 2, qPrintable(QStringLiteral("%1: rows %2-%3 differ by up to %4")
                                                     .arg(o.name)
                                                     .arg(area.top())
                                                     .arg(area.bottom())
                                                     .arg(d.largest)));
        }
    }
    // Never good since the start: nothing to mark.
    QCOMPARE(QDir(cam(2, {})).entryList(QDir::Files), QStringList());

    // 11:01: still failing; the mark is not written again, and the interval upload sends
    // the file as it is in the folder.
    tick("11:01:10");
    QTRY_COMPARE_WITH_TIMEOUT(view_.count(QStringLiteral("[1]FTP 1個のファイル転送完了")), 1, 30000);
    wait_for_runs();
    QCOMPARE(view_.count(marked_line), marks ? 1 : 0);
    for (const Output& o : outputs) {
        QCOMPARE(read(cam(1, o.name)), marked.value(o.name));
    }
    QCOMPARE(ftp.file(QStringLiteral("cam"), QStringLiteral("up/image1s.jpg")), marked.value(outputs[0].name));

    // 11:02: the camera is back; its capture writes the normal still, and that goes up.
    good_->set_answer(CameraAnswer::Still);
    tick("11:02:10");
    QTRY_COMPARE_WITH_TIMEOUT(view_.count(QStringLiteral("[1]FTP 1個のファイル転送完了")), 2, 30000);
    wait_for_runs();
    for (const Output& o : outputs) {
        const QByteArray now = read(cam(1, o.name));
        const Difference band =
            difference(decoded(good.value(o.name), o.size), decoded(now, o.size), offline_band_rect(o.size));
        QVERIFY2(band.largest <= 2, qPrintable(o.name));
    }
    QCOMPARE(ftp.file(QStringLiteral("cam"), QStringLiteral("up/image1s.jpg")), read(cam(1, QStringLiteral("image1s.jpg"))));
    QCOMPARE(view_.count(marked_line), marks ? 1 : 0);
    QVERIFY(!view_.lines.join(u'\n').contains(QStringLiteral("[2]オフライン")));
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    TestOfflineMark test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_offline_mark.moc"
