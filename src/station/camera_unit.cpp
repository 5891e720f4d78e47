#include "station/camera_unit.h"

#include "capture/capture_job.h"
#include "capture/output_gate.h"
#include "platform/return_path.h"
#include "station/site_sun.h"
#include "timelapse/film_build.h"

#include <QThreadPool>

namespace picwell {

CameraUnit::CameraUnit(int page, const Settings& settings, RunHost& host, QObject& owner, Note note)
    : n_(page), settings_(settings), host_(host), owner_(owner), note_(std::move(note)),
      gate_(std::make_shared<OutputGate>())
{}

CameraUnit::~CameraUnit()
{
    close();
}

bool CameraUnit::capture_in_progress() const
{
    return run_ && run_->in_progress();
}

void CameraUnit::capture_skipped()
{
    note_(ReportKind::information, QStringLiteral("[%1]前回の処理が終了していないため取得を見送りました").arg(n_));
}

void CameraUnit::capture(CaptureRun::OnEnd on_end)
{
    if (run_) {
        // The run before may still be on the stack that leads here.
        run_.release()->deleteLater();
    }
    run_ = std::make_unique<CaptureRun>(n_, host_, page(), settings_.storage, *fetch_, &owner_);
    run_->set_output_gate(gate_);
    run_->start([this, on_end = std::move(on_end)](const RunOutcome& outcome) {
        if (outcome.ok) {
            // A still too large to keep leaves nothing to mark with: an older one would show
            // a picture from before this good capture.
            good_still_ = run_->good_still();
            good_shot_ = good_still_.isEmpty() ? QDateTime() : run_->shot_time();
            marked_ = false;
        }
        if (on_end) {
            on_end(outcome);
        }
    });
}

// --- the daylight schedule -------------------------------------------------------------

bool CameraUnit::resting(const QDateTime& now)
{
    const CameraPage& s = page();
    Rest rest = Rest::capturing;
    QDateTime sunrise;
    if (s.daylight) {
        const std::optional<Site> place = site_place(settings_.site);
        if (!place) {
            rest = Rest::no_site;
        } else if (const Daylight d = daylight_at(*place, s.sun_before, s.sun_after, now); !d.open) {
            rest = Rest::resting;
            sunrise = d.next_sunrise;
        }
    }
    if (rest == Rest::resting) {
        sunrise_text_ = sun_time_text(sunrise, now);
    }
    if (rest != rest_) {
        const QString tag = QStringLiteral("[%1]").arg(n_);
        if (rest == Rest::resting) {
            note_(ReportKind::information, tag + QStringLiteral("夜間のため取得を休止します (日の出 %1)").arg(sunrise_text_));
        } else if (rest_ == Rest::resting) {
            note_(ReportKind::information, tag + QStringLiteral("取得を再開します"));
            woke_ = now;
        }
        if (rest == Rest::no_site) {
            // Without the site the page cannot know the night: it captures as without the schedule.
            note_(ReportKind::error, tag + QStringLiteral("昼間だけの取得には [SITE] の緯度 (LAT) と経度 (LON) が必要です。"
                                                          "設定されるまで常に取得します"));
        }
        rest_ = rest;
    }
    return rest_ == Rest::resting;
}

// --- the offline mark ------------------------------------------------------------------

void CameraUnit::mark_if_offline(const QDateTime& now)
{
    const int minutes = settings_.monitor.offline_minutes;
    // Counted from the capture time of the last good still, the time its band shows, or
    // from the morning's waking when that came later; never while resting.
    const QDateTime from = woke_.isValid() && woke_ > good_shot_ ? woke_ : good_shot_;
    if (minutes > 0 && page().enabled && rest_ != Rest::resting && !marked_ && !good_still_.isEmpty() &&
        !mark_box_ && from.secsTo(now) >= qint64{minutes} * 60) {
        write_offline_mark();
    }
}

void CameraUnit::write_offline_mark()
{
    marked_ = true;
    // Settings that would put the files outside the page's folder: the captures say so. No
    // folder: no files to mark.
    if (!refused_output_setting(page()).isEmpty() || page().folder.isEmpty()) {
        return;
    }
    auto job = std::make_shared<OfflineMarkJob>();
    job->capture = snapshot_job(page(), settings_.storage, QString(), good_shot_);
    job->capture.gate = gate_;
    job->still = good_still_;
    job->band = offline_band_text(good_shot_);
    job->decided_at = gate_->writes();
    mark_box_ = ReturnPath::to(&owner_);
    std::shared_ptr<ReturnPath> box = mark_box_;
    const auto ended = [this, box](MarkEnd end, const QString& reason) {
        box->post([this, end, reason] {
            mark_box_.reset();
            if (end == MarkEnd::written) {
                note_(ReportKind::information, QStringLiteral("[%1]オフライン表示を書き込みました").arg(n_));
            } else if (end == MarkEnd::stale) {
                // A capture wrote meanwhile: decided again at the next minute.
                marked_ = false;
            } else {
                note_(ReportKind::error, QStringLiteral("[%1]オフライン表示を書き込めません: %2").arg(n_).arg(reason));
            }
        });
    };
    QThreadPool::globalInstance()->start([job, box, ended] {
        run_offline_mark(
            *job, [box] { return box->closed(); }, ended);
    });
}

// --- the daily film --------------------------------------------------------------------

void CameraUnit::start_film_if_due(const QDateTime& now, std::function<void()> ended)
{
    const CameraPage& s = page();
    const QDate today = now.date();
    // From minute 5 of the hour on: a start after that time (a restart, a clock set
    // forward) still makes the day's film, once a day.
    if (!s.timelapse || s.folder.isEmpty() || film_running_ || film_started_on_ == today ||
        now.time() < QTime(s.film_hour, 5)) {
        return;
    }
    film_started_on_ = today;
    FilmJob job;
    job.folder = s.folder;
    job.name = s.film_name;
    job.day = today.addDays(-1);
    job.today = today;
    job.fps = s.film_fps;
    job.keep_days = s.keep_days;
    if (film_path_) {
        film_path_->close();
    }
    auto path = ReturnPath::to(&owner_);
    film_path_ = path;
    film_running_ = true;
    film_.reset(); // the build before has ended: its thread is joined here
    const QDate day = job.day;
    film_ = std::make_unique<FilmBuild>(
        std::move(job),
        [this, path, day](int frames) {
            path->post([this, day, frames] {
                note_(ReportKind::information, QStringLiteral("[%1]タイムラプス作成開始 (%2, %3枚)")
                                                   .arg(n_)
                                                   .arg(day.toString(QStringLiteral("yyyy/MM/dd")))
                                                   .arg(frames));
            });
        },
        [this, path, day, ended = std::move(ended)](const FilmResult& result) {
            path->post([this, day, result, ended] { film_ended(day, result, ended); });
        });
}

void CameraUnit::film_ended(const QDate& day, const FilmResult& result, const std::function<void()>& ended)
{
    film_running_ = false;
    const QString tag = QStringLiteral("[%1]").arg(n_);
    switch (result.outcome) {
    case FilmResult::Outcome::no_day:
        break; // nothing was taken that day
    case FilmResult::Outcome::too_few:
        note_(ReportKind::information, tag + QStringLiteral("タイムラプス: %1 のコマが2枚未満のため作成しません (%2枚)")
                                                 .arg(day.toString(QStringLiteral("yyyy/MM/dd")))
                                                 .arg(result.frames));
        break;
    case FilmResult::Outcome::built:
        note_(ReportKind::information, tag + QStringLiteral("タイムラプス作成完了 %1 (%2秒)")
                                                 .arg(result.film)
                                                 .arg(qRound(static_cast<double>(result.ms) / 1000.0)));
        if (result.removed.count > 0) {
            note_(ReportKind::information, tag + QStringLiteral("タイムラプス削除 %1個 (%2〜%3)")
                                                     .arg(result.removed.count)
                                                     .arg(result.removed.oldest, result.removed.newest));
        }
        break;
    case FilmResult::Outcome::failed:
        note_(ReportKind::error, tag + QStringLiteral("タイムラプス作成エラー"));
        note_(ReportKind::error, tag + QStringLiteral("理由: ") + result.reason);
        break;
    case FilmResult::Outcome::cancelled:
        note_(ReportKind::information, tag + QStringLiteral("タイムラプス作成を中断しました"));
        break;
    }
    if (ended) {
        ended();
    }
}

void CameraUnit::cancel_film()
{
    if (film_) {
        film_->cancel();
    }
}

// --- closing ---------------------------------------------------------------------------

void CameraUnit::abandon()
{
    // Films are dropped as runs are: their encoder ends on its thread, and no report follows.
    cancel_film();
    if (film_path_) {
        film_path_->close();
    }
    film_running_ = false;
    if (run_) {
        run_->abandon();
    }
    if (mark_box_) {
        mark_box_->close();
        mark_box_.reset();
    }
}

void CameraUnit::close()
{
    abandon();
    // The encoder ends (SIGTERM) and its half film goes before the station does.
    film_.reset();
    run_.reset();
}

} // namespace picwell
