// Privacy masks: the setting's text, and the canvases before encoding. Every canvas pixel
// taken from a masked pixel of the still is black (or, for the mosaic, the one value of its
// block, the same on every canvas and across the two decoders of a split still); every other
// pixel is as without a mask; no mask changes no byte.

#include "image/geometry.h"
#include "image/image_decode_split.h"
#include "image/image_mask.h"
#include "image/image_pipeline.h"
#include "fixtures/stills.h"
#include "platform/errors.h"

#include <QHash>
#include <QTemporaryDir>
#include <QTest>

using namespace picwell;

Q_DECLARE_METATYPE(picwell::MaskStyle)

namespace {

constexpr int still_w = 400; // mosaic blocks of 10 pixels
constexpr int still_h = 300;

// Rectangles that overlap, touch the edges, start inside a block and cover a column whole.
const QString mask_setting = QStringLiteral("10,12.3,30,30; 50,0,25.5,100;0,80,100,20");

StillRequest request_for(bool rot180, const StillMask& mask)
{
    StillRequest r;
    r.rot180 = rot180;
    r.mask = mask;
    r.outputs = {{1, 400, 300, false, {}}, {2, 160, 120, false, {}}, {3, 800, 600, false, {}}, {4, 150, 200, true, {}}};
    return r;
}

bool in_mask(const StillMask& mask, int x, int y)
{
    for (const MaskRect& r : mask.rects) {
        if (mask_pixel_rect(r, still_w, still_h).contains(x, y)) {
            return true;
        }
    }
    return false;
}

QRgb at(const QImage& image, int x, int y)
{
    const uchar* p = image.constScanLine(y) + 3 * x;
    return qRgb(p[0], p[1], p[2]);
}

} // namespace

class TestImageMask : public QObject {
    Q_OBJECT
private slots:
    void setting_data();
    void setting();
    void text_round_trip();
    void masked_canvases_data();
    void masked_canvases();
    void no_mask_changes_nothing();
};

void TestImageMask::setting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("rects"); // -1: refused
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("blanks only") << QStringLiteral("  ") << 0;
    QTest::newRow("one") << QStringLiteral("10,20,30,40") << 1;
    QTest::newRow("decimals and blanks, a trailing ;") << QStringLiteral(" 1.5 , 2 ,3.25,4 ;") << 1;
    QTest::newRow("eight") << QStringLiteral("0,0,1,1;1,1,1,1;2,2,1,1;3,3,1,1;4,4,1,1;5,5,1,1;6,6,1,1;7,7,1,1") << 8;
    QTest::newRow("the whole picture") << QStringLiteral("0,0,100,100") << 1;
    QTest::newRow("nine") << QStringLiteral("0,0,1,1;1,1,1,1;2,2,1,1;3,3,1,1;4,4,1,1;5,5,1,1;6,6,1,1;7,7,1,1;8,8,1,1")
                          << -1;
    QTest::newRow("three numbers") << QStringLiteral("1,2,3") << -1;
    QTest::newRow("five numbers") << QStringLiteral("1,2,3,4,5") << -1;
    QTest::newRow("negative") << QStringLiteral("-1,0,10,10") << -1;
    QTest::newRow("over 100") << QStringLiteral("0,0,100.5,10") << -1;
    QTest::newRow("a word") << QStringLiteral("0,0,10,10;left,0,10,10") << -1;
    QTest::newRow("nan") << QStringLiteral("nan,0,10,10") << -1;
    QTest::newRow("empty number") << QStringLiteral("0,,10,10") << -1;
    QTest::newRow("a decimal comma") << QStringLiteral("0,5;0,10,10") << -1;
}

void TestImageMask::setting()
{
    QFETCH(QString, text);
    QFETCH(int, rects);
    const StillMask mask = parse_mask(text, 0);
    QCOMPARE(mask.error.isEmpty(), rects >= 0);
    QCOMPARE(static_cast<int>(mask.rects.size()), std::max(rects, 0));
    if (rects < 0) {
        // A refused mask is never taken for no mask.
        QVERIFY(!mask.empty());
        QVERIFY(mask.error.contains(u'「') || mask.error.contains(QStringLiteral("個まで")));
        StillRequest request = request_for(false, mask);
        QVERIFY_THROWS_EXCEPTION(Error, process_still_bytes(test::make_still(test::pattern_image(64, 48)), request));
    }
}

void TestImageMask::text_round_trip()
{
    const std::vector<MaskRect> rects{{12.5, 0, 30.25, 100}, {0, 99.99, 100, 0.01}};
    const StillMask back = parse_mask(mask_text(rects), 1);
    QVERIFY(back.error.isEmpty());
    QCOMPARE(back.style, MaskStyle::mosaic);
    QCOMPARE(back.rects.size(), rects.size());
    for (size_t i = 0; i < rects.size(); ++i) {
        QCOMPARE(back.rects[i].x, rects[i].x);
        QCOMPARE(back.rects[i].h, rects[i].h);
    }
    QCOMPARE(mask_text(rects), QStringLiteral("12.5,0,30.25,100;0,99.99,100,0.01"));
    // Edges go outwards: 12.3 % of 300 rows is 36.9, so row 36 is covered.
    QCOMPARE(mask_pixel_rect({10, 12.3, 30, 30}, still_w, still_h), QRect(40, 36, 120, 91));
}

