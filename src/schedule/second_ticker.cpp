#include "schedule/second_ticker.h"

#include <utility>

namespace picwell {

SecondTicker::SecondTicker(const Clock& clock, QObject* parent) : QObject(parent), clock_(clock)
{
    setObjectName(QStringLiteral("Timer1"));
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &SecondTicker::fire);
}

void SecondTicker::start()
{
    running_ = true;
    resumed_ = true;
    arm();
}

void SecondTicker::stop()
{
    running_ = false;
    timer_.stop();
}

void SecondTicker::arm()
{
    const int ms = clock_.now().time().msec();
    timer_.start(ms < 500 ? 500 - ms : 1500 - ms);
}

void SecondTicker::fire()
{
    if (!running_) {
        return;
    }
    const QDateTime now = clock_.now();
    const qint64 second = now.toSecsSinceEpoch();
    // Re-arm before the handlers run: long handlers must not push the next tick back.
    arm();
    const bool resumed = std::exchange(resumed_, false);
    const qint64 ahead = last_second_ < 0 ? 1 : second - last_second_;
    if (ahead <= 0 && -ahead <= catch_up_limit_s) {
        return;  // early wake, or a small step back: wait until the clock passes what was delivered
    }
    if (ahead < 0 || (ahead - 1 > catch_up_limit_s && !resumed)) {
        emit clock_jumped(last_delivered_, now);
        last_second_ = second - 1;
    } else if (resumed) {
        last_second_ = second - 1;  // nothing of the time while stopped is made up
    }
    deliver_up_to(now, second);
}

void SecondTicker::deliver_up_to(const QDateTime& now, qint64 second)
{
    // Re-reading last_second_ each time keeps a nested firing (a handler that spins the event
    // loop) from making a second be delivered twice; stop() from a handler ends the run.
    while (running_ && last_second_ < second) {
        ++last_second_;
        const qint64 middle_ms = last_second_ * 1000 + 500;
        last_delivered_ = last_second_ == second ? now : now.addMSecs(middle_ms - now.toMSecsSinceEpoch());
        emit tick(last_delivered_);
    }
}

}  // namespace picwell
