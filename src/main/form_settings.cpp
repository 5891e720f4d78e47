// The settings file: load_ini reads it into the station's settings and shows them in the
// tabs, save_ini writes the settings back. What each value means and how it is stored is
// the model's (settings/settings_model.h); the window only adds its own position.

#include "main/tform1.h"

#include "main/camera_tab.h"
#include "main/ftp_tab.h"
#include "main/monitor_tab.h"
#include "platform/errors.h"
#include "station/station.h"

#include <QGuiApplication>
#include <QScreen>

namespace picwell {

namespace {

// A window that would come back where no screen shows it (a monitor removed, a smaller
// display) goes to the top left of the primary screen; anywhere else it stays as stored.
QPoint reachable_position(const QPoint& stored, const QSize& size)
{
    const QRect window(stored, size);
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(window)) {
            return stored;
        }
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->availableGeometry().topLeft() : stored;
}

}  // namespace

void TForm1::load_ini()
{
    Settings& settings = station_->settings();
    load_notes_.clear();
    settings = load_settings(ini_path_, &load_notes_);
    settings_replaced();
    move(reachable_position(QPoint(settings.window.left, settings.window.top), frameGeometry().size()));
}

// The tabs show the model anew (loaded, or saved from the settings page).
void TForm1::settings_replaced()
{
    for (CameraTab* tab : camera_tabs_) {
        tab->load();
    }
    for (FtpTab* tab : ftp_tabs_) {
        tab->load();
    }
    monitor_tab_->load();
    show_site_sun();
}

void TForm1::save_ini()
{
    Settings& settings = station_->settings();
    settings.window = {pos().x(), pos().y()};
    save_settings(settings, ini_path_, [this](const SettingsNote& note) {
        add_log(ReportKind::information, note.text,
                note.target > 0 ? ReportSource::ftp_target(note.target) : ReportSource::program());
    });
}

void TForm1::ini1Click()
{
    add_log(ReportKind::information, QStringLiteral("iniファイル保存"));
    set_status(QStringLiteral("iniファイル保存 ") + timestamp_text());
    save_ini();
}

// Forgetting a key takes effect in the file at once too: the next connection records anew.
void TForm1::clear_pin(int n, bool ftp)
{
    if (ftp) {
        station_->settings().target(n).pin.clear();
        keep_learnt(QStringLiteral("PAGE%1_FTP").arg(n), QStringLiteral("PIN"), QString());
        add_log(ReportKind::information, QStringLiteral("[%1]FTP サーバーの鍵の記録を消去しました").arg(n),
                ReportSource::ftp_target(n));
    } else {
        station_->settings().page(n).cert_pin.clear();
        keep_learnt(QStringLiteral("PAGE%1").arg(n), QStringLiteral("CERTPIN"), QString());
        add_log(ReportKind::information, QStringLiteral("[%1]カメラの証明書の記録を消去しました").arg(n),
                ReportSource::camera_page(n));
    }
}

// A pin is kept in the file at once, not only at the next save: a program that ends
// without one would trust the next key it meets all over again.
void TForm1::keep_learnt(const QString& section, const QString& key, const QString& value)
{
    for (CameraTab* tab : camera_tabs_) {
        tab->show_pin();
    }
    for (FtpTab* tab : ftp_tabs_) {
        tab->show_pin();
    }
    try {
        store_learnt_value(ini_path_, section, key, value);
    } catch (const Error& e) {
        add_log(ReportKind::error, e.text());
    }
}

}  // namespace picwell
