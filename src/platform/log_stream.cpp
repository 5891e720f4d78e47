#include "platform/log_stream.h"

#include "platform/log_text.h"

#include <QByteArray>

#include <cstdio>

#include <sys/stat.h>
#include <syslog.h>

namespace picwell {

bool stderr_is_journal()
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    if (colon <= 0) {
        return false;
    }
    struct stat st {};
    if (fstat(2, &st) != 0) {
        return false;
    }
    bool ok_dev = false;
    bool ok_ino = false;
    const qulonglong dev = stream.left(colon).toULongLong(&ok_dev);
    const qulonglong ino = stream.mid(colon + 1).toULongLong(&ok_ino);
    return ok_dev && ok_ino && dev == static_cast<qulonglong>(st.st_dev) && ino == static_cast<qulonglong>(st.st_ino);
}

void write_log_line(const QString& line, ReportKind kind)
{
    static const bool journal = stderr_is_journal();
    QByteArray out;
    if (journal) {
        out = "<" + QByteArray::number(kind == ReportKind::error ? LOG_ERR : LOG_INFO) + ">";
    }
    // The station's lines come escaped already; lines of the program's start and end too.
    out += log_text(line).toUtf8();
    out += '\n';
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stderr);
    std::fflush(stderr);
}

void write_log_line(const Report& report)
{
    write_log_line(log_line_text(report), report.kind);
}

}  // namespace picwell
