#pragma once

#include "platform/page_counts.h"
#include "platform/report.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace picwell {

// The texts of one tick, cut once from its single clock reading; every comparison of the
// tick uses them, however long its runs take.
struct TickTime {
    QString stamp;   // "yyyy/mm/dd hh:nn:ss"
    QString minute;  // characters 15-16
    QString second;  // characters 18-19
    int minute_number = 0;  // the same minute as a number, for the upload decisions
};
TickTime tick_time(const QDateTime& now);

// A page is due when it is enabled and its base second is the tick's second. A base
// second without text never matches.
bool page_due(bool enabled, const QString& base_second, const QString& second);

// The FTP side of camera pages 1..3 as the tick reads it.
struct UploadState {
    bool enabled = false;
    bool after_capture = false;  // mode "画像取得直後"
    bool interval = false;       // mode "間隔指定(分)"
    int next_minute = 0;         // the next upload minute the station keeps (its label shows it)
};

// After the page's capture: upload when the target is enabled and either uploads after
// every capture or is in interval mode and the tick's minute is the next upload minute.
bool upload_due(const UploadState& s, int minute);

// After the upload: in interval mode, in the next upload minute, the next minute moves on
// by the interval (the interval field's text, converted here: a text that is not a whole
// number throws ConversionError). Otherwise it stays (nullopt).
std::optional<int> advanced_next_minute(const UploadState& s, int minute, const QString& interval_text);

// Any integer as a minute of the hour 0..59 (a negative interval leads here).
int minute_of_hour(int value);
// The next-minute label's text: two digits with a leading zero.
QString next_minute_text(int next_minute);

// The second each page was last started for, so that no second is captured twice (a tick
// delivered again for a second already handled starts nothing).
class StartedSeconds {
public:
    // True, and remembered, when page `page` has not been started for `stamp` yet.
    bool claim(int page, const QString& stamp);

private:
    std::array<QString, camera_pages + 1> last_;
};

// What the tick needs of the window. Reads happen at the moment the tick gets to them.
class TickHost {
public:
    virtual ~TickHost() = default;
    virtual int next_minute(int target) const = 0;
    virtual void set_next_minute(int target, int minute) = 0;
    virtual void show_next_minute(int target, const QString& text) = 0;
    virtual void show_clock(const QString& stamp) = 0;
    virtual bool page_enabled(int page) const = 0;
    virtual QString base_second(int page) const = 0;
    virtual UploadState upload_state(int target) const = 0;
    virtual QString interval_text(int target) const = 0;
    // The page's capture run, or its FTP target's upload run, has not ended yet.
    virtual bool page_running(int page) const = 0;
    virtual void add_log(ReportSource source, ReportKind kind, const QString& message) = 0;
    // Starts the run; `on_end` runs once when it has ended, either way.
    virtual void capture(int page, std::function<void()> on_end) = 0;
    // The list refresh after the page's capture; `upload_follows`: the upload about to start
    // lists the folder itself.
    virtual void refresh_list(int target, bool upload_follows) = 0;
    virtual void upload(int target, std::function<void()> on_end) = 0;
    // Runs one step of the tick under the window's error handling; false when an error
    // ended it (it has been shown), which ends the rest of the tick.
    virtual bool guarded(const std::function<void()>& step) = 0;

    // The tick's own memory, kept with its host.
    StartedSeconds started_seconds;
};

// One tick: the next-minute labels, the clock, then the capture of every due page, started
// at once in page order; a page still capturing from before is skipped with a log line.
// Each page then goes on by itself: for pages 1..3 its list refresh, the upload decision,
// the upload and the interval advance follow its own capture's end, never another page's.
// The tick returns at once; the rest goes on from the runs' ends while later ticks run on
// their own. A page whose capture is skipped still has its interval upload when that is due.
void run_tick(TickHost& host, const QDateTime& now);

}  // namespace picwell
