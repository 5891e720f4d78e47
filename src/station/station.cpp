#include "station/station.h"

#include "platform/errors.h"
#include "platform/network_thread.h"
#include "schedule/tick.h"
#include "station/settings_page_host.h"

namespace picwell {

namespace {

void check_number(int n, int count, const char* what)
{
    if (n < 1 || n > count) {
        throw Error(QStringLiteral("%1 %2 はありません").arg(QLatin1String(what)).arg(n));
    }
}

} // namespace

Station::Station(const Clock& clock, Settings settings, StationView& view, QObject* parent)
    : QObject(parent), clock_(clock), settings_(std::move(settings)), view_(view),
      publishers_(
          clock_, settings_, view_, *this, [this](ReportKind kind, const QString& message) { log(kind, message); },
          [this](const QString& settings_path) { return std::make_unique<SettingsPageHost>(*this, settings_path); }),
      reports_(
          clock_, view_, [this](const Report& report) { publishers_.report(report); },
          [this](int page, const QImage& preview, const QString& info) { publishers_.still(page, preview, info); },
          [this](int page, const QString& pin) {
              settings_.page(page).cert_pin = pin;
              learn(QStringLiteral("PAGE%1").arg(page), QStringLiteral("CERTPIN"), pin);
          })
{
    ticker_ = new SecondTicker(clock_, this);
    connect(ticker_, &SecondTicker::tick, this, &Station::run_one_tick);
    connect(ticker_, &SecondTicker::clock_jumped, this,
            [this](const QDateTime& from, const QDateTime& to) { reports_.clock_jumped(from, to); });
    camera_thread_ = std::make_unique<NetworkThread>(QStringLiteral("picwell-cameras"));
    for (int n = 1; n <= camera_pages; ++n) {
        auto unit =
            std::make_unique<CameraUnit>(n, settings_, reports_, *this, [this, n](ReportKind kind, const QString& m) {
                log(kind, m, ReportSource::camera_page(n));
            });
        camera_thread_->call([&] {
            auto* fetch = new CameraFetch(camera_thread_->multi(), camera_thread_->context());
            fetch->setObjectName(QStringLiteral("NMHTTP%1").arg(n));
            unit->set_fetch(fetch);
        });
        cameras_[static_cast<std::size_t>(n - 1)] = std::move(unit);
    }
    for (int n = 1; n <= ftp_targets; ++n) {
        targets_[static_cast<std::size_t>(n - 1)] = std::make_unique<TargetUnit>(
            n, settings_, reports_, sent_record_, settings_file_,
            [this, n](const UploadList& list) { view_.upload_list(n, list); },
            [this, n](const QString& pin) {
                settings_.target(n).pin = pin;
                learn(QStringLiteral("PAGE%1_FTP").arg(n), QStringLiteral("PIN"), pin);
            });
    }
    close_timer_.setSingleShot(true);
    connect(&close_timer_, &QTimer::timeout, this, [this] {
        abandon_all();
        run_ended();
    });
}

Station::~Station()
{
    ticker_->stop();
    abandon_all();
    for (auto& c : cameras_) {
        c->close();
    }
    for (auto& t : targets_) {
        t->close();
    }
    // The download clients go with their thread.
    camera_thread_.reset();
}

CameraUnit& Station::camera(int n) const
{
    check_number(n, camera_pages, "カメラ");
    return *cameras_[static_cast<std::size_t>(n - 1)];
}

TargetUnit& Station::target(int n) const
{
    check_number(n, ftp_targets, "FTP");
    return *targets_[static_cast<std::size_t>(n - 1)];
}

void Station::set_limits(const Limits& limits)
{
    limits_ = limits;
    publishers_.alerts().set_limit_ms(limits.alert_ms);
    for (auto& c : cameras_) {
        CameraFetch* fetch = c->fetch();
        camera_thread_->call([fetch, fetch_limits = limits.fetch] { fetch->set_limits(fetch_limits); });
    }
    for (auto& t : targets_) {
        t->set_timing(limits.ftp);
    }
}

// --- the tick ------------------------------------------------------------------------

void Station::run_one_tick(const QDateTime& now)
{
    for (int t = 1; t <= ftp_targets; ++t) {
        view_.next_minute(t, next_minute_text(minutes_.next_minute(t)));
    }
    view_.clock(picwell::timestamp_text(now));
    minutes_.tick(now);
    const int minute = now.time().hour() * 60 + now.time().minute();
    if (minute == last_minute_) {
        return;
    }
    last_minute_ = minute;
    publishers_.publish_status();
    for (auto& c : cameras_) {
        c->mark_if_offline(now);
    }
    // A delivery that failed is tried again once a minute.
    publishers_.alerts().new_minute();
    for (auto& c : cameras_) {
        if (!closing_) {
            c->start_film_if_due(now, [this] { run_ended(); });
        }
    }
}

int Station::next_minute(int target) const
{
    this->target(target);
    return minutes_.next_minute(target);
}

void Station::capture_skipped(int page)
{
    camera(page).capture_skipped();
}

bool Station::resting(int page, const QDateTime& tick)
{
    CameraUnit& unit = camera(page);
    const bool rests = unit.resting(tick);
    publishers_.health().set_resting(ReportSource::camera_page(page), rests, unit.sunrise_text());
    return rests;
}

// --- runs ----------------------------------------------------------------------------

void Station::test_capture(int page, std::function<void()> on_end)
{
    camera(page);
    log(ReportKind::information, QStringLiteral("[%1]テストボタン(取得)").arg(page), ReportSource::camera_page(page));
    capture(page, std::move(on_end));
}

void Station::test_upload(int target, std::function<void()> on_end)
{
    this->target(target);
    log(ReportKind::information, QStringLiteral("[%1]FTP テストボタン").arg(target), ReportSource::ftp_target(target));
    upload(target, std::move(on_end));
}

void Station::capture(int page, std::function<void()> on_end)
{
    CameraUnit& unit = camera(page);
    // A page's download client, temporary file and output files belong to one run at a time.
    if (closing_ || unit.capture_in_progress()) {
        if (!closing_) {
            unit.capture_skipped();
        }
        if (on_end) {
            on_end();
        }
        return;
    }
    unit.capture(run_end(ReportSource::camera_page(page), true, std::move(on_end)));
}

void Station::upload(int target, std::function<void()> on_end)
{
    TargetUnit& unit = this->target(target);
    if (closing_) {
        if (on_end) {
            on_end();
        }
        return;
    }
    // A start refused while a run is in progress ends at once and tells nothing of the target.
    unit.upload(run_end(ReportSource::ftp_target(target), !unit.upload_in_progress(), std::move(on_end)));
}

// A run's end: its outcome to the health (unless it was a refused start), then the tick's
// next step, then closing when it waits for this run.
std::function<void(const RunOutcome&)> Station::run_end(ReportSource source, bool counted, std::function<void()> on_end)
{
    return [this, source, counted, on_end = std::move(on_end)](const RunOutcome& outcome) {
        if (counted) {
            publishers_.run_ended(source, outcome);
        }
        if (on_end) {
            on_end();
        }
        run_ended();
    };
}

void Station::refresh_list(int target)
{
    this->target(target).refresh_list();
}

// While closing no upload follows.
void Station::refresh_list(int target, bool upload_follows)
{
    this->target(target).list_after_capture(upload_follows && !closing_);
}

const UploadList& Station::upload_list(int target) const
{
    return this->target(target).upload_list();
}

bool Station::capture_in_progress(int page) const
{
    return camera(page).capture_in_progress();
}

bool Station::upload_in_progress(int target) const
{
    return this->target(target).upload_in_progress();
}

bool Station::runs_in_progress() const
{
    const auto busy = [](const auto& units, const auto& running) {
        return std::any_of(units.begin(), units.end(), [&](const auto& u) { return running(*u); });
    };
    return busy(cameras_, [](const CameraUnit& c) { return c.capture_in_progress() || c.film_in_progress(); }) ||
           busy(targets_, [](const TargetUnit& t) { return t.upload_in_progress(); });
}

// --- closing -------------------------------------------------------------------------

void Station::finish_runs(std::function<void()> done)
{
    closing_ = true;
    ticker_->stop();
    closed_ = std::move(done);
    // A film is not waited for: its encoder ends now and takes its half film with it.
    for (auto& c : cameras_) {
        c->cancel_film();
    }
    if (!runs_in_progress()) {
        run_ended();
        return;
    }
    reports_.set_status(ReportSource::program(), ReportKind::information,
                        QStringLiteral("終了待ち ") + timestamp_text());
    close_timer_.start(limits_.close_wait_ms);
}

void Station::run_ended()
{
    if (!closing_ || !closed_ || runs_in_progress()) {
        return;
    }
    close_timer_.stop();
    std::function<void()> done = std::move(closed_);
    closed_ = nullptr;
    done();
}

void Station::abandon_all()
{
    for (auto& c : cameras_) {
        c->abandon();
    }
    for (auto& t : targets_) {
        t->abandon();
    }
}

// --- the report channel --------------------------------------------------------------

void Station::log(ReportKind kind, const QString& message, ReportSource source)
{
    reports_.add_log(source, kind, message);
}

void Station::learn(const QString& section, const QString& key, const QString& value)
{
    if (learnt_store_) {
        learnt_store_(section, key, value);
    }
}

} // namespace picwell
