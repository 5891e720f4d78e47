#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>

namespace picwell {

class CurlMulti;

// A thread with its own event loop and its own CurlMulti, for transfers whose libcurl
// calls may block (an FTP transfer's final reply, QUIT, connection cleanup): whatever
// blocks there holds up only this thread, never the window's.
//
// Objects that do transfers live on the thread: make them with call() (so their timers
// and socket notifiers belong to it) and talk to them with post(); results go back to
// the caller's thread as queued calls (QMetaObject::invokeMethod with a context object
// of that thread, so a result for an object that is gone is dropped).
class NetworkThread final {
public:
    // How long the destructor waits for the thread to end.
    static constexpr int exit_wait_ms = 2000;

    explicit NetworkThread(const QString& name);
    // Deletes the thread's objects (those made with call() and parented to context())
    // and the CurlMulti on the thread, then ends it. A thread still stuck inside a
    // libcurl call after exit_wait_ms is left running for the process's end rather than
    // destroyed under its own feet.
    ~NetworkThread();
    NetworkThread(const NetworkThread&) = delete;
    NetworkThread& operator=(const NetworkThread&) = delete;

    // An object living on the thread: the parent for the thread's objects and the
    // context for queued calls to it.
    QObject* context() const { return context_; }
    // The thread's CurlMulti; touch it only on the thread (inside post() or call()).
    CurlMulti& multi() const { return *multi_; }
    QThread* thread() const { return thread_; }

    // Runs `f` on the thread, later; never waits.
    void post(std::function<void()> f) const;
    // Runs `f` on the thread and waits for it: only for setting objects up, never for
    // anything that touches the network.
    void call(const std::function<void()>& f) const;

private:
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;
    CurlMulti* multi_ = nullptr;
};

}  // namespace picwell
