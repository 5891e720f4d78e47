#include "image/memory_budget.h"

#include "platform/errors.h"

#include <algorithm>
#include <chrono>

namespace picwell {

namespace {

constexpr qint64 mebibyte = 1024 * 1024;
constexpr int min_image_memory_mb = 64;
constexpr int max_image_memory_mb = 16384;
// How often a waiting job asks whether its run still wants it.
constexpr std::chrono::milliseconds dropped_check{200};

Error too_large(qint64 bytes, qint64 capacity)
{
    return Error(QStringLiteral("画像処理に%1 のメモリが必要で、上限の %2 MB (IMAGE_MEMORY_MB) を超えています")
                     .arg(megabytes_text(bytes))
                     .arg(capacity / mebibyte));
}

} // namespace

MemoryGrant::~MemoryGrant()
{
    release();
}

MemoryGrant::MemoryGrant(MemoryGrant&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_)
{
    other.bytes_ = 0;
}

MemoryGrant& MemoryGrant::operator=(MemoryGrant&& other) noexcept
{
    if (this != &other) {
        release();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.bytes_ = 0;
    }
    return *this;
}

void MemoryGrant::shrink_to(qint64 bytes)
{
    if (budget_ != nullptr && bytes < bytes_) {
        budget_->give_back(bytes_ - bytes);
        bytes_ = bytes;
    }
}

MemoryGrant MemoryBudget::acquire(qint64 bytes, qint64 capacity, const std::function<void()>& waiting,
                                  const std::function<bool()>& dropped)
{
    std::unique_lock lock(mutex_);
    if (capacity != capacity_) {
        capacity_ = capacity;
        changed_.notify_all(); // a larger budget may let waiting jobs start
    }
    if (bytes > capacity_) {
        throw too_large(bytes, capacity_);
    }
    const auto me = queue_.insert(queue_.end(), bytes);
    const auto leave = [&] {
        queue_.erase(me);
        changed_.notify_all(); // the next in the queue may be first now
    };
    const auto fits = [&] { return queue_.begin() == me && in_use_ + bytes <= capacity_; };
    bool told = false;
    while (!fits()) {
        if (bytes > capacity_) { // the budget was made smaller meanwhile
            leave();
            throw too_large(bytes, capacity_);
        }
        if (!told) {
            told = true;
            lock.unlock();
            waiting();
            lock.lock();
            continue;
        }
        if (changed_.wait_for(lock, dropped_check, fits)) {
            break;
        }
        lock.unlock();
        const bool gone = dropped();
        lock.lock();
        if (gone) {
            leave();
            return {};
        }
    }
    leave();
    in_use_ += bytes;
    peak_ = std::max(peak_, in_use_);
    return MemoryGrant(this, bytes);
}

void MemoryBudget::give_back(qint64 bytes)
{
    const std::lock_guard lock(mutex_);
    in_use_ -= bytes;
    changed_.notify_all();
}

qint64 MemoryBudget::in_use() const
{
    const std::lock_guard lock(mutex_);
    return in_use_;
}

qint64 MemoryBudget::peak() const
{
    const std::lock_guard lock(mutex_);
    return peak_;
}

MemoryBudget& image_memory_budget()
{
    static MemoryBudget budget;
    return budget;
}

qint64 image_memory_bytes(int setting_mb)
{
    return std::clamp(setting_mb, min_image_memory_mb, max_image_memory_mb) * mebibyte;
}

QString megabytes_text(qint64 bytes)
{
    return QStringLiteral("約 %1 MB").arg((bytes + mebibyte - 1) / mebibyte);
}

} // namespace picwell
