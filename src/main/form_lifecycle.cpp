// Start and end of the window, the two report channels, the busy state, the status line,
// the bulk stop commands and the folder buttons.

#include "main/tform1.h"

#include "main/camera_tab.h"
#include "main/ftp_tab.h"
#include "picwell_version.h"
#include "platform/errors.h"
#include "platform/number.h"
#include "station/station.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>

namespace picwell {

namespace {

// A note about a password names its FTP target, or none (the monitoring ones).
ReportSource note_source(const SettingsNote& note)
{
    return note.target > 0 ? ReportSource::ftp_target(note.target) : ReportSource::program();
}

}  // namespace

namespace {

// The folder choice of the folder buttons. A typed folder that does not exist yet is only
// accepted once the user agreed to create it. Our own dialog (not the desktop's) so that
// the question can be asked before the dialog closes.
class FolderDialog final : public QFileDialog {
public:
    explicit FolderDialog(QWidget* parent) : QFileDialog(parent)
    {
        setWindowTitle(QStringLiteral("フォルダの選択"));
        setFileMode(QFileDialog::Directory);
        setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    }

    QString chosen() const { return confirmed_.isEmpty() ? selectedFiles().value(0) : confirmed_; }

    void accept() override
    {
        const QString folder = selectedFiles().value(0);
        if (folder.isEmpty() || QFileInfo::exists(folder)) {
            QFileDialog::accept();
            return;
        }
        auto* ask = new QMessageBox(
            QMessageBox::Question, QStringLiteral("Picwell"),
            QStringLiteral("フォルダ %1 はありません。作成しますか？").arg(QDir::toNativeSeparators(folder)),
            QMessageBox::Yes | QMessageBox::No, this);
        ask->setAttribute(Qt::WA_DeleteOnClose);
        connect(ask, &QMessageBox::finished, this, [this, ask, folder] {
            if (ask->clickedButton() == ask->button(QMessageBox::Yes)) {
                confirmed_ = folder;
                QDialog::accept(); // QFileDialog's own accept refuses a missing folder
            }
        });
        ask->open();
    }

private:
    QString confirmed_;
};

// Neither box runs an event loop of its own: ticks and transfers go on while it is up.
void show_error_box(QWidget* parent, const QString& message)
{
    const QString name = QStringLiteral("error_box");
    if (parent != nullptr) {
        // An error that comes back every second shows one box, not a pile of them.
        for (const auto* open : parent->findChildren<QMessageBox*>(name, Qt::FindDirectChildrenOnly)) {
            if (open->isVisible() && open->text() == message) {
                return;
            }
        }
    }
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Picwell"), message, QMessageBox::Ok, parent);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void choose_folder_dialog(QWidget* parent, std::function<void(const QString&)> done)
{
    auto* dialog = new FolderDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        done(result == QDialog::Accepted ? dialog->chosen() : QString());
    });
    dialog->open();
}

void choose_key_file_dialog(QWidget* parent, std::function<void(const QString&)> done)
{
    auto* dialog = new QFileDialog(parent, QStringLiteral("鍵ファイルの選択"),
                                   QDir::homePath() + QStringLiteral("/.ssh"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList files = dialog->selectedFiles();
        done(result == QDialog::Accepted && !files.isEmpty() ? files.front() : QString());
    });
    dialog->open();
}

} // namespace

WindowHooks WindowHooks::desktop()
{
    WindowHooks hooks;
    hooks.show_error = show_error_box;
    hooks.choose_folder = choose_folder_dialog;
    hooks.choose_key_file = choose_key_file_dialog;
    return hooks;
}

// --- start and end ---------------------------------------------------------------------

void TForm1::FormCreate()
{
    const QString ver_text = QStringLiteral("Ver" PICWELL_VERSION);
    const QString ver_date = QStringLiteral(PICWELL_RELEASE_DATE);
    load_ini();
    ena_check();
    set_status(QStringLiteral("Picwell ") + ver_text + QStringLiteral("  Picwell 開発チーム"));
    add_log(ReportKind::information,
            QStringLiteral("起動 ") + ver_text + QLatin1Char('(') + ver_date + QLatin1Char(')'));
    // The load's notes: stored values it could not read (a password) are errors.
    for (const SettingsNote& note : std::as_const(load_notes_)) {
        add_log(note.information ? ReportKind::information : ReportKind::error, note.text, note_source(note));
    }
    load_notes_.clear();
    station_->set_next_minutes_from_clock();
}

