#include "station/station.h"

#include "station/settings_page_host.h"

#include "capture/capture_job.h"
#include "capture/capture_run.h"
#include "capture/output_gate.h"
#include "monitor/status_server.h"
#include "picwell_version.h"
#include "platform/atomic_file.h"
#include "platform/service_notify.h"
#include "platform/errors.h"
#include "platform/network_thread.h"
#include "platform/number.h"
#include "platform/return_path.h"
#include "schedule/second_ticker.h"
#include "shell/status_line.h"
#include "station/settings_page_host.h"
#include "timelapse/film_build.h"

#include <QFileInfo>
#include <QImage>
#include <QThreadPool>

namespace picwell {

namespace {

void check_number(int n, int count, const char* what)
{
    if (n < 1 || n > count) {
        throw Error(QStringLiteral("%1 %2 はありません").arg(QLatin1String(what)).arg(n));
    }
}

}  // namespace

// Camera page n as its capture run reads it: each value from the current settings at the
// moment of use.
class Station::PageSettings final : public CapturePage {
public:
    PageSettings(const Station& station, int n) : station_(station), n_(n) {}

    QString url() const override { return page().url; }
    bool turn180() const override { return page().turn180; }
    bool size_enabled(int k) const override { return page().size(k).enabled; }
    QString size_width(int k) const override { return page().size(k).width; }
    QString size_height(int k) const override { return page().size(k).height; }
    QString size_quality(int k) const override { return page().size(k).quality; }
    QString size_name(int k) const override { return page().size(k).name; }
    bool size4_turn90() const override { return page().size4_turn90; }
    QString folder() const override { return page().folder; }
    bool hourly_copies() const override { return page().hourly; }
    bool yearly_copies() const override { return page().yearly; }
    bool timestamp_on() const override { return page().timestamp; }
    bool caption_on() const override { return page().caption_on; }
    QString caption() const override { return page().caption; }
    int keep_days() const override { return page().keep_days; }
    bool timelapse() const override { return page().timelapse; }
    int film_size() const override { return page().film_size; }
    int min_free_mb() const override { return station_.settings_.storage.min_free_mb; }
    int image_memory_mb() const override { return station_.settings_.storage.image_memory_mb; }
    QString cert_pin() const override { return page().cert_pin; }
    QString mask() const override { return page().mask; }
    int mask_style() const override { return page().mask_style; }

private:
    const CameraPage& page() const { return station_.settings_.page(n_); }

    const Station& station_;
    const int n_;
};

// FTP target n as its upload run reads it; its local folder is the camera page's of the
// same number.
class Station::TargetSettings final : public FtpTargetSettings {
public:
    TargetSettings(const Station& station, int n) : station_(station), n_(n) {}

    QString server() const override { return target().server; }
    QString user() const override { return target().user; }
    QString password() const override { return target().password.text; }
    QString remote_folder() const override { return target().folder; }
    bool passive() const override { return target().passive; }
    bool delete_sent() const override { return target().remove_sent; }
    QString local_folder() const override { return station_.settings_.page(n_).folder; }
    FtpProtocol protocol() const override { return target().protocol; }
    bool verify() const override { return target().verify; }
    QString pin() const override { return target().pin; }
    QString key_file() const override { return target().key_file; }
    bool replace() const override { return target().replace; }
    FtpCharset charset() const override { return target().charset; }
    bool send_new() const override { return target().send_new; }
    bool make_folders() const override { return target().make_folders; }

private:
    const FtpTarget& target() const { return station_.settings_.target(n_); }

    const Station& station_;
    const int n_;
};

// One camera page: its download client (on the camera thread), its run and its daily film.
struct Station::Page {
    Page(const Station& station, int n) : settings(station, n) {}

    PageSettings settings;
    CameraFetch* fetch = nullptr;  // lives on camera_thread_, deleted with it
    std::unique_ptr<CaptureRun> run;
    // The offline mark: the last good capture's still and time, whether the mark of this
    // stretch without a good capture has been made, and the way back from its worker.
    std::shared_ptr<OutputGate> gate = std::make_shared<OutputGate>();
    QByteArray good_still;
    QDateTime good_shot;
    bool marked = false;
    std::shared_ptr<ReturnPath> mark_box;
    std::unique_ptr<FilmBuild> film;  // the last film's build; its destructor ends it
    std::shared_ptr<ReturnPath> film_path;
    bool film_running = false;
    QDate film_started_on;  // the day whose film time has been dealt with
};

// One FTP target: its upload list as data and its run, which reads the list through this.
struct Station::Target final : UploadTarget {
    Target(Station& station, int n) : station_(station), n_(n), settings_(station, n) {}

