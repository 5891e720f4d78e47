#include "capture/capture_run.h"

#include "capture/camera_url.h"
#include "capture/image_pipeline.h"
#include "platform/errors.h"
#include "platform/number.h"
#include "platform/private_dir.h"
#include "shell/run_host.h"

#include <QLoggingCategory>

namespace picwell {

Q_LOGGING_CATEGORY(lc_capture, "picwell.capture", QtWarningMsg)

QString temp_file_name(int page)
{
    return QStringLiteral("p%1_temp.jpg").arg(page);
}

CaptureRun::CaptureRun(int page, RunHost& host, CapturePage& settings, CameraFetch& fetch)
    : page_(page), host_(host), settings_(settings), fetch_(fetch)
{
}

CaptureRun::~CaptureRun()
{
    abandon();
}

QString CaptureRun::tag() const
{
    return QStringLiteral("[%1]").arg(page_);
}

void CaptureRun::start(std::function<void()> on_end)
{
    on_end_ = std::move(on_end);
    in_progress_ = true;
    clock_.start();
    const QString url = settings_.url();
    host_.busy_on();
    host_.set_status(tag() + QStringLiteral(" 処理開始 ") + host_.timestamp_text());
    host_.add_log(tag() + QStringLiteral("処理開始"));
    const CameraUrl camera = split_camera_url(url);
    try {
        shot_time_ = host_.timestamp_text();
        host_.set_status(tag() + QStringLiteral(" 画像取得開始 ") + host_.timestamp_text());
        host_.add_log(tag() + QStringLiteral("画像取得開始"));
        temp_path_ = private_dir() + QLatin1Char('/') + temp_file_name(page_);
        fetch_.start(camera, temp_path_, [this](const FetchResult& r) { on_fetched(r); });
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
    }
}

void CaptureRun::abandon()
{
    if (!in_progress_) {
        return;
    }
    fetch_.abort();
    on_end_ = nullptr;
    in_progress_ = false;
}

void CaptureRun::on_fetched(const FetchResult& result)
{
    fetched_ms_ = clock_.elapsed();
    try {
        if (!result.ok) {
            throw Error(result.error);
        }
        make_outputs();
        succeed();
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
    }
}

void CaptureRun::make_outputs()
{
    // The image work is synchronous from here to the end of the run, so reading the
    // page's settings now is reading them at their moment of use.
    StillRequest request;
    request.rot180 = settings_.turn180();
    for (int k = 1; k <= 4; ++k) {
        if (!settings_.size_enabled(k)) {
            continue;
        }
        OutputRequest out;
        out.size_index = k;
        out.turn90 = k == 4 && settings_.size4_turn90();
        try {
            out.width = field_to_int(settings_.size_width(k));
            out.height = field_to_int(settings_.size_height(k));
        } catch (const Error& e) {
            out.error = e.text();  // this size fails the run at its turn, after the sizes before it
        }
        request.outputs.push_back(out);
    }
    if (request.rot180 && page_ == 1) {
        host_.add_log(QStringLiteral("[1]画像180度回転中"));
    }
    StillResult still = process_still_file(temp_path_, request);
    settings_.show_still(still.preview,
                         QStringLiteral("%1×%2\n%3").arg(still.width).arg(still.height).arg(shot_time_));
    host_.add_log(tag() + QStringLiteral("リサイズ作成開始"));
    for (OutputCanvas& out : still.outputs) {
        if (!out.ok()) {
            throw Error(out.error);
        }
        const int k = out.size_index;
        const QString timestamp = settings_.timestamp_on() ? shot_time_ : QString();
        const QString caption = (k == 2 || k == 3) && settings_.caption_on() ? settings_.caption() : QString();
        draw_overlay(out.image, timestamp, caption);
        const QByteArray jpeg = encode_jpeg(out.image, field_to_int(settings_.size_quality(k)));
        out.image = QImage();  // each canvas goes as soon as its files are made
        write_size_files(jpeg, settings_.folder(), settings_.size_name(k), shot_time_, settings_.hourly_copies(),
                         settings_.yearly_copies());
    }
}

void CaptureRun::succeed()
{
    host_.set_status(tag() + QStringLiteral(" 正常終了 ") + host_.timestamp_text());
    host_.add_log(tag() + QStringLiteral("画像処理終了"));
    qCDebug(lc_capture, "[%d] ended: download %lld ms, image work %lld ms, whole run %lld ms", page_,
            static_cast<long long>(fetched_ms_), static_cast<long long>(clock_.elapsed() - fetched_ms_),
            static_cast<long long>(clock_.elapsed()));
    end();
}

void CaptureRun::fail(const QString& reason)
{
    host_.set_status(tag() + QStringLiteral(" 正常終了できませんでした ") + host_.timestamp_text());
    host_.add_log(tag() + QStringLiteral("画像取得／リサイズ作業　エラー"));
    // The reason goes to the debug trace only; the window shows the fixed pair of texts.
    qCInfo(lc_capture, "[%d] failed after %lld ms: %s", page_, static_cast<long long>(clock_.elapsed()),
           qUtf8Printable(reason));
    end();
}

void CaptureRun::end()
{
    host_.busy_off();
    in_progress_ = false;
    std::function<void()> on_end = std::move(on_end_);
    on_end_ = nullptr;
    if (on_end) {
        on_end();
    }
}

}  // namespace picwell
