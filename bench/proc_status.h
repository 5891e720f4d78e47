#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace picwell {

// A figure of this process from /proc/self/status in KiB ("VmRSS:", "VmHWM:"), or -1.
inline long status_kib(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line)) {
        if (line.compare(0, n, key) == 0) {
            return std::atol(line.c_str() + n);
        }
    }
    return -1;
}

} // namespace picwell