    const FtpTargetSettings& settings() const override { return settings_; }
    QString list_wildcard() const override { return station_.settings_.target(n_).wildcard; }
    void take_list(const UploadList& list) override
    {
        list_ = list;
        station_.view_.upload_list(n_, list_);
    }
    const UploadList& list() const override { return list_; }
    void remember_pin(const QString& pin) override
    {
        station_.settings_.target(n_).pin = pin;
        station_.learn(QStringLiteral("PAGE%1_FTP").arg(n_), QStringLiteral("PIN"), pin);
    }
    SentRecord& sent_record() override { return station_.sent_record_; }

    Station& station_;
    const int n_;
    TargetSettings settings_;
    UploadList list_;
    int next = 0;
    std::unique_ptr<FtpUpload> run;
};

Station::Station(const Clock& clock, Settings settings, StationView& view, QObject* parent)
    : QObject(parent), clock_(clock), settings_(std::move(settings)), view_(view),
      busy_([this](bool enabled) { view_.busy(!enabled); })
{
    ticker_ = new SecondTicker(clock_, this);
    connect(ticker_, &SecondTicker::tick, this, &Station::run_one_tick);
    connect(ticker_, &SecondTicker::clock_jumped, this, &Station::on_clock_jump);
    camera_thread_ = std::make_unique<NetworkThread>(QStringLiteral("picwell-cameras"));
    for (int n = 1; n <= camera_pages; ++n) {
        auto page = std::make_unique<Page>(*this, n);
        camera_thread_->call([&] {
            page->fetch = new CameraFetch(camera_thread_->multi(), camera_thread_->context());
            page->fetch->setObjectName(QStringLiteral("NMHTTP%1").arg(n));
        });
        pages_[static_cast<std::size_t>(n - 1)] = std::move(page);
    }
    for (int n = 1; n <= ftp_targets; ++n) {
        targets_[static_cast<std::size_t>(n - 1)] = std::make_unique<Target>(*this, n);
    }
    alerts_ = std::make_unique<Alerts>(
        [this] {
            // Read at each delivery: an edit in the window counts from the next alert.
            const MonitorSettings& m = settings_.monitor;
            return AlertChannels{m.webhook,   m.mail_url,           m.mail_from,
                                 m.mail_to,   m.mail_user,          m.mail_password.text,
                                 instance_name(m.instance, settings_path_)};
        },
        [this](ReportKind kind, const QString& message) { add_log(ReportSource::program(), kind, message); });
    health_.set_listener([this](const HealthChange& change) { alerts_->health_changed(change, clock_.now()); });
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
    // The encoders end (SIGTERM) and their half films go before the station does.
    for (auto& p : pages_) {
        if (p->film_path) {
            p->film_path->close();
        }
        p->film.reset();
    }
    for (auto& t : targets_) {
        t->run.reset();
    }
    for (auto& p : pages_) {
        p->run.reset();
    }
    // The download clients go with their thread; an alert in flight with its own.
    camera_thread_.reset();
    health_.set_listener({});
    alerts_.reset();
}

Station::Page& Station::page_at(int n) const
{
    check_number(n, camera_pages, "カメラ");
    return *pages_[static_cast<std::size_t>(n - 1)];
}

Station::Target& Station::target_at(int n) const
{
    check_number(n, ftp_targets, "FTP");
    return *targets_[static_cast<std::size_t>(n - 1)];
}

void Station::set_limits(const Limits& limits)
{
    limits_ = limits;
    alerts_->set_limit_ms(limits.alert_ms);
    for (auto& p : pages_) {
        CameraFetch* fetch = p->fetch;
        camera_thread_->call([fetch, fetch_limits = limits.fetch] { fetch->set_limits(fetch_limits); });
    }
    for (auto& t : targets_) {
        if (t->run) {
            t->run->set_timing(limits.ftp);
        }
    }
}

// --- the tick ------------------------------------------------------------------------

void Station::set_next_minutes_from_clock()
{
    for (int n = 1; n <= ftp_targets; ++n) {
        const int minute = clock_.now().time().minute();
        const int interval = field_to_int(settings_.target(n).interval.minutes);
        // A negative interval still gives a minute of the hour.
        target_at(n).next = minute_of_hour(minute + interval % 60);
    }
}

void Station::start_tick()
{
    ticker_->start();
}

void Station::stop_tick()
{
    ticker_->stop();
}

bool Station::ticking() const
{
    return ticker_->running();
}

void Station::run_one_tick(const QDateTime& now)
{
    guarded([&] { run_tick(*this, now); });
    const int minute = now.time().hour() * 60 + now.time().minute();
    if (minute != last_minute_) {
        last_minute_ = minute;
        publish_status();
        mark_offline_pages(now);
        // A delivery that failed is tried again once a minute.
        alerts_->new_minute();
        guarded([&] { start_due_films(now); });
    }
}

// --- the daily films -------------------------------------------------------------------

void Station::start_due_films(const QDateTime& now)
{
    if (closing_) {
        return;
    }
    const QDate today = now.date();
    for (int n = 1; n <= camera_pages; ++n) {
        const CameraPage& s = settings_.page(n);
        Page& p = page_at(n);
        // From minute 5 of the hour on: a start after that time (a restart, a clock set
        // forward) still makes the day's film, once a day.
        if (!s.timelapse || s.folder.isEmpty() || p.film_running || p.film_started_on == today ||
            now.time() < QTime(s.film_hour, 5)) {
            continue;
        }
        p.film_started_on = today;
        start_film(n, today);
    }
}

void Station::start_film(int page, const QDate& today)
{
    Page& p = page_at(page);
    const CameraPage& s = settings_.page(page);
    FilmJob job;
    job.folder = s.folder;
    job.name = s.film_name;
    job.day = today.addDays(-1);
    job.today = today;
    job.fps = s.film_fps;
    job.keep_days = s.keep_days;
    if (p.film_path) {
        p.film_path->close();
    }
    auto path = ReturnPath::to(this);
    p.film_path = path;
    p.film_running = true;
    p.film.reset();  // the build before has ended: its thread is joined here
    const QDate day = job.day;
    p.film = std::make_unique<FilmBuild>(
        std::move(job),
        [this, path, page, day](int frames) {
            path->post([this, page, day, frames] {
                film_log(page, ReportKind::information,
                         QStringLiteral("[%1]タイムラプス作成開始 (%2, %3枚)")
                             .arg(page)
                             .arg(day.toString(QStringLiteral("yyyy/MM/dd")))
                             .arg(frames));
            });
        },
        [this, path, page, day](const FilmResult& result) {
            path->post([this, page, day, result] { film_ended(page, day, result); });
        });
}

void Station::film_ended(int page, const QDate& day, const FilmResult& result)
{
    page_at(page).film_running = false;
    const QString tag = QStringLiteral("[%1]").arg(page);
    switch (result.outcome) {
    case FilmResult::Outcome::no_day:
        break;  // nothing was taken that day
    case FilmResult::Outcome::too_few:
        film_log(page, ReportKind::information,
                 tag + QStringLiteral("タイムラプス: %1 のコマが2枚未満のため作成しません (%2枚)")
                           .arg(day.toString(QStringLiteral("yyyy/MM/dd")))
                           .arg(result.frames));
        break;
    case FilmResult::Outcome::built:
        film_log(page, ReportKind::information,
                 tag + QStringLiteral("タイムラプス作成完了 %1 (%2秒)")
                           .arg(result.film)
                           .arg(qRound(static_cast<double>(result.ms) / 1000.0)));
        if (result.removed.count > 0) {
            film_log(page, ReportKind::information,
                     tag + QStringLiteral("タイムラプス削除 %1個 (%2〜%3)")
                               .arg(result.removed.count)
                               .arg(result.removed.oldest, result.removed.newest));
        }
        break;
    case FilmResult::Outcome::failed:
        film_log(page, ReportKind::error, tag + QStringLiteral("タイムラプス作成エラー"));
        film_log(page, ReportKind::error, tag + QStringLiteral("理由: ") + result.reason);
        break;
    case FilmResult::Outcome::cancelled:
        film_log(page, ReportKind::information, tag + QStringLiteral("タイムラプス作成を中断しました"));
        break;
    }
    run_ended();
}

bool Station::films_in_progress() const
{
    for (const auto& p : pages_) {
        if (p->film_running) {
            return true;
        }
    }
    return false;
}

void Station::film_log(int page, ReportKind kind, const QString& message)
{
    const Report report = log_report(clock_.now(), ReportSource::camera_page(page), kind, message);
    status_board_.add_log_line(log_line_text(report));
    view_.log_line(report);
}

void Station::on_clock_jump(const QDateTime& from, const QDateTime& to)
{
    const qint64 seconds = from.secsTo(to);
    if (seconds >= 0) {
        add_log(ReportSource::program(), ReportKind::information,
                QStringLiteral("時計が %1 秒進みました。その間の取得と転送は行いません").arg(seconds));
    } else {
        add_log(ReportSource::program(), ReportKind::information,
                QStringLiteral("時計が %1 秒戻りました").arg(-seconds));
    }
}

int Station::next_minute(int target) const
{
    return target_at(target).next;
}

void Station::set_next_minute(int target, int minute)
{
    target_at(target).next = minute;
}

void Station::show_next_minute(int target, const QString& text)
{
    target_at(target);
    view_.next_minute(target, text);
}

void Station::show_clock(const QString& stamp)
{
    view_.clock(stamp);
}

bool Station::page_enabled(int page) const
{
    return settings_.page(page).enabled;
}

QString Station::base_second(int page) const
{
    const int second = settings_.page(page).base_second;
    return second < 0 ? QString() : QStringLiteral("%1").arg(second, 2, 10, QLatin1Char('0'));
}

UploadState Station::upload_state(int target) const
{
    UploadState s;
    const FtpTarget& t = settings_.target(target);
    s.enabled = t.enabled;
    s.after_capture = t.interval.after_capture;
    s.interval = !t.interval.after_capture;
    s.next_minute = target_at(target).next;
    return s;
}

QString Station::interval_text(int target) const
{
    return settings_.target(target).interval.minutes;
}

// Only the page's own capture holds up its next capture: files are replaced atomically,
// and an upload in flight keeps reading the file it opened.
bool Station::page_running(int page) const
{
    return capture_in_progress(page);
}

bool Station::guarded(const std::function<void()>& step)
{
    try {
        step();
        return true;
    } catch (const Error& e) {
        view_.error(e.text());
    } catch (const std::exception& e) {
        view_.error(QString::fromLocal8Bit(e.what()));
    }
    return false;
}

// --- runs ----------------------------------------------------------------------------

void Station::test_capture(int page, std::function<void()> on_end)
{
    page_at(page);
    add_log(ReportSource::camera_page(page), ReportKind::information,
            QStringLiteral("[%1]テストボタン(取得)").arg(page));
    capture(page, std::move(on_end));
}

void Station::test_upload(int target, std::function<void()> on_end)
{
    target_at(target);
    add_log(ReportSource::ftp_target(target), ReportKind::information,
            QStringLiteral("[%1]FTP テストボタン").arg(target));
    upload(target, std::move(on_end));
}

void Station::capture(int page, std::function<void()> on_end)
{
    Page& p = page_at(page);
    if (closing_) {
        if (on_end) {
            on_end();
        }
        return;
    }
    // A page's download client, temporary file and output files belong to one run at a time.
    if (capture_in_progress(page)) {
        add_log(ReportSource::camera_page(page), ReportKind::information,
                QStringLiteral("[%1]前回の処理が終了していないため取得を見送りました").arg(page));
        if (on_end) {
            on_end();
        }
        return;
    }
    if (p.run) {
        // The run before may still be on the stack that leads here.
        p.run.release()->deleteLater();
    }
    RunHost& host = *this;
    p.run = std::make_unique<CaptureRun>(page, host, p.settings, *p.fetch, this);
    p.run->set_output_gate(p.gate);
    begin_outcome(ReportSource::camera_page(page));
    p.run->start([this, page, on_end = std::move(on_end)] {
        end_outcome(ReportSource::camera_page(page));
        if (on_end) {
            on_end();
        }
        run_ended();
    });
}

FtpUpload& Station::upload_run(int target)
{
    Target& t = target_at(target);
    if (!t.run) {
        RunHost& host = *this;
        t.run = std::make_unique<FtpUpload>(target, t, host);
        t.run->set_timing(limits_.ftp);
    }
    return *t.run;
}

void Station::upload(int target, std::function<void()> on_end)
{
    target_at(target);
    if (closing_) {
        if (on_end) {
            on_end();
        }
        return;
    }
    // A start refused while a run is in progress ends at once and tells nothing of the target.
    const bool counted = !upload_in_progress(target);
    if (counted) {
        begin_outcome(ReportSource::ftp_target(target));
    }
    upload_run(target).start([this, target, counted, on_end = std::move(on_end)] {
        if (counted) {
            end_outcome(ReportSource::ftp_target(target));
        }
        if (on_end) {
            on_end();
        }
        run_ended();
    });
}

void Station::refresh_list(int target)
{
    Target& t = target_at(target);
    t.list_ = upload_file_list(settings_.page(target).folder, settings_.target(target).wildcard);
    view_.upload_list(target, t.list_);
}

// After a capture: an upload about to start lists the folder itself, on its target's thread;
// one that will be refused (its run still works) or none lists it here.
void Station::refresh_list(int target, bool upload_follows)
{
    if (!upload_follows || upload_in_progress(target) || closing_) {
        refresh_list(target);
    }
}

const UploadList& Station::upload_list(int target) const
{
    return target_at(target).list_;
}

bool Station::capture_in_progress(int page) const
{
    const Page& p = page_at(page);
    return p.run && p.run->in_progress();
}

bool Station::upload_in_progress(int target) const
{
    const Target& t = target_at(target);
    return t.run && t.run->in_progress();
}

bool Station::runs_in_progress() const
{
    for (int n = 1; n <= camera_pages; ++n) {
        if (capture_in_progress(n)) {
            return true;
        }
    }
    for (int n = 1; n <= ftp_targets; ++n) {
        if (upload_in_progress(n)) {
            return true;
        }
    }
    return films_in_progress();
}

// --- closing -------------------------------------------------------------------------

void Station::finish_runs(std::function<void()> done)
{
    closing_ = true;
    ticker_->stop();
    closed_ = std::move(done);
    // A film is not waited for: its encoder ends now and takes its half film with it.
    for (auto& p : pages_) {
        if (p->film) {
            p->film->cancel();
        }
    }
    if (!runs_in_progress()) {
        run_ended();
        return;
    }
    set_status(ReportSource::program(), ReportKind::information, QStringLiteral("終了待ち ") + timestamp_text());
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
    // Films are dropped as runs are: their encoder ends on its thread, and no report follows.
    for (auto& p : pages_) {
        if (p->film) {
            p->film->cancel();
        }
        if (p->film_path) {
            p->film_path->close();
        }
        p->film_running = false;
    }
    for (auto& p : pages_) {
        if (p->run) {
            p->run->abandon();
        }
        if (p->mark_box) {
            p->mark_box->close();
            p->mark_box.reset();
        }
    }
    for (auto& t : targets_) {
        if (t->run) {
            t->run->abandon();
        }
    }
}

// --- report channels -----------------------------------------------------------------

void Station::refresh_status_line()
{
    std::array<bool, camera_pages> pages{};
    for (int n = 1; n <= camera_pages; ++n) {
        pages[static_cast<std::size_t>(n - 1)] = settings_.page(n).enabled;
    }
    std::array<bool, ftp_targets> targets{};
    for (int n = 1; n <= ftp_targets; ++n) {
        targets[static_cast<std::size_t>(n - 1)] = settings_.target(n).enabled;
    }
    view_.status_line(status_line_text(pages, targets));
}

void Station::log(ReportKind kind, const QString& message, ReportSource source)
{
    add_log(source, kind, message);
}

QString Station::timestamp_text() const
{
    return picwell::timestamp_text(clock_.now());
}

QDateTime Station::now() const
{
    return clock_.now();
}

void Station::add_log(ReportSource source, ReportKind kind, const QString& message)
{
    // Outside text in the message (replies, headers, file names) is shown escaped, in the
    // window as on stderr and in the journal.
    const Report report = log_report(clock_.now(), source, kind, message);
    if (kind == ReportKind::error && source.of != ReportSource::Of::program) {
        Outcome& o = outcome(source);
        if (o.running) {
            o.failed = true;
            o.reason = report.text;
        }
    }
    show_log(report);
}

// A line that tells nothing of the run in progress of its page or target.
void Station::show_log(const Report& report)
{
    status_board_.add_log_line(log_line_text(report));
    view_.log_line(report);
    if (settings_page_) {
        settings_page_->report(report);
    }
}

// --- health and the status page ---------------------------------------------------------

Station::Outcome& Station::outcome(ReportSource source)
{
    if (source.of == ReportSource::Of::camera_page) {
        page_at(source.number);
        return outcomes_[static_cast<std::size_t>(source.number - 1)];
    }
    target_at(source.number);
    return outcomes_[static_cast<std::size_t>(camera_pages + source.number - 1)];
}

void Station::begin_outcome(ReportSource source)
{
    outcome(source) = {true, false, {}};
}

void Station::end_outcome(ReportSource source)
{
    Outcome& o = outcome(source);
    if (!o.running) {
        return;
    }
    o.running = false;
    if (o.failed) {
        health_.failed(source, clock_.now(), o.reason, settings_.monitor.alert_minutes);
    } else {
        health_.succeeded(source, clock_.now());
    }
    publish_status();
}

namespace {

// Page n's smallest enabled output, the still the status page shows; empty: none, or
// not written yet (the page shows "-" rather than a broken picture).
QString smallest_output(const CameraPage& page)
{
    QString path;
    qint64 smallest = 0;
    for (int k = 1; k <= image_sizes; ++k) {
        const ImageSize& size = page.size(k);
        const qint64 area = qint64{size.width.toInt()} * size.height.toInt();
        if (size.enabled && area > 0 && !page.folder.isEmpty() && (path.isEmpty() || area < smallest)) {
            smallest = area;
            path = page.folder + QLatin1Char('/') + size.name + QStringLiteral(".jpg");
        }
    }
    return QFileInfo::exists(path) ? path : QString();
}

}  // namespace

StatusSnapshot Station::status_snapshot() const
{
    StatusSnapshot s;
    s.time = clock_.now();
    s.version = QStringLiteral(PICWELL_VERSION);
    s.instance = instance_name(settings_.monitor.instance, settings_path_);
    for (int n = 1; n <= camera_pages; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        s.cameras[i] = {settings_.page(n).enabled, health_.of(ReportSource::camera_page(n))};
        s.stills[i] = smallest_output(settings_.page(n));
    }
    for (int n = 1; n <= ftp_targets; ++n) {
        s.targets[static_cast<std::size_t>(n - 1)] = {settings_.target(n).enabled,
                                                      health_.of(ReportSource::ftp_target(n))};
    }
    return s;
}

void Station::publish_status()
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
            add_log(ReportSource::program(), ReportKind::error, e.text());
        }
        status_file_failed_ = true;
        return;
    }
    status_file_failed_ = false;
}