void TestImageMask::masked_canvases_data()
{
    QTest::addColumn<MaskStyle>("style");
    QTest::addColumn<bool>("rot180");
    QTest::addColumn<int>("split"); // -1: the frame path (PPM); 0: one decoder
    for (const MaskStyle style : {MaskStyle::black, MaskStyle::mosaic}) {
        const char* s = style == MaskStyle::black ? "black" : "mosaic";
        for (const bool rot180 : {false, true}) {
            const char* r = rot180 ? "turned" : "upright";
            QTest::addRow("%s, %s, one decoder", s, r) << style << rot180 << 0;
            // Row 125 lies inside a block (120..129): the lower decoder reads row 120 for it.
            QTest::addRow("%s, %s, split at 125", s, r) << style << rot180 << 125;
            QTest::addRow("%s, %s, frame", s, r) << style << rot180 << -1;
        }
    }
}

void TestImageMask::masked_canvases()
{
    QFETCH(MaskStyle, style);
    QFETCH(bool, rot180);
    QFETCH(int, split);
    const QByteArray jpeg = test::make_still(test::pattern_image(still_w, still_h));
    QTemporaryDir dir;
    const QString frame = dir.filePath(QStringLiteral("frame.ppm"));
    QVERIFY(test::decode_plain(jpeg).save(frame, "PPM"));
    const StillMask mask = parse_mask(mask_setting, style == MaskStyle::mosaic ? 1 : 0);
    QVERIFY(mask.error.isEmpty());
    DecodeSplit policy;
    policy.min_pixels = split > 0 ? 0 : 1'000'000'000;
    policy.row = std::max(split, 0);
    const auto make = [&](const StillMask& m) {
        return split < 0 ? process_frame_file(frame, request_for(rot180, m))
                         : process_still_bytes(jpeg, request_for(rot180, m), policy);
    };
    const StillResult plain = make(StillMask{});
    const StillResult masked = make(mask);

    const int block = mosaic_block(still_w);
    QHash<int, QRgb> block_value; // by block, over every canvas
    int masked_pixels = 0;
    const auto check = [&](const QImage& with, const QImage& without, const CanvasMap& map, const QString& what) {
        for (int line = 0; line < static_cast<int>(map.line_row.size()); ++line) {
            const int y = map.line_row[static_cast<size_t>(line)];
            for (int pos = 0; pos < static_cast<int>(map.pos_col.size()); ++pos) {
                const int x = map.pos_col[static_cast<size_t>(pos)];
                const int cx = map.transposed ? line : pos;
                const int cy = map.transposed ? pos : line;
                const QRgb got = at(with, cx, cy);
                if (!in_mask(mask, x, y)) {
                    QCOMPARE(got, at(without, cx, cy));
                    continue;
                }
                ++masked_pixels;
                if (style == MaskStyle::black) {
                    QVERIFY2(got == qRgb(0, 0, 0), qPrintable(QStringLiteral("%1 (%2,%3)").arg(what).arg(cx).arg(cy)));
                } else {
                    const int key = y / block * 1000 + x / block;
                    const QRgb first = block_value.value(key, got);
                    block_value.insert(key, first);
                    QVERIFY2(got == first, qPrintable(QStringLiteral("%1 (%2,%3)").arg(what).arg(cx).arg(cy)));
                }
            }
        }
    };
    const StillRequest req = request_for(rot180, mask);
    check(masked.preview, plain.preview,
          make_canvas_map(still_w, still_h, masked.preview.width(), masked.preview.height(), rot180, false),
          QStringLiteral("preview"));
    for (size_t i = 0; i < masked.outputs.size(); ++i) {
        const OutputRequest& o = req.outputs[i];
        check(masked.outputs[i].image, plain.outputs[i].image,
              make_canvas_map(still_w, still_h, o.width, o.height, rot180, o.turn90),
              QStringLiteral("size %1").arg(o.size_index));
    }
    QVERIFY(masked_pixels > 100'000);
    if (style == MaskStyle::mosaic) {
        // A mosaic, not a flat fill: the blocks differ.
        QVERIFY(QSet<QRgb>(block_value.cbegin(), block_value.cend()).size() > 20);
    }
}

// No mask, an empty setting and a mask of nothing: every canvas and every encoded output
// is byte for byte what the still gives without the mask's code.
void TestImageMask::no_mask_changes_nothing()
{
    const QByteArray jpeg = test::make_still(test::pattern_image(still_w, still_h));
    const QImage whole = test::decode_plain(jpeg);
    const StillResult reference = process_still_bytes(jpeg, request_for(false, StillMask{}));
    // The identity size is the decoded still itself.
    QCOMPARE(reference.outputs[0].image, whole);
    for (const QString& text : {QString(), QStringLiteral(" ; "), QStringLiteral("20,20,0,0")}) {
        const StillResult r = process_still_bytes(jpeg, request_for(false, parse_mask(text, 1)));
        QCOMPARE(r.preview, reference.preview);
        for (size_t i = 0; i < r.outputs.size(); ++i) {
            QCOMPARE(encode_jpeg(r.outputs[i].image, 70), encode_jpeg(reference.outputs[i].image, 70));
        }
    }
}

QTEST_GUILESS_MAIN(TestImageMask)
#include "test_image_mask.moc"
