// picwell-rtsp-bench RTSP_URL OUTDIR [--runs N]
//
// Times one capture run of an RTSP camera from the start to the files written, as the
// station runs it: the page's CameraFetch on a network thread starts picwell-grab (connect,
// first key frame, decode, PPM on its standard output), then the image work on the worker
// pool writes the preview and the four default sizes. Prints per run the wall time, the
// grabber's CPU time and, at the end, the grabber's peak resident memory (getrusage
// RUSAGE_CHILDREN: the largest of the reaped grabbers) and this process's (VmHWM).
// Start the camera first, e.g. /usr/bin/python3 tests/fixtures/rtsp_camera.py --width 3840 --height 2160

#include "capture/capture_run.h"
#include "platform/network_thread.h"
#include "proc_status.h"
#include "shell/run_host.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace picwell;

namespace {

class BenchHost final : public RunHost {
public:
    void add_log(ReportSource, ReportKind kind, const QString& message) override
    {
        if (kind == ReportKind::error) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(message));
            failed = true;
        }
    }
    void set_status(ReportSource, ReportKind, const QString&) override {}
    void busy_on() override {}
    void busy_off() override {}
    QDateTime now() const override { return QDateTime(QDate(2026, 12, 16), QTime(9, 1, 10)); }
    bool failed = false;
};

double children_cpu_ms()
{
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000.0 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000.0;
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: picwell-rtsp-bench RTSP_URL OUTDIR [--runs N]\n");
        return 2;
    }
    int runs = 5;
    const qsizetype at = args.indexOf(QStringLiteral("--runs"));
    if (at > 0 && at + 1 < args.size()) {
        runs = std::max(1, args[at + 1].toInt());
    }
    QDir().mkpath(args[2]);
    Settings settings = Settings::defaults();
    CameraPage& page = settings.page(1);
    page.url = args[1];
    page.folder = args[2];
    const char* const widths[] = {"120", "320", "640", "240"};
    const char* const heights[] = {"90", "240", "480", "320"};
    for (int k = 0; k < 4; ++k) {
        page.sizes[k] = {true, QLatin1String(widths[k]), QLatin1String(heights[k]), QStringLiteral("80"),
                           QStringLiteral("image%1").arg(k + 1)};
    }
    page.size4_turn90 = true;
    page.timestamp = true;
    BenchHost host;
    NetworkThread net(QStringLiteral("bench-network"));
    CameraFetch* fetch = nullptr;
    net.call([&] { fetch = new CameraFetch(net.multi(), net.context()); });
    const long idle_kib = status_kib("VmRSS:");
    std::vector<double> walls;
    for (int i = 0; i < runs && !host.failed; ++i) {
        CaptureRun run(1, host, page, settings.storage, *fetch);
        bool ended = false;
        const double cpu0 = children_cpu_ms();
        QElapsedTimer t;
        t.start();
        run.start([&](const RunOutcome&) { ended = true; });
        while (!ended) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        walls.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        std::printf("run %d: %.0f ms, grabber CPU %.0f ms\n", i + 1, walls.back(), children_cpu_ms() - cpu0);
    }
    if (host.failed) {
        return 1;
    }
    std::sort(walls.begin(), walls.end());
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("median %.0f ms, min %.0f ms over %d runs\n", walls[walls.size() / 2], walls.front(), runs);
    std::printf("grabber peak RSS %.1f MiB; picwell-rtsp-bench peak RSS %.1f MiB (idle %.1f MiB)\n",
                children.ru_maxrss / 1024.0, status_kib("VmHWM:") / 1024.0, idle_kib / 1024.0);
    return 0;
}
