#pragma once

#include "platform/clock.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>

namespace picwell {

// The once-a-second tick (the window's Timer1). It is armed anew from the clock for the
// middle of each wall-clock second, so timer drift never skips a second or delivers one
// twice. A second missed while the machine slept is not made up.
class SecondTicker final : public QObject {
    Q_OBJECT
public:
    explicit SecondTicker(const Clock& clock, QObject* parent = nullptr);

    void start();
    void stop();
    bool running() const { return running_; }

signals:
    // `now` is the tick's one clock reading.
    void tick(const QDateTime& now);

private:
    void arm();
    void fire();

    const Clock& clock_;
    QTimer timer_;
    bool running_ = false;
    qint64 last_second_ = -1;
};

}  // namespace picwell
