#pragma once

// The health of the camera pages and FTP targets: what their runs ended with, kept as
// data below every view. The station feeds it each run's result; the status page, the
// status file, the service's status line and later the alerts read it. A state change
// (failing, recovered) is handed to one listener, so that whatever tells people about it
// hangs off the health rather than off the log texts.

#include "platform/report.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <functional>

namespace picwell {

// A page's or target's state as every view shows it. A new state is one more value here,
// its condition in Health::state, and its two words in state_name and state_label.
enum class HealthState { ok, failing, off, resting };

// How the last run ended; none: no run since the start.
enum class LastRun { none, ok, failed };

// What the runs of one camera page or FTP target have shown so far.
struct Health {
    QDateTime last_good;     // the last capture or upload that succeeded; invalid: none yet
    QDateTime failing_since; // the first failure since the last success; invalid: none
    int failed_minutes = 0;  // clock minutes with a failed run since the last success
    QString reason;          // the last reason line of a failure
    bool failing = false;    // failed alert-minutes minutes in a row, not yet succeeded again
    bool ever_ok = false;    // has succeeded since the program started
    // Outside its daylight window the page does not capture: no run, no failure. The text
    // is the next sunrise as the status page shows it ("06:42").
    bool resting = false;
    QString sunrise;

    // `enabled`: the page's or target's enable box, read when the state is shown.
    HealthState state(bool enabled) const;
    // A failure since the last success is the last run's: a success clears it.
    LastRun last_run() const;
};

// A page or target turned failing, or succeeded again after failing.
struct HealthChange {
    ReportSource source;
    bool failing = false; // false: recovered
    QDateTime since;      // when the failures began
    QString reason;
    bool ever_ok = false; // had succeeded since the start before it failed
};

class HealthBoard {
public:
    void succeeded(ReportSource source, const QDateTime& at);
    // `alert_minutes`: the failed minutes in a row that make it failing (read at the moment of use).
    void failed(ReportSource source, const QDateTime& at, const QString& reason, int alert_minutes);

    // The daylight schedule's decision at a page's due second.
    void set_resting(ReportSource source, bool resting, const QString& sunrise);

    const Health& of(ReportSource source) const;
    void set_listener(std::function<void(const HealthChange&)> listener) { listener_ = std::move(listener); }

private:
    Health& at(ReportSource source);

    std::array<Health, 5> pages_{};
    std::array<Health, 3> targets_{};
    std::array<QDateTime, 8> last_failed_minute_{};
    std::function<void(const HealthChange&)> listener_;
};

// The state's name in status.json ("ok") and its word on the status page ("正常").
const char* state_name(HealthState state);
QString state_label(HealthState state);
const char* last_run_name(LastRun run); // "ok", "failed"; nullptr for none

} // namespace picwell
