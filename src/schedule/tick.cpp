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
    return t;
}

bool page_due(bool enabled, const QString& base_second, const QString& second)
{
    return enabled && !base_second.isEmpty() && base_second == second;
}

bool upload_due(const UploadState& s, const QString& minute)
{
    if (!s.enabled) {
        return false;
    }
    return s.after_capture || (s.interval && minute == s.next_label);
}

std::optional<int> advanced_next_minute(const UploadState& s, const QString& minute, int next_minute,
                                        const QString& interval_text)
{
    if (!s.interval || minute != s.next_label) {
        return std::nullopt;
    }
    const long long sum = static_cast<long long>(field_to_int(interval_text)) + next_minute;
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

// The due pages of one tick, walked in order. It lives as long as a run of the tick is
// still to report its end: the continuations handed to the runs hold it.
class TickSequence final : public std::enable_shared_from_this<TickSequence> {
public:
    TickSequence(TickHost& host, TickTime time) : host_(host), time_(std::move(time)) {}

    void page(int n)
    {
        for (; n <= scheduled_pages; ++n) {
            bool start = false;
            bool skipped = false;
            const bool ok = host_.guarded([&] {
                if (!page_due(host_.page_enabled(n), host_.base_second(n), time_.second)) {
                    return;
                }
                if (host_.page_running(n)) {
                    host_.add_log(QStringLiteral("[%1]前回の処理が終了していないため取得を見送りました").arg(n));
                    skipped = n <= pages_with_ftp;
                    return;
                }
                start = true;
            });
            if (!ok) {
                return;
            }
            if (start) {
                host_.capture(n, [self = shared_from_this(), n] { self->after_capture(n); });
                return;
            }
            if (skipped) {
                // An interval upload due in this minute goes ahead without this capture,
                // not an hour later; after-capture uploads follow the capture still running.
                after_capture(n, false);
                return;
            }
        }
    }

private:
    void after_capture(int n, bool captured = true)
    {
        if (n > pages_with_ftp) {
            page(n + 1);
            return;
        }
        bool upload = false;
        const bool ok = host_.guarded([&] {
            if (captured) {
                host_.refresh_list(n);
            }
            const UploadState state = host_.upload_state(n);
            upload = upload_due(state, time_.minute) && (captured || state.interval);
        });
        if (!ok) {
            return;
        }
        if (!upload) {
            page(n + 1);
            return;
        }
        host_.upload(n, [self = shared_from_this(), n] { self->after_upload(n); });
    }

    void after_upload(int n)
    {
        // Mode, label and interval are read again now that the upload has ended.
        const bool ok = host_.guarded([&] {
            const auto next = advanced_next_minute(host_.upload_state(n), time_.minute, host_.next_minute(n),
                                                   host_.interval_text(n));
            if (next) {
                host_.set_next_minute(n, *next);
            }
        });
        if (ok) {
            page(n + 1);
        }
    }

    TickHost& host_;
    const TickTime time_;
};

}  // namespace

void run_tick(TickHost& host, const QDateTime& now)
{
    for (int t = 1; t <= pages_with_ftp; ++t) {
        host.show_next_minute(t, next_minute_text(host.next_minute(t)));
    }
    const TickTime time = tick_time(now);
    host.show_clock(time.stamp);
    std::make_shared<TickSequence>(host, time)->page(1);
}

}  // namespace picwell
