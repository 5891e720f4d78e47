#include "main/form_upload.h"

#include "main/tform1.h"
#include "platform/errors.h"
#include "upload/file_list.h"
#include "upload/ftp_upload.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextBlock>

namespace picwell {

namespace {

constexpr int ftp_targets = 3;

std::size_t slot(int target)
{
    if (target < 1 || target > ftp_targets) {
        throw Error(QStringLiteral("FTP %1 はありません").arg(target));
    }
    return static_cast<std::size_t>(target - 1);
}

}  // namespace

// --- TForm1 ----------------------------------------------------------------------

// The whole list goes into the control in one call: appending line by line is far
// too slow for a folder of many thousand files.
void TForm1::ftp_filelist(int target)
{
    slot(target);
    const QStringList names =
        upload_file_list(edit(pname(target, "dir"))->text(), edit(pname(target, "ftp_wild"))->text());
    text_box(pname(target, "ftp_filelist"))->setPlainText(names.join(QLatin1Char('\n')));
}

void TForm1::up_ftp(int target, std::function<void()> on_end)
{
    slot(target);
    if (!upload_) {
        upload_ = std::make_unique<UploadRunner>(*this);
    }
    upload_->start(target, std::move(on_end));
}

void TForm1::ftp_testClick(int target)
{
    add_log(QStringLiteral("[%1]FTP テストボタン").arg(target));
    up_ftp(target);
}

void TForm1::abandon_uploads()
{
    if (upload_) {
        upload_->abandon_all();
    }
}

// --- UploadRunner ------------------------------------------------------------------

UploadRunner::UploadRunner(TForm1& form) : form_(form)
{
    for (int n = 1; n <= ftp_targets; ++n) {
        targets_[slot(n)] = std::make_unique<FormTarget>(form, n);
    }
}

UploadRunner::~UploadRunner() = default;

FtpUpload& UploadRunner::run(int target)
{
    std::unique_ptr<FtpUpload>& r = runs_[slot(target)];
    if (!r) {
        r = std::make_unique<FtpUpload>(target, *targets_[slot(target)], form_, form_.curl(),
                                        form_.ftp_running[slot(target)]);
    }
    return *r;
}

void UploadRunner::start(int target, std::function<void()> on_end)
{
    run(target).start(std::move(on_end));
}

void UploadRunner::abandon_all()
{
    for (auto& r : runs_) {
        if (r) {
            r->abandon();
        }
    }
}

QString UploadRunner::FormTarget::text(const char* rest) const
{
    return form_.edit(TForm1::pname(n_, rest))->text();
}

QString UploadRunner::FormTarget::server() const
{
    return text("ftp_url");
}

QString UploadRunner::FormTarget::user() const
{
    return text("ftp_id");
}

QString UploadRunner::FormTarget::password() const
{
    return text("ftp_pass");
}

QString UploadRunner::FormTarget::remote_folder() const
{
    return text("ftp_dir");
}

bool UploadRunner::FormTarget::passive() const
{
    return form_.check(TForm1::pname(n_, "ftp_pasv"))->isChecked();
}

bool UploadRunner::FormTarget::delete_sent() const
{
    return form_.radio(TForm1::pname(n_, "ftp_delete"))->isChecked();
}

QString UploadRunner::FormTarget::local_folder() const
{
    return text("dir");
}

void UploadRunner::FormTarget::rebuild_list()
{
    form_.ftp_filelist(n_);
}

// The list control is the work list: one entry per line; an empty control has none.
int UploadRunner::FormTarget::list_size() const
{
    const QTextDocument* doc = form_.text_box(TForm1::pname(n_, "ftp_filelist"))->document();
    return doc->isEmpty() ? 0 : doc->blockCount();
}

QString UploadRunner::FormTarget::list_entry(int index) const
{
    const QTextDocument* doc = form_.text_box(TForm1::pname(n_, "ftp_filelist"))->document();
    return doc->findBlockByNumber(index).text();
}

}  // namespace picwell
