#pragma once

#include <functional>

namespace picwell {

// Runs in progress. The busy controls are disabled while at least one run is in
// progress and enabled again when the last one ends; a stray off never goes below zero.
class BusyCount {
public:
    explicit BusyCount(std::function<void(bool enabled)> apply) : apply_(std::move(apply)) {}

    void on()
    {
        if (count_++ == 0) {
            apply_(false);
        }
    }
    void off()
    {
        if (count_ == 0) {
            return;
        }
        if (--count_ == 0) {
            apply_(true);
        }
    }
    int count() const { return count_; }

private:
    std::function<void(bool)> apply_;
    int count_ = 0;
};

}  // namespace picwell
