#pragma once

#include "monitor/status.h"

#include <QByteArray>
#include <QStringList>

namespace picwell {

// The status page in Japanese: the instance, host, start and version; a card per enabled
// camera page (its still, greyed with its age when older than OFFLINE_MINUTES, state, last
// capture, next capture, its own reason, links to its still and film), the enabled FTP
// targets apart, what is off in one line, then the last log lines (newest first). No
// script; the page reloads itself every 30 seconds.
QByteArray status_page_html(const StatusSnapshot& status, const QStringList& log_lines);

} // namespace picwell