void Station::start_monitor(const QString& settings_path)
{
    settings_path_ = QFileInfo(settings_path).absoluteFilePath();
    status_file_ = QFileInfo(settings_path).absolutePath() + QStringLiteral("/status.json");
    publish_status();
    start_status_page();
}

void Station::follow_status_settings()
{
    const MonitorSettings& m = settings_.monitor;
    if (status_file_.isEmpty() ||
        StatusPlace{m.status_address, m.status_port, m.status_password.text, m.status_password.unreadable,
                    m.status_tls} == status_place_) {
        return;
    }
    if (status_server_ && status_server_->running()) {
        status_server_->stop();
        add_log(ReportSource::program(), ReportKind::information, QStringLiteral("監視ページ: 停止しました"));
    }
    start_status_page();
}

void Station::start_status_page()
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
        add_log(ReportSource::program(), ReportKind::error,
                QStringLiteral("監視ページ: パスワードを読み込めないため開始しません"));
        return;
    }
    if (!status_server_) {
        // The settings page: its requests come on the server's thread, and go through the host.
        settings_page_ = std::make_unique<SettingsPageHost>(*this, settings_path_);
        status_server_ = std::make_unique<StatusServer>(status_board_);
        settings_page_->serve_on(*status_server_);
        // From the server's thread: the line reaches the log on the station's.
        status_server_->set_log([this](const QString& line) {
            QMetaObject::invokeMethod(
                this, [this, line] { add_log(ReportSource::program(), ReportKind::error, line); },
                Qt::QueuedConnection);
        });
    }
    try {
        status_server_->start({m.status_address, m.status_port, m.status_password.text, m.status_tls, settings_path_});
        const bool bracket = m.status_address.contains(u':');
        add_log(ReportSource::program(), ReportKind::information,
                QStringLiteral("監視ページ: %1://%2%3%4:%5/")
                    .arg(m.status_tls ? QStringLiteral("https") : QStringLiteral("http"),
                         bracket ? QStringLiteral("[") : QString(), m.status_address,
                         bracket ? QStringLiteral("]") : QString())
                    .arg(m.status_port));
        if (const QString fingerprint = status_server_->fingerprint(); !fingerprint.isEmpty()) {
            add_log(ReportSource::program(), ReportKind::information,
                    QStringLiteral("監視ページの証明書 SHA-256: %1").arg(fingerprint));
            view_.status_certificate(fingerprint);
            settings_page_->set_fingerprint(fingerprint);
        }
    } catch (const Error& e) {
        add_log(ReportSource::program(), ReportKind::error, e.text());
    }
}

