// Construction and layout of the window: the top panel with clock and status line, the nine
// tabs, the menu and the status bar. Positions are fixed, as the window is not resizable;
// text widths come from the font, so no Japanese caption is clipped.

#include "main/tform1.h"

#include "main/activity_log.h"
#include "main/form_reader.h"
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
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QValidator>

#include <algorithm>
#include <stdexcept>

namespace picwell {

namespace {

constexpr int client_width = 533;
constexpr int client_height = 454;
constexpr int panel_height = 49;
constexpr int status_bar_height = 19;
constexpr int row = 21; // height of one line of fields
constexpr int gap = 4;  // between a label and its field

QFont window_font()
{
    QFont f(QStringLiteral("IPAPGothic"));
    f.setPixelSize(12);
    return f;
}

QFont fixed_font(int pixels)
{
    QFont f(QStringLiteral("IPAGothic"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(pixels);
    return f;
}

// Limits what the user can type without cutting a longer text that the settings load puts
// into the field (QLineEdit::maxLength would cut it).
class TypedLengthLimit final : public QValidator {
public:
    TypedLengthLimit(int limit, QObject* parent) : QValidator(parent), limit_(limit) {}
    State validate(QString& input, int&) const override { return input.size() <= limit_ ? Acceptable : Invalid; }

private:
    int limit_;
};

// Keyboard choice in a base-second list. Pages 1 and 2 step to the next item that begins
// with the typed character; pages 3 to 5 collect characters typed less than 500 ms apart
// and take the first item that begins with them ("3", "5" gives "35").
class BaseSecondKeys final : public QObject {
public:
    BaseSecondKeys(QComboBox* box, bool collect) : QObject(box), box_(box), collect_(collect)
    {
        box->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        const QString text = static_cast<QKeyEvent*>(event)->text();
        if (text.size() != 1 || !text.at(0).isPrint() || text.at(0).isSpace()) {
            return false;
        }
        if (collect_) {
            if (!typed_since_.isValid() || typed_since_.elapsed() >= 500) {
                typed_.clear();
            }
            typed_ += text;
            typed_since_.start();
            select_from(0, typed_);
        } else {
            select_from(box_->currentIndex() + 1, text);
        }
        return true;
    }

private:
    void select_from(int start, const QString& prefix)
    {
        const int n = box_->count();
        for (int step = 0; step < n; ++step) {
            const int i = ((start + step) % n + n) % n;
            if (box_->itemText(i).startsWith(prefix, Qt::CaseInsensitive)) {
                box_->setCurrentIndex(i);
                return;
            }
        }
    }

    QComboBox* box_;
    bool collect_;
    QString typed_;
    QElapsedTimer typed_since_;
};

QLabel* put_label(QWidget* parent, const QString& text, int x, int y)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(x, y, label->sizeHint().width(), row);
    return label;
}

QLineEdit* put_edit(QWidget* parent, const QString& name, int x, int y, int width, int typed_limit = 0)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(x, y, width, row);
    if (typed_limit > 0) {
        edit->setValidator(new TypedLengthLimit(typed_limit, edit));
        edit->setProperty("typedMaxLength", typed_limit);
    }
    return edit;
}

// A label followed by its field; returns the x just right of the field.
int put_labelled_edit(QWidget* parent, const QString& caption, const QString& name, int x, int y, int width,
                      int typed_limit = 0)
{
    QLabel* label = put_label(parent, caption, x, y);
    const int field_x = x + label->width() + gap;
    put_edit(parent, name, field_x, y, width, typed_limit);
    return field_x + width;
}

template <class Button>
Button* put_toggle(QWidget* parent, const QString& name, const QString& text, int x, int y, bool on = false)
{
    auto* button = new Button(text, parent);
    button->setObjectName(name);
    button->setChecked(on);
    button->setGeometry(x, y, button->sizeHint().width(), row);
    return button;
}

QPushButton* put_button(QWidget* parent, const QString& name, const QString& text, int x, int y, int width)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setGeometry(x, y, std::max(width, button->sizeHint().width()), row + 2);
    return button;
}

QPlainTextEdit* put_text_box(QWidget* parent, const QString& name, const QRect& geometry)
{
    auto* box = new QPlainTextEdit(parent);
    box->setObjectName(name);
    box->setGeometry(geometry);
    box->setReadOnly(true);
    // Rewritten all day long: an undo history would only grow.
    box->setUndoRedoEnabled(false);
    box->setFont(fixed_font(11));
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return box;
}

QGroupBox* put_group(QWidget* parent, const QString& title, const QRect& geometry)
{
    auto* group = new QGroupBox(title, parent);
    group->setGeometry(geometry);
    return group;
}

QString two_digits(int i)
{
    return QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
}

} // namespace

