// The geometry of the outputs: which still pixel lands where, for both turns, when
// shrinking and when enlarging; and the decoded canvases against the still built the
// slow way (whole decode, full turned copies, then scaling).

#include "image/geometry.h"
#include "image/image_decode_split.h"
#include "image/image_pipeline.h"
#include "fixtures/stills.h"

#include <QFile>
#include <QTest>

#include <set>

using namespace picwell;
using picwell::test::Chroma;

namespace {

// Decoded-still pixel that canvas pixel (x, y) takes.
QPoint source_of(const CanvasMap& m, int x, int y)
{
    if (!m.transposed) {
        return {m.pos_col[static_cast<size_t>(x)], m.line_row[static_cast<size_t>(y)]};
    }
    return {m.pos_col[static_cast<size_t>(y)], m.line_row[static_cast<size_t>(x)]};
}

QRgb pixel(const QImage& img, int x, int y)
{
    const uchar* p = img.constScanLine(y) + 3 * x;
    return qRgb(p[0], p[1], p[2]);
}

void set_pixel(QImage& img, int x, int y, QRgb c)
{
    uchar* p = img.scanLine(y) + 3 * x;
    p[0] = static_cast<uchar>(qRed(c));
    p[1] = static_cast<uchar>(qGreen(c));
    p[2] = static_cast<uchar>(qBlue(c));
}

// The turns and the scaling done the long way, pixel by pixel over full copies.
QImage turned_180(const QImage& src)
{
    const int w = src.width();
    const int h = src.height();
    QImage out(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            set_pixel(out, x, y, pixel(src, w - 1 - x, h - 1 - y));
        }
    }
    return out;
}

QImage turned_90(const QImage& still)
{
    const int w = still.width();
    const int h = still.height();
    QImage out(h, w, QImage::Format_RGB888);
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) {
            set_pixel(out, h - 1 - y, x, pixel(still, x, y));
        }
    }
    return out;
}

QImage stretched(const QImage& src, int w, int h)
{
    QImage out(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            set_pixel(out, x, y, pixel(src, nearest_source(x, w, src.width()), nearest_source(y, h, src.height())));
        }
    }
    return out;
}

struct Out {
    int w;
    int h;
    bool turn90;
};

} // namespace

Q_DECLARE_METATYPE(Chroma)
Q_DECLARE_METATYPE(std::vector<Out>)

class TestImageGeometry : public QObject {
    Q_OBJECT

private slots:
    void nearest_source_data()
    {
        QTest::addColumn<int>("dst");
        QTest::addColumn<int>("dst_len");
        QTest::addColumn<int>("src_len");
        QTest::addColumn<int>("expected");
        QTest::newRow("same length is identity, first") << 0 << 640 << 640 << 0;
        QTest::newRow("same length is identity, last") << 639 << 640 << 640 << 639;
        QTest::newRow("shrink 640->120, first") << 0 << 120 << 640 << 2;
        QTest::newRow("shrink 640->120, last") << 119 << 120 << 640 << 637;
        QTest::newRow("shrink to one takes the middle") << 0 << 1 << 640 << 320;
        QTest::newRow("enlarge 1->5 repeats") << 4 << 5 << 1 << 0;
        QTest::newRow("enlarge 2->5, middle") << 2 << 5 << 2 << 1;
        QTest::newRow("enlarge 2->5, second") << 1 << 5 << 2 << 0;
        QTest::newRow("enlarge 3->7, last") << 6 << 7 << 3 << 2;
        QTest::newRow("8192 from 1") << 8191 << 8192 << 1 << 0;
    }
    void nearest_source()
    {
        QFETCH(int, dst);
        QFETCH(int, dst_len);
        QFETCH(int, src_len);
        QFETCH(int, expected);
        QCOMPARE(picwell::nearest_source(dst, dst_len, src_len), expected);
    }

