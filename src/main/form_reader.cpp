// The settings as the station reads them: each value straight from its control, at the
// moment the station asks.

#include "main/form_reader.h"

#include "main/tform1.h"
#include "platform/errors.h"
#include "settings/loaded_values.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include <algorithm>

namespace picwell {

// --- camera pages ----------------------------------------------------------------------

QString PageControls::text(const char* rest) const
{
    return form_.edit(TForm1::pname(page_, rest))->text();
}

bool PageControls::ticked(const char* rest) const
{
    return form_.check(TForm1::pname(page_, rest))->isChecked();
}

QString PageControls::size_control(int k, const char* rest) const
{
    return QStringLiteral("p%1_i%2_").arg(page_).arg(k) + QLatin1String(rest);
}

QString PageControls::url() const
{
    return text("url");
}
bool PageControls::turn180() const
{
    return ticked("180rev");
}
bool PageControls::size_enabled(int k) const
{
    return form_.check(size_control(k, "e"))->isChecked();
}
QString PageControls::size_width(int k) const
{
    return form_.edit(size_control(k, "w"))->text();
}
QString PageControls::size_height(int k) const
{
    return form_.edit(size_control(k, "h"))->text();
}
QString PageControls::size_quality(int k) const
{
    return form_.edit(size_control(k, "comp"))->text();
}
QString PageControls::size_name(int k) const
{
    return form_.edit(size_control(k, "name"))->text();
}
bool PageControls::size4_turn90() const
{
    return form_.check(size_control(4, "r"))->isChecked();
}
QString PageControls::folder() const
{
    return text("dir");
}
bool PageControls::hourly_copies() const
{
    return ticked("justtime");
}
bool PageControls::yearly_copies() const
{
    return ticked("nen");
}
bool PageControls::timestamp_on() const
{
    return ticked("timestamp_e");
}
bool PageControls::caption_on() const
{
    return ticked("cap_e");
}
QString PageControls::caption() const
{
    return text("caption");
}
int PageControls::keep_days() const
{
    return form_.spin(TForm1::pname(page_, "keepdays"))->value();
}
QString PageControls::cert_pin() const
{
    return text("certpin");
}

int PageControls::min_free_mb() const
{
    return form_.plain_value(QStringLiteral("STORAGE"), QStringLiteral("MINFREE_MB"));
}

int PageControls::image_memory_mb() const
{
    return form_.plain_value(QStringLiteral("STORAGE"), QStringLiteral("IMAGE_MEMORY_MB"));
}

// --- FTP targets -------------------------------------------------------------------------

QString FtpControls::text(const char* rest) const
{
    return form_.edit(TForm1::pname(n_, rest))->text();
}

QString FtpControls::server() const
{
    return text("ftp_url");
}
QString FtpControls::user() const
{
    return text("ftp_id");
}
QString FtpControls::password() const
{
    return text("ftp_pass");
}
QString FtpControls::remote_folder() const
{
    return text("ftp_dir");
}
bool FtpControls::passive() const
{
    return form_.check(TForm1::pname(n_, "ftp_pasv"))->isChecked();
}
bool FtpControls::delete_sent() const
{
    return form_.radio(TForm1::pname(n_, "ftp_delete"))->isChecked();
}
QString FtpControls::local_folder() const
{
    return text("dir");
}
FtpProtocol FtpControls::protocol() const
{
    return static_cast<FtpProtocol>(std::max(form_.combo(TForm1::pname(n_, "ftp_proto"))->currentIndex(), 0));
}
bool FtpControls::verify() const
{
    return form_.check(TForm1::pname(n_, "ftp_verify"))->isChecked();
}
QString FtpControls::pin() const
{
    return text("ftp_pin");
}
QString FtpControls::key_file() const
{
    return text("ftp_key");
}
bool FtpControls::replace() const
{
    return form_.check(TForm1::pname(n_, "ftp_replace"))->isChecked();
}
FtpCharset FtpControls::charset() const
{
    return static_cast<FtpCharset>(std::max(form_.combo(TForm1::pname(n_, "ftp_charset"))->currentIndex(), 0));
}

// --- TForm1 as the station's settings reader -----------------------------------------------

namespace {

std::size_t slot(int n, int count)
{
    if (n < 1 || n > count) {
        throw Error(QStringLiteral("設定 %1 はありません").arg(n));
    }
    return static_cast<std::size_t>(n - 1);
}

}  // namespace

void TForm1::build_readers()
{
    for (int n = 1; n <= camera_pages; ++n) {
        pages_[slot(n, camera_pages)] = std::make_unique<PageControls>(*this, n);
    }
    for (int n = 1; n <= ftp_targets; ++n) {
        ftps_[slot(n, ftp_targets)] = std::make_unique<FtpControls>(*this, n);
    }
}

const CapturePage& TForm1::page(int n) const
{
    return *pages_[slot(n, camera_pages)];
}

bool TForm1::page_enabled(int n) const
{
    return check(pname(n, "e"))->isChecked();
}

QString TForm1::base_second(int n) const
{
    return combo(pname(n, "get_s"))->currentText();
}

const FtpTargetSettings& TForm1::ftp(int n) const
{
    return *ftps_[slot(n, ftp_targets)];
}

bool TForm1::ftp_enabled(int n) const
{
    return check(pname(n, "ftp_e"))->isChecked();
}

bool TForm1::upload_after_capture(int n) const
{
    return radio(pname(n, "ftp_upload1"))->isChecked();
}

bool TForm1::upload_at_interval(int n) const
{
    return radio(pname(n, "ftp_upload2"))->isChecked();
}

QString TForm1::interval_text(int n) const
{
    return edit(pname(n, "ftp_interval"))->text();
}

QString TForm1::wildcard(int n) const
{
    return edit(pname(n, "ftp_wild"))->text();
}

void TForm1::remember_camera_pin(int n, const QString& pin)
{
    edit(pname(n, "certpin"))->setText(pin);
    store_learnt_value(pname(n, "certpin"), pin);
}

void TForm1::remember_ftp_pin(int n, const QString& pin)
{
    edit(pname(n, "ftp_pin"))->setText(pin);
    store_learnt_value(pname(n, "ftp_pin"), pin);
}

// Forgetting a key takes effect in the file at once too: the next connection records anew.
void TForm1::clear_pin(int n, bool ftp)
{
    if (ftp) {
        remember_ftp_pin(n, QString());
        add_log(ReportKind::information, QStringLiteral("[%1]FTP サーバーの鍵の記録を消去しました").arg(n),
                ReportSource::ftp_target(n));
    } else {
        remember_camera_pin(n, QString());
        add_log(ReportKind::information, QStringLiteral("[%1]カメラの証明書の記録を消去しました").arg(n),
                ReportSource::camera_page(n));
    }
}

// A pin is kept in the file at once, not only at the next save: a program that ends
// without one would trust the next key it meets all over again.
void TForm1::store_learnt_value(const QString& control, const QString& value)
{
    try {
        store_text_value(ini_path_, control, value);
    } catch (const Error& e) {
        // The pin holds for this session only: a restart would trust the next key it meets.
        add_log(ReportKind::error, e.text());
    }
}

}  // namespace picwell
