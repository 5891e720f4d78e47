#pragma once

#include <QDateTime>
#include <QString>

namespace picwell {

// The one source of "now". Tests inject a clock they move by hand.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

// A clock that stands still until told otherwise.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime t) : now_(std::move(t)) {}
    QDateTime now() const override { return now_; }
    void set(const QDateTime& t) { now_ = t; }
    void advance_ms(qint64 ms) { now_ = now_.addMSecs(ms); }

private:
    QDateTime now_;
};

// "yyyy/mm/dd hh:nn:ss": always 19 characters. Shown in the log, the status bar and the
// clock; the tick compares its second and minute as text, as the lists show them.
QString timestamp_text(const QDateTime& t);

}  // namespace picwell
