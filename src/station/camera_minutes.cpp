#include "station/camera_minutes.h"

#include "platform/errors.h"
#include "platform/number.h"
#include "schedule/tick.h"

namespace picwell {

void CameraMinutes::tick(const QDateTime& tick)
{
    for (int n = 1; n <= camera_pages; ++n) {
        const Start start = page_start(n, tick);
        if (start == Start::error) {
            return;
        }
        if (start == Start::yes) {
            runs_.capture(n, [this, n, tick] { after_capture(n, tick, true); });
        } else if (start == Start::skipped) {
            // An interval upload due in this minute goes ahead without the capture, not an
            // hour later; after-capture uploads follow the capture still running.
            after_capture(n, tick, false);
        }
    }
}

CameraMinutes::Start CameraMinutes::page_start(int page, const QDateTime& tick)
{
    Start start = Start::no;
    const bool ok = guarded([&] {
        const CameraPage& p = settings_.page(page);
        if (!page_due(p.enabled, p.base_second, tick)) {
            return;
        }
        // Resting is no failure and no skip: nothing starts, and an interval upload of its
        // target still goes ahead.
        if (runs_.resting(page, tick)) {
            start = Start::skipped;
            return;
        }
        if (runs_.capture_in_progress(page)) {
            runs_.capture_skipped(page);
            start = Start::skipped;
            return;
        }
        QDateTime& started = started_[index(page)];
        if (started != tick) {
            started = tick;
            start = Start::yes;
        }
    });
    return ok ? start : Start::error;
}

void CameraMinutes::after_capture(int page, const QDateTime& tick, bool captured)
{
    if (page > ftp_targets) {
        return;
    }
    bool upload = false;
    const bool ok = guarded([&] {
        const FtpTarget& t = settings_.target(page);
        const UploadMode mode{t.enabled, t.interval.after_capture};
        upload = upload_due(mode, next_minute(page), tick) && (captured || !mode.after_capture);
        if (captured) {
            runs_.refresh_list(page, upload);
        }
    });
    if (ok && upload) {
        runs_.upload(page, [this, page, tick] { after_upload(page, tick); });
    }
}

void CameraMinutes::after_upload(int target, const QDateTime& tick)
{
    // Mode, next minute and interval are read again now that the upload has ended.
    guarded([&] {
        const FtpTarget& t = settings_.target(target);
        if (interval_minute(UploadMode{t.enabled, t.interval.after_capture}, next_minute(target), tick)) {
            set_next_minute(target, next_upload_minute(next_minute(target), field_to_int(t.interval.minutes)));
        }
    });
}

void CameraMinutes::set_next_minutes_from(const Clock& clock)
{
    for (int n = 1; n <= ftp_targets; ++n) {
        const int interval = field_to_int(settings_.target(n).interval.minutes);
        set_next_minute(n, next_upload_minute(clock.now().time().minute(), interval));
    }
}

bool CameraMinutes::guarded(const std::function<void()>& step)
{
    try {
        step();
        return true;
    } catch (const Error& e) {
        runs_.step_failed(e.text());
    } catch (const std::exception& e) {
        runs_.step_failed(QString::fromLocal8Bit(e.what()));
    }
    return false;
}

} // namespace picwell