// Closing: the log line, the tick stopped and the settings saved (FormClose); then the
// runs in progress may end, for a limited time, before the window really closes.
void TForm1::closeEvent(QCloseEvent* event)
{
    if (closed_) {
        event->accept();
        return;
    }
    event->ignore();
    if (closing_ || !FormClose()) {
        return;
    }
    closing_ = true;
    in_close_event_ = true;
    station_->finish_runs([this] {
        if (closing_on_signal_) {
            add_log(ReportKind::information, QStringLiteral("終了"));
        }
        closed_ = true;
        if (!in_close_event_) {
            close();
        }
    });
    in_close_event_ = false;
    if (closed_) {
        event->accept();
    }
}

void TForm1::close_on_signal()
{
    closing_on_signal_ = true;
    close();
}

bool TForm1::FormClose()
{
    // Stopped by a signal, the end line waits for the runs in progress: in the journal it is
    // the last line of this process.
    if (!closing_on_signal_) {
        add_log(ReportKind::information, QStringLiteral("終了"));
    }
    station_->stop_tick();
    const auto refuse = [this](const QString& reason) {
        if (closing_on_signal_) {
            // A service manager's stop must stop: the reason is logged, the exit code tells.
            add_log(ReportKind::error, QStringLiteral("設定を保存できませんでした: ") + reason);
            exit_code_ = 1;
            return true;
        }
        hooks_.show_error(this, reason + QStringLiteral("\n設定を保存できなかったため、終了を取りやめました。"));
        // The window stays open, so the scheduled work goes on.
        station_->start_tick();
        return false;
    };
    try {
        save_for_close_();
    } catch (const Error& e) {
        return refuse(e.text());
    } catch (const std::exception& e) {
        return refuse(QString::fromLocal8Bit(e.what()));
    }
    return true;
}

void TForm1::m_endClick()
{
    close();
}

void TForm1::guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const Error& e) {
        hooks_.show_error(this, e.text());
    } catch (const std::exception& e) {
        hooks_.show_error(this, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        hooks_.show_error(this, QString());
    }
}

// --- status line and bulk stops --------------------------------------------------------

void TForm1::ena_check()
{
    for (CameraTab* tab : camera_tabs_) {
        tab->lock_base_second();
    }
    station_->refresh_status_line();
}

void TForm1::enabled_checks()
{
    ena_check();
}

void TForm1::allstopClick()
{
    for (CameraTab* tab : camera_tabs_) {
        tab->untick_enabled();
    }
    ena_check();
}

void TForm1::allftpstopClick()
{
    for (FtpTab* tab : ftp_tabs_) {
        tab->untick_enabled();
    }
}

// --- buttons handed to the station ---------------------------------------------------------

void TForm1::testbuttonClick(int page)
{
    station_->test_capture(page);
}

void TForm1::ftp_testClick(int target)
{
    station_->test_upload(target);
}

void TForm1::ftp_filelist(int target)
{
    station_->refresh_list(target);
}

// --- folder buttons ----------------------------------------------------------------------

void TForm1::dir_selClick(int page)
{
    QPointer<TForm1> self(this);
    hooks_.choose_folder(this, [self, page](const QString& folder) {
        if (self && !folder.isEmpty()) {
            self->guarded([&] { self->set_folder(page, folder); });
        }
    });
}

void TForm1::ftp_keyselClick(int target)
{
    QPointer<TForm1> self(this);
    hooks_.choose_key_file(this, [self, target](const QString& file) {
        if (self && !file.isEmpty()) {
            self->ftp_tab(target).set_key_file(file);
        }
    });
}

void TForm1::set_folder(int page, const QString& folder)
{
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        throw Error(QStringLiteral("フォルダ %1 を作成できません").arg(QDir::toNativeSeparators(folder)));
    }
    camera_tab(page).set_folder(QDir::toNativeSeparators(folder));
}

} // namespace picwell
