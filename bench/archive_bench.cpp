// picwell-archive-bench: the time to clean a page's folder of year-round copies.
//
// Usage: picwell-archive-bench [COUNT] [KEEPDAYS]
// Fills a temporary folder with COUNT (default 100000) year-round copies of four size
// names, one per hour going back from now, then times one removal as a minute-00 run makes
// it (default: keep 2 days, so nearly all go), and a second pass that finds nothing to do.

#include "capture/archive.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace picwell;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args.at(1).toInt() : 100000;
    const int keep_days = args.size() > 2 ? args.at(2).toInt() : 2;
    const QStringList names{QStringLiteral("image1s"), QStringLiteral("image1m"), QStringLiteral("image1b"),
                            QStringLiteral("image1k")};
    QTemporaryDir dir;
    const QDateTime now(QDate::currentDate(), QTime(QTime::currentTime().hour(), 0, 10));
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i) {
        const QDateTime hour = now.addSecs(-3600LL * (i / names.size()));
        QFile f(dir.filePath(names.at(i % names.size()) + hour.toString(QStringLiteral("yyyyMMddHH")) +
                             QStringLiteral(".jpg")));
        if (!f.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(f.fileName()));
            return 1;
        }
    }
    std::printf("made %d files in %lld ms\n", count, static_cast<long long>(t.elapsed()));

    t.restart();
    const ArchiveRemoval first = remove_old_year_round(dir.path(), names, now, keep_days);
    std::printf("removal: %d files (%s..%s) in %lld ms\n", first.count, qPrintable(first.oldest),
                qPrintable(first.newest), static_cast<long long>(t.elapsed()));
    t.restart();
    const ArchiveRemoval second = remove_old_year_round(dir.path(), names, now, keep_days);
    std::printf("second pass: %d files in %lld ms\n", second.count, static_cast<long long>(t.elapsed()));
    return 0;
}
