#pragma once

#include "monitor/alerts.h"
#include "monitor/health.h"
#include "monitor/status.h"
#include "platform/report.h"
#include "platform/run_outcome.h"
#include "settings/settings_model.h"

#include <QString>

#include <functional>
#include <memory>

class QObject;

namespace picwell {

class Clock;
class SettingsPageHost;
class StationView;
class StatusServer;

// The health board of the pages and targets, fed by the outcome of each run, and those it
// publishes to: the alerts (webhook, mail), the status page with status.json, the health
// summary of the view; the settings page, served by the status page's server. Reads the
// monitoring settings at the moment of use. On the station's thread; the status page's
// server sends its lines back through `owner`.
class HealthPublishers {
public:
    // A line of the program for people.
    using Log = std::function<void(ReportKind kind, const QString& message)>;
    // The settings page's side, made with the status page's server (it writes `settings_path`).
    using MakeSettingsPage = std::function<std::unique_ptr<SettingsPageHost>(const QString& settings_path)>;

    HealthPublishers(const Clock& clock, const Settings& settings, StationView& view, QObject& owner, Log log,
                     MakeSettingsPage make_settings_page);
    ~HealthPublishers();
    HealthPublishers(const HealthPublishers&) = delete;
    HealthPublishers& operator=(const HealthPublishers&) = delete;

    // A run's end: the health of its page or target, then the status page.
    void run_ended(ReportSource source, const RunOutcome& outcome);
    // A report for the status page's log and the settings page's test runs.
    void report(const Report& report);
    // A run's preview, for the settings page's test runs.
    void still(int page, const QImage& preview, const QString& info);

    // See Station::start_monitor and Station::follow_status_settings.
    void start_monitor(const QString& settings_path);
    void follow_status_settings();

    HealthBoard& health() { return health_; }
    Alerts& alerts() { return *alerts_; }
    StatusSnapshot status_snapshot() const;
    void publish_status();

private:
    void start_status_page();

    const Clock& clock_;
    const Settings& settings_;
    StationView& view_;
    QObject& owner_;
    Log log_;
    HealthBoard health_;
    std::unique_ptr<Alerts> alerts_;
    StatusBoard status_board_;
    MakeSettingsPage make_settings_page_;
    QDateTime started_; // the status page's start time
    // Before the server, which calls it, so that it outlives it.
    std::unique_ptr<SettingsPageHost> settings_page_;
    std::unique_ptr<StatusServer> status_server_;
    // Where the status page was last started (or refused): what follow_status_settings
    // compares the settings with.
    struct StatusPlace {
        QString address;
        int port = 0;
        QString password;
        bool password_unreadable = false;
        bool tls = false;
        friend bool operator==(const StatusPlace&, const StatusPlace&) = default;
    };
    StatusPlace status_place_;
    QString settings_path_; // the status page's certificate is kept beside it
    QString status_file_;
    QString last_summary_;
    bool status_file_failed_ = false;
};

} // namespace picwell
