#pragma once

#include "capture/fetch.h"
#include "monitor/alerts.h"
#include "monitor/health.h"
#include "monitor/status.h"
#include "platform/clock.h"
#include "schedule/tick.h"
#include "shell/busy.h"
#include "shell/run_host.h"
#include "settings/settings_model.h"
#include "station/station_view.h"
#include "upload/file_list.h"
#include "upload/ftp_upload.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

namespace picwell {

class CameraFetch;
class CaptureRun;
struct FilmResult;
class NetworkThread;
class SecondTicker;
class SettingsPageHost;
class StatusServer;

// The engine: everything that happens on its own. The tick, the capture runs of the five
// camera pages and the upload runs of the three FTP targets, the upload lists, the next
// upload minutes, the busy count and the log and status texts. It owns the current
// settings and reads each value at the moment it needs it (an edit in the window counts
// from the next read), and reports to a StationView; it never sees a widget. Its own thread (the window's, or the main thread of the service) never
// waits: downloads run on a network thread, each FTP target's transfers on a thread of
// their own, the image work of a capture on a worker.
class Station final : public QObject, private RunHost, private TickHost {
    Q_OBJECT
public:
    struct Limits {
        FetchLimits fetch;
        FtpUpload::Timing ftp;
        int close_wait_ms = 10000;  // how long closing waits for runs in progress
        int alert_ms = Alerts::default_limit_ms;  // each delivery of an alert
    };

    Station(const Clock& clock, Settings settings, StationView& view, QObject* parent = nullptr);
    ~Station() override;
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Start-up: the next upload minute of each target from the clock's minute and the
    // target's interval (the clock read anew for each). Throws ConversionError for an
    // interval that is not a whole number.
    void set_next_minutes_from_clock();
    void start_tick();
    void stop_tick();
    bool ticking() const;

    // The buttons "取得テスト" and "転送テスト": a log line, then the run, whatever the
    // enable boxes say. `on_end` runs once the run has ended (or was refused).
    void test_capture(int page, std::function<void()> on_end = {});
    void test_upload(int target, std::function<void()> on_end = {});
    // Runs without the button's log line, as the tick starts them. `on_end` runs once
    // the run has ended (or was refused).
    void capture(int page, std::function<void()> on_end) override;
    void upload(int target, std::function<void()> on_end) override;
    // Rebuilds the upload list of `target` from the page's folder and the wildcard.
    void refresh_list(int target);
    // Rebuilds the status line from the enable boxes.
    void refresh_status_line();

    // Messages of the owner (the service's start, reload and end) through the same channel,
    // as the program's reports.
    void log(ReportKind kind, const QString& message, ReportSource source = ReportSource::program());
    QString timestamp_text() const override;
    QDateTime now() const override;

    bool capture_in_progress(int page) const;
    bool upload_in_progress(int target) const;
    bool runs_in_progress() const;
    int busy_count() const { return busy_.count(); }
    int next_minute(int target) const override;
    const UploadList& upload_list(int target) const;

    // Closing, once the tick has been stopped: no new run starts; runs in progress may end
    // for up to close_wait_ms ("終了待ち" in the status bar), then what is still running is
    // abandoned. `done` runs once, at once when nothing is running.
    void finish_runs(std::function<void()> done);
    // Drops every run in progress without reports and without waiting.
    void abandon_all();

    // The current settings: the window edits them in place, the service replaces them when
    // it reads its file again.
    Settings& settings() { return settings_; }
    const Settings& settings() const { return settings_; }
    // Replacing them tells the view, which shows them anew (the window reloads its tabs).
    void replace_settings(const Settings& settings)
    {
        settings_ = settings;
        view_.settings_replaced();
    }
    // Where a value the station learns by itself (a server's key met at the first
    // connection) is kept besides the settings: the settings file, at once.
    using LearntValue = std::function<void(const QString& section, const QString& key, const QString& value)>;
    void set_learnt_store(LearntValue store) { learnt_store_ = std::move(store); }
    // What the targets set to send only what changed have sent: read from the file at
    // `path` and written there after each run that changed it. Without a file (tests)
    // it is kept in memory.
    void set_sent_record_file(const QString& path) { sent_record_ = SentRecord(path); }

    void set_limits(const Limits& limits);
    SecondTicker& ticker() { return *ticker_; }

