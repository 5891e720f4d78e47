// Times the upload list of a folder of many matching files, as the window shows it:
// picwell_upload_list_bench [count]   (default 100000; offscreen platform is fine)
#include "upload/file_list.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

namespace {

// CPU time of this thread: the figure that does not depend on what else the machine runs.
double cpu_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    QTemporaryDir dir;
    for (int i = 0; i < count; ++i) {
        QFile f(dir.filePath(QStringLiteral("p1_%1.jpg").arg(i, 6, 10, QLatin1Char('0'))));
        if (!f.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot make the files\n");
            return 1;
        }
    }
    QPlainTextEdit box;
    box.setReadOnly(true);
    box.setLineWrapMode(QPlainTextEdit::NoWrap);
    box.resize(235, 118);
    box.show();

    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        const double cpu0 = cpu_ms();
        const QStringList names = picwell::upload_file_list(dir.path(), QStringLiteral("*.jpg")).names;
        const qint64 listed = t.nsecsElapsed();
        box.setPlainText(names.join(QLatin1Char('\n')));
        const qint64 shown = t.nsecsElapsed();
        const double cpu = cpu_ms() - cpu0;
        std::printf("%d entries: folder read %.1f ms, list set %.1f ms, total %.1f ms wall, %.1f ms CPU\n",
                    static_cast<int>(names.size()), static_cast<double>(listed) / 1e6,
                    static_cast<double>(shown - listed) / 1e6, static_cast<double>(shown) / 1e6, cpu);
    }
    // The station's list: every entry also checked against the settings file's own files.
    const QString canonical = QDir(dir.path()).canonicalPath();
    QSet<QString> kept_out;
    for (const char* name : {"imgrelay.ini", "imgrelay.ini.sent", "status.json", "imgrelay.ini.status-key.pem"}) {
        kept_out.insert(canonical + QLatin1Char('/') + QLatin1String(name));
    }
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        const double cpu0 = cpu_ms();
        const qsizetype listed = picwell::upload_file_list(dir.path(), QStringLiteral("*.jpg"), kept_out).names.size();
        std::printf("%d entries, own files left out: folder read %.1f ms wall, %.1f ms CPU\n", static_cast<int>(listed),
                    static_cast<double>(t.nsecsElapsed()) / 1e6, cpu_ms() - cpu0);
    }
    return 0;
}
