// Construction and layout of the window: the top panel with clock and status line, the nine
// tabs, the menu and the status bar. Positions are fixed, as the window is not resizable;
// text widths come from the font, so no Japanese caption is clipped.

#include "main/tform1.h"

#include "main/activity_log.h"
#include "main/camera_tab.h"
#include "main/form_controls.h"
#include "main/ftp_tab.h"
#include "main/info_tab.h"
#include "main/monitor_tab.h"
#include "station/station.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QValidator>

#include <algorithm>
#include <stdexcept>

namespace picwell {

namespace {

// The tab bar's style with a little less room beside each caption.
class CompactTabs final : public QProxyStyle {
public:
    explicit CompactTabs(QObject* owner) { setParent(owner); }
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        return metric == PM_TabBarTabHSpace ? std::max(value - 4, 8) : value;
    }
};

constexpr int client_width = 533;
constexpr int client_height = 454;
constexpr int panel_height = 49;
constexpr int status_bar_height = 19;

} // namespace

TForm1::TForm1(Clock& clock, QString ini_path, WindowHooks hooks, QWidget* parent)
    : QMainWindow(parent), clock_(clock), ini_path_(std::move(ini_path)), hooks_(std::move(hooks))
{
    save_for_close_ = [this] { save_ini(); };
    station_ = std::make_unique<Station>(clock_, Settings::defaults(), *this);
    station_->set_settings_file(ini_path_);
    station_->set_learnt_store([this](const QString& section, const QString& key, const QString& value) {
        keep_learnt(section, key, value);
    });
    build_window();
    connect_handlers();
    FormCreate();
    station_->start_tick();
}

TForm1::~TForm1()
{
    // The station reports to the controls: it goes first.
    station_.reset();
}

void TForm1::build_window()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Picwell"));
    setFont(form::window_font());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("client"));
    central->setFixedSize(client_width, client_height - status_bar_height);
    setCentralWidget(central);

    auto* panel = new QFrame(central);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setGeometry(0, 0, client_width, panel_height);
    clock_label_ = new QLabel(QString(4, QChar(0x3000)), panel);
    clock_label_->setObjectName(QStringLiteral("Label1"));
    clock_label_->setGeometry(8, 5, 300, 18);
    status_line_ = new QLabel(panel);
    status_line_->setObjectName(QStringLiteral("dousa_label"));
    status_line_->setFont(form::fixed_font(12));
    status_line_->setGeometry(8, 26, client_width - 16, 18);

    auto* tabs = new QTabWidget(central);
    tabs_ = tabs;
    tabs->setObjectName(QStringLiteral("PageControl1"));
    tabs->setGeometry(2, panel_height + 2, 529, 377);
    tabs->setUsesScrollButtons(false);
    // Ten captions side by side in the fixed window: each tab a little narrower than the
    // style's own, so none is cut or hidden.
    tabs->tabBar()->setStyle(new CompactTabs(tabs->tabBar()));
    const auto add_tab = [tabs](QWidget* page, const QString& name, const QString& caption) {
        page->setObjectName(name);
        tabs->addTab(page, caption);
    };
    auto* info = new InfoTab(tabs);
    add_tab(info, QStringLiteral("infosheet"), QStringLiteral("情報"));
    log_ = std::make_unique<ActivityLog>(info->log_box());
    Settings& settings = station_->settings();
    for (int n = 1; n <= camera_pages; ++n) {
        auto* tab = new CameraTab(n, settings, tabs);  // laid out in the window's font
        camera_tabs_[static_cast<std::size_t>(n - 1)] = tab;
        add_tab(tab, QStringLiteral("TabSheet%1").arg(n), QStringLiteral("設定%1").arg(n));
    }
    const char* ftp_sheets[] = {"ftpsheet", "TabSheet6", "TabSheet7"};
    for (int n = 1; n <= ftp_targets; ++n) {
        auto* tab = new FtpTab(n, settings, tabs);
        ftp_tabs_[static_cast<std::size_t>(n - 1)] = tab;
        add_tab(tab, QString::fromLatin1(ftp_sheets[n - 1]), QStringLiteral("FTP%1").arg(n));
    }
    ftp1_sheet_ = ftp_tabs_[0];
    monitor_tab_ = new MonitorTab(settings, tabs);
    add_tab(monitor_tab_, QStringLiteral("monitorsheet"), QStringLiteral("監視"));
    tabs->setCurrentIndex(0);

    build_menu();

    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(false);
    bar->setFixedHeight(status_bar_height);

    // The client area (everything below the menu bar) is 533 x 454 and cannot be resized.
    setFixedSize(client_width, menuBar()->sizeHint().height() + client_height);
}

