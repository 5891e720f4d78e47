#pragma once

// One budget of memory for the image work of all capture runs at once. A job counts what
// its still will hold (from the still's header, before anything is allocated) and takes
// that much before it starts; a job that does not fit waits until earlier jobs give
// memory back, in the order the jobs came. Jobs run on the worker threads, so waiting
// blocks the job's own thread, never the station's.

#include <QString>
#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>

namespace picwell {

class MemoryBudget;

// Memory taken from a budget; given back when it goes.
class MemoryGrant {
public:
    MemoryGrant() = default;
    ~MemoryGrant();
    MemoryGrant(MemoryGrant&& other) noexcept;
    MemoryGrant& operator=(MemoryGrant&& other) noexcept;
    MemoryGrant(const MemoryGrant&) = delete;
    MemoryGrant& operator=(const MemoryGrant&) = delete;

    qint64 bytes() const { return bytes_; }
    // Gives back all but `bytes` (when less is held now).
    void shrink_to(qint64 bytes);
    void release() { shrink_to(0); }

private:
    friend class MemoryBudget;
    MemoryGrant(MemoryBudget* budget, qint64 bytes) : budget_(budget), bytes_(bytes) {}
    MemoryBudget* budget_ = nullptr;
    qint64 bytes_ = 0;
};

class MemoryBudget {
public:
    MemoryBudget() = default;
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Takes `bytes` out of a budget of `capacity` bytes (the setting as the job read it; the
    // latest reading holds for every job). Throws Error when `bytes` alone exceed it. When
    // they do not fit now, calls `waiting` once and waits for earlier jobs; `dropped` is
    // asked now and then, and a job nobody wants any more leaves the queue with an empty
    // grant.
    MemoryGrant acquire(qint64 bytes, qint64 capacity, const std::function<void()>& waiting,
                        const std::function<bool()>& dropped);

    qint64 in_use() const;
    qint64 peak() const; // the most ever in use at once

private:
    friend class MemoryGrant;
    void give_back(qint64 bytes);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<qint64> queue_; // the waiting jobs' needs, first come first
    qint64 capacity_ = 0;
    qint64 in_use_ = 0;
    qint64 peak_ = 0;
};

// The program's budget, shared by all camera pages.
MemoryBudget& image_memory_budget();

// The budget setting IMAGE_MEMORY_MB as used: 512 MiB by default, kept within 64..16384.
inline constexpr int default_image_memory_mb = 512;
qint64 image_memory_bytes(int setting_mb);

// "約 N MB" of a byte count, rounded up.
QString megabytes_text(qint64 bytes);

} // namespace picwell
