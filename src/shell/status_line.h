#pragma once

#include "platform/page_counts.h"

#include <QString>

#include <array>

namespace picwell {

// The status line under the clock: which camera pages and FTP targets are enabled.
QString status_line_text(const std::array<bool, camera_pages>& pages, const std::array<bool, ftp_targets>& targets);

}  // namespace picwell
