#include "schedule/second_ticker.h"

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
    // Re-arm before the handler runs: a long handler must not push the next tick back.
    arm();
    if (second == last_second_) {
        return;  // woke a little early, still in the second already handled
    }
    last_second_ = second;
    emit tick(now);
}

}  // namespace picwell
