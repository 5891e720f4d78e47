#pragma once

namespace picwell {

// How many camera pages and FTP targets the program has; every layer counts with these.
inline constexpr int camera_pages = 5;
inline constexpr int ftp_targets = 3;  // camera pages 1..3 have an FTP target of the same number

}  // namespace picwell