    void canvas_pixel_source_data()
    {
        QTest::addColumn<QSize>("still");
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<bool>("rot180");
        QTest::addColumn<bool>("turn90");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QPoint>("from");
        const QSize one(1, 1);
        QTest::newRow("1x1 plain") << one << one << false << false << QPoint(0, 0) << QPoint(0, 0);
        QTest::newRow("1x1 rot180") << one << one << true << false << QPoint(0, 0) << QPoint(0, 0);
        QTest::newRow("1x1 turn90") << one << one << false << true << QPoint(0, 0) << QPoint(0, 0);
        QTest::newRow("1x1 both turns") << one << one << true << true << QPoint(0, 0) << QPoint(0, 0);
        QTest::newRow("1x1 enlarged") << one << QSize(5, 3) << true << true << QPoint(4, 2) << QPoint(0, 0);

        const QSize s23(2, 3);
        QTest::newRow("2x3 plain bottom-right") << s23 << s23 << false << false << QPoint(1, 2) << QPoint(1, 2);
        QTest::newRow("2x3 rot180 top-left") << s23 << s23 << true << false << QPoint(0, 0) << QPoint(1, 2);
        QTest::newRow("2x3 rot180 top-right") << s23 << s23 << true << false << QPoint(1, 0) << QPoint(0, 2);
        QTest::newRow("2x3 rot180 bottom-right") << s23 << s23 << true << false << QPoint(1, 2) << QPoint(0, 0);
        const QSize s32(3, 2);
        QTest::newRow("2x3 turn90 top-right") << s23 << s32 << false << true << QPoint(2, 0) << QPoint(0, 0);
        QTest::newRow("2x3 turn90 top-left") << s23 << s32 << false << true << QPoint(0, 0) << QPoint(0, 2);
        QTest::newRow("2x3 turn90 bottom-left") << s23 << s32 << false << true << QPoint(0, 1) << QPoint(1, 2);
        QTest::newRow("2x3 turn90 bottom-right") << s23 << s32 << false << true << QPoint(2, 1) << QPoint(1, 0);
        QTest::newRow("2x3 both turns top-right") << s23 << s32 << true << true << QPoint(2, 0) << QPoint(1, 2);
        QTest::newRow("2x3 enlarged to 5x7") << s23 << QSize(5, 7) << false << false << QPoint(2, 4) << QPoint(1, 1);
        QTest::newRow("2x3 enlarged to 5x7, low")
            << s23 << QSize(5, 7) << false << false << QPoint(1, 5) << QPoint(0, 2);

        const QSize vga(640, 480);
        const QSize vga_t(480, 640);
        QTest::newRow("640 plain bottom-right") << vga << vga << false << false << QPoint(639, 479) << QPoint(639, 479);
        QTest::newRow("640 rot180 top-left") << vga << vga << true << false << QPoint(0, 0) << QPoint(639, 479);
        QTest::newRow("640 rot180 top-right") << vga << vga << true << false << QPoint(639, 0) << QPoint(0, 479);
        QTest::newRow("640 rot180 bottom-right") << vga << vga << true << false << QPoint(639, 479) << QPoint(0, 0);
        QTest::newRow("640 turn90: still top-left at column 479 row 0")
            << vga << vga_t << false << true << QPoint(479, 0) << QPoint(0, 0);
        QTest::newRow("640 turn90: still bottom-left at column 0 row 0")
            << vga << vga_t << false << true << QPoint(0, 0) << QPoint(0, 479);
        QTest::newRow("640 turn90 bottom-left") << vga << vga_t << false << true << QPoint(0, 639) << QPoint(639, 479);
        QTest::newRow("640 turn90 bottom-right") << vga << vga_t << false << true << QPoint(479, 639) << QPoint(639, 0);
        QTest::newRow("640 both turns top-right") << vga << vga_t << true << true << QPoint(479, 0) << QPoint(639, 479);
        QTest::newRow("640 both turns top-left") << vga << vga_t << true << true << QPoint(0, 0) << QPoint(639, 0);
        QTest::newRow("640 shrink 120x90 first")
            << vga << QSize(120, 90) << false << false << QPoint(0, 0) << QPoint(2, 2);
        QTest::newRow("640 shrink 120x90 last")
            << vga << QSize(120, 90) << false << false << QPoint(119, 89) << QPoint(637, 477);
        QTest::newRow("640 shrink 120x90 rot180 first")
            << vga << QSize(120, 90) << true << false << QPoint(0, 0) << QPoint(637, 477);
        QTest::newRow("640 turned to 240x320, top-right")
            << vga << QSize(240, 320) << false << true << QPoint(239, 0) << QPoint(1, 0);
        QTest::newRow("640 squeezed to 200x100")
            << vga << QSize(200, 100) << false << false << QPoint(199, 99) << QPoint(638, 477);
    }
    void canvas_pixel_source()
    {
        QFETCH(QSize, still);
        QFETCH(QSize, canvas);
        QFETCH(bool, rot180);
        QFETCH(bool, turn90);
        QFETCH(QPoint, at);
        QFETCH(QPoint, from);
        const CanvasMap m =
            make_canvas_map(still.width(), still.height(), canvas.width(), canvas.height(), rot180, turn90);
        QCOMPARE(source_of(m, at.x(), at.y()), from);
    }

