#include "capture/capture_run.h"

#include "camera/camera_url.h"
#include "capture/capture_job.h"
#include "camera/failure_reasons.h"
#include "camera/rtsp_grab.h"
#include "platform/clock.h"
#include "platform/private_dir.h"
#include "platform/return_path.h"
#include "shell/run_host.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QThreadPool>

namespace picwell {

Q_LOGGING_CATEGORY(lc_capture, "picwell.capture", QtWarningMsg)

QString temp_file_name(int page, bool frame)
{
    return QStringLiteral("p%1").arg(page) + (frame ? QStringLiteral("_temp.ppm") : QStringLiteral("_temp.jpg"));
}

CaptureRun::CaptureRun(int page, RunHost& host, const CameraPage& settings, const StorageLimits& storage,
                       CameraFetch& fetch, QObject* parent)
    : QObject(parent), page_(page), host_(host), settings_(settings), storage_(storage), fetch_(fetch)
{}

CaptureRun::~CaptureRun()
{
    abandon();
}

QString CaptureRun::tag() const
{
    return QStringLiteral("[%1]").arg(page_);
}

ReportSource CaptureRun::source() const
{
    return ReportSource::camera_page(page_);
}

bool CaptureRun::in_progress() const
{
    return mailbox_ != nullptr;
}

void CaptureRun::start(OnEnd on_end)
{
    abandon();
    on_end_ = std::move(on_end);
    mailbox_ = ReturnPath::to(this);
    clock_.start();
    host_.busy_on();
    host_.set_status(source(), ReportKind::information, tag() + QStringLiteral(" 処理開始 ") + host_.timestamp_text());
    host_.add_log(source(), ReportKind::information, tag() + QStringLiteral("処理開始"));
    try {
        // Nothing is fetched for files that could not be written where they belong.
        if (const QString refused = refused_output_setting(settings_); !refused.isEmpty()) {
            mailbox_->post([this, refused] { refuse(refused); });
            return;
        }
        begin_download();
    } catch (const std::exception& e) {
        // Through the mailbox: the end comes from the event loop, never inside start().
        const QString reason = QString::fromUtf8(e.what());
        mailbox_->post([this, reason] { fail(Failure::Kind::camera, reason); });
    }
}

void CaptureRun::begin_download()
{
    const CameraUrl camera = split_camera_url(settings_.url);
    // Credentials that would end the lines they go in are never sent, whatever the kind of camera.
    if (camera.has_control_characters()) {
        mailbox_->post([this] { refuse(credentials_control_reason()); });
        return;
    }
    password_ = camera.password;
    const QString pin = settings_.cert_pin;
    shot_time_ = host_.now();
    host_.set_status(source(), ReportKind::information,
                     tag() + QStringLiteral(" 画像取得開始 ") + host_.timestamp_text());
    host_.add_log(source(), ReportKind::information, tag() + QStringLiteral("画像取得開始"));
    temp_path_ = private_dir() + QLatin1Char('/') + temp_file_name(page_, is_rtsp_url(camera.url));
    CameraFetch* fetch = &fetch_;
    QMetaObject::invokeMethod(
        fetch,
        [run = this, fetch, camera, pin, path = temp_path_, box = mailbox_] {
            fetch->start(camera, path, pin,
                         [run, box](const FetchResult& r) { box->post([run, r] { run->on_fetched(r); }); });
        },
        Qt::QueuedConnection);
    downloading_ = true;
}

void CaptureRun::abandon()
{
    if (!in_progress()) {
        return;
    }
    close_mailbox();
    if (downloading_) {
        CameraFetch* fetch = &fetch_;
        // Queued after the start, so it always finds this run's transfer (or none).
        QMetaObject::invokeMethod(
            fetch, [fetch] { fetch->abort(); }, Qt::QueuedConnection);
        downloading_ = false;
    }
    on_end_ = nullptr;
}

void CaptureRun::close_mailbox()
{
    mailbox_->close();
    mailbox_.reset();
}

void CaptureRun::on_fetched(const FetchResult& result)
{
    downloading_ = false;
    fetched_ms_ = clock_.elapsed();
    fetched_ = result;
    // Recorded whatever the answer was: the handshake alone decides how the camera is trusted.
    if (result.learnt_pin == QLatin1String(ca_verified_pin)) {
        host_.remember_cert_pin(page_, result.learnt_pin);
        host_.add_log(source(), ReportKind::information,
                      tag() + QStringLiteral("カメラの証明書を認証局で確認しました (以後も認証局で確認します)"));
    } else if (!result.learnt_pin.isEmpty()) {
        host_.remember_cert_pin(page_, result.learnt_pin);
        host_.add_log(source(), ReportKind::information,
                      tag() + QStringLiteral("カメラの証明書を記録しました ") + result.learnt_pin);
    }
    if (!result.ok) {
        fail(Failure::Kind::camera, result.error);
        return;
    }
    start_image_work();
}

void CaptureRun::start_image_work()
{
    // The settings are read here, once: the worker gets copies and never sees the page.
    if (const QString refused = refused_output_setting(settings_); !refused.isEmpty()) {
        refuse(refused);
        return;
    }
    CaptureJob snapshot = snapshot_job(settings_, storage_, temp_path_, shot_time_);
    writes_nothing_ = snapshot.request.outputs.empty();
    snapshot.gate = gate_;
    snapshot.frame = fetched_.frame;
    auto job = std::make_shared<const CaptureJob>(std::move(snapshot));
    kept_still_.clear();
    turn_logged_ = page_ == 1 && job->request.rot180;
    std::shared_ptr<ReturnPath> box = mailbox_;
    JobSink sink;
    sink.decoded = [this, box](const DecodedStill& d) {
        box->post([this, d] { on_decoded(d.preview, d.width, d.height); });
    };
    sink.ended = [this, box](bool ok, const QString& reason, bool not_jpeg) {
        box->post([this, ok, reason, not_jpeg] { on_worked(ok, reason, not_jpeg); });
    };
    sink.note = [this, box](const QString& line) {
        box->post([this, line] { host_.add_log(source(), ReportKind::information, tag() + line); });
    };
    sink.dropped = [box] { return box->closed(); };
    sink.kept = [this, box](const QByteArray& still) { box->post([this, still] { kept_still_ = still; }); };
    QThreadPool::globalInstance()->start([job, sink] { run_capture_job(*job, sink); });
}

void CaptureRun::on_decoded(const QImage& preview, int width, int height)
{
    if (turn_logged_) {
        host_.add_log(source(), ReportKind::information, QStringLiteral("[1]画像180度回転中"));
    }
    const QString info = QStringLiteral("%1×%2\n%3").arg(width).arg(height).arg(timestamp_text(shot_time_));
    host_.show_still(page_, preview, info);
    host_.add_log(source(), ReportKind::information, tag() + QStringLiteral("リサイズ作成開始"));
}

void CaptureRun::on_worked(bool ok, const QString& reason, bool not_jpeg)
{
    if (ok) {
        succeed();
    } else if (not_jpeg) {
        fail(Failure::Kind::camera, not_jpeg_reason(fetched_.status, fetched_.content_type, fetched_.bytes));
    } else {
        fail(Failure::Kind::image, reason);
    }
}

void CaptureRun::succeed()
{
    if (writes_nothing_) {
        host_.add_log(source(), ReportKind::information,
                      tag() + QStringLiteral("作成するサイズが選ばれていないため、ファイルは書き込みませんでした"));
    }
    host_.set_status(source(), ReportKind::information, tag() + QStringLiteral(" 正常終了 ") + host_.timestamp_text());
    host_.add_log(source(), ReportKind::information, tag() + QStringLiteral("画像処理終了"));
    qCDebug(lc_capture, "[%d] ended: download %lld ms, image work %lld ms, whole run %lld ms", page_,
            static_cast<long long>(fetched_ms_), static_cast<long long>(clock_.elapsed() - fetched_ms_),
            static_cast<long long>(clock_.elapsed()));
    end(RunOutcome::succeeded());
}

void CaptureRun::fail(Failure::Kind kind, const QString& reason)
{
    host_.set_status(source(), ReportKind::error,
                     tag() + QStringLiteral(" 正常終了できませんでした ") + host_.timestamp_text());
    host_.add_log(source(), ReportKind::error, tag() + QStringLiteral("画像取得／リサイズ作業　エラー"));
    // The fixed texts stay as people and scripts know them; the reason follows them.
    // The trace gets the reason as the log shows it: masked and escaped.
    const QString line = reason_line(page_, reason, {password_});
    host_.add_log(source(), ReportKind::error, line);
    qCInfo(lc_capture, "failed after %lld ms: %s", static_cast<long long>(clock_.elapsed()), qUtf8Printable(line));
    end(RunOutcome::failed(kind, line));
}

// A setting that cannot be used is wrong: after the fixed error line, as for any failed
// capture, the line names it; nothing is fetched or written.
void CaptureRun::refuse(const QString& setting)
{
    host_.set_status(source(), ReportKind::error,
                     tag() + QStringLiteral(" 正常終了できませんでした ") + host_.timestamp_text());
    host_.add_log(source(), ReportKind::error, tag() + QStringLiteral("画像取得／リサイズ作業　エラー"));
    host_.add_log(source(), ReportKind::error, tag() + setting);
    end(RunOutcome::failed(Failure::Kind::setting, tag() + setting));
}

void CaptureRun::end(const RunOutcome& outcome)
{
    close_mailbox();
    downloading_ = false;
    host_.busy_off();
    OnEnd on_end = std::move(on_end_);
    on_end_ = nullptr;
    if (on_end) {
        on_end(outcome);  // may destroy this run: nothing of it is touched after
    }
}

}  // namespace picwell
