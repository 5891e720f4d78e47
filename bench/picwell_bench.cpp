// picwell-bench STILL.jpg OUTDIR [--runs N] [--rot180] [--text] [--reference]
//
// Times the image work of one capture run: decode with the turns and the four outputs
// (120x90, 320x240, 640x480, 240x320 turned) and the preview, overlays with --text,
// encoding and the atomic writes of the four main files. With --reference a plain libjpeg
// loop (whole still decoded into one buffer, outputs sampled from it, same encoding and
// writes) runs interleaved in the same process and the ratio of the medians is printed.

#include "image/geometry.h"
#include "image/image_pipeline.h"
#include "platform/atomic_file.h"
#include "proc_status.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

using namespace picwell;

namespace {

struct Size {
    int w;
    int h;
    bool turn90;
    int quality;
};
const Size sizes[] = {{120, 90, false, 80}, {320, 240, false, 80}, {640, 480, false, 85}, {240, 320, true, 80}};
const QString shot_text = QStringLiteral("2026/12/16 09:01:10");
const QDateTime shot_time{QDate(2026, 12, 16), QTime(9, 1, 10)};

// Lets VmHWM restart from the current RSS, so each side's peak is its own.
void reset_peak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts); // the decoding may use a helper thread
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Stats {
    std::vector<double> runs;
    std::vector<double> cpu;
    long peak_kib = 0;
    double median() const { return median_of(runs); }
    double cpu_median() const { return median_of(cpu); }
    double min() const { return *std::min_element(runs.begin(), runs.end()); }
};

// --- ours

// CPU time of the phases of our runs, summed over the timed runs.
struct Phases {
    double decode = 0;
    double overlay = 0;
    double encode = 0;
    double write = 0;
};
Phases phases;
StillMask bench_mask; // --mask, --mask-style

double cpu_ms();

std::vector<QImage> run_ours(const QString& still, const QString& outdir, bool rot180, bool text, double* overlay_ms)
{
    StillRequest req;
    req.rot180 = rot180;
    req.mask = bench_mask;
    int k = 1;
    for (const Size& s : sizes) {
        req.outputs.push_back({k++, s.w, s.h, s.turn90, {}});
    }
    double c0 = cpu_ms();
    StillResult r = process_still_file(still, req);
    phases.decode += cpu_ms() - c0;
    std::vector<QImage> canvases;
    for (size_t i = 0; i < r.outputs.size(); ++i) {
        QImage& canvas = r.outputs[i].image;
        if (text) {
            const auto t0 = std::chrono::steady_clock::now();
            c0 = cpu_ms();
            const bool caption = i == 1 || i == 2;
            draw_overlay(canvas, shot_text, caption ? QStringLiteral("正門カメラ") : QString());
            *overlay_ms += ms_since(t0);
            phases.overlay += cpu_ms() - c0;
        }
        c0 = cpu_ms();
        const QByteArray jpeg = encode_jpeg(canvas, sizes[i].quality);
        phases.encode += cpu_ms() - c0;
        c0 = cpu_ms();
        write_size_files(jpeg, outdir, QStringLiteral("image%1").arg(i + 1), shot_time, false, false);
        phases.write += cpu_ms() - c0;
        canvases.push_back(std::move(canvas));
    }
    return canvases;
}

// --- the plain reference

QByteArray plain_encode(const QImage& canvas, int quality)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = static_cast<JDIMENSION>(canvas.width());
    c.image_height = static_cast<JDIMENSION>(canvas.height());
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(canvas.constScanLine(static_cast<int>(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    QByteArray out(reinterpret_cast<const char*>(buf), static_cast<qsizetype>(size));
    std::free(buf);
    return out;
}

QImage plain_sample(const unsigned char* full, int W, int H, int w, int h, bool rot180, bool turn90)
{
    QImage out(w, h, QImage::Format_RGB888);
    const CanvasMap m = make_canvas_map(W, H, w, h, rot180, turn90);
    for (int y = 0; y < h; ++y) {
        uchar* row = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const int sx = turn90 ? m.pos_col[static_cast<size_t>(y)] : m.pos_col[static_cast<size_t>(x)];
            const int sy = turn90 ? m.line_row[static_cast<size_t>(x)] : m.line_row[static_cast<size_t>(y)];
            std::memcpy(row + 3 * x,
                        full + (static_cast<size_t>(sy) * static_cast<size_t>(W) + static_cast<size_t>(sx)) * 3, 3);
        }
    }
    return out;
}

std::vector<QImage> run_reference(const QString& still, const QString& outdir, bool rot180)
{
    QFile f(still);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(still));
        std::exit(2);
    }
    const QByteArray data = f.readAll();
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(data.constData()), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&c, TRUE);
    c.dct_method = JDCT_FLOAT;
    c.out_color_space = JCS_RGB;
    jpeg_start_decompress(&c);
    const int W = static_cast<int>(c.output_width);
    const int H = static_cast<int>(c.output_height);
    // The full buffer is kept from run to run: a fresh one per run would add its page
    // faults (costly on this machine) and flatter our figures.
    static std::vector<unsigned char> buffer;
    buffer.resize(static_cast<size_t>(W) * static_cast<size_t>(H) * 3);
    unsigned char* const full = buffer.data();
    std::vector<JSAMPROW> rows(static_cast<size_t>(H));
    for (int y = 0; y < H; ++y) {
        rows[static_cast<size_t>(y)] = full + static_cast<size_t>(y) * static_cast<size_t>(W) * 3;
    }
    while (c.output_scanline < c.output_height) {
        jpeg_read_scanlines(&c, rows.data() + c.output_scanline, c.output_height - c.output_scanline);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);

    std::vector<QImage> canvases;
    const QImage preview = plain_sample(full, W, H, 120, 90, rot180, false);
    canvases.push_back(preview);
    for (size_t i = 0; i < std::size(sizes); ++i) {
        const Size& s = sizes[i];
        QImage canvas = plain_sample(full, W, H, s.w, s.h, rot180, s.turn90);
        write_file_atomically(outdir + QStringLiteral("/ref%1.jpg").arg(i + 1), plain_encode(canvas, s.quality));
        canvases.push_back(std::move(canvas));
    }
    canvases.erase(canvases.begin()); // the preview is made for the cost only
    return canvases;
}