void Station::set_status(ReportSource source, ReportKind kind, const QString& text)
{
    view_.status(Report{clock_.now(), source, kind, text});
}

void Station::busy_on()
{
    busy_.on();
}

void Station::busy_off()
{
    busy_.off();
}

void Station::remember_cert_pin(int page, const QString& pin)
{
    settings_.page(page).cert_pin = pin;
    learn(QStringLiteral("PAGE%1").arg(page), QStringLiteral("CERTPIN"), pin);
}

void Station::learn(const QString& section, const QString& key, const QString& value)
{
    if (learnt_store_) {
        learnt_store_(section, key, value);
    }
}

void Station::show_still(int page, const QImage& preview, const QString& info)
{
    view_.still(page, preview, info);
    if (settings_page_) {
        settings_page_->still(page, preview, info);
    }
}

// --- the offline mark ------------------------------------------------------------------

void Station::good_still(int page, const QByteArray& jpeg, const QDateTime& shot_time)
{
    Page& p = page_at(page);
    // A still too large to keep leaves nothing to mark with: an older one would show a
    // picture from before this good capture.
    p.good_still = jpeg;
    p.good_shot = jpeg.isEmpty() ? QDateTime() : shot_time;
    p.marked = false;
}

void Station::mark_offline_pages(const QDateTime& now)
{
    const int minutes = settings_.monitor.offline_minutes;
    if (minutes <= 0) {
        return;
    }
    for (int n = 1; n <= camera_pages; ++n) {
        const Page& p = page_at(n);
        // Counted from the capture time of the last good still, the time its band shows.
        const bool due = settings_.page(n).enabled && !p.marked && !p.good_still.isEmpty() && !p.mark_box &&
                         p.good_shot.secsTo(now) >= qint64{minutes} * 60;
        if (due) {
            write_offline_mark(n);
        }
    }
}

