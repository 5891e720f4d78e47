#pragma once

// The one window of Picwell. Its controls are the store of the settings; each control's
// objectName is its settings name (p1_url, p3_i4_r, p2_ftp_wild ...).
//
// The class is implemented in several files, one per concern:
//   tform1.cpp          construction and layout (tabs, menu, status bar, clock)
//   form_lifecycle.cpp  FormCreate, FormClose, log/status/busy, status line, bulk stops, folder buttons
//   form_settings.cpp   load_ini, save_ini, ini1Click
//   form_capture.cpp    the tick (Timer1Timer), the capture runs GetJpeg, the "取得テスト" buttons
//   form_upload.cpp     the upload lists ftpN_filelist, the upload runs up_ftpN, the "転送テスト" buttons

#include "platform/clock.h"
#include "shell/busy.h"
#include "shell/run_host.h"

#include <QMainWindow>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QStatusBar;

namespace picwell {

class ActivityLog;
class CurlMulti;
class SecondTicker;
class CaptureRunner;  // form_capture.cpp
class UploadRunner;   // form_upload.cpp

class TForm1 final : public QMainWindow, public RunHost {
    Q_OBJECT
public:
    // `ini_path`: the settings file; the program passes "imgrelay.ini" beside its executable.
    TForm1(Clock& clock, QString ini_path, QWidget* parent = nullptr);
    ~TForm1() override;

    // How an error that escapes a handler is shown; tests replace it.
    static std::function<void(QWidget* parent, const QString& message)> show_error;

    // --- RunHost -------------------------------------------------------------
    void add_log(const QString& message) override;
    void set_status(const QString& text) override;
    void busy_on() override;
    void busy_off() override;
    QString timestamp_text() const override;

    // --- lifecycle (form_lifecycle.cpp) ----------------------------------------
    void FormCreate();
    // Runs `handler`; an error escaping it is shown in a message box and the program goes on.
    void guarded(const std::function<void()>& handler);
    void ena_check();
    void allstopClick();
    void allftpstopClick();
    void dir_selClick(int page);
    int busy_count() const { return busy_.count(); }

    // --- settings file (form_settings.cpp) -------------------------------------
    void load_ini();
    void save_ini();
    void ini1Click();
    const QString& ini_path() const { return ini_path_; }

    // --- schedule and capture (form_capture.cpp) -------------------------------
    void Timer1Timer(const QDateTime& now);
    // Starts the capture run of camera page 1-5; `on_end` runs once it has ended (either way).
    void GetJpeg(int page, std::function<void()> on_end = {});
    bool capture_in_progress(int page) const;
    void testbuttonClick(int page);
    // Abandons every transfer in flight (the window is closing).
    void abandon_captures();

    // --- upload (form_upload.cpp) ----------------------------------------------
    void ftp_filelist(int target);
    // Starts the upload run of FTP target 1-3; `on_end` runs once it has ended (either way,
    // refused starts included).
    void up_ftp(int target, std::function<void()> on_end = {});
    bool upload_in_progress(int target) const { return ftp_running[static_cast<std::size_t>(target - 1)] != 0; }
    void ftp_testClick(int target);
    void abandon_uploads();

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
    QLabel* label(const QString& name) const;
    QPlainTextEdit* text_box(const QString& name) const;
    // "p<N>_<rest>", e.g. pname(2, "url") is "p2_url".
    static QString pname(int n, const char* rest);

    SecondTicker& timer() { return *ticker_; }
    CurlMulti& curl() { return *curl_; }
    Clock& clock() { return clock_; }

    QString ver_text;
    QString ver_date;
    std::array<int, 3> ftp_running{};  // index target-1
    std::array<int, 3> ftp_next{};     // index target-1

    // --- window shell: seams and handlers (tform1.cpp, form_lifecycle.cpp) ------
    // The folder choice of the buttons pN_dir_sel; tests replace it. It calls `done` once with
    // the chosen folder, or with an empty text when the user cancels. A folder typed by the
    // user that does not exist yet is only handed over after the user agreed to create it.
    static std::function<void(QWidget* parent, std::function<void(const QString& folder)> done)> choose_folder;
    void enabled_checks();
    void m_endClick();

protected:
    void closeEvent(QCloseEvent* event) override;

    // --- window shell: private part (tform1.cpp, form_lifecycle.cpp) --------------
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
    bool closed_ = false;  // the close went through; a later close request just agrees

    void build_window();  // tform1.cpp
    void connect_handlers();
    bool FormClose();     // false: the save failed, the window stays open

    Clock& clock_;
    QString ini_path_;
    std::unique_ptr<ActivityLog> log_;
    BusyCount busy_;
    SecondTicker* ticker_ = nullptr;
    CurlMulti* curl_ = nullptr;
    std::unique_ptr<CaptureRunner> capture_;
    std::unique_ptr<UploadRunner> upload_;
};

}  // namespace picwell
