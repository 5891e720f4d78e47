#include "platform/report.h"

#include "platform/clock.h"
#include "platform/log_text.h"

namespace picwell {

Report log_report(const QDateTime& time, ReportSource source, ReportKind kind, const QString& message)
{
    // Every activity-log line is made here: outside text in it (replies, headers, file names)
    // is shown escaped, in the window as on stderr and in the journal.
    return Report{time, source, kind, log_text(message)};
}

QString log_line_text(const Report& report)
{
    return timestamp_text(report.time) + QLatin1Char(' ') + report.text;
}

}  // namespace picwell
