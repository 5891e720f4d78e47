#pragma once

// The one window of Picwell: a view of the station and an editor of the settings. Its
// controls are the store of the settings; each control's objectName is its settings
// name (p1_url, p3_i4_r, p2_ftp_wild ...). Everything that happens on its own (the tick,
// the runs, the upload lists, the next minutes) is the station's; the window shows what
// the station reports and forwards the buttons to it.
//
// The class is implemented in several files, one per concern:
//   tform1.cpp          construction and layout (tabs, menu, status bar, clock)
//   form_lifecycle.cpp  FormCreate, FormClose, the status line, bulk stops, folder buttons, buttons
//   form_settings.cpp   load_ini, save_ini, ini1Click
//   form_reader.cpp     the settings as the station reads them (over the controls)
//   form_view.cpp       what the station reports, shown in the widgets

#include "platform/clock.h"
#include "station/settings_reader.h"
#include "station/station_view.h"

#include <QMainWindow>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QSpinBox;

namespace picwell {

class ActivityLog;
class PageControls;
class FtpControls;
class Station;

class TForm1 final : public QMainWindow, public SettingsReader, public StationView {
    Q_OBJECT
public:
    // `ini_path`: the settings file; the program passes "imgrelay.ini" beside its executable.
    TForm1(Clock& clock, QString ini_path, QWidget* parent = nullptr);
    ~TForm1() override;

    // How an error that escapes a handler is shown; tests replace it.
    static std::function<void(QWidget* parent, const QString& message)> show_error;
    // Where each activity-log line goes besides the window (the program: stderr, its
    // priority from the report's kind).
    static std::function<void(const Report& report)> log_echo;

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
    // A value the settings file holds without a control (SettingForm::Plain), as loaded.
    int plain_value(const QString& section, const QString& key) const;
    void set_plain_value(const QString& section, const QString& key, int value);
    // Shows beside the password field of target n whether its text cannot be stored exactly
    // (pN_ftp_pass_error), or the stored password could not be read.
    void check_password(int n);

    // --- controls by name --------------------------------------------------------
    template <class T>
    T* ctl(const QString& name) const
    {
        return findChild<T*>(name);
    }
    QCheckBox* check(const QString& name) const;
    QLineEdit* edit(const QString& name) const;
    QComboBox* combo(const QString& name) const;
    QRadioButton* radio(const QString& name) const;
    QSpinBox* spin(const QString& name) const;
    QLabel* label(const QString& name) const;
    QPlainTextEdit* text_box(const QString& name) const;
    // "p<N>_<rest>", e.g. pname(2, "url") is "p2_url".
    static QString pname(int n, const char* rest);

    QString ver_text;
    QString ver_date;

    // The folder choice of the buttons pN_dir_sel; tests replace it. It calls `done` once with
    // the chosen folder, or with an empty text when the user cancels. A folder typed by the
    // user that does not exist yet is only handed over after the user agreed to create it.
    static std::function<void(QWidget* parent, std::function<void(const QString& folder)> done)> choose_folder;
    // The same for the SFTP key file of the buttons pN_ftp_keysel.
    static std::function<void(QWidget* parent, std::function<void(const QString& file)> done)> choose_key_file;

    // --- SettingsReader (form_reader.cpp) --------------------------------------------
    const CapturePage& page(int n) const override;
    bool page_enabled(int n) const override;
    QString base_second(int n) const override;
    const FtpTargetSettings& ftp(int n) const override;
    bool ftp_enabled(int n) const override;
    bool upload_after_capture(int n) const override;
    bool upload_at_interval(int n) const override;
    QString interval_text(int n) const override;
    QString wildcard(int n) const override;
    void remember_camera_pin(int n, const QString& pin) override;
    void remember_ftp_pin(int n, const QString& pin) override;

    void store_learnt_value(const QString& control, const QString& value);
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

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class TForm1Probe;  // tests: replaces the save of the close sequence
    void build_info_tab(QWidget* page);
    void build_camera_tab(QWidget* page, int n);
    void build_ftp_tab(QWidget* page, int n);
    void build_menu();
    void set_busy_controls(bool enabled);
    void set_folder(int page, const QString& folder);
    bool event(QEvent* event) override;  // keeps menu hover tips off the status bar
    // What the close sequence calls to write the settings; save_ini unless a test says otherwise.
    std::function<void()> save_for_close_;

    void build_window();  // tform1.cpp
    void build_readers();
    void connect_handlers();
    bool FormClose();  // false: the save failed, the window stays open

    Clock& clock_;
    QString ini_path_;
    std::unique_ptr<ActivityLog> log_;
    std::array<std::unique_ptr<PageControls>, camera_pages> pages_;
    std::array<std::unique_ptr<FtpControls>, ftp_targets> ftps_;
    std::unique_ptr<Station> station_;
    QMap<QString, int> plain_values_;  // "SECTION/KEY"; absent: the key's default
    // Password fields whose stored value could not be read exactly: the save keeps the stored
    // value until the field is given a new text.
    QSet<QString> unreadable_passwords_;
    QStringList load_notes_;  // what the load found, logged after the start-up line
    bool closing_ = false;         // the close went through; runs in progress are being finished
    bool closed_ = false;          // runs finished: the window may close
    bool in_close_event_ = false;
    bool closing_on_signal_ = false;
    int exit_code_ = 0;
};

}  // namespace picwell