TForm1::TForm1(Clock& clock, QString ini_path, QWidget* parent)
    : QMainWindow(parent), clock_(clock), ini_path_(std::move(ini_path))
{
    save_for_close_ = [this] { save_ini(); };
    build_window();
    log_ = std::make_unique<ActivityLog>(text_box(QStringLiteral("log_disp")));
    build_readers();
    station_ = std::make_unique<Station>(clock_, *this, *this);
    connect_handlers();
    FormCreate();
    station_->start_tick();
}

TForm1::~TForm1()
{
    // The station reads the controls and reports to them: it goes first.
    station_.reset();
}

void TForm1::build_window()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Picwell"));
    setFont(window_font());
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
    auto* clock_label = new QLabel(QString(4, QChar(0x3000)), panel);
    clock_label->setObjectName(QStringLiteral("Label1"));
    clock_label->setGeometry(8, 5, 300, 18);
    auto* status_line = new QLabel(panel);
    status_line->setObjectName(QStringLiteral("dousa_label"));
    status_line->setFont(fixed_font(12));
    status_line->setGeometry(8, 26, client_width - 16, 18);

    auto* tabs = new QTabWidget(central);
    tabs->setObjectName(QStringLiteral("PageControl1"));
    tabs->setGeometry(2, panel_height + 2, 529, 377);
    tabs->setUsesScrollButtons(false);
    const auto add_tab = [tabs](const QString& name, const QString& caption) {
        auto* page = new QWidget;
        page->setObjectName(name);
        tabs->addTab(page, caption);
        return page;
    };
    build_info_tab(add_tab(QStringLiteral("infosheet"), QStringLiteral("情報")));
    for (int n = 1; n <= 5; ++n) {
        build_camera_tab(add_tab(QStringLiteral("TabSheet%1").arg(n), QStringLiteral("設定%1").arg(n)), n);
    }
    const char* ftp_sheets[] = {"ftpsheet", "TabSheet6", "TabSheet7"};
    for (int n = 1; n <= 3; ++n) {
        build_ftp_tab(add_tab(QString::fromLatin1(ftp_sheets[n - 1]), QStringLiteral("FTP%1").arg(n)), n);
    }
    tabs->setCurrentIndex(0);

    build_menu();

    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(false);
    bar->setFixedHeight(status_bar_height);

    // The client area (everything below the menu bar) is 533 x 454 and cannot be resized.
    setFixedSize(client_width, menuBar()->sizeHint().height() + client_height);
}

void TForm1::build_info_tab(QWidget* page)
{
    put_text_box(page, QStringLiteral("log_disp"), QRect(8, 8, 505, 305));
}

