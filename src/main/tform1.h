#pragma once

// The one window of Picwell: a view of the station and an editor of its settings. The
// station owns the settings; the tabs "設定1" … "設定5" and "FTP1" … "FTP3" are views of
// one camera page or FTP target each (CameraTab, FtpTab) and write every edit into the
// station's settings at once. Everything that happens on its own (the tick, the runs, the
// upload lists, the next minutes) is the station's; the window shows what the station
// reports and forwards the buttons to it.
//
// The class is implemented in several files, one per concern:
//   tform1.cpp          construction and layout (tabs, menu, status bar, clock)
//   form_lifecycle.cpp  FormCreate, FormClose, the status line, bulk stops, folder buttons, buttons
//   form_settings.cpp   load_ini, save_ini, ini1Click, the learnt keys
//   form_view.cpp       what the station reports, shown in the widgets

#include "platform/clock.h"
#include "settings/settings_model.h"
#include "station/station_view.h"

#include <QMainWindow>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace picwell {

class ActivityLog;
class CameraTab;
class FtpTab;
class MonitorTab;
class Station;

// What the window hands to the desktop: the program takes the desktop's, tests their own.
struct WindowHooks {
    using Choice = std::function<void(QWidget* parent, std::function<void(const QString& chosen)> done)>;
    // How an error that escapes a handler is shown: a message box (one per text at a time).
    std::function<void(QWidget* parent, const QString& message)> show_error;
    // Where each activity-log line goes besides the window (the program: stderr, its
    // priority from the report's kind); empty: nowhere.
    std::function<void(const Report& report)> log_echo;
    // The folder choice of the buttons pN_dir_sel. It calls `done` once with the chosen
    // folder, or with an empty text when the user cancels. A folder typed by the user that
    // does not exist yet is only handed over after the user agreed to create it.
    Choice choose_folder;
    // The same for the SFTP key file of the buttons pN_ftp_keysel.
    Choice choose_key_file;

    // The desktop's message box and dialogs, no echo.
    static WindowHooks desktop();
};

class TForm1 final : public QMainWindow, public StationView {
    Q_OBJECT
public:
    // `ini_path`: the settings file; the program passes "imgrelay.ini" beside its executable.
    TForm1(Clock& clock, QString ini_path, WindowHooks hooks = WindowHooks::desktop(), QWidget* parent = nullptr);
    ~TForm1() override;

    // SIGTERM/SIGINT: closes as the close box does, except that a settings file that
    // cannot be written does not keep the window open; it is logged and exit_code()
    // becomes 1.
    void close_on_signal();
    int exit_code() const { return exit_code_; }

    Station& station() { return *station_; }
    // The window's own messages (start, close, saves): reports of the window's clock, shown
    // at once; they need nothing of the station.
    void add_log(ReportKind kind, const QString& message, ReportSource source = ReportSource::program());
    void set_status(const QString& text);  // information; the caller appends the time where it wants one
    QString timestamp_text() const;
    int busy_count() const;

    // --- lifecycle (form_lifecycle.cpp) ----------------------------------------
    void FormCreate();
    // Runs `handler`; an error escaping it is shown in a message box and the program goes on.
    void guarded(const std::function<void()>& handler);
    void ena_check();
    void allstopClick();
    void allftpstopClick();
    void dir_selClick(int page);
    void ftp_keyselClick(int target);
    void enabled_checks();
    void m_endClick();
    // The buttons "取得テスト" and "転送テスト", the wildcard edits and the tab "FTP1".
    void testbuttonClick(int page);
    void ftp_testClick(int target);
    void ftp_filelist(int target);

    // --- settings file (form_settings.cpp) -------------------------------------
    void load_ini();
    void save_ini();
    void ini1Click();
    const QString& ini_path() const { return ini_path_; }

    // The buttons "クリア" beside a recorded camera certificate or server key.
    void clear_pin(int n, bool ftp);

    // --- StationView (form_view.cpp) ---------------------------------------------------
    void log_line(const Report& report) override;
    void status(const Report& report) override;
    void status_line(const QString& text) override;
    void clock(const QString& stamp) override;
    void next_minute(int target, const QString& text) override;
    void still(int page, const QImage& preview, const QString& info) override;
    void busy(bool on) override;
    void upload_list(int target, const UploadList& list) override;
    void error(const QString& message) override;
    void health_summary(const QString& line) override;
    // The site's next sunrise and sunset on the tab 監視: each minute and after an edit.
    void show_site_sun();
    void status_certificate(const QString& fingerprint) override;
    void settings_replaced() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class TForm1Probe;  // tests: replaces the save of the close sequence
    void build_menu();
    void set_busy_controls(bool enabled);
    void set_folder(int page, const QString& folder);
    bool event(QEvent* event) override;  // keeps menu hover tips off the status bar
    // What the close sequence calls to write the settings; save_ini unless a test says otherwise.
    std::function<void()> save_for_close_;

    void build_window();  // tform1.cpp
    void connect_handlers();
    bool FormClose();  // false: the save failed, the window stays open
    // A value the station or a button changed by itself, kept in the settings file at once.
    void keep_learnt(const QString& section, const QString& key, const QString& value);
    CameraTab& camera_tab(int n) const;
    FtpTab& ftp_tab(int n) const;

    Clock& clock_;
    QString ini_path_;
    const WindowHooks hooks_;
    std::unique_ptr<Station> station_;
    std::unique_ptr<ActivityLog> log_;
    std::array<CameraTab*, camera_pages> camera_tabs_{};
    std::array<FtpTab*, ftp_targets> ftp_tabs_{};
    MonitorTab* monitor_tab_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QWidget* ftp1_sheet_ = nullptr;  // showing it refreshes target 1's list
    QLabel* clock_label_ = nullptr;
    QLabel* status_line_ = nullptr;
    QList<QAction*> busy_actions_;  // menu entries unavailable while runs are in progress
    QMenu* file_menu_ = nullptr;
    QList<SettingsNote> load_notes_;  // what the load found, logged after the start-up line
    bool closing_ = false;         // the close went through; runs in progress are being finished
    bool closed_ = false;          // runs finished: the window may close
    bool in_close_event_ = false;
    bool closing_on_signal_ = false;
    int exit_code_ = 0;
};

}  // namespace picwell
