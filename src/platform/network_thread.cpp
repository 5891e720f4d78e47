#include "platform/network_thread.h"

#include "platform/curl_multi.h"

#include <QMetaObject>

namespace picwell {

NetworkThread::NetworkThread(const QString& name)
{
    thread_ = new QThread;
    thread_->setObjectName(name);
    thread_->start();
    context_ = new QObject;
    context_->moveToThread(thread_);
    // Not a child of the context: the transfer objects under it must go before it.
    call([this] { multi_ = new CurlMulti; });
}

NetworkThread::~NetworkThread()
{
    // The thread's objects go on the thread itself (their notifiers and timers are its
    // own): first the transfer objects, then the CurlMulti they used. The call captures
    // no member, so a thread that comes back late touches nothing of ours.
    auto* closer = new QObject;
    closer->moveToThread(thread_);
    QMetaObject::invokeMethod(
        closer,
        [closer, context = context_, multi = multi_] {
            delete context;
            delete multi;
            closer->deleteLater();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    if (thread_->wait(exit_wait_ms)) {
        delete thread_;
    }
    // Otherwise the thread is stuck in a call that never returns; the process ends it.
}

void NetworkThread::post(std::function<void()> f) const
{
    QMetaObject::invokeMethod(context_, std::move(f), Qt::QueuedConnection);
}

void NetworkThread::call(const std::function<void()>& f) const
{
    if (QThread::currentThread() == thread_) {
        f();
        return;
    }
    QMetaObject::invokeMethod(context_, f, Qt::BlockingQueuedConnection);
}

}  // namespace picwell
