#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <cstddef>

namespace picwell {

// Measures how late the event loop of the thread it lives on runs its timers: a repeating
// precise timer whose every firing records how much longer than its interval it waited.
// A stall shorter than the interval may go partly unseen. Memory stays fixed however long
// the program runs: the figures are kept as a histogram, exact to the millisecond below
// one second and in 100 ms steps up to a minute.
class StallProbe final : public QObject {
    Q_OBJECT
public:
    static constexpr int default_interval_ms = 100;

    explicit StallProbe(QString name, int interval_ms = default_interval_ms, QObject* parent = nullptr);

    // Call from the thread to be measured (after moveToThread, from that thread).
    void start();
    void stop();

    // One firing's lateness in ms; negative counts as 0. The timer feeds it, tests may too.
    void record(qint64 late_ms);

    quint64 samples() const { return samples_; }
    qint64 largest_ms() const { return largest_ms_; }
    // The 99th percentile (nearest rank), rounded up to its bucket but never above the largest.
    qint64 p99_ms() const;
    // "window-thread stall: largest 12 ms, p99 3 ms (4211 samples)"
    QString report() const;

    // The environment asks for the report at exit (PICWELL_STALL_REPORT=1).
    static bool wanted();

private:
    static constexpr qint64 fine_limit_ms = 1000;
    static constexpr qint64 coarse_step_ms = 100;
    static constexpr qint64 coarse_limit_ms = 60'000;
    static constexpr std::size_t bucket_count =
        fine_limit_ms + (coarse_limit_ms - fine_limit_ms) / coarse_step_ms + 1;  // + one for longer stalls

    static std::size_t bucket_of(qint64 ms);
    qint64 bucket_top(std::size_t bucket) const;
    void fired();

    QString name_;
    int interval_ms_;
    QTimer timer_;
    QElapsedTimer since_last_;
    std::array<quint64, bucket_count> counts_{};
    quint64 samples_ = 0;
    qint64 largest_ms_ = 0;
};

}  // namespace picwell
