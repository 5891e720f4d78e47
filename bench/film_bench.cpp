// picwell-film-bench: a day of frames made into the daily film, as the station makes it
// (FilmBuild on its own thread, ffmpeg as a niced helper with one encoder thread), timed.
//
//   picwell-film-bench STILL.jpg [--frames N] [--size WxH]... [--fps F] [--keep DIR]
//
// The frames come from a real still: scaled to each size, with a bar that moves a little
// from frame to frame as the light and clouds of a real day do, encoded at quality 70 and
// written as a capture writes them. For each size it prints the wall time of the build, the
// CPU time of this process and of the helpers (RUSAGE_CHILDREN), the peak resident memory
// of this process during the build (VmHWM after a reset) and of the largest helper
// (ru_maxrss), and how late the main thread's timers ran meanwhile (StallProbe).

#include "proc_status.h"
#include "platform/stall_probe.h"
#include "timelapse/film_build.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <sys/time.h>

#include <cstdio>
#include <fstream>

namespace {

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

struct Usage {
    double cpu = 0;
    long max_rss_kib = 0;
};

Usage usage(int who)
{
    rusage u {};
    getrusage(who, &u);
    return {seconds(u.ru_utime) + seconds(u.ru_stime), u.ru_maxrss};
}

// VmHWM starts again from the current resident size (Linux 4.0 and later).
void reset_peak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

int write_frames(const QImage& still, QSize size, int count, const QString& day_folder)
{
    QDir().mkpath(day_folder);
    const QImage base = still.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_RGB888);
    for (int i = 0; i < count; ++i) {
        QImage frame = base;
        {
            QPainter p(&frame);
            p.fillRect(QRect((i * 7) % size.width(), 0, std::max(2, size.width() / 80), size.height()),
                       QColor(255, 255, 255, 90));
        }
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        frame.save(&buffer, "JPEG", 70);
        QFile out(day_folder + QStringLiteral("/%1%2.jpg")
                                   .arg(i / 60 % 24, 2, 10, QLatin1Char('0'))
                                   .arg(i % 60, 2, 10, QLatin1Char('0')));
        if (!out.open(QIODevice::WriteOnly) || out.write(jpeg) != jpeg.size()) {
            return -1;
        }
    }
    return count;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: picwell-film-bench STILL.jpg [--frames N] [--size WxH]... [--fps F] [--keep DIR]\n");
        return 2;
    }
    const QImage still(args.takeFirst());
    if (still.isNull()) {
        std::fprintf(stderr, "cannot read the still\n");
        return 2;
    }
    int frames = 1440;
    int fps = 24;
    QList<QSize> sizes;
    QString keep;
    while (!args.isEmpty()) {
        const QString option = args.takeFirst();
        const QString value = args.isEmpty() ? QString() : args.takeFirst();
        if (option == u"--frames") {
            frames = value.toInt();
        } else if (option == u"--fps") {
            fps = value.toInt();
        } else if (option == u"--size") {
            sizes << QSize(value.section(u'x', 0, 0).toInt(), value.section(u'x', 1, 1).toInt());
        } else if (option == u"--keep") {
            keep = value;
        }
    }
    if (sizes.isEmpty()) {
        sizes = {QSize(640, 480), QSize(1920, 1080)};
    }

    for (const QSize& size : sizes) {
        QTemporaryDir page;
        const QDate day(2026, 12, 15);
        if (write_frames(still, size, frames, picwell::film_day_folder(page.path(), day)) != frames) {
            std::fprintf(stderr, "cannot write the frames\n");
            return 1;
        }
        picwell::FilmJob job;
        job.folder = page.path();
        job.name = QStringLiteral("bench_day");
        job.day = day;
        job.today = day.addDays(1);
        job.fps = fps;

        reset_peak();
        const Usage self_before = usage(RUSAGE_SELF);
        const Usage children_before = usage(RUSAGE_CHILDREN);
        const long rss_before = picwell::status_kib("VmRSS:");
        picwell::StallProbe probe(QStringLiteral("main-thread"));
        probe.start();
        QElapsedTimer wall;
        wall.start();
        picwell::FilmResult result;
        {
            QEventLoop loop;
            picwell::FilmBuild build(
                job, [](int) {},
                [&](const picwell::FilmResult& r) {
                    result = r;
                    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
                });
            loop.exec();
        }
        const double took = static_cast<double>(wall.elapsed()) / 1000.0;
        probe.stop();
        const Usage self_after = usage(RUSAGE_SELF);
        const Usage children_after = usage(RUSAGE_CHILDREN);
        if (result.outcome != picwell::FilmResult::Outcome::built) {
            std::fprintf(stderr, "%dx%d: no film: %s\n", size.width(), size.height(), qPrintable(result.reason));
            return 1;
        }
        const qint64 film_bytes = QFileInfo(page.filePath(QStringLiteral("bench_day.mp4"))).size();
        std::printf("%dx%d, %d frames at %d fps -> %.1f MB film\n", size.width(), size.height(), result.frames, fps,
                    static_cast<double>(film_bytes) / 1e6);
        std::printf("  wall %.1f s; CPU: picwell %.1f s, ffmpeg+ffprobe %.1f s\n", took,
                    self_after.cpu - self_before.cpu, children_after.cpu - children_before.cpu);
        std::printf("  peak resident: picwell %ld MiB (idle %ld MiB), largest helper %ld MiB\n",
                    picwell::status_kib("VmHWM:") / 1024, rss_before / 1024, children_after.max_rss_kib / 1024);
        std::printf("  %s\n", qPrintable(probe.report()));
        if (!keep.isEmpty()) {
            QDir().mkpath(keep);
            QFile::copy(page.filePath(QStringLiteral("bench_day.mp4")),
                        keep + QStringLiteral("/bench_day_%1x%2.mp4").arg(size.width()).arg(size.height()));
        }
    }
    return 0;
}
