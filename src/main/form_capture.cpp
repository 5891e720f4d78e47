#include "main/form_capture.h"

#include "capture/capture_run.h"
#include "capture/fetch.h"
#include "main/tform1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QRadioButton>

namespace picwell {

namespace {

QString skipped_text(int page)
{
    return QStringLiteral("[%1]前回の処理が終了していないため取得を見送りました").arg(page);
}

// Camera page N's controls, read when the run asks.
class PageControls final : public CapturePage {
public:
    PageControls(TForm1& form, int page) : form_(form), page_(page) {}

    QString url() const override { return text("url"); }
    bool turn180() const override { return ticked("180rev"); }
    bool size_enabled(int k) const override { return form_.check(size_name_of(k, "e"))->isChecked(); }
    QString size_width(int k) const override { return form_.edit(size_name_of(k, "w"))->text(); }
    QString size_height(int k) const override { return form_.edit(size_name_of(k, "h"))->text(); }
    QString size_quality(int k) const override { return form_.edit(size_name_of(k, "comp"))->text(); }
    QString size_name(int k) const override { return form_.edit(size_name_of(k, "name"))->text(); }
    bool size4_turn90() const override { return form_.check(size_name_of(4, "r"))->isChecked(); }
    QString folder() const override { return text("dir"); }
    bool hourly_copies() const override { return ticked("justtime"); }
    bool yearly_copies() const override { return ticked("nen"); }
    bool timestamp_on() const override { return ticked("timestamp_e"); }
    bool caption_on() const override { return ticked("cap_e"); }
    QString caption() const override { return text("caption"); }
    void show_still(const QImage& preview, const QString& info) override
    {
        form_.label(TForm1::pname(page_, "image"))->setPixmap(QPixmap::fromImage(preview));
        form_.label(TForm1::pname(page_, "info"))->setText(info);
    }

private:
    QString text(const char* rest) const { return form_.edit(TForm1::pname(page_, rest))->text(); }
    bool ticked(const char* rest) const { return form_.check(TForm1::pname(page_, rest))->isChecked(); }
    QString size_name_of(int k, const char* rest) const
    {
        return QStringLiteral("p%1_i%2_").arg(page_).arg(k) + QLatin1String(rest);
    }

    TForm1& form_;
    int page_;
};

}  // namespace

CaptureRunner::CaptureRunner(TForm1& form) : form_(form)
{
    for (int n = 1; n <= scheduled_pages; ++n) {
        Page& p = page_at(n);
        p.fetch = new CameraFetch(form.curl(), &form);
        p.fetch->setObjectName(QStringLiteral("NMHTTP%1").arg(n));
        p.settings = std::make_unique<PageControls>(form, n);
    }
}

CaptureRunner::~CaptureRunner()
{
    abandon_all();
    for (Page& p : pages_) {
        p.run.reset();
        p.retired.reset();
        delete p.fetch;
    }
}

void CaptureRunner::start(int page, std::function<void()> on_end)
{
    Page& p = page_at(page);
    // The page's last run may still be on the stack (its end can lead here): it is kept
    // one run longer instead of being destroyed under its own feet.
    p.retired = std::move(p.run);
    p.run = std::make_unique<CaptureRun>(page, form_, *p.settings, *p.fetch);
    p.run->start(std::move(on_end));
}

bool CaptureRunner::in_progress(int page) const
{
    const Page& p = page_at(page);
    return p.run && p.run->in_progress();
}

void CaptureRunner::abandon_all()
{
    for (Page& p : pages_) {
        if (p.run) {
            p.run->abandon();
        }
    }
}

int CaptureRunner::next_minute(int target) const
{
    return form_.ftp_next.at(static_cast<std::size_t>(target - 1));
}

void CaptureRunner::set_next_minute(int target, int minute)
{
    form_.ftp_next.at(static_cast<std::size_t>(target - 1)) = minute;
}

void CaptureRunner::show_next_minute(int target, const QString& text)
{
    form_.label(TForm1::pname(target, "ftp_next"))->setText(text);
}

void CaptureRunner::show_clock(const QString& stamp)
{
    form_.label(QStringLiteral("Label1"))->setText(stamp);
}

bool CaptureRunner::page_enabled(int page) const
{
    return form_.check(TForm1::pname(page, "e"))->isChecked();
}

QString CaptureRunner::base_second(int page) const
{
    return form_.combo(TForm1::pname(page, "get_s"))->currentText();
}

UploadState CaptureRunner::upload_state(int target) const
{
    UploadState s;
    s.enabled = form_.check(TForm1::pname(target, "ftp_e"))->isChecked();
    s.after_capture = form_.radio(TForm1::pname(target, "ftp_upload1"))->isChecked();
    s.interval = form_.radio(TForm1::pname(target, "ftp_upload2"))->isChecked();
    s.next_label = form_.label(TForm1::pname(target, "ftp_next"))->text();
    return s;
}

QString CaptureRunner::interval_text(int target) const
{
    return form_.edit(TForm1::pname(target, "ftp_interval"))->text();
}

bool CaptureRunner::page_running(int page) const
{
    return in_progress(page) || (page <= pages_with_ftp && form_.upload_in_progress(page));
}

void CaptureRunner::add_log(const QString& message)
{
    form_.add_log(message);
}

void CaptureRunner::capture(int page, std::function<void()> on_end)
{
    form_.GetJpeg(page, std::move(on_end));
}

void CaptureRunner::refresh_list(int target)
{
    form_.ftp_filelist(target);
}

void CaptureRunner::upload(int target, std::function<void()> on_end)
{
    form_.up_ftp(target, std::move(on_end));
}

bool CaptureRunner::guarded(const std::function<void()>& step)
{
    bool done = false;
    form_.guarded([&] {
        step();
        done = true;
    });
    return done;
}

// --- TForm1 --------------------------------------------------------------------------

void TForm1::Timer1Timer(const QDateTime& now)
{
    run_tick(*capture_, now);
}

void TForm1::GetJpeg(int page, std::function<void()> on_end)
{
    // A page's download client, temporary file and output files belong to one run at a time.
    if (capture_->in_progress(page)) {
        add_log(skipped_text(page));
        if (on_end) {
            on_end();
        }
        return;
    }
    capture_->start(page, std::move(on_end));
}

bool TForm1::capture_in_progress(int page) const
{
    return capture_->in_progress(page);
}

void TForm1::testbuttonClick(int page)
{
    add_log(QStringLiteral("[%1]テストボタン(取得)").arg(page));
    GetJpeg(page);
}

void TForm1::abandon_captures()
{
    capture_->abandon_all();
}

}  // namespace picwell
