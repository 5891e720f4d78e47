#pragma once

#include "platform/clock.h"
#include "platform/page_counts.h"
#include "settings/settings_model.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <functional>

namespace picwell {

// The runs a tick starts and what it tells of them. The station starts its real runs;
// tests end theirs when they say so, as real downloads do.
class MinuteRuns {
public:
    virtual ~MinuteRuns() = default;
    // The page's capture run has not ended yet.
    virtual bool capture_in_progress(int page) const = 0;
    // Start the run; `on_end` runs once when it has ended, either way.
    virtual void capture(int page, std::function<void()> on_end) = 0;
    // The list refresh after the page's capture; `upload_follows`: the upload about to
    // start lists the folder itself.
    virtual void refresh_list(int target, bool upload_follows) = 0;
    virtual void upload(int target, std::function<void()> on_end) = 0;
    // The page's capture is due but its previous one still runs.
    virtual void capture_skipped(int page) = 0;
    // At the page's due second: it rests (outside its daylight window) and does not capture.
    virtual bool resting(int /*page*/, const QDateTime& /*tick*/) { return false; }
    // An error ended a step (an interval that is not a whole number).
    virtual void step_failed(const QString& message) = 0;
};

// The due pages of each tick and what follows their captures. Within one tick the due
// pages start at once in page order; each page then goes on by itself: for pages 1..3 its
// list refresh, the upload decision, the upload and the interval advance follow its own
// capture's end, never another page's. A page whose capture is skipped (its previous one
// still runs) still has its interval upload when that is due. Settings are read at the
// moment of use; the next upload minute of each target is kept here.
class CameraMinutes {
public:
    CameraMinutes(const Settings& settings, MinuteRuns& runs) : settings_(settings), runs_(runs) {}

    // Starts the due pages of the tick at `tick` and returns at once.
    void tick(const QDateTime& tick);

    int next_minute(int target) const { return next_[index(target)]; }
    void set_next_minute(int target, int minute) { next_[index(target)] = minute; }
    // Start-up: the next upload minute of each target from the clock's minute and the
    // target's interval (the clock read anew for each). Throws ConversionError for an
    // interval that is not a whole number.
    void set_next_minutes_from(const Clock& clock);

private:
    enum class Start { yes, no, skipped, error };
    Start page_start(int page, const QDateTime& tick);
    void after_capture(int page, const QDateTime& tick, bool captured);
    void after_upload(int target, const QDateTime& tick);
    bool guarded(const std::function<void()>& step);
    static std::size_t index(int n) { return static_cast<std::size_t>(n - 1); }

    const Settings& settings_;
    MinuteRuns& runs_;
    std::array<int, ftp_targets> next_{};
    // The second each page was last started for, so that no second is captured twice (a
    // tick delivered again for a second already handled starts nothing).
    std::array<QDateTime, camera_pages> started_{};
};

} // namespace picwell
