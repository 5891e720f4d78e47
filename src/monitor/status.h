#pragma once

// The status of the station as the status page, /health and the status file give it: one
// snapshot of the health of every camera page and FTP target, taken on the station's
// thread and read by the status page's threads.

#include "monitor/health.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <mutex>

namespace picwell {

struct CameraPage;

struct HealthRow {
    bool enabled = false;
    Health health;
    HealthState state() const { return health.state(enabled); }
};

struct StatusSnapshot {
    QDateTime time;
    QDateTime started; // when this Picwell started
    QString version;
    QString instance;  // which Picwell this is (instance_name)
    std::array<HealthRow, 5> cameras{};
    std::array<HealthRow, 3> targets{};
    std::array<QString, 5> stills{};          // page N's latest smallest enabled output; empty: none
    std::array<QString, 5> full_stills{};     // page N's latest largest enabled output; empty: none
    std::array<QDateTime, 5> still_times{};   // when that still was taken; invalid: unknown
    std::array<QDateTime, 5> next_captures{}; // page N's next capture; invalid: none due
    std::array<QString, 5> films{};           // page N's latest film; empty: none
    int offline_minutes = 0;                  // OFFLINE_MINUTES: a still this old is stale; 0: never

    // Page i's still is older than OFFLINE_MINUTES.
    bool still_stale(std::size_t i) const;

    // Every enabled camera page and FTP target is ok.
    bool healthy() const;
    // "カメラ 4/5 正常, FTP 3/3 正常": of the enabled ones, how many are ok.
    QString summary() const;
};

// The output of a camera page that is its still on the status page (/still/N.jpg): its
// smallest enabled size, 1–4; 0: none (no size enabled, or no folder).
int still_size(const CameraPage& page);
// The output that is the page's full-size still (/still/N-full.jpg): its largest enabled size
// by area, the lower number of two alike; 0: none.
int full_still_size(const CameraPage& page);

// The name that tells this Picwell from others on the status page and in alerts: `configured`
// ([MONITOR] NAME) when given, else the host name, with the settings file's name after a "/"
// when it is not imgrelay.ini ("box1/cam2.ini"): two Picwells on one box differ so.
QString instance_name(const QString& configured, const QString& settings_path);

// {"time", "started", "version", "instance", "cameras": [...], "targets": [...]}, times in ISO 8601
// with their offset, absent times null; a row's failing_since and reason only while its last run
// failed.
QByteArray status_json(const StatusSnapshot& status);
QString iso_time(const QDateTime& t);
// A JSON string of `text` (UTF-8, quotes, backslashes and control characters escaped).
QByteArray json_string(const QString& text);

// The status as the station last published it, with the last 50 log lines: written on the
// station's thread, read on the status page's.
class StatusBoard {
public:
    static constexpr int kept_lines = 50;

    void publish(const StatusSnapshot& status);
    void add_log_line(const QString& line);

    StatusSnapshot status() const;
    QStringList log_lines() const; // the newest first

private:
    mutable std::mutex mutex_;
    StatusSnapshot status_;
    QStringList lines_;
};

} // namespace picwell
