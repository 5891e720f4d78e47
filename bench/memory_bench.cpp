// picwell-memory-bench STILL.jpg [COUNT] [--budget-mb N]
//
// The peak memory of COUNT capture jobs of one still started at once, as COUNT camera
// pages whose stills arrive together: each job decodes the still into the preview and the
// four default outputs and writes them into a folder of its own, under the shared memory
// budget (IMAGE_MEMORY_MB, 512 by default). Prints the resident memory before, the peak
// (VmHWM) and how each job ended.

#include "capture/capture_job.h"
#include "image/memory_budget.h"
#include "proc_status.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace picwell;

namespace {

CaptureJob make_job(const QString& still, const QString& folder, int budget_mb)
{
    struct Size {
        int w, h;
        bool turn90;
    };
    const Size sizes[] = {{120, 90, false}, {320, 240, false}, {640, 480, false}, {240, 320, true}};
    CaptureJob job;
    job.still_path = still;
    job.shot_time = QDateTime(QDate(2026, 12, 16), QTime(9, 1, 10));
    for (int k = 1; k <= 4; ++k) {
        const Size& s = sizes[k - 1];
        job.request.outputs.push_back({k, s.w, s.h, s.turn90, {}});
        job.sizes[k - 1].quality = 80;
        job.sizes[k - 1].name = QStringLiteral("image%1").arg(k);
    }
    job.folder = folder;
    job.memory_limit = image_memory_bytes(budget_mb);
    return job;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString still;
    int count = 1;
    int budget_mb = default_image_memory_mb;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--budget-mb") && i + 1 < args.size()) {
            budget_mb = args[++i].toInt();
        } else if (still.isEmpty()) {
            still = args[i];
        } else {
            count = args[i].toInt();
        }
    }
    if (still.isEmpty() || count < 1) {
        std::fprintf(stderr, "usage: picwell-memory-bench STILL.jpg [COUNT] [--budget-mb N]\n");
        return 2;
    }
    QTemporaryDir out;
    const long idle_kib = status_kib("VmRSS:");
    std::mutex print;
    std::vector<std::thread> jobs;
    for (int n = 1; n <= count; ++n) {
        const QString folder = out.filePath(QString::number(n));
        QDir().mkpath(folder);
        jobs.emplace_back([&, n, folder] {
            JobSink sink;
            sink.decoded = [](const DecodedStill&) {};
            sink.note = [&, n](const QString& line) {
                const std::lock_guard lock(print);
                std::printf("job %d: %s\n", n, qPrintable(line));
            };
            sink.ended = [&, n](bool ok, const QString& reason, bool) {
                const std::lock_guard lock(print);
                std::printf("job %d: %s\n", n, ok ? "published" : qPrintable(QStringLiteral("refused: ") + reason));
            };
            sink.dropped = [] { return false; };
            run_capture_job(make_job(still, folder, budget_mb), sink);
        });
    }
    for (std::thread& t : jobs) {
        t.join();
    }
    std::printf("budget %d MiB, %d job(s): RSS before %ld MiB, peak (VmHWM) %ld MiB, budget peak %lld MiB\n", budget_mb,
                count, idle_kib / 1024, status_kib("VmHWM:") / 1024,
                static_cast<long long>(image_memory_budget().peak() / (1024 * 1024)));
    return 0;
}
