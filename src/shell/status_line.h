#pragma once

#include <QString>

#include <array>

namespace picwell {

// The status line under the clock: which camera pages and FTP targets are enabled.
QString status_line_text(const std::array<bool, 5>& pages, const std::array<bool, 3>& targets);

}  // namespace picwell
