// From canvas to files: the overlay pixels, the JPEG encoding (byte for byte what
// libjpeg's own tools make), the quality byte, and the files of one size.

#include "image/image_pipeline.h"
#include "fixtures/stills.h"
#include "platform/errors.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

using namespace picwell;

namespace {

const QString ts = QStringLiteral("2006/05/15 09:00:10");
const QDateTime shot{QDate(2006, 5, 15), QTime(9, 0, 10)};

QDateTime at(int y, int mo, int d, int h, int mi, int s)
{
    return {QDate(y, mo, d), QTime(h, mi, s)};
}

QImage filled(int w, int h, int grey)
{
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(QColor(grey, grey, grey));
    return img;
}

QRgb at(const QImage& img, int x, int y)
{
    const uchar* p = img.constScanLine(y) + 3 * x;
    return qRgb(p[0], p[1], p[2]);
}

bool region_equal(const QImage& a, const QImage& b, int x_from)
{
    for (int y = 0; y < a.height(); ++y) {
        for (int x = x_from; x < a.width(); ++x) {
            if (at(a, x, y) != at(b, x, y)) {
                return false;
            }
        }
    }
    return true;
}

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_bytes(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

class TestImageOutput : public QObject {
    Q_OBJECT

private slots:
    void timestamp_is_white_with_a_black_rim()
    {
        QImage canvas = filled(160, 20, 128);
        draw_overlay(canvas, ts, QString());
        int white = 0;
        int right = 0;
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x) {
                const QRgb c = at(canvas, x, y);
                if (c == qRgb(128, 128, 128)) {
                    continue;
                }
                // No blending: only pure white glyphs and pure black rim.
                QVERIFY2(c == qRgb(255, 255, 255) || c == qRgb(0, 0, 0),
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
                if (c != qRgb(255, 255, 255)) {
                    continue;
                }
                ++white;
                right = std::max(right, x);
                QVERIFY(x >= 2 && x < 116 && y >= 2 && y < 14);
                // Each white pixel has its four diagonal black copies, unless white covers them.
                for (const QPoint d : {QPoint(1, 1), QPoint(-1, -1), QPoint(-1, 1), QPoint(1, -1)}) {
                    const QRgb n = at(canvas, x + d.x(), y + d.y());
                    QVERIFY(n == qRgb(0, 0, 0) || n == qRgb(255, 255, 255));
                }
            }
        }
        QVERIFY(white > 50);
        // A fixed-pitch face with 6-pixel half-width glyphs: 19 characters reach x = 110 or so.
        QVERIFY2(right >= 104, qPrintable(QString::number(right)));
        // Nothing is drawn where a caption would start.
        QVERIFY(region_equal(canvas, filled(160, 20, 128), 118));
    }

    void glyphs_stay_white_on_black()
    {
        QImage canvas = filled(120, 20, 0);
        draw_overlay(canvas, ts, QString());
        int white = 0;
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x) {
                white += at(canvas, x, y) == qRgb(255, 255, 255);
            }
        }
        QVERIFY(white > 50);
    }

    void caption_starts_at_122_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("visible");
        QTest::newRow("120 wide: none of it") << 120 << false;
        QTest::newRow("121 wide: none of it") << 121 << false;
        QTest::newRow("320 wide") << 320 << true;
    }
    void caption_starts_at_122()
    {
        QFETCH(int, width);
        QFETCH(bool, visible);
        QImage with_caption = filled(width, 30, 128);
        draw_overlay(with_caption, ts, QStringLiteral("カメラ1 正門"));
        QImage timestamp_only = filled(width, 30, 128);
        draw_overlay(timestamp_only, ts, QString());
        QCOMPARE(with_caption == timestamp_only, !visible);
        if (visible) {
            // The caption lies right of the timestamp, its rim from x = 121 on.
            QVERIFY(region_equal(with_caption, timestamp_only, 0) == false);
            QImage left = with_caption.copy(0, 0, 121, 30);
            QCOMPARE(left, timestamp_only.copy(0, 0, 121, 30));
            QCOMPARE(at(with_caption, 121, 1 + 12), at(timestamp_only, 121, 13));
        }
    }

    void text_is_cut_at_the_edges()
    {
        // Narrower and lower than the text: drawn as far as it fits, no failure.
        QImage canvas = filled(40, 8, 128);
        draw_overlay(canvas, ts, QStringLiteral("caption"));
        QVERIFY(canvas != filled(40, 8, 128));
    }

    void offline_band_data()
    {
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<int>("band_height");
        QTest::newRow("120 x 90") << QSize(120, 90) << 20;
        QTest::newRow("640 x 480") << QSize(640, 480) << 94;
        QTest::newRow("turned, 90 x 160") << QSize(90, 160) << 34;
        QTest::newRow("1920 x 1080: text no larger than 72") << QSize(1920, 1080) << 112;
        QTest::newRow("8 x 6: the whole canvas") << QSize(8, 6) << 6;
        QTest::newRow("1 x 1") << QSize(1, 1) << 1;
    }
    // The band lies across the middle, full width, inside the canvas; only its pixels
    // change, darkened, with white text where it fits.
    void offline_band()
    {
        QFETCH(QSize, canvas);
        QFETCH(int, band_height);
        const QRect band = offline_band_rect(canvas);
        QCOMPARE(band.height(), band_height);
        QCOMPARE(band.width(), canvas.width());
        QCOMPARE(band.left(), 0);
        QVERIFY(QRect(QPoint(0, 0), canvas).contains(band));
        QVERIFY(std::abs(band.top() - (canvas.height() - band.bottom() - 1)) <= 1);
        const QImage before = filled(canvas.width(), canvas.height(), 200);
        QImage marked = before;
        draw_offline_band(marked, QStringLiteral("オフライン 12:34 から"));
        int white = 0;
        int dark = 0;
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x) {
                if (!band.contains(x, y)) {
                    QCOMPARE(at(marked, x, y), at(before, x, y));
                    continue;
                }
                const QRgb p = at(marked, x, y);
                white += qGreen(p) > 200;
                dark += qGreen(p) < 100;
            }
        }
        QVERIFY(dark > band.width() * band.height() / 2);
        if (canvas.width() >= 90) {
            QVERIFY(white > 0);
        }
    }

    void quality_byte_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<int>("quality");
        QTest::newRow("75") << 75 << 75;
        QTest::newRow("0 becomes 1") << 0 << 1;
        QTest::newRow("-1 is 255 in the byte, then 100") << -1 << 100;
        QTest::newRow("101 clamps to 100") << 101 << 100;
        QTest::newRow("256 wraps to 0, then 1") << 256 << 1;
        QTest::newRow("300 wraps to 44") << 300 << 44;
        QTest::newRow("-156 wraps to 100") << -156 << 100;
    }
    void quality_byte()
    {
        QFETCH(int, field);
        QFETCH(int, quality);
        QCOMPARE(effective_quality(field), quality);
        // The encoder applies the same rule.
        const QImage canvas = picwell::test::pattern_image(40, 30);
        QCOMPARE(encode_jpeg(canvas, field), encode_jpeg(canvas, quality));
    }

    void size_equal_output_matches_libjpeg_tools_data()
    {
        QTest::addColumn<int>("quality");
        QTest::addColumn<bool>("grey");
        QTest::newRow("colour q85") << 85 << false;
        QTest::newRow("colour q40") << 40 << false;
        QTest::newRow("grey q85") << 85 << true;
    }
    void size_equal_output_matches_libjpeg_tools()
    {
        QFETCH(int, quality);
        QFETCH(bool, grey);
        const QString djpeg = QStandardPaths::findExecutable(QStringLiteral("djpeg"));
        const QString cjpeg = QStandardPaths::findExecutable(QStringLiteral("cjpeg"));
        if (djpeg.isEmpty() || cjpeg.isEmpty()) {
            QSKIP("djpeg/cjpeg not installed (Debian package libjpeg-turbo-progs)");
        }
        QTemporaryDir dir;
        picwell::test::StillOptions opt;
        opt.grey = grey;
        const QByteArray still = picwell::test::make_still(picwell::test::pattern_image(203, 117), opt);
        const QString still_path = dir.filePath(QStringLiteral("still.jpg"));
        const QString ppm_path = dir.filePath(QStringLiteral("still.ppm"));
        write_bytes(still_path, still);

        QProcess p;
        p.setStandardOutputFile(ppm_path);
        p.start(djpeg, {QStringLiteral("-dct"), QStringLiteral("float"), QStringLiteral("-rgb"), still_path});
        QVERIFY(p.waitForFinished());
        QCOMPARE(p.exitCode(), 0);
        QProcess q;
        q.start(cjpeg, {QStringLiteral("-quality"), QString::number(quality), QStringLiteral("-baseline"),
                        QStringLiteral("-dct"), QStringLiteral("float"), ppm_path});
        QVERIFY(q.waitForFinished());
        QCOMPARE(q.exitCode(), 0);
        const QByteArray expected = q.readAllStandardOutput();

        StillRequest req;
        req.outputs.push_back({3, 203, 117, false, {}});
        const StillResult r = process_still_bytes(still, req);
        QVERIFY(encode_jpeg(r.outputs[0].image, quality) == expected);
    }

    void minute_00_writes_twelve_files_in_order()
    {
        QTemporaryDir dir;
        const QString d = dir.path();
        const char* names[] = {"image1s", "image2m", "image3l", "image4r"};
        QStringList all;
        for (int k = 0; k < 4; ++k) {
            const QByteArray jpeg = encode_jpeg(picwell::test::pattern_image(10 + k, 8), 80);
            const QString name = QString::fromLatin1(names[k]);
            const QStringList written = write_size_files(jpeg, d, name, shot, true, true);
            const QStringList expected{d + u'/' + name + QStringLiteral(".jpg"),
                                       d + u'/' + name + QStringLiteral("09.jpg"),
                                       d + u'/' + name + QStringLiteral("2006051509.jpg")};
            QCOMPARE(written, expected);
            for (const QString& path : written) {
                QCOMPARE(read_all(path), jpeg);
            }
            all += written;
        }
        QCOMPARE(all.size(), 12);
        QDir folder(d);
        QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden).size(), 12); // no temporary files left
    }

    void copies_only_at_minute_00_and_when_asked_data()
    {
        QTest::addColumn<QDateTime>("shot_time");
        QTest::addColumn<bool>("hourly");
        QTest::addColumn<bool>("yearly");
        QTest::addColumn<QStringList>("files");
        const QStringList main_only{QStringLiteral("a.jpg")};
        QTest::newRow("minute 01") << at(2006, 5, 15, 9, 1, 10) << true << true << main_only;
        QTest::newRow("minute 10 (only the minute counts)") << at(2006, 5, 15, 9, 10, 0) << true << true << main_only;
        QTest::newRow("second 59 of minute 00")
            << at(2006, 5, 15, 23, 0, 59) << true << true
            << QStringList{QStringLiteral("a.jpg"), QStringLiteral("a23.jpg"), QStringLiteral("a2006051523.jpg")};
        QTest::newRow("midnight, one-digit month and day padded")
            << at(2007, 1, 2, 0, 0, 0) << true << true
            << QStringList{QStringLiteral("a.jpg"), QStringLiteral("a00.jpg"), QStringLiteral("a2007010200.jpg")};
        QTest::newRow("hourly only") << shot << true << false
                                     << QStringList{QStringLiteral("a.jpg"), QStringLiteral("a09.jpg")};
        QTest::newRow("year-round only") << shot << false << true
                                         << QStringList{QStringLiteral("a.jpg"), QStringLiteral("a2006051509.jpg")};
        QTest::newRow("neither") << shot << false << false << main_only;
    }
    void copies_only_at_minute_00_and_when_asked()
    {
        QFETCH(QDateTime, shot_time);
        QFETCH(bool, hourly);
        QFETCH(bool, yearly);
        QFETCH(QStringList, files);
        QTemporaryDir dir;
        write_size_files("jpegdata", dir.path(), QStringLiteral("a"), shot_time, hourly, yearly);
        QDir folder(dir.path());
        QStringList found = folder.entryList(QDir::Files | QDir::Hidden, QDir::Name);
        files.sort();
        QCOMPARE(found, files);
    }

    void a_failed_write_stops_there_and_names_the_path()
    {
        QTemporaryDir dir;
        const QString d = dir.path();
        // The hourly copy's path is taken by a folder: main written, copy fails, no year-round file.
        QVERIFY(QDir(d).mkdir(QStringLiteral("a09.jpg")));
        try {
            write_size_files("new", d, QStringLiteral("a"), shot, true, true);
            QFAIL("no error");
        } catch (const Error& e) {
            QVERIFY2(e.text().contains(d + QStringLiteral("/a09.jpg")), qPrintable(e.text()));
        }
        QCOMPARE(read_all(d + QStringLiteral("/a.jpg")), QByteArray("new"));
        QVERIFY(!QFile::exists(d + QStringLiteral("/a2006051509.jpg")));

        try {
            write_size_files("x", d + QStringLiteral("/missing"), QStringLiteral("a"), shot, false, false);
            QFAIL("no error");
        } catch (const Error& e) {
            QVERIFY2(e.text().contains(d + QStringLiteral("/missing/a.jpg")), qPrintable(e.text()));
        }
    }

    void a_failed_write_leaves_the_previous_file_whole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.jpg"));
        const QByteArray previous(100, 'p');
        write_size_files(previous, dir.path(), QStringLiteral("a"), shot, false, false);
        // A file size limit makes the write of the bigger new image fail half way (EFBIG),
        // whoever runs the test.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
        bool failed = false;
        try {
            write_size_files(QByteArray(100000, 'n'), dir.path(), QStringLiteral("a"), shot, false, false);
        } catch (const Error& e) {
            failed = e.text().contains(path);
        }
        setrlimit(RLIMIT_FSIZE, &old);
        QVERIFY(failed);
        QCOMPARE(read_all(path), previous);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
};

QTEST_MAIN(TestImageOutput)
#include "test_image_output.moc"
