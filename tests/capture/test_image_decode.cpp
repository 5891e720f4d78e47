// Decoding: bodies that are no complete JPEG fail with a clear error (never a crash or
// an exit, never a half image), the sizes a request may ask for, CMYK stills, files.

#include "image/image_decode_split.h"
#include "image/image_pipeline.h"
#include "fixtures/stills.h"
#include "platform/errors.h"

#include <QTemporaryDir>
#include <QTest>

using namespace picwell;

namespace {

QByteArray small_still()
{
    return picwell::test::make_still(picwell::test::pattern_image(64, 48));
}

// The still with its frame header claiming another size.
QByteArray with_claimed_size(QByteArray jpeg, int w, int h)
{
    const qsizetype sof = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    Q_ASSERT(sof > 0);
    jpeg[sof + 5] = static_cast<char>(h >> 8);
    jpeg[sof + 6] = static_cast<char>(h & 0xff);
    jpeg[sof + 7] = static_cast<char>(w >> 8);
    jpeg[sof + 8] = static_cast<char>(w & 0xff);
    return jpeg;
}

// Two decoders, the second from row `row` on, whatever the still's size.
DecodeSplit split_at(int row)
{
    DecodeSplit split;
    split.min_pixels = 0;
    split.row = row;
    return split;
}

QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(PICWELL_FIXTURES_DIR "/damaged_stills/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly)) {
        qFatal("missing fixture %s", name);
    }
    return f.readAll();
}

// The still with `junk` put in just before its first scan header.
QByteArray with_bytes_before_scan(QByteArray jpeg, const QByteArray& junk)
{
    jpeg.insert(jpeg.indexOf(QByteArray("\xff\xda", 2)), junk);
    return jpeg;
}

// A progressive still without its last scan (and end marker): the scans before it are
// whole, so only the missing scan shows that the picture is incomplete.
QByteArray progressive_without_last_scan()
{
    picwell::test::StillOptions opt;
    opt.progressive = true;
    const QByteArray jpeg = picwell::test::make_still(picwell::test::pattern_image(64, 48), opt);
    return jpeg.left(jpeg.lastIndexOf(QByteArray("\xff\xda", 2)));
}

QByteArray progressive_still()
{
    picwell::test::StillOptions opt;
    opt.progressive = true;
    return picwell::test::make_still(picwell::test::pattern_image(64, 48), opt);
}

// The progressive still cut before its scan number `scan` (1-based), an end marker
// appended: the scans before it are whole and the data ends properly.
QByteArray progressive_cut_before_scan(int scan)
{
    const QByteArray jpeg = progressive_still();
    qsizetype at = -1;
    for (int i = 0; i < scan; ++i) {
        at = jpeg.indexOf(QByteArray("\xff\xda", 2), at + 1);
        Q_ASSERT(at > 0);
    }
    return jpeg.left(at) + QByteArray("\xff\xd9", 2);
}

// The still with `count` bytes put just before its end marker.
QByteArray with_bytes_before_end(QByteArray jpeg, int count)
{
    Q_ASSERT(jpeg.endsWith(QByteArray("\xff\xd9", 2)));
    QByteArray junk;
    for (int i = 0; i < count; ++i) {
        junk.append(static_cast<char>(0x10 + i));
    }
    jpeg.insert(jpeg.size() - 2, junk);
    return jpeg;
}

QByteArray one_scan_byte_changed()
{
    QByteArray jpeg = small_still();
    const qsizetype scan = jpeg.indexOf(QByteArray("\xff\xda", 2));
    jpeg[scan + 40] = static_cast<char>(jpeg[scan + 40] ^ 0x5a);
    return jpeg;
}

StillRequest one_output(int w, int h)
{
    StillRequest req;
    req.outputs.push_back({1, w, h, false, {}});
    return req;
}

} // namespace

