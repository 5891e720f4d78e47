#include "platform/stall_probe.h"

#include <QtGlobal>

#include <algorithm>
#include <utility>

namespace picwell {

StallProbe::StallProbe(QString name, int interval_ms, QObject* parent)
    : QObject(parent), name_(std::move(name)), interval_ms_(interval_ms), timer_(this)
{
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(interval_ms_);
    connect(&timer_, &QTimer::timeout, this, &StallProbe::fired);
}

void StallProbe::start()
{
    since_last_.start();
    timer_.start();
}

void StallProbe::stop()
{
    timer_.stop();
}

void StallProbe::fired()
{
    record(since_last_.restart() - interval_ms_);
}

std::size_t StallProbe::bucket_of(qint64 ms)
{
    if (ms < fine_limit_ms) {
        return static_cast<std::size_t>(ms);
    }
    if (ms < coarse_limit_ms) {
        return static_cast<std::size_t>(fine_limit_ms + (ms - fine_limit_ms) / coarse_step_ms);
    }
    return bucket_count - 1;
}

qint64 StallProbe::bucket_top(std::size_t bucket) const
{
    const auto b = static_cast<qint64>(bucket);
    if (b < fine_limit_ms) {
        return b;
    }
    if (bucket + 1 < bucket_count) {
        return std::min(largest_ms_, fine_limit_ms + (b - fine_limit_ms + 1) * coarse_step_ms - 1);
    }
    return largest_ms_;
}

void StallProbe::record(qint64 late_ms)
{
    late_ms = std::max<qint64>(late_ms, 0);
    ++counts_[bucket_of(late_ms)];
    ++samples_;
    largest_ms_ = std::max(largest_ms_, late_ms);
}

qint64 StallProbe::p99_ms() const
{
    if (samples_ == 0) {
        return 0;
    }
    const quint64 rank = (samples_ * 99 + 99) / 100;  // ceil(0.99 n)
    quint64 seen = 0;
    for (std::size_t b = 0; b < bucket_count; ++b) {
        seen += counts_[b];
        if (seen >= rank) {
            return bucket_top(b);
        }
    }
    return largest_ms_;
}

QString StallProbe::report() const
{
    if (samples_ == 0) {
        return QStringLiteral("%1 stall: no samples").arg(name_);
    }
    return QStringLiteral("%1 stall: largest %2 ms, p99 %3 ms (%4 samples)")
        .arg(name_)
        .arg(largest_ms_)
        .arg(p99_ms())
        .arg(samples_);
}

bool StallProbe::wanted()
{
    return qEnvironmentVariable("PICWELL_STALL_REPORT") == QLatin1String("1");
}

}  // namespace picwell