void TForm1::build_camera_tab(QWidget* page, int n)
{
    const auto name = [n](const char* rest) { return pname(n, rest); };

    put_labelled_edit(page, QStringLiteral("URL"), name("url"), 8, 6, 470);

    {
        QLabel* label = put_label(page, QStringLiteral("記録フォルダ(ローカル)"), 8, 32);
        const int x = 8 + label->width() + gap;
        const int button_x = 515 - 24;
        put_edit(page, name("dir"), x, 32, button_x - 2 - x);
        auto* choose = new QToolButton(page);
        choose->setObjectName(name("dir_sel"));
        choose->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
        choose->setToolTip(QStringLiteral("フォルダの選択"));
        choose->setGeometry(button_x, 32, 24, row);
    }

    {
        auto* enable = put_toggle<QCheckBox>(page, name("e"), QStringLiteral("有効にする"), 8, 58);
        QLabel* label = put_label(page, QStringLiteral("動作基準秒"), enable->geometry().right() + 16, 58);
        auto* second = new QComboBox(page);
        second->setObjectName(name("get_s"));
        second->setEditable(false);
        for (int i = 0; i < 60; ++i) {
            second->addItem(two_digits(i));
        }
        second->setCurrentIndex(n * 10);
        second->setGeometry(label->geometry().right() + 1 + gap, 58, 52, row);
        new BaseSecondKeys(second, n >= 3);
        put_button(page, name("testbutton"), QStringLiteral("取得テスト"), second->geometry().right() + 16, 57, 84);
    }

    // Output sizes 1-4: the box "作成" above a line of the size's fields.
    static const char* const widths[] = {"120", "320", "640", "240"};
    static const char* const heights[] = {"90", "240", "480", "320"};
    static const char kinds[] = {'s', 'm', 'b', 'k'};
    for (int k = 1; k <= 4; ++k) {
        const int y = 88 + (k - 1) * 45;
        const auto sname = [n, k](const char* rest) {
            return QStringLiteral("p%1_i%2_").arg(n).arg(k) + QLatin1String(rest);
        };
        auto* make = put_toggle<QCheckBox>(page, sname("e"), QStringLiteral("作成"), 8, y);
        if (k == 4) {
            put_toggle<QCheckBox>(page, sname("r"), QStringLiteral("90度回転"), make->geometry().right() + 16, y, true);
        }
        const int y2 = y + row + 1;
        int x = put_labelled_edit(page, QStringLiteral("横"), sname("w"), 24, y2, 36, 3);
        x = put_labelled_edit(page, QStringLiteral("縦"), sname("h"), x + 10, y2, 36, 3);
        x = put_labelled_edit(page, QStringLiteral("圧縮率"), sname("comp"), x + 10, y2, 26, 2);
        put_labelled_edit(page, QStringLiteral("ファイル名"), sname("name"), x + 10, y2, 96, 32);
        edit(sname("w"))->setText(QLatin1String(widths[k - 1]));
        edit(sname("h"))->setText(QLatin1String(heights[k - 1]));
        edit(sname("comp"))->setText(QStringLiteral("70"));
        edit(sname("name"))->setText(QStringLiteral("image%1%2").arg(n).arg(QLatin1Char(kinds[k - 1])));
    }

    // Preview and the capture run's information text, right of the sizes.
    auto* preview = new QLabel(page);
    preview->setObjectName(name("image"));
    preview->setGeometry(392, 88, 120, 90);
    preview->setScaledContents(true);
    preview->setAutoFillBackground(true);
    preview->setBackgroundRole(QPalette::Dark);
    auto* info = new QLabel(QString(5, QChar(0x3000)), page);
    info->setObjectName(name("info"));
    info->setGeometry(392, 180, 124, 32);
    info->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    {
        // The HTTPS camera's key recorded at its first download (its own certificate).
        put_label(page, QStringLiteral("証明書"), 392, 216);
        QLineEdit* pin = put_edit(page, name("certpin"), 392, 240, 120, 200);
        pin->setReadOnly(true);
        pin->setToolTip(QStringLiteral("初回取得で記録したカメラの証明書(公開鍵)"));
        QPushButton* clear = put_button(page, name("certpin_clear"), QStringLiteral("クリア"), 452, 214, 48);
        clear->move(512 - clear->width(), 214);
    }

    // Caption and the other image options.
    const int y = 270;
    put_toggle<QCheckBox>(page, name("cap_e"), QStringLiteral("キャプションを入れる"), 8, y);
    put_label(page, QStringLiteral("キャプション文字列"), 8, y + row + 1);
    put_edit(page, name("caption"), 8, y + 2 * (row + 1), 216)->setText(QStringLiteral("ライブカメラ(%1)").arg(n));
    auto* stamp = put_toggle<QCheckBox>(page, name("timestamp_e"), QStringLiteral("タイムスタンプを入れる"), 240, y);
    put_toggle<QCheckBox>(page, name("180rev"), QStringLiteral("180度回転"), stamp->geometry().right() + 16, y);
    put_toggle<QCheckBox>(page, name("justtime"), QStringLiteral("毎正時ファイルを作る"), 240, y + row + 1);
    auto* yearly = put_toggle<QCheckBox>(page, name("nen"), QStringLiteral("通年ファイル(1h毎)作成"), 240, y + 2 * (row + 1));
    {
        QLabel* label = put_label(page, QStringLiteral("保存日数"), yearly->geometry().right() + 8, yearly->y());
        auto* days = new QSpinBox(page);
        days->setObjectName(name("keepdays"));
        days->setRange(0, 3650);
        // The hint shows in the box itself at 0: a label beside it would not fit the tab.
        days->setSpecialValueText(QStringLiteral("0=無期限"));
        days->setToolTip(QStringLiteral("0=無期限"));
        days->setGeometry(label->geometry().right() + 1 + gap, yearly->y(), 72, row);
    }
}

