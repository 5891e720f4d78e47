#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace picwell {

// The way back from another thread (a network thread, a worker) to an object of the
// owner's thread: queued calls to it until the owner closes the path. Posting holds the
// lock and each call checks the path again when it is delivered, so nothing reaches the
// owner once it has closed the path (before it goes), whether queued before or after.
class ReturnPath final : public std::enable_shared_from_this<ReturnPath> {
public:
    static std::shared_ptr<ReturnPath> to(QObject* receiver);

    // Any thread.
    void post(std::function<void()> f);
    // The owner's thread.
    void close();
    bool closed() const;

private:
    explicit ReturnPath(QObject* receiver) : receiver_(receiver) {}

    mutable std::mutex mutex_;
    QObject* receiver_;
};

}  // namespace picwell
