#pragma once

#include <QDateTime>
#include <QString>

namespace picwell {

// The schedule's decisions, as pure functions of plain values: seconds and minutes as
// integers, the tick's time as read once from the clock.

// A page is due when it is enabled and its base second (0..59; negative: none, never due)
// is the second of the tick.
bool page_due(bool enabled, int base_second, const QDateTime& tick);
// The first time after `now` at which such a page is due; invalid when it never is.
QDateTime next_page_due(bool enabled, int base_second, const QDateTime& now);

// How an FTP target uploads: after every capture of its page, or every few minutes (mode
// "間隔指定(分)") in its next upload minute.
struct UploadMode {
    bool enabled = false;
    bool after_capture = false;  // mode "画像取得直後"; otherwise the interval mode
};

// After the page's capture: the target uploads when it is enabled and either uploads
// after every capture or is in interval mode and the tick's minute is its next upload
// minute (any integer, taken as a minute of the hour).
bool upload_due(UploadMode mode, int next_minute, const QDateTime& tick);

// Whether the tick's minute is the next upload minute of a target in interval mode: the
// minute after whose upload the next minute moves on.
bool interval_minute(UploadMode mode, int next_minute, const QDateTime& tick);

// The upload minute `interval` minutes after `minute` (any integers), as a minute of the
// hour: the next minute after an interval upload, and the first one at start-up.
int next_upload_minute(int minute, int interval);

// Any integer as a minute of the hour 0..59 (a negative interval leads here).
int minute_of_hour(int value);
// The next-minute label's text: two digits with a leading zero.
QString next_minute_text(int next_minute);

}  // namespace picwell