void TForm1::build_ftp_tab(QWidget* page, int n)
{
    const auto name = [n](const char* rest) { return pname(n, rest); };

    put_toggle<QCheckBox>(page, name("ftp_e"), QStringLiteral("有効"), 8, 6);
    {
        QLabel* label = put_label(page, QStringLiteral("方式"), 120, 6);
        auto* proto = new QComboBox(page);
        proto->setObjectName(name("ftp_proto"));
        proto->addItems({QStringLiteral("FTP"), QStringLiteral("FTPS (明示的TLS)"), QStringLiteral("SFTP")});
        proto->setGeometry(label->geometry().right() + 1 + gap, 5, 140, row + 2);
    }
    put_button(page, name("ftp_test"), QStringLiteral("転送テスト"), 420, 5, 92);

    // Labels URL / ID / PASS / DIR / 秘密鍵 share one column so the fields line up.
    const int field_x = 56;
    put_label(page, QStringLiteral("URL"), 8, 32);
    put_edit(page, name("ftp_url"), field_x, 32, 292, 200);
    {
        QLabel* label = put_label(page, QStringLiteral("文字コード"), 360, 32);
        auto* charset = new QComboBox(page);
        charset->setObjectName(name("ftp_charset"));
        charset->addItems({QStringLiteral("自動"), QStringLiteral("UTF-8"), QStringLiteral("Shift_JIS")});
        charset->setGeometry(label->geometry().right() + 1 + gap, 31, 515 - label->geometry().right() - 1 - gap,
                             row + 2);
    }
    put_label(page, QStringLiteral("ID"), 8, 58);
    put_edit(page, name("ftp_id"), field_x, 58, 150, 32);
    QLabel* pass_label = put_label(page, QStringLiteral("PASS"), field_x + 150 + 14, 58);
    QLineEdit* pass = put_edit(page, name("ftp_pass"), pass_label->geometry().right() + 1 + gap, 58, 150, 32);
    pass->setEchoMode(QLineEdit::Password);
    pass->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // "*", whatever the style draws
    {
        // Why the typed password will not be saved, under the field and right of the folder.
        auto* refused = new QLabel(page);
        refused->setObjectName(name("ftp_pass_error"));
        refused->setGeometry(356, 84, 515 - 356, 2 * row + 6);
        refused->setWordWrap(true);
        refused->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        refused->setStyleSheet(QStringLiteral("color: #c00000"));
        refused->hide();
    }
    put_label(page, QStringLiteral("DIR"), 8, 84);
    put_edit(page, name("ftp_dir"), field_x, 84, 292, 160)->setText(QStringLiteral("."));
    {
        put_label(page, QStringLiteral("秘密鍵"), 8, 110);
        QLineEdit* key = put_edit(page, name("ftp_key"), field_x, 110, 292 - 26, 1024);
        key->setToolTip(QStringLiteral("SFTPの鍵ファイル(空欄: パスワードでログイン)"));
        auto* choose = new QToolButton(page);
        choose->setObjectName(name("ftp_keysel"));
        choose->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
        choose->setToolTip(QStringLiteral("鍵ファイルの選択"));
        choose->setGeometry(key->geometry().right() + 3, 110, 24, row);
    }
    auto* pasv = put_toggle<QCheckBox>(page, name("ftp_pasv"), QStringLiteral("パッシブモード"), 8, 136);
    put_toggle<QCheckBox>(page, name("ftp_replace"), QStringLiteral("一時ファイル名で転送してから置き換える"),
                          pasv->geometry().right() + 16, 136, true);
    auto* verify = put_toggle<QCheckBox>(page, name("ftp_verify"), QStringLiteral("サーバー証明書/ホスト鍵を確認する"),
                                         8, 162, true);
    {
        QPushButton* clear = put_button(page, name("ftp_pinclear"), QStringLiteral("クリア"), 452, 161, 48);
        clear->move(512 - clear->width(), 161);
        const int x = verify->geometry().right() + 12;
        QLineEdit* pin = put_edit(page, name("ftp_pin"), x, 162, clear->x() - 4 - x, 200);
        pin->setReadOnly(true);
        pin->setToolTip(QStringLiteral("初回接続で記録したサーバーの鍵"));
    }

    {
        QGroupBox* group = put_group(page, QStringLiteral("アップロード間隔"), QRect(8, 190, 244, 88));
        put_toggle<QRadioButton>(group, name("ftp_upload1"), QStringLiteral("画像取得直後"), 12, 18, true);
        auto* every = put_toggle<QRadioButton>(group, name("ftp_upload2"), QStringLiteral("間隔指定(分)"), 12, 40);
        put_edit(group, name("ftp_interval"), every->geometry().right() + 8, 40, 30, 2)->setText(QStringLiteral("2"));
        QLabel* range = put_label(group, QStringLiteral("※2～60の間で指定"), 30, 62);
        QLabel* next_caption = put_label(group, QStringLiteral("次回動作"), range->geometry().right() + 12, 62);
        auto* next = new QLabel(QStringLiteral("00"), group);
        next->setObjectName(name("ftp_next"));
        next->setGeometry(next_caption->geometry().right() + 1 + gap, 62, next->sizeHint().width(), row);
        put_label(group, QStringLiteral("分"), next->geometry().right() + 1 + gap, 62);
    }
    {
        QGroupBox* group = put_group(page, QStringLiteral("転送後の動作"), QRect(8, 284, 244, 50));
        put_toggle<QRadioButton>(group, name("ftp_nodelete"), QStringLiteral("何もしない"), 12, 20, true);
        put_toggle<QRadioButton>(group, name("ftp_delete"), QStringLiteral("削除"), 130, 20);
    }
    {
        QGroupBox* group = put_group(page, QStringLiteral("転送ファイル設定"), QRect(260, 190, 255, 144));
        put_labelled_edit(group, QStringLiteral("ワイルドカード"), name("ftp_wild"), 10, 20, 140);
        edit(name("ftp_wild"))->setText(QStringLiteral("*.jpg"));
        put_text_box(group, name("ftp_filelist"), QRect(10, 48, 235, 88));
    }
}