    void size_equal_turns_use_every_pixel_once_data()
    {
        QTest::addColumn<bool>("rot180");
        QTest::addColumn<bool>("turn90");
        QTest::newRow("none") << false << false;
        QTest::newRow("180") << true << false;
        QTest::newRow("90") << false << true;
        QTest::newRow("both") << true << true;
    }
    void size_equal_turns_use_every_pixel_once()
    {
        QFETCH(bool, rot180);
        QFETCH(bool, turn90);
        const int w = 7;
        const int h = 5;
        const int cw = turn90 ? h : w;
        const int ch = turn90 ? w : h;
        const CanvasMap m = make_canvas_map(w, h, cw, ch, rot180, turn90);
        std::set<std::pair<int, int>> seen;
        for (int y = 0; y < ch; ++y) {
            for (int x = 0; x < cw; ++x) {
                const QPoint p = source_of(m, x, y);
                QVERIFY(p.x() >= 0 && p.x() < w && p.y() >= 0 && p.y() < h);
                seen.emplace(p.x(), p.y());
            }
        }
        QCOMPARE(seen.size(), size_t(w * h));
    }

    // Every layout of still (the raw planes path and the scanline path with its skipped
    // rows), every turn, shrinking and enlarging: the canvases equal the slow way. The
    // "split at" rows decode the still in two threads, the second from that row on, after
    // libjpeg has skipped the rows above it: at and inside iMCU rows (the upsampling of
    // 4:2:0 and 4:4:0 reads the neighbouring rows), and in the last, partial one.
    void canvases_match_full_turned_copies_data()
    {
        QTest::addColumn<QSize>("still");
        QTest::addColumn<Chroma>("chroma");
        QTest::addColumn<bool>("grey");
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<std::vector<Out>>("outputs");
        QTest::addColumn<int>("split");
        const std::vector<Out> camera{{120, 90, false}, {320, 240, false}, {640, 480, false}, {240, 320, true}};
        const std::vector<Out> odd{{200, 100, false}, {61, 47, false}, {13, 9, true}, {150, 130, true}};
        const std::vector<Out> tiny{{1, 1, false}, {5, 7, false}, {3, 2, true}, {9, 4, true}};
        struct Still {
            const char* name;
            QSize size;
            Chroma chroma;
            bool grey;
            bool progressive;
            std::vector<Out> outputs;
            int split = 0; // 0: as the run decodes it
        };
        const Still stills[] = {
            {"420 640x480", {640, 480}, Chroma::s420, false, false, camera},
            {"420 61x47", {61, 47}, Chroma::s420, false, false, odd},
            {"420 16x16", {16, 16}, Chroma::s420, false, false, odd},
            {"422 97x35", {97, 35}, Chroma::s422, false, false, odd},
            {"444 33x17", {33, 17}, Chroma::s444, false, false, odd},
            {"440 40x30", {40, 30}, Chroma::s440, false, false, odd},
            {"grey 50x41", {50, 41}, Chroma::s444, true, false, odd},
            {"progressive 420 64x50", {64, 50}, Chroma::s420, false, true, odd},
            {"420 1x1", {1, 1}, Chroma::s420, false, false, tiny},
            {"420 2x3", {2, 3}, Chroma::s420, false, false, tiny},
            {"420 640x480 split at 241", {640, 480}, Chroma::s420, false, false, camera, 241},
            {"420 61x47 split at 15", {61, 47}, Chroma::s420, false, false, odd, 15},
            {"420 61x47 split at 16", {61, 47}, Chroma::s420, false, false, odd, 16},
            {"420 61x47 split at 17", {61, 47}, Chroma::s420, false, false, odd, 17},
            {"420 61x47 split at 40", {61, 47}, Chroma::s420, false, false, odd, 40},
            {"420 61x47 split at 46", {61, 47}, Chroma::s420, false, false, odd, 46},
            {"422 97x35 split at 8", {97, 35}, Chroma::s422, false, false, odd, 8},
            {"422 97x35 split at 21", {97, 35}, Chroma::s422, false, false, odd, 21},
            {"444 33x17 split at 5", {33, 17}, Chroma::s444, false, false, odd, 5},
            {"440 40x30 split at 16", {40, 30}, Chroma::s440, false, false, odd, 16},
            {"440 40x30 split at 17", {40, 30}, Chroma::s440, false, false, odd, 17},
            {"grey 50x41 split at 23", {50, 41}, Chroma::s444, true, false, odd, 23},
            {"progressive 420 64x50 split at 25", {64, 50}, Chroma::s420, false, true, odd, 25},
            {"420 2x3 split at 1", {2, 3}, Chroma::s420, false, false, tiny, 1},
            {"420 2x3 split at 2", {2, 3}, Chroma::s420, false, false, tiny, 2},
            // Every sampling layout, where rows are skipped from inside an iMCU row.
            {"411 101x67", {101, 67}, Chroma::s411, false, false, odd},
            {"4x2 640x480", {640, 480}, Chroma::s42, false, false, camera},
            {"4x2 101x67", {101, 67}, Chroma::s42, false, false, odd},
            {"3x2 101x67", {101, 67}, Chroma::s32, false, false, odd},
            {"1x3 101x67", {101, 67}, Chroma::s13, false, false, odd},
            {"1x3 640x480", {640, 480}, Chroma::s13, false, false, camera},
            {"grey v2 101x67", {101, 67}, Chroma::s440, true, false, odd},
            {"grey v2 640x480", {640, 480}, Chroma::s440, true, false, camera},
            {"422 101x67", {101, 67}, Chroma::s422, false, false, odd},
            {"444 101x67", {101, 67}, Chroma::s444, false, false, odd},
            {"440 101x67", {101, 67}, Chroma::s440, false, false, odd},
            {"420 4x300", {4, 300}, Chroma::s420, false, false, odd},
            {"420 3x301", {3, 301}, Chroma::s420, false, false, odd},
            {"420 1x300", {1, 300}, Chroma::s420, false, false, odd},
            {"420 2x200 tiny outputs", {2, 200}, Chroma::s420, false, false, tiny},
            {"4x2 5x200", {5, 200}, Chroma::s42, false, false, odd},
            {"1x3 2x300", {2, 300}, Chroma::s13, false, false, odd},
            {"420 300x2", {300, 2}, Chroma::s420, false, false, odd},
            {"1x3 300x5", {300, 5}, Chroma::s13, false, false, odd},
            {"4x2 101x67 split at 21", {101, 67}, Chroma::s42, false, false, odd, 21},
            {"1x3 101x67 split at 30", {101, 67}, Chroma::s13, false, false, odd, 30},
        };
        for (const Still& s : stills) {
            for (const bool rot : {false, true}) {
                QTest::addRow("%s%s", s.name, rot ? " rot180" : "")
                    << s.size << s.chroma << s.grey << s.progressive << s.outputs << s.split;
            }
        }
    }
    void canvases_match_full_turned_copies()
    {
        QFETCH(QSize, still);
        QFETCH(Chroma, chroma);
        QFETCH(bool, grey);
        QFETCH(bool, progressive);
        QFETCH(std::vector<Out>, outputs);
        QFETCH(int, split);
        const bool rot180 = QByteArray(QTest::currentDataTag()).endsWith("rot180");

        picwell::test::StillOptions opt;
        opt.chroma = chroma;
        opt.grey = grey;
        opt.progressive = progressive;
        const QByteArray jpeg =
            picwell::test::make_still(picwell::test::pattern_image(still.width(), still.height()), opt);

        StillRequest req;
        req.rot180 = rot180;
        int k = 1;
        for (const Out& o : outputs) {
            req.outputs.push_back({k++, o.w, o.h, o.turn90, {}});
        }
        DecodeSplit policy;
        if (split > 0) {
            policy.min_pixels = 0;
            policy.row = split;
        }
        const StillResult r = process_still_bytes(jpeg, req, policy);
        QCOMPARE(r.width, still.width());
        QCOMPARE(r.height, still.height());

        const QImage decoded = picwell::test::decode_plain(jpeg);
        const QImage still_bmp = rot180 ? turned_180(decoded) : decoded;
        QCOMPARE(r.preview, stretched(still_bmp, 120, 90));
        QCOMPARE(r.outputs.size(), outputs.size());
        for (size_t i = 0; i < outputs.size(); ++i) {
            const Out& o = outputs[i];
            QVERIFY(r.outputs[i].ok());
            const QImage expected = stretched(o.turn90 ? turned_90(still_bmp) : still_bmp, o.w, o.h);
            if (r.outputs[i].image != expected) {
                QFAIL(qPrintable(QStringLiteral("output %1 (%2x%3) differs").arg(i + 1).arg(o.w).arg(o.h)));
            }
        }
    }

