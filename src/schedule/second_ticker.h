#pragma once

#include "platform/clock.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

namespace picwell {

// The once-a-second tick of the station. It is armed anew from the clock for the
// middle of each wall-clock second, so timer drift never skips a second or delivers one
// twice. Seconds missed because the thread was held up are made up, in order, when the
// gap is short; a long gap or a clock stepped far back is reported instead.
class SecondTicker final : public QObject {
    Q_OBJECT
public:
    // The longest run of missed seconds that is made up, and the furthest the clock may step
    // back before the ticker gives up waiting for the seconds it already delivered.
    static constexpr qint64 catch_up_limit_s = 10;

    explicit SecondTicker(const Clock& clock, QObject* parent = nullptr);

    // start() after stop() makes up nothing of the pause, but still never repeats a second.
    void start();
    void stop();
    bool running() const { return running_; }

    // Runs the firing logic at once against the clock, as the timer would; tests drive the
    // ticker with a ManualClock through this instead of waiting.
    void fire_now() { fire(); }

signals:
    // `now` is the tick's one clock reading; a made-up second carries the middle of its own
    // wall-clock second instead.
    void tick(const QDateTime& now);
    // The clock moved too far for the missed seconds to be made up (suspend, clock set
    // forward) or stepped far back; ticks go on from `now`. Once per jump.
    void clock_jumped(const QDateTime& last_delivered, const QDateTime& now);

private:
    void arm();
    void fire();
    void deliver_up_to(const QDateTime& now, qint64 second);

    const Clock& clock_;
    QTimer timer_;
    bool running_ = false;
    bool resumed_ = false;     // the first firing after start(): nothing to make up
    qint64 last_second_ = -1;  // seconds since the epoch; -1: none delivered yet
    QDateTime last_delivered_;
};

}  // namespace picwell