    // Watching from outside: the status page (when the settings give it a port) and the
    // file status.json beside the settings file at `settings_path`, written each minute and
    // after each run. A refused or busy address is logged; the station runs on without it.
    void start_monitor(const QString& settings_path);
    // The status page follows its settings: when its address, port, password or TLS differ from
    // those it was started on, it is stopped and started again on the new ones (refused as
    // at the start). The service calls it after reading its file again, the window when
    // one of those fields has been edited. Nothing before start_monitor.
    void follow_status_settings();
    // The health of the camera pages and FTP targets, fed by the end of each run.
    HealthBoard& health() { return health_; }
    // The alerts of the health's changes, to the webhook and the mail of the settings.
    Alerts& alerts() { return *alerts_; }
    StatusSnapshot status_snapshot() const;

    // Steps of the tick (public for tests that drive ticks by hand).
    void run_one_tick(const QDateTime& now);

private:
    struct Page;
    struct Target;
    class PageSettings;
    class TargetSettings;

    Page& page_at(int n) const;
    Target& target_at(int n) const;
    FtpUpload& upload_run(int target);
    void run_ended();
    void on_clock_jump(const QDateTime& from, const QDateTime& to);
    void learn(const QString& section, const QString& key, const QString& value);
    void begin_outcome(ReportSource source);
    void end_outcome(ReportSource source);
    void publish_status();
    void start_status_page();
    // At each new minute: page by page, the offline mark of a page without a good capture
    // for OFFLINE_MINUTES minutes, once.
    void mark_offline_pages(const QDateTime& now);
    void write_offline_mark(int page);
    void show_log(const Report& report);
    // The daily films: each page's due at minute 5 of its hour, built on a thread of its own.
    void start_due_films(const QDateTime& now);
    void start_film(int page, const QDate& today);
    void film_ended(int page, const QDate& day, const FilmResult& result);
    bool films_in_progress() const;
    // A film's log line: of its page, but no part of the outcome of the page's capture run.
    void film_log(int page, ReportKind kind, const QString& message);

    // --- RunHost -------------------------------------------------------------------
    void add_log(ReportSource source, ReportKind kind, const QString& message) override;
    void set_status(ReportSource source, ReportKind kind, const QString& text) override;
    void busy_on() override;
    void busy_off() override;
    void show_still(int page, const QImage& preview, const QString& info) override;
    void remember_cert_pin(int page, const QString& pin) override;
    void good_still(int page, const QByteArray& jpeg, const QDateTime& shot_time) override;

    // --- TickHost ------------------------------------------------------------------
    void set_next_minute(int target, int minute) override;
    void show_next_minute(int target, const QString& text) override;
    void show_clock(const QString& stamp) override;
    bool page_enabled(int page) const override;
    QString base_second(int page) const override;
    UploadState upload_state(int target) const override;
    QString interval_text(int target) const override;
    bool page_running(int page) const override;
    void refresh_list(int target, bool upload_follows) override;
    bool guarded(const std::function<void()>& step) override;

    const Clock& clock_;
    Settings settings_;
    LearntValue learnt_store_;
    SentRecord sent_record_;
    StationView& view_;
    Limits limits_;
    BusyCount busy_;
    SecondTicker* ticker_ = nullptr;
    std::unique_ptr<NetworkThread> camera_thread_;
    std::array<std::unique_ptr<Page>, camera_pages> pages_;
    std::array<std::unique_ptr<Target>, ftp_targets> targets_;
    // What the run in progress of each page (0-4) and target (5-7) has reported so far:
    // an error report of its source makes it a failed run, the last one its reason.
    struct Outcome {
        bool running = false;
        bool failed = false;
        QString reason;
    };
    Outcome& outcome(ReportSource source);
    std::array<Outcome, camera_pages + ftp_targets> outcomes_{};
    HealthBoard health_;
    std::unique_ptr<Alerts> alerts_;
    StatusBoard status_board_;
    // The settings page's side here; before the server, which calls it, so that it outlives it.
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
    QString settings_path_;  // the status page's certificate is kept beside it
    QString status_file_;
    QString last_summary_;
    int last_minute_ = -1;
    bool status_file_failed_ = false;
    bool closing_ = false;
    std::function<void()> closed_;
    QTimer close_timer_;
};

}  // namespace picwell