    // Camera-like stills of layouts whose rows libjpeg-turbo's skip shifts when it starts
    // inside an iMCU row, at the output sizes that showed it.
    void fixture_stills_match_a_whole_decode_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("output");
        QTest::newRow("4x2 640x480 to 200x150") << QStringLiteral("skip_4x2_640x480.jpg") << QSize(200, 150);
        QTest::newRow("1x3 640x480 to 90x70") << QStringLiteral("skip_1x3_640x480.jpg") << QSize(90, 70);
        QTest::newRow("grey v2 640x480 to 200x150") << QStringLiteral("skip_grey_v2_640x480.jpg") << QSize(200, 150);
        QTest::newRow("420 1x3000 to 1x70") << QStringLiteral("skip_420_1x3000.jpg") << QSize(1, 70);
    }
    void fixture_stills_match_a_whole_decode()
    {
        QFETCH(QString, file);
        QFETCH(QSize, output);
        QFile f(QStringLiteral(PICWELL_FIXTURES_DIR "/damaged_stills/") + file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray jpeg = f.readAll();
        const QImage decoded = picwell::test::decode_plain(jpeg);
        for (const bool rot180 : {false, true}) {
            StillRequest req;
            req.rot180 = rot180;
            req.outputs.push_back({1, output.width(), output.height(), false, {}});
            req.outputs.push_back({4, output.height(), output.width(), true, {}});
            const StillResult r = process_still_bytes(jpeg, req);
            const QImage still_bmp = rot180 ? turned_180(decoded) : decoded;
            QCOMPARE(r.preview, stretched(still_bmp, 120, 90));
            QCOMPARE(r.outputs[0].image, stretched(still_bmp, output.width(), output.height()));
            QCOMPARE(r.outputs[1].image, stretched(turned_90(still_bmp), output.height(), output.width()));
        }
    }
};

QTEST_MAIN(TestImageGeometry)
#include "test_image_geometry.moc"
