#pragma once

#include "camera/fetch.h"
#include "monitor/alerts.h"
#include "platform/clock.h"
#include "schedule/second_ticker.h"
#include "settings/settings_model.h"
#include "station/camera_minutes.h"
#include "station/camera_unit.h"
#include "station/health_publishers.h"
#include "station/station_reports.h"
#include "station/station_view.h"
#include "station/target_unit.h"
#include "upload/file_list.h"
#include "upload/ftp_upload.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

namespace picwell {

class NetworkThread;

// The composition root of the engine: the settings, the ticker and the tick's steps, a
// unit per camera page and per FTP target, the health with its publishers, and one report
// channel to a StationView (it never sees a widget). Units read the settings at the moment
// of use (an edit in the window counts from the next read). Its own thread (the window's,
// or the main thread of the service) never waits: downloads run on a network thread, each
// FTP target's transfers on a thread of their own, the image work of a capture on a worker.
class Station final : public QObject, private MinuteRuns {
    Q_OBJECT
public:
    struct Limits {
        FetchLimits fetch;
        FtpUpload::Timing ftp;
        int close_wait_ms = 10000;               // how long closing waits for runs in progress
        int alert_ms = Alerts::default_limit_ms; // each delivery of an alert
    };

    Station(const Clock& clock, Settings settings, StationView& view, QObject* parent = nullptr);
    ~Station() override;
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Start-up: see CameraMinutes::set_next_minutes_from.
    void set_next_minutes_from_clock() { minutes_.set_next_minutes_from(clock_); }
    void start_tick() { ticker_->start(); }
    void stop_tick() { ticker_->stop(); }
    bool ticking() const { return ticker_->running(); }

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
    void refresh_status_line() { reports_.status_line(settings_); }

    // Messages of the owner (the service's start, reload and end) through the same channel,
    // as the program's reports.
    void log(ReportKind kind, const QString& message, ReportSource source = ReportSource::program());
    QString timestamp_text() const { return picwell::timestamp_text(now()); }
    QDateTime now() const { return clock_.now(); }

    bool capture_in_progress(int page) const override;
    bool upload_in_progress(int target) const;
    bool runs_in_progress() const;
    int busy_count() const { return reports_.busy_count(); }
    int next_minute(int target) const;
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
    // The settings file the station runs on: its record of what was sent is read from
    // beside it, and no upload ever sends or deletes the files the program keeps beside it.
    void set_settings_file(const QString& path)
    {
        settings_file_ = path;
        set_sent_record_file(sent_record_path(path));
    }

    void set_limits(const Limits& limits);
    SecondTicker& ticker() { return *ticker_; }

    // Watching from outside: the status page (when the settings give it a port) and the
    // file status.json beside the settings file at `settings_path`, written each minute and
    // after each run. A refused or busy address is logged; the station runs on without it.
    void start_monitor(const QString& settings_path) { publishers_.start_monitor(settings_path); }
    // The status page follows its settings: when its address, port, password or TLS differ from
    // those it was started on, it is stopped and started again on the new ones (refused as
    // at the start). The service calls it after reading its file again, the window when
    // one of those fields has been edited. Nothing before start_monitor.
    void follow_status_settings() { publishers_.follow_status_settings(); }
    // The health of the camera pages and FTP targets, fed by the end of each run.
    HealthBoard& health() { return publishers_.health(); }
    // The alerts of the health's changes, to the webhook and the mail of the settings.
    Alerts& alerts() { return publishers_.alerts(); }
    StatusSnapshot status_snapshot() const { return publishers_.status_snapshot(); }

    // Steps of the tick (public for tests that drive ticks by hand).
    void run_one_tick(const QDateTime& now);

private:
    CameraUnit& camera(int n) const;
    TargetUnit& target(int n) const;
    std::function<void(const RunOutcome&)> run_end(ReportSource source, bool counted, std::function<void()> on_end);
    void run_ended();
    void learn(const QString& section, const QString& key, const QString& value);

    // --- MinuteRuns: what the tick's steps start ------------------------------------
    void refresh_list(int target, bool upload_follows) override;
    void capture_skipped(int page) override;
    bool resting(int page, const QDateTime& tick) override;
    void step_failed(const QString& message) override { view_.error(message); }

    const Clock& clock_;
    Settings settings_;
    CameraMinutes minutes_{settings_, *this};
    LearntValue learnt_store_;
    SentRecord sent_record_;
    QString settings_file_; // empty: no settings file (tests)
    StationView& view_;
    Limits limits_;
    HealthPublishers publishers_;
    StationReports reports_;
    SecondTicker* ticker_ = nullptr;
    std::unique_ptr<NetworkThread> camera_thread_;
    std::array<std::unique_ptr<CameraUnit>, camera_pages> cameras_;
    std::array<std::unique_ptr<TargetUnit>, ftp_targets> targets_;
    int last_minute_ = -1;
    bool closing_ = false;
    std::function<void()> closed_;
    QTimer close_timer_;
};

} // namespace picwell
