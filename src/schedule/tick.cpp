#include "schedule/tick.h"

#include "platform/clock.h"
#include "platform/number.h"

#include <memory>

namespace picwell {

TickTime tick_time(const QDateTime& now)
{
    TickTime t;
    t.stamp = timestamp_text(now);
    t.minute = t.stamp.mid(14, 2);
    t.second = t.stamp.mid(17, 2);
    t.minute_number = now.time().minute();
    return t;
}

bool page_due(bool enabled, const QString& base_second, const QString& second)
{
    return enabled && !base_second.isEmpty() && base_second == second;
}

bool upload_due(const UploadState& s, int minute)
{
    if (!s.enabled) {
        return false;
    }
    return s.after_capture || (s.interval && minute == minute_of_hour(s.next_minute));
}

std::optional<int> advanced_next_minute(const UploadState& s, int minute, const QString& interval_text)
{
    if (!s.interval || minute != minute_of_hour(s.next_minute)) {
        return std::nullopt;
    }
    const long long sum = static_cast<long long>(field_to_int(interval_text)) + s.next_minute;
    return static_cast<int>((sum % 60 + 60) % 60);
}

int minute_of_hour(int value)
{
    return (value % 60 + 60) % 60;
}

QString next_minute_text(int next_minute)
{
    return QStringLiteral("%1").arg(minute_of_hour(next_minute), 2, 10, QLatin1Char('0'));
}

namespace {

// One due page of one tick: its capture, then for pages 1..3 its list refresh, the upload
// decision, the upload and the interval advance, each step when the one before has ended.
// It lives as long as a run of the page is still to report its end: the continuations
// handed to the runs hold it. Pages do not wait for each other.
class PageSequence final : public std::enable_shared_from_this<PageSequence> {
public:
    PageSequence(TickHost& host, TickTime time, int n) : host_(host), time_(std::move(time)), n_(n) {}

    void start()
    {
        host_.capture(n_, [self = shared_from_this()] { self->after_capture(); });
    }

    // The page's capture is skipped (its previous one still runs): an interval upload due in
    // this minute goes ahead without it, not an hour later; after-capture uploads follow the
    // capture still running.
    void skipped() { after_capture(false); }

private:
    void after_capture(bool captured = true)
    {
        if (n_ > ftp_targets) {
            return;
        }
        bool upload = false;
        const bool ok = host_.guarded([&] {
            const UploadState state = host_.upload_state(n_);
            upload = upload_due(state, time_.minute_number) && (captured || state.interval);
            if (captured) {
                host_.refresh_list(n_, upload);
            }
        });
        if (ok && upload) {
            host_.upload(n_, [self = shared_from_this()] { self->after_upload(); });
        }
    }

    void after_upload()
    {
        // Mode, next minute and interval are read again now that the upload has ended.
        host_.guarded([&] {
            const auto next =
                advanced_next_minute(host_.upload_state(n_), time_.minute_number, host_.interval_text(n_));
            if (next) {
                host_.set_next_minute(n_, *next);
            }
        });
    }

    TickHost& host_;
    const TickTime time_;
    const int n_;
};

// Whether page n is to start now: due, not running, not yet started for this very second;
// Skipped when due but its previous capture still runs. Error when an error ended the look
// (it has been shown; the tick ends there).
enum class Start { Yes, No, Skipped, Error };
Start page_start(TickHost& host, const TickTime& time, int n)
{
    Start start = Start::No;
    const bool ok = host.guarded([&] {
        if (!page_due(host.page_enabled(n), host.base_second(n), time.second)) {
            return;
        }
        if (host.page_running(n)) {
            host.add_log(ReportSource::camera_page(n), ReportKind::information,
                         QStringLiteral("[%1]前回の処理が終了していないため取得を見送りました").arg(n));
            start = Start::Skipped;
            return;
        }
        if (host.started_seconds.claim(n, time.stamp)) {
            start = Start::Yes;
        }
    });
    return ok ? start : Start::Error;
}

}  // namespace

void run_tick(TickHost& host, const QDateTime& now)
{
    for (int t = 1; t <= ftp_targets; ++t) {
        host.show_next_minute(t, next_minute_text(host.next_minute(t)));
    }
    const TickTime time = tick_time(now);
    host.show_clock(time.stamp);
    // Every due page starts now, in page order, whatever the pages before it are still doing.
    for (int n = 1; n <= camera_pages; ++n) {
        const Start start = page_start(host, time, n);
        if (start == Start::Error) {
            return;
        }
        if (start == Start::Yes) {
            std::make_shared<PageSequence>(host, time, n)->start();
        } else if (start == Start::Skipped) {
            std::make_shared<PageSequence>(host, time, n)->skipped();
        }
    }
}

bool StartedSeconds::claim(int page, const QString& stamp)
{
    QString& last = last_[static_cast<std::size_t>(page)];
    if (last == stamp) {
        return false;
    }
    last = stamp;
    return true;
}

}  // namespace picwell
