#pragma once

// One page's main files are written by two kinds of work on the image workers: its
// captures, and its offline mark, which draws the last good still again. A mark is decided
// on the station's thread and made on a worker a moment later; a capture may end in
// between. The gate orders their writes so that a mark never lands over the files of a
// capture that wrote after the mark was decided.

#include <QtGlobal>

#include <mutex>

namespace picwell {

class OutputGate {
public:
    // A capture's writes: always done, and they make every mark decided before them stale.
    template <typename Write>
    void capture_writes(Write&& write)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++writes_;
        write();
    }

    // How many captures have written so far: a mark remembers it when it is decided.
    quint64 writes() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }

    // A mark's writes, done only when no capture has written since `decided_at`;
    // false: left out.
    template <typename Write>
    bool mark_writes(quint64 decided_at, Write&& write)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (writes_ != decided_at) {
            return false;
        }
        write();
        return true;
    }

private:
    mutable std::mutex mutex_;
    quint64 writes_ = 0;
};

}  // namespace picwell