void TForm1::build_menu()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    QMenu* file = bar->addMenu(QStringLiteral("ファイル"));
    file->setObjectName(QStringLiteral("N1"));
    file->setFont(form::window_font());
    file_menu_ = file;
    const auto item = [this, file](const char* name, const QString& caption, void (TForm1::*handler)()) {
        QAction* action = file->addAction(caption);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
        return action;
    };
    item("allstop", QStringLiteral("画像取得全停止"), &TForm1::allstopClick);
    item("allftpstop", QStringLiteral("FTP全停止"), &TForm1::allftpstopClick);
    file->addSeparator()->setObjectName(QStringLiteral("N2"));
    item("ini1", QStringLiteral("iniファイル書き出し"), &TForm1::ini1Click);
    file->addSeparator()->setObjectName(QStringLiteral("N3"));
    busy_actions_ << item("m_end", QStringLiteral("終了"), &TForm1::m_endClick);
}

void TForm1::connect_handlers()
{
    const auto on = [this](auto* sender, auto signal, std::function<void()> handler) {
        connect(sender, signal, this, [this, handler = std::move(handler)] { guarded(handler); });
    };
    for (CameraTab* tab : camera_tabs_) {
        const int n = tab->number();
        on(tab, &CameraTab::test_clicked, [this, n] { testbuttonClick(n); });
        on(tab, &CameraTab::folder_clicked, [this, n] { dir_selClick(n); });
        on(tab, &CameraTab::pin_clear_clicked, [this, n] { clear_pin(n, false); });
        on(tab, &CameraTab::enabled_toggled, [this] { enabled_checks(); });
    }
    for (FtpTab* tab : ftp_tabs_) {
        const int n = tab->number();
        on(tab, &FtpTab::test_clicked, [this, n] { ftp_testClick(n); });
        on(tab, &FtpTab::enabled_toggled, [this] { enabled_checks(); });
        on(tab, &FtpTab::pin_clear_clicked, [this, n] { clear_pin(n, true); });
        on(tab, &FtpTab::key_file_clicked, [this, n] { ftp_keyselClick(n); });
        on(tab, &FtpTab::wildcard_edited, [this, n] { ftp_filelist(n); });
    }
    on(monitor_tab_, &MonitorTab::status_page_edited, [this] { station_->follow_status_settings(); });
    on(monitor_tab_, &MonitorTab::site_edited, [this] { show_site_sun(); });
    show_site_sun();
    // Showing "FTP1" refreshes its list; "FTP2" and "FTP3" do nothing when shown.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (tabs_->widget(index) == ftp1_sheet_) {
            guarded([this] { ftp_filelist(1); });
        }
    });
}

void TForm1::set_busy_controls(bool enabled)
{
    file_menu_->menuAction()->setEnabled(enabled);
    file_menu_->setEnabled(enabled);
    for (QAction* action : std::as_const(busy_actions_)) {
        action->setEnabled(enabled);
    }
    for (CameraTab* tab : camera_tabs_) {
        tab->set_test_enabled(enabled);
    }
    for (FtpTab* tab : ftp_tabs_) {
        tab->set_test_enabled(enabled);
    }
}

CameraTab& TForm1::camera_tab(int n) const
{
    return *camera_tabs_.at(static_cast<std::size_t>(n - 1));
}

FtpTab& TForm1::ftp_tab(int n) const
{
    return *ftp_tabs_.at(static_cast<std::size_t>(n - 1));
}

bool TForm1::event(QEvent* event)
{
    // Hovering a menu item would otherwise replace the status bar's text with the item's
    // (empty) tip, and the last run's message would be lost.
    if (event->type() == QEvent::StatusTip) {
        return true;
    }
    return QMainWindow::event(event);
}

} // namespace picwell
