#include "monitor/health.h"

#include "platform/errors.h"

namespace picwell {

namespace {

// The start of the clock minute of `t`.
QDateTime minute_of(const QDateTime& t)
{
    QDateTime m = t;
    m.setTime(QTime(t.time().hour(), t.time().minute()));
    return m;
}

} // namespace

HealthState Health::state(bool enabled) const
{
    if (!enabled) {
        return HealthState::off;
    }
    if (resting) {
        return HealthState::resting;
    }
    return failing ? HealthState::failing : HealthState::ok;
}

LastRun Health::last_run() const
{
    if (failing_since.isValid()) {
        return LastRun::failed;
    }
    return last_good.isValid() ? LastRun::ok : LastRun::none;
}

const char* state_name(HealthState state)
{
    switch (state) {
    case HealthState::ok:
        return "ok";
    case HealthState::failing:
        return "failing";
    case HealthState::off:
        return "off";
    case HealthState::resting:
        return "resting";
    }
    return "off";
}

QString state_label(HealthState state)
{
    switch (state) {
    case HealthState::ok:
        return QStringLiteral("正常");
    case HealthState::failing:
        return QStringLiteral("異常");
    case HealthState::off:
        return QStringLiteral("停止");
    case HealthState::resting:
        return QStringLiteral("夜間休止");
    }
    return {};
}

const char* last_run_name(LastRun run)
{
    switch (run) {
    case LastRun::ok:
        return "ok";
    case LastRun::failed:
        return "failed";
    case LastRun::none:
        break;
    }
    return nullptr;
}

Health& HealthBoard::at(ReportSource source)
{
    const int n = source.number;
    if (source.of == ReportSource::Of::camera_page && n >= 1 && n <= 5) {
        return pages_[static_cast<std::size_t>(n - 1)];
    }
    if (source.of == ReportSource::Of::ftp_target && n >= 1 && n <= 3) {
        return targets_[static_cast<std::size_t>(n - 1)];
    }
    throw Error(QStringLiteral("健全性の対象がありません"));
}

const Health& HealthBoard::of(ReportSource source) const
{
    return const_cast<HealthBoard*>(this)->at(source);
}

void HealthBoard::succeeded(ReportSource source, const QDateTime& at_time)
{
    Health& h = at(source);
    const Health before = h;
    h.last_good = at_time;
    h.failing_since = QDateTime();
    h.failed_minutes = 0;
    h.failing = false;
    h.ever_ok = true;
    if (before.failing && listener_) {
        listener_({source, false, before.failing_since, before.reason, before.ever_ok});
    }
}

void HealthBoard::set_resting(ReportSource source, bool resting, const QString& sunrise)
{
    Health& h = at(source);
    h.resting = resting;
    h.sunrise = resting ? sunrise : QString();
}

void HealthBoard::failed(ReportSource source, const QDateTime& at_time, const QString& reason, int alert_minutes)
{
    Health& h = at(source);
    const std::size_t slot =
        static_cast<std::size_t>(source.number - 1) + (source.of == ReportSource::Of::ftp_target ? pages_.size() : 0);
    QDateTime& last = last_failed_minute_[slot];
    if (!h.failing_since.isValid()) {
        h.failing_since = at_time;
        last = QDateTime();
    }
    // Several failed runs within one clock minute count as one failed minute.
    const QDateTime minute = minute_of(at_time);
    if (!last.isValid() || last != minute) {
        ++h.failed_minutes;
        last = minute;
    }
    h.reason = reason;
    if (!h.failing && h.failed_minutes >= alert_minutes) {
        h.failing = true;
        if (listener_) {
            listener_({source, true, h.failing_since, h.reason, h.ever_ok});
        }
    }
}

} // namespace picwell