void TForm1::build_menu()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    QMenu* file = bar->addMenu(QStringLiteral("ファイル"));
    file->setObjectName(QStringLiteral("N1"));
    file->setFont(window_font());
    const auto item = [file](const char* name, const QString& caption) {
        QAction* action = file->addAction(caption);
        action->setObjectName(QLatin1String(name));
        return action;
    };
    item("allstop", QStringLiteral("画像取得全停止"));
    item("allftpstop", QStringLiteral("FTP全停止"));
    file->addSeparator()->setObjectName(QStringLiteral("N2"));
    item("ini1", QStringLiteral("iniファイル書き出し"));
    file->addSeparator()->setObjectName(QStringLiteral("N3"));
    item("m_end", QStringLiteral("終了"));
}

void TForm1::connect_handlers()
{
    const auto on_action = [this](const char* name, void (TForm1::*handler)()) {
        connect(ctl<QAction>(QLatin1String(name)), &QAction::triggered, this,
                [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    };
    on_action("allstop", &TForm1::allstopClick);
    on_action("allftpstop", &TForm1::allftpstopClick);
    on_action("ini1", &TForm1::ini1Click);
    on_action("m_end", &TForm1::m_endClick);

    const auto on_click = [this](const QString& name, std::function<void()> handler) {
        connect(ctl<QAbstractButton>(name), &QAbstractButton::clicked, this,
                [this, handler = std::move(handler)] { guarded(handler); });
    };
    const auto on_toggle = [this](const QString& name) {
        connect(check(name), &QCheckBox::toggled, this, [this] { guarded([this] { enabled_checks(); }); });
    };
    for (int n = 1; n <= 5; ++n) {
        on_click(pname(n, "testbutton"), [this, n] { testbuttonClick(n); });
        on_click(pname(n, "dir_sel"), [this, n] { dir_selClick(n); });
        on_click(pname(n, "certpin_clear"), [this, n] { clear_pin(n, false); });
        on_toggle(pname(n, "e"));
    }
    for (int n = 1; n <= 3; ++n) {
        on_click(pname(n, "ftp_test"), [this, n] { ftp_testClick(n); });
        on_toggle(pname(n, "ftp_e"));
        on_click(pname(n, "ftp_pinclear"), [this, n] { clear_pin(n, true); });
        on_click(pname(n, "ftp_keysel"), [this, n] { ftp_keyselClick(n); });
        connect(edit(pname(n, "ftp_wild")), &QLineEdit::textChanged, this,
                [this, n] { guarded([this, n] { ftp_filelist(n); }); });
        connect(edit(pname(n, "ftp_pass")), &QLineEdit::textChanged, this, [this, n] {
            unreadable_passwords_.remove(pname(n, "ftp_pass"));
            check_password(n);
        });
    }
    // Showing "FTP1" refreshes its list; "FTP2" and "FTP3" do nothing when shown.
    auto* tabs = ctl<QTabWidget>(QStringLiteral("PageControl1"));
    connect(tabs, &QTabWidget::currentChanged, this, [this, tabs](int index) {
        if (tabs->widget(index)->objectName() == QLatin1String("ftpsheet")) {
            guarded([this] { ftp_filelist(1); });
        }
    });
}

void TForm1::set_busy_controls(bool enabled)
{
    auto* menu = ctl<QMenu>(QStringLiteral("N1"));
    menu->menuAction()->setEnabled(enabled);
    menu->setEnabled(enabled);
    ctl<QAction>(QStringLiteral("m_end"))->setEnabled(enabled);
    for (int n = 1; n <= 5; ++n) {
        ctl<QPushButton>(pname(n, "testbutton"))->setEnabled(enabled);
    }
    for (int n = 1; n <= 3; ++n) {
        ctl<QPushButton>(pname(n, "ftp_test"))->setEnabled(enabled);
    }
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

// --- controls by name ----------------------------------------------------------------

namespace {

template <class T> T* must(T* control, const QString& name)
{
    if (control == nullptr) {
        throw std::logic_error("no control named " + name.toStdString());
    }
    return control;
}

} // namespace

QSpinBox* TForm1::spin(const QString& name) const
{
    return must(ctl<QSpinBox>(name), name);
}
QCheckBox* TForm1::check(const QString& name) const
{
    return must(ctl<QCheckBox>(name), name);
}
QLineEdit* TForm1::edit(const QString& name) const
{
    return must(ctl<QLineEdit>(name), name);
}
QComboBox* TForm1::combo(const QString& name) const
{
    return must(ctl<QComboBox>(name), name);
}
QRadioButton* TForm1::radio(const QString& name) const
{
    return must(ctl<QRadioButton>(name), name);
}
QLabel* TForm1::label(const QString& name) const
{
    return must(ctl<QLabel>(name), name);
}
QPlainTextEdit* TForm1::text_box(const QString& name) const
{
    return must(ctl<QPlainTextEdit>(name), name);
}

QString TForm1::pname(int n, const char* rest)
{
    return QStringLiteral("p%1_").arg(n) + QLatin1String(rest);
}

} // namespace picwell
