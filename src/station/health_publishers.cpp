#include "station/health_publishers.h"

#include "monitor/status_server.h"
#include "picwell_version.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/log_text.h"
#include "platform/service_notify.h"
#include "schedule/tick.h"
#include "station/settings_location.h"
#include "station/settings_page_host.h"
#include "station/site_sun.h"
#include "station/station_view.h"
#include "timelapse/film_frames.h"

#include <QFileInfo>
#include <QObject>
#include <QTimeZone>

namespace picwell {

HealthPublishers::HealthPublishers(const Clock& clock, const Settings& settings, StationView& view, QObject& owner,
                                   Log log, MakeSettingsPage make_settings_page)
    : clock_(clock), settings_(settings), view_(view), owner_(owner), log_(std::move(log)),
      make_settings_page_(std::move(make_settings_page)), started_(clock.now())
{
    alerts_ = std::make_unique<Alerts>(
        [this] {
            // Read at each delivery: an edit in the window counts from the next alert.
            const MonitorSettings& m = settings_.monitor;
            return AlertChannels{m.webhook,   m.mail_url,           m.mail_from,
                                 m.mail_to,   m.mail_user,          m.mail_password.text,
                                 instance_name(m.instance, settings_path_)};
        },
        [this](ReportKind kind, const QString& message) { log_(kind, message); });
    health_.set_listener([this](const HealthChange& change) { alerts_->health_changed(change, clock_.now()); });
}

HealthPublishers::~HealthPublishers()
{
    // An alert in flight goes with its own thread.
    health_.set_listener({});
    alerts_.reset();
}

void HealthPublishers::report(const Report& report)
{
    status_board_.add_log_line(log_line_text(report));
    if (settings_page_) {
        settings_page_->report(report);
    }
}

void HealthPublishers::still(int page, const QImage& preview, const QString& info)
{
    if (settings_page_) {
        settings_page_->still(page, preview, info);
    }
}

void HealthPublishers::run_ended(ReportSource source, const RunOutcome& outcome)
{
    if (outcome.ok) {
        health_.succeeded(source, clock_.now());
    } else {
        // The reason as its log line shows it: escaped.
        health_.failed(source, clock_.now(), log_text(outcome.failure.reason), settings_.monitor.alert_minutes);
    }
    publish_status();
}

namespace {

// Output k of the page as last written, the stills the status page shows; empty: none, or
// not written yet (the page shows "-" rather than a broken picture).
QString written_output(const CameraPage& page, int k)
{
    const QString path =
        k == 0 ? QString() : page.folder + QLatin1Char('/') + page.size(k).name + QStringLiteral(".jpg");
    return QFileInfo::exists(path) ? path : QString();
}

// Page n's latest film, as the film's build publishes it; empty: none, or its name cannot
// name a file in the page folder.
QString latest_film(const CameraPage& page)
{
    if (page.folder.isEmpty() || !refused_film_name(page.film_name).isEmpty()) {
        return {};
    }
    const QString path = page.folder + QLatin1Char('/') + page.film_name + QStringLiteral(".mp4");
    const QFileInfo film(path);
    return film.isFile() && !film.isSymLink() ? path : QString();
}

// A resting page's next capture: its first due second once the morning's window opens.
QDateTime morning_capture(const Settings& settings, const CameraPage& page, const QDateTime& now)
{
    const std::optional<Site> place = site_place(settings.site);
    if (!place) {
        return {};
    }
    const Daylight d = daylight_at(*place, page.sun_before, page.sun_after, now);
    if (!d.next_sunrise.isValid()) {
        return {};
    }
    const QDateTime opens = d.next_sunrise.addSecs(-60LL * page.sun_before);
    return next_page_due(page.enabled, page.base_second, opens > now ? opens : now);
}

} // namespace

StatusSnapshot HealthPublishers::status_snapshot() const
{
    StatusSnapshot s;
    s.time = clock_.now();
    s.version = QStringLiteral(PICWELL_VERSION);
    s.started = started_;
    s.instance = instance_name(settings_.monitor.instance, settings_path_);
    s.offline_minutes = settings_.monitor.offline_minutes;
    for (int n = 1; n <= camera_pages; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        const CameraPage& page = settings_.page(n);
        s.cameras[i] = {page.enabled, health_.of(ReportSource::camera_page(n))};
        s.stills[i] = written_output(page, still_size(page));
        s.full_stills[i] = written_output(page, full_still_size(page));
        // A still from before the start has no capture of ours to date it: its file does.
        const QDateTime last_good = s.cameras[i].health.last_good;
        s.still_times[i] = s.stills[i].isEmpty() || last_good.isValid()
                               ? last_good
                               : QFileInfo(s.stills[i]).lastModified().toTimeZone(s.time.timeZone());
        s.next_captures[i] = next_page_due(page.enabled, page.base_second, s.time);
        if (s.cameras[i].state() == HealthState::resting) {
            s.next_captures[i] = morning_capture(settings_, page, s.time);
        }
        s.films[i] = latest_film(page);
    }
    for (int n = 1; n <= ftp_targets; ++n) {
        s.targets[static_cast<std::size_t>(n - 1)] = {settings_.target(n).enabled,
                                                      health_.of(ReportSource::ftp_target(n))};
    }
    return s;
}

void HealthPublishers::publish_status()
{
    const StatusSnapshot status = status_snapshot();
    status_board_.publish(status);
    if (const QString summary = status.summary(); summary != last_summary_) {
        last_summary_ = summary;
        notify_status(summary);
        view_.health_summary(summary);
    }
    if (status_file_.isEmpty()) {
        return;
    }
    try {
        write_file_atomically(status_file_, status_json(status));
    } catch (const Error& e) {
        // Said once, not every minute, until it can be written again.
        if (!status_file_failed_) {
            log_(ReportKind::error, e.text());
        }
        status_file_failed_ = true;
        return;
    }
    status_file_failed_ = false;
}

void HealthPublishers::start_monitor(const QString& settings_path)
{
    settings_path_ = QFileInfo(settings_path).absoluteFilePath();
    status_file_ = status_file_path(settings_path);
    publish_status();
    start_status_page();
}

void HealthPublishers::follow_status_settings()
{
    const MonitorSettings& m = settings_.monitor;
    if (status_file_.isEmpty() || StatusPlace{m.status_address, m.status_port, m.status_password.text,
                                              m.status_password.unreadable, m.status_tls} == status_place_) {
        return;
    }
    if (status_server_ && status_server_->running()) {
        status_server_->stop();
        log_(ReportKind::information, QStringLiteral("監視ページ: 停止しました"));
    }
    start_status_page();
}

void HealthPublishers::start_status_page()
{
    const MonitorSettings& m = settings_.monitor;
    status_place_ = {m.status_address, m.status_port, m.status_password.text, m.status_password.unreadable,
                     m.status_tls};
    view_.status_certificate(QString());
    if (settings_page_) {
        settings_page_->set_fingerprint(QString());
    }
    if (m.status_port == 0) {
        return;
    }
    // A password that could not be read is not no password: without it the page stays shut,
    // never open to all.
    if (m.status_password.unreadable) {
        log_(ReportKind::error, QStringLiteral("監視ページ: パスワードを読み込めないため開始しません"));
        return;
    }
    if (!status_server_) {
        // The settings page: its requests come on the server's thread, and go through the host.
        settings_page_ = make_settings_page_(settings_path_);
        status_server_ = std::make_unique<StatusServer>(status_board_);
        settings_page_->serve_on(*status_server_);
        // From the server's thread: the line reaches the log on the station's.
        status_server_->set_log([this](const QString& line) {
            QMetaObject::invokeMethod(
                &owner_, [this, line] { log_(ReportKind::error, line); }, Qt::QueuedConnection);
        });
    }
    try {
        status_server_->start({m.status_address, m.status_port, m.status_password.text, m.status_tls, settings_path_});
        const bool bracket = m.status_address.contains(u':');
        log_(ReportKind::information, QStringLiteral("監視ページ: %1://%2%3%4:%5/")
                                          .arg(m.status_tls ? QStringLiteral("https") : QStringLiteral("http"),
                                               bracket ? QStringLiteral("[") : QString(), m.status_address,
                                               bracket ? QStringLiteral("]") : QString())
                                          .arg(m.status_port));
        if (const QString fingerprint = status_server_->fingerprint(); !fingerprint.isEmpty()) {
            log_(ReportKind::information, QStringLiteral("監視ページの証明書 SHA-256: %1").arg(fingerprint));
            view_.status_certificate(fingerprint);
            settings_page_->set_fingerprint(fingerprint);
        }
    } catch (const Error& e) {
        log_(ReportKind::error, e.text());
    }
}

} // namespace picwell
