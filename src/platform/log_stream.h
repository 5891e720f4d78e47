#pragma once

#include "platform/report.h"

#include <QString>

namespace picwell {

// Writes one activity-log line to stderr (UTF-8, one line each, control characters
// escaped as log_text does). When stderr is the
// journal (systemd's JOURNAL_STREAM names it), the line carries its priority in the
// journal's "<N>" prefix: errors as LOG_ERR, information as LOG_INFO.
void write_log_line(const QString& line, ReportKind kind);
// A report's activity-log line ("yyyy/mm/dd hh:nn:ss <text>"), its priority from its kind.
void write_log_line(const Report& report);

// Whether fd 2 is the stream JOURNAL_STREAM ("<device>:<inode>") names.
bool stderr_is_journal();

}  // namespace picwell
