#pragma once

#include <QString>

namespace picwell {

// Writes one activity-log line to stderr (UTF-8, one line each, control characters
// escaped as log_text does). When stderr is the
// journal (systemd's JOURNAL_STREAM names it), the line carries its priority in the
// journal's "<N>" prefix: errors as LOG_ERR, the rest as LOG_INFO.
void write_log_line(const QString& line, bool error);

// Whether an activity-log message reports a failure (its error lines and their reasons).
bool is_error_message(const QString& line);

// Whether fd 2 is the stream JOURNAL_STREAM ("<device>:<inode>") names.
bool stderr_is_journal();

}  // namespace picwell