int usage()
{
    std::fprintf(stderr, "usage: picwell-bench STILL.jpg OUTDIR [--runs N] [--rot180] [--text] [--reference] [--mask x,y,w,h;…] [--mask-style 0|1]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        return usage();
    }
    const QString still = args[1];
    const QString outdir = args[2];
    int runs = 20;
    bool rot180 = false;
    bool text = false;
    bool reference = false;
    for (int i = 3; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) {
            runs = std::max(1, args[++i].toInt());
        } else if (args[i] == QLatin1String("--rot180")) {
            rot180 = true;
        } else if (args[i] == QLatin1String("--text")) {
            text = true;
        } else if (args[i] == QLatin1String("--reference")) {
            reference = true;
        } else if (args[i] == QLatin1String("--mask") && i + 1 < args.size()) {
            bench_mask = parse_mask(args[++i], bench_mask.style == MaskStyle::mosaic ? 1 : 0);
        } else if (args[i] == QLatin1String("--mask-style") && i + 1 < args.size()) {
            bench_mask.style = args[++i] == QLatin1String("1") ? MaskStyle::mosaic : MaskStyle::black;
        } else {
            return usage();
        }
    }
    QDir().mkpath(outdir);

    try {
        // One warm-up of each side: page cache, font cache, libjpeg's SIMD detection.
        double overlay_ms = 0;
        const std::vector<QImage> ours = run_ours(still, outdir, rot180, false, &overlay_ms);
        if (text) {
            run_ours(still, outdir, rot180, true, &overlay_ms);
        }
        bool identical = true;
        if (reference) {
            const std::vector<QImage> ref = run_reference(still, outdir, rot180);
            identical = ours == ref;
        }
        const long idle_kib = status_kib("VmRSS:");

        phases = {};
        Stats mine;
        Stats theirs;
        overlay_ms = 0;
        for (int i = 0; i < runs; ++i) {
            reset_peak();
            auto t0 = std::chrono::steady_clock::now();
            double c0 = cpu_ms();
            run_ours(still, outdir, rot180, text, &overlay_ms);
            mine.runs.push_back(ms_since(t0));
            mine.cpu.push_back(cpu_ms() - c0);
            mine.peak_kib = std::max(mine.peak_kib, status_kib("VmHWM:"));
            if (reference) {
                reset_peak();
                t0 = std::chrono::steady_clock::now();
                c0 = cpu_ms();
                run_reference(still, outdir, rot180);
                theirs.runs.push_back(ms_since(t0));
                theirs.cpu.push_back(cpu_ms() - c0);
                theirs.peak_kib = std::max(theirs.peak_kib, status_kib("VmHWM:"));
            }
        }

        std::printf("still %s, %d runs%s%s\n", qPrintable(still), runs, rot180 ? ", rot180" : "", text ? ", text" : "");
        std::printf(
            "picwell:   median %.2f ms, min %.2f ms, CPU median %.2f ms, peak RSS +%.1f MiB over idle %.1f MiB\n",
            mine.median(), mine.min(), mine.cpu_median(), (mine.peak_kib - idle_kib) / 1024.0, idle_kib / 1024.0);
        std::printf(
            "picwell CPU per run: decode+turns+scaling %.2f ms, overlays %.2f ms, encoding %.2f ms, writes %.2f ms\n",
            phases.decode / runs, phases.overlay / runs, phases.encode / runs, phases.write / runs);
        if (text) {
            std::printf("overlays:  %.3f ms per output (mean)\n",
                        overlay_ms / runs / static_cast<double>(std::size(sizes)));
        }
        if (reference) {
            std::printf("reference: median %.2f ms, min %.2f ms, CPU median %.2f ms, peak RSS +%.1f MiB\n",
                        theirs.median(), theirs.min(), theirs.cpu_median(), (theirs.peak_kib - idle_kib) / 1024.0);
            std::printf("ratio picwell / reference: median %.3f, min %.3f, CPU median %.3f\n",
                        mine.median() / theirs.median(), mine.min() / theirs.min(),
                        mine.cpu_median() / theirs.cpu_median());
            std::printf("outputs identical to the reference: %s\n", identical ? "yes" : "NO");
        }
        return reference && !identical ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}
