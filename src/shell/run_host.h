#pragma once

#include <QString>

namespace picwell {

// What a capture or upload run needs of the window: the two report channels, the busy
// count and the current timestamp text. The window implements it; tests use a recorder.
class RunHost {
public:
    virtual ~RunHost() = default;
    // One line at the top of the activity log; the timestamp prefix is added here.
    virtual void add_log(const QString& message) = 0;
    // Replaces the one text of the status bar (the caller appends the time itself).
    virtual void set_status(const QString& text) = 0;
    virtual void busy_on() = 0;
    virtual void busy_off() = 0;
    // "yyyy/mm/dd hh:nn:ss" of this moment.
    virtual QString timestamp_text() const = 0;
};

}  // namespace picwell
