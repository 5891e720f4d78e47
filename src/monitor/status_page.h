#pragma once

#include "monitor/status.h"

#include <QByteArray>
#include <QStringList>

namespace picwell {

// The status page in Japanese: per camera page its still, state, last capture, last
// upload and reason, then the last log lines (newest first). No script; the page reloads
// itself every 30 seconds.
QByteArray status_page_html(const StatusSnapshot& status, const QStringList& log_lines);

} // namespace picwell