void Station::write_offline_mark(int page)
{
    Page& p = page_at(page);
    p.marked = true;
    // Settings that would put the files outside the page's folder: the captures say so. No
    // folder: no files to mark.
    if (!refused_output_setting(p.settings).isEmpty() || p.settings.folder().isEmpty()) {
        return;
    }
    auto job = std::make_shared<OfflineMarkJob>();
    job->capture = snapshot_job(p.settings, QString(), p.good_shot);
    job->capture.gate = p.gate;
    job->still = p.good_still;
    job->band = offline_band_text(p.good_shot);
    job->decided_at = p.gate->writes();
    p.mark_box = ReturnPath::to(this);
    std::shared_ptr<ReturnPath> box = p.mark_box;
    const auto ended = [this, box, page](MarkEnd end, const QString& reason) {
        box->post([this, page, end, reason] {
            Page& q = page_at(page);
            q.mark_box.reset();
            const ReportSource source = ReportSource::camera_page(page);
            if (end == MarkEnd::written) {
                show_log(log_report(clock_.now(), source, ReportKind::information,
                                    QStringLiteral("[%1]オフライン表示を書き込みました").arg(page)));
            } else if (end == MarkEnd::stale) {
                // A capture wrote meanwhile: decided again at the next minute.
                q.marked = false;
            } else {
                show_log(log_report(clock_.now(), source, ReportKind::error,
                                    QStringLiteral("[%1]オフライン表示を書き込めません: %2").arg(page).arg(reason)));
            }
        });
    };
    QThreadPool::globalInstance()->start(
        [job, box, ended] { run_offline_mark(*job, [box] { return box->closed(); }, ended); });
}

}  // namespace picwell