class TestImageDecode : public QObject {
    Q_OBJECT

private slots:
    void broken_bodies_fail_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message_part");
        const QByteArray good = small_still();
        QTest::newRow("empty") << QByteArray() << QStringLiteral("空");
        QTest::newRow("html page") << QByteArray("<!DOCTYPE html><html><body>401 Unauthorized</body></html>")
                                   << QStringLiteral("読めません");
        QTest::newRow("start of image only") << QByteArray("\xff\xd8", 2) << QStringLiteral("JPEG");
        QTest::newRow("header only") << good.left(good.indexOf(QByteArray("\xff\xda", 2))) << QStringLiteral("JPEG");
        QTest::newRow("cut in the middle") << good.left(good.size() / 2) << QStringLiteral("途中で切れて");
        QTest::newRow("cut near the end") << good.left(good.size() - 40) << QStringLiteral("途中で切れて");
        QTest::newRow("progressive without its last scan")
            << progressive_without_last_scan() << QStringLiteral("途中で切れて");
        QTest::newRow("progressive, end marker after its first scan")
            << progressive_cut_before_scan(2) << QStringLiteral("スキャンが足りません");
        QTest::newRow("progressive, end marker after its sixth scan")
            << progressive_cut_before_scan(7) << QStringLiteral("スキャンが足りません");
        QTest::newRow("progressive, end marker before its last scan")
            << progressive_cut_before_scan(10) << QStringLiteral("スキャンが足りません");
        QTest::newRow("progressive without its last scan, stray bytes and an end marker")
            << with_bytes_before_end(progressive_cut_before_scan(10), 12) << QStringLiteral("スキャンが足りません");
        QTest::newRow("48 bytes before the end marker: scan data left unread")
            << with_bytes_before_end(good, 48) << QStringLiteral("壊れて");
        QTest::newRow("one scan byte changed (bad Huffman code)")
            << fixture("corrupt_one_byte_huff_64x48.jpg") << QStringLiteral("壊れて");
        QTest::newRow("arithmetic-coded, cut short")
            << fixture("truncated_arith_64x48_cut_eoi.jpg") << QStringLiteral("算術符号化");
        QTest::newRow("arithmetic-coded progressive claiming 10000x10000")
            << fixture("slow_arithprog444_claims_10000x10000.jpg") << QStringLiteral("算術符号化");
        QTest::newRow("claims 5000x5000 on a few KB")
            << with_claimed_size(good, 5000, 5000) << QStringLiteral("小さすぎ");
        QTest::newRow("claims 20000x20000") << with_claimed_size(good, 20000, 20000) << QStringLiteral("大きすぎ");
        QTest::newRow("claims 10001x10000") << with_claimed_size(good, 10001, 10000) << QStringLiteral("大きすぎ");
    }
    // The same body from memory and from the page's temporary file, decoded by one
    // decoder and split in two (a cut is then met by the lower rows' decoder, or by both).
    void broken_bodies_fail()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message_part);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p1_temp.jpg"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(body);
        f.close();
        for (const DecodeSplit& split : {DecodeSplit{}, split_at(8), split_at(24), split_at(47)}) {
            const QByteArray how = QByteArray("split at ") + QByteArray::number(split.row);
            try {
                process_still_bytes(body, one_output(32, 24), split);
                QFAIL("no error from memory, " + how);
            } catch (const Error& e) {
                QVERIFY2(e.text().contains(message_part), qPrintable(e.text() + QLatin1String(how)));
            }
            try {
                process_still_file(path, one_output(32, 24), split);
                QFAIL("no error from the file, " + how);
            } catch (const Error& e) {
                QVERIFY2(e.text().contains(message_part), qPrintable(e.text() + QLatin1String(how)));
            }
        }
    }

    // A generated still with one scan byte changed: libjpeg notices it as a bad code or a
    // marker where data should be; either way nothing is made of it.
    void a_changed_scan_byte_fails()
    {
        try {
            process_still_bytes(one_scan_byte_changed(), one_output(32, 24));
            QFAIL("no error");
        } catch (const Error& e) {
            QVERIFY2(e.text().contains(QStringLiteral("壊れて")) || e.text().contains(QStringLiteral("途中で切れて")),
                     qPrintable(e.text()));
        }
    }

    // Harmless quirks leave the picture whole: it is made exactly as from the intact still.
    void harmless_quirks_are_accepted_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("intact");
        const QByteArray good = small_still();
        picwell::test::StillOptions prog;
        prog.progressive = true;
        const QByteArray progressive = picwell::test::make_still(picwell::test::pattern_image(64, 48), prog);
        QTest::newRow("end marker missing") << good.left(good.size() - 2) << good;
        QTest::newRow("bytes between segments") << with_bytes_before_scan(good, QByteArray("junk\x00\x01", 6)) << good;
        QTest::newRow("progressive, end marker missing") << progressive.left(progressive.size() - 2) << progressive;
        QTest::newRow("a byte before the end marker") << with_bytes_before_end(good, 1) << good;
        QTest::newRow("12 bytes before the end marker") << with_bytes_before_end(good, 12) << good;
        QTest::newRow("36 bytes before the end marker") << with_bytes_before_end(good, 36) << good;
        QTest::newRow("progressive, 12 bytes before the end marker")
            << with_bytes_before_end(progressive, 12) << progressive;
        const QByteArray complete = fixture("huff_64x48_complete.jpg");
        QTest::newRow("intact camera still") << complete << complete;
    }
    void harmless_quirks_are_accepted()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, intact);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p1_temp.jpg"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(body);
        f.close();
        const StillRequest req = one_output(64, 48);
        const StillResult want = process_still_bytes(intact, req);
        for (const DecodeSplit& split : {DecodeSplit{}, split_at(8), split_at(24), split_at(47)}) {
            QCOMPARE(process_still_bytes(body, req, split).outputs[0].image, want.outputs[0].image);
            QCOMPARE(process_still_file(path, req, split).outputs[0].image, want.outputs[0].image);
        }
    }

    // The damaged-stills folder as its table says: published with the pixels libjpeg gives
    // (the intact still's for a quirk), or refused with the reason's words.
    void damaged_stills_as_their_table_says_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("pixels_of"); // empty: must fail
        QTest::addColumn<QString>("message_part");
        const QString complete = QStringLiteral("huff_64x48_complete.jpg");
        QTest::newRow("intact") << complete << complete << QString();
        QTest::newRow("stray bytes before the end marker")
            << QStringLiteral("stray_bytes_before_eoi_64x48.jpg") << complete << QString();
        QTest::newRow("one scan byte changed, scan data left unread")
            << QStringLiteral("corrupt_one_byte_huff_64x48.jpg") << QString() << QStringLiteral("壊れて");
        QTest::newRow("progressive cut after a scan, end marker appended")
            << QStringLiteral("progressive_64x48_cut_after_scan3_eoi.jpg") << QString()
            << QStringLiteral("スキャンが足りません");
        QTest::newRow("arithmetic-coded, cut short, end marker appended")
            << QStringLiteral("truncated_arith_64x48_cut_eoi.jpg") << QString() << QStringLiteral("算術符号化");
        QTest::newRow("arithmetic-coded progressive claiming 10000x10000")
            << QStringLiteral("slow_arithprog444_claims_10000x10000.jpg") << QString() << QStringLiteral("算術符号化");
    }
    void damaged_stills_as_their_table_says()
    {
        QFETCH(QString, file);
        QFETCH(QString, pixels_of);
        QFETCH(QString, message_part);
        const QString path = QStringLiteral(PICWELL_FIXTURES_DIR "/damaged_stills/") + file;
        for (const DecodeSplit& split : {DecodeSplit{}, split_at(8), split_at(47)}) {
            try {
                const StillResult r = process_still_file(path, one_output(64, 48), split);
                QVERIFY2(!pixels_of.isEmpty(), "published");
                QCOMPARE(r.outputs[0].image, picwell::test::decode_plain(fixture(qPrintable(pixels_of))));
            } catch (const Error& e) {
                QVERIFY2(!message_part.isEmpty() && e.text().contains(message_part), qPrintable(e.text()));
            }
        }
    }

    void a_body_of_exactly_100_megapixels_is_not_refused_for_its_size()
    {
        // The limit is inclusive; this body then fails for its missing data instead.
        try {
            process_still_bytes(with_claimed_size(small_still(), 10000, 10000), one_output(8, 8));
            QFAIL("no error");
        } catch (const Error& e) {
            QVERIFY2(!e.text().contains(QStringLiteral("大きすぎ")), qPrintable(e.text()));
        }
    }

    void output_sizes_outside_the_range_are_errors_of_that_size_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<bool>("ok");
        QTest::newRow("1x1") << 1 << 1 << true;
        QTest::newRow("8192x1") << 8192 << 1 << true;
        QTest::newRow("1x8192") << 1 << 8192 << true;
        QTest::newRow("zero width") << 0 << 10 << false;
        QTest::newRow("zero height") << 10 << 0 << false;
        QTest::newRow("negative") << -5 << 10 << false;
        QTest::newRow("8193 wide") << 8193 << 10 << false;
        QTest::newRow("8193 high") << 10 << 8193 << false;
    }
    void output_sizes_outside_the_range_are_errors_of_that_size()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(bool, ok);
        StillRequest req;
        req.outputs.push_back({1, 20, 10, false, {}});
        req.outputs.push_back({2, w, h, false, {}});
        req.outputs.push_back({3, 30, 20, false, QStringLiteral("'abc' は整数ではありません")});
        req.outputs.push_back({4, 12, 16, true, {}});
        const StillResult r = process_still_bytes(small_still(), req);
        QCOMPARE(r.outputs.size(), size_t(4));
        QCOMPARE(r.outputs[0].image.size(), QSize(20, 10));
        QCOMPARE(r.outputs[1].ok(), ok);
        QCOMPARE(r.outputs[1].image.isNull(), !ok);
        if (ok) {
            QCOMPARE(r.outputs[1].image.size(), QSize(w, h));
        } else {
            QVERIFY(r.outputs[1].error.contains(QStringLiteral("出力サイズ2")));
        }
        // A size the run could not read carries the run's own text through.
        QCOMPARE(r.outputs[2].error, QStringLiteral("'abc' は整数ではありません"));
        QVERIFY(r.outputs[2].image.isNull());
        QCOMPARE(r.outputs[3].size_index, 4);
        QCOMPARE(r.outputs[3].image.size(), QSize(12, 16));
    }

    void preview_and_size_follow_the_still()
    {
        StillRequest req;
        req.rot180 = true;
        const StillResult r = process_still_bytes(small_still(), req);
        QCOMPARE(r.width, 64);
        QCOMPARE(r.height, 48);
        QCOMPARE(r.preview.size(), QSize(120, 90));
        QCOMPARE(r.preview.format(), QImage::Format_RGB888);
        QVERIFY(r.outputs.empty());
    }

    void cmyk_still_becomes_rgb_data()
    {
        QTest::addColumn<QList<int>>("cmyk");
        QTest::addColumn<QColor>("rgb");
        // Adobe CMYK is stored inverted: 255 means no ink.
        QTest::newRow("white") << QList<int>{255, 255, 255, 255} << QColor(255, 255, 255);
        QTest::newRow("magenta") << QList<int>{255, 0, 255, 255} << QColor(255, 0, 255);
        QTest::newRow("black by key") << QList<int>{255, 255, 255, 0} << QColor(0, 0, 0);
        QTest::newRow("half key") << QList<int>{255, 255, 0, 128} << QColor(128, 128, 0);
    }
    void cmyk_still_becomes_rgb()
    {
        QFETCH(QList<int>, cmyk);
        QFETCH(QColor, rgb);
        const QByteArray jpeg = picwell::test::make_cmyk_still(24, 16, cmyk[0], cmyk[1], cmyk[2], cmyk[3]);
        const StillResult r = process_still_bytes(jpeg, one_output(24, 16));
        const uchar* p = r.outputs[0].image.constScanLine(8) + 3 * 12;
        QVERIFY2(std::abs(p[0] - rgb.red()) <= 3 && std::abs(p[1] - rgb.green()) <= 3 &&
                     std::abs(p[2] - rgb.blue()) <= 3,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(p[0]).arg(p[1]).arg(p[2])));
    }

    void reads_a_file_and_names_a_missing_one()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p1_temp.jpg"));
        // Bigger than the file reader's buffer, so the still arrives in several reads.
        const QByteArray still = picwell::test::make_still(picwell::test::pattern_image(400, 300), {95});
        QVERIFY(still.size() > 64 * 1024);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(still);
        f.close();
        StillRequest req = one_output(400, 300);
        req.rot180 = true;
        const StillResult r = process_still_file(path, req);
        QCOMPARE(r.width, 400);
        const StillResult from_memory = process_still_bytes(still, req);
        QCOMPARE(r.outputs[0].image, from_memory.outputs[0].image);
        // Split, both decoders read the one file, each at its own place in it.
        const StillResult split = process_still_file(path, req, split_at(130));
        QCOMPARE(split.outputs[0].image, from_memory.outputs[0].image);
        QCOMPARE(split.preview, from_memory.preview);

        const QString missing = dir.filePath(QStringLiteral("p2_temp.jpg"));
        try {
            process_still_file(missing, one_output(16, 12));
            QFAIL("no error");
        } catch (const Error& e) {
            QVERIFY2(e.text().contains(missing), qPrintable(e.text()));
        }
    }
};

QTEST_MAIN(TestImageDecode)
#include "test_image_decode.moc"
