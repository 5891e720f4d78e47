#include "platform/return_path.h"

#include <QMetaObject>

namespace picwell {

std::shared_ptr<ReturnPath> ReturnPath::to(QObject* receiver)
{
    return std::shared_ptr<ReturnPath>(new ReturnPath(receiver));
}

void ReturnPath::post(std::function<void()> f)
{
    const std::lock_guard lock(mutex_);
    if (receiver_ == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(
        receiver_,
        [path = shared_from_this(), f = std::move(f)] {
            if (!path->closed()) {
                f();
            }
        },
        Qt::QueuedConnection);
}

void ReturnPath::close()
{
    const std::lock_guard lock(mutex_);
    receiver_ = nullptr;
}

bool ReturnPath::closed() const
{
    const std::lock_guard lock(mutex_);
    return receiver_ == nullptr;
}

}  // namespace picwell
