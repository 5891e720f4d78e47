// The main window: its controls and their defaults, start-up, the status line, the busy
// state, the close sequence, error display and the folder buttons. A real window on the
// offscreen platform, built with a clock that stands still and a settings file in a
// temporary folder.

#include "fixtures/ports.h"
#include "fixtures/window_controls.h"
#include "main/tform1.h"
#include "platform/errors.h"
#include "schedule/second_ticker.h"
#include "shell/busy.h"
#include "station/station.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QStyleOption>
#include <QTcpSocket>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <tuple>

namespace picwell {

// Reaches the seam of the close sequence: what it calls to write the settings.
class TForm1Probe {
public:
    static void set_save(TForm1& form, std::function<void()> save) { form.save_for_close_ = std::move(save); }
};

} // namespace picwell

using namespace picwell;

using namespace picwell::test;

namespace {

// A control's setting as text: ticked state, selected radio, field text, list item.
QString value_of(const QWidget* w)
{
    if (const auto* box = qobject_cast<const QCheckBox*>(w)) {
        return box->isChecked() ? QStringLiteral("[x]") : QStringLiteral("[ ]");
    }
    if (const auto* radio = qobject_cast<const QRadioButton*>(w)) {
        return radio->isChecked() ? QStringLiteral("(*)") : QStringLiteral("( )");
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
        return edit->text();
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
        return combo->currentText();
    }
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        return label->text();
    }
    if (const auto* spin = qobject_cast<const QSpinBox*>(w)) {
        return QStringLiteral("%1 [%2..%3]").arg(spin->value()).arg(spin->minimum()).arg(spin->maximum());
    }
    return QStringLiteral("<unknown kind>");
}

// Types `text` as a user does: letters on the keyboard, other characters through the input
// method, as a Japanese or accented character arrives.
void type_into(QWidget* field, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(field, static_cast<char>(c.unicode()));
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QCoreApplication::sendEvent(field, &commit);
        }
    }
}

QString ideographic_spaces(int n)
{
    return QString(n, QChar(0x3000));
}


// The widest line of `text` in the control's font.
int text_width(const QWidget* w, const QString& text)
{
    int width = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        width = std::max(width, w->fontMetrics().horizontalAdvance(line));
    }
    return width;
}

// The texts of `w` that its style's room cuts (each with what it needs and has); empty when
// all fit. A list or a number box is measured with every text it can show.
QStringList cut_texts(const QWidget* w)
{
    QStringList cut;
    const auto fits = [&cut, w](const QString& text, int room) {
        const int needed = text_width(w, text);
        if (needed > room) {
            cut << QStringLiteral("\"%1\" needs %2 px, has %3").arg(text).arg(needed).arg(room);
        }
    };
    QStyle* style = w->style();
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        if (!label->wordWrap() && label->pixmap().isNull() && !label->text().isEmpty()) {
            const QRect room = label->contentsRect().marginsRemoved(
                QMargins(label->margin(), label->margin(), label->margin(), label->margin()));
            fits(label->text(), room.width());
            const int lines = static_cast<int>(label->text().count(QLatin1Char('\n'))) + 1;
            const int height = (lines - 1) * label->fontMetrics().lineSpacing() + label->fontMetrics().height();
            if (height > room.height()) {
                cut << QStringLiteral("%1 lines need %2 px high, have %3").arg(lines).arg(height).arg(room.height());
            }
        }
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        if (button->text().isEmpty()) {
            return cut;
        }
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        if (qobject_cast<const QCheckBox*>(w)) {
            fits(button->text(), style->subElementRect(QStyle::SE_CheckBoxContents, &option, w).width());
        } else if (qobject_cast<const QRadioButton*>(w)) {
            fits(button->text(), style->subElementRect(QStyle::SE_RadioButtonContents, &option, w).width());
        } else if (qobject_cast<const QPushButton*>(w)) {
            const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, &option, w);
            fits(button->text(), style->subElementRect(QStyle::SE_PushButtonContents, &option, w).width() - margin);
        }
    } else if (const auto* group = qobject_cast<const QGroupBox*>(w)) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.textAlignment = group->alignment();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect title = style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        // The title starts its indent from the left edge and may reach as near the right one.
        fits(group->title(), group->width() - 2 * title.left());
    } else if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
        if (qobject_cast<const QAbstractSpinBox*>(edit->parentWidget()) ||
            qobject_cast<const QComboBox*>(edit->parentWidget())) {
            return cut;  // measured with its box
        }
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.lineWidth = edit->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
        option.state |= QStyle::State_Sunken;
        const QRect contents =
            style->subElementRect(QStyle::SE_LineEditContents, &option, edit).marginsRemoved(edit->textMargins());
        // The line edit keeps 2 px each side of its text, and 1 for the cursor.
        fits(edit->displayText(), contents.width() - 2 * 2 - 1);
    } else if (const auto* box = qobject_cast<const QComboBox*>(w)) {
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.editable = box->isEditable();
        option.frame = box->hasFrame();
        option.subControls = QStyle::SC_All;
        const QRect field = style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
        for (int i = 0; i < box->count(); ++i) {
            fits(box->itemText(i), field.width() - 2);
        }
    } else if (const auto* spin = qobject_cast<const QSpinBox*>(w)) {
        QStyleOptionSpinBox option;
        option.initFrom(spin);
        option.frame = spin->hasFrame();
        option.buttonSymbols = spin->buttonSymbols();
        option.subControls =
            QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField | QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
        const int room =
            style->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, spin).width() - 2 * 2 - 1;
        const auto shown = [spin](int v) { return spin->prefix() + QString::number(v) + spin->suffix(); };
        QStringList texts{spin->specialValueText().isEmpty() ? shown(spin->minimum()) : spin->specialValueText(),
                          shown(spin->maximum()), spin->text()};
        texts.removeDuplicates();
        for (const QString& text : std::as_const(texts)) {
            fits(text, room);
        }
    }
    return cut;
}
} // namespace

class TestWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void window_frame();
    void tabs_and_menu();
    void layout_fits();
    void film_controls_grouped();
    void texts_fit_data();
    void texts_fit();
    void defaults_data();
    void defaults();
    void password_masked_with_stars_data();
    void password_masked_with_stars();
    void password_refused_where_typed_data();
    void password_refused_where_typed();
    void page_reader_hands_archive_settings();
    void typed_length_limits_data();
    void typed_length_limits();
    void base_second_keys_data();
    void base_second_keys();
    void start_up();
    void next_upload_minute_data();
    void next_upload_minute();
    void status_line_follows_boxes();
    void bulk_stops();
    void busy_state_data();
    void busy_state();
    void close_sequence_data();
    void close_sequence();
    void failing_save_keeps_window_open();
    void unwritable_settings_file_keeps_window_open();
    void guarded_shows_errors_data();
    void guarded_shows_errors();
    void status_bar_survives_menu_tips();
    void folder_button_data();
    void folder_button();
    void folder_dialog_asks_before_creating_data();
    void folder_dialog_asks_before_creating();
    void position_on_a_screen_data();
    void position_on_a_screen();
    void export_stops_at_bad_field();
    void unreadable_password_shown();
    void status_page_follows_its_fields();
    void settings_page_and_window_agree();

private:
    // A window opened on a settings file holding `bytes`.
    void reopen_with(const QByteArray& bytes)
    {
        form_.reset();
        QFile file(dir_.filePath(QStringLiteral("imgrelay.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        form_ = std::make_unique<TForm1>(clock_, dir_.filePath(QStringLiteral("imgrelay.ini")), hooks());
    }
    // The desktop's dialogs, but errors collected and the folder choice replaceable.
    WindowHooks hooks()
    {
        WindowHooks hooks = WindowHooks::desktop();
        hooks.show_error = [this](QWidget*, const QString& message) { errors_ << message; };
        hooks.choose_folder = [this](QWidget* parent, std::function<void(const QString&)> done) {
            (folder_choice_ ? folder_choice_ : WindowHooks::desktop().choose_folder)(parent, std::move(done));
        };
        return hooks;
    }

    TForm1& form() { return *form_; }
    QString log_line(int i) const
    {
        return text_box(*form_, QStringLiteral("log_disp"))->document()->findBlockByNumber(i).text();
    }

    QTemporaryDir dir_;
    ManualClock clock_{QDateTime(QDate(2006, 5, 15), QTime(9, 58, 35))};
    std::unique_ptr<TForm1> form_;
    QStringList errors_;
    WindowHooks::Choice folder_choice_;  // empty: the desktop's dialog
};

void TestWindow::initTestCase()
{
    QVERIFY(dir_.isValid());
}

void TestWindow::init()
{
    errors_.clear();
    clock_.set(QDateTime(QDate(2006, 5, 15), QTime(9, 58, 35)));
    QFile::remove(dir_.filePath(QStringLiteral("imgrelay.ini")));
    form_ = std::make_unique<TForm1>(clock_, dir_.filePath(QStringLiteral("imgrelay.ini")), hooks());
}

void TestWindow::cleanup()
{
    form_.reset();
    folder_choice_ = nullptr;
    QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join(QLatin1Char('\n'))));
}

void TestWindow::window_frame()
{
    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    QCOMPARE(form().windowTitle(), QStringLiteral("Picwell"));
    QCOMPARE(form().objectName(), QStringLiteral("Form1"));
    QCOMPARE(form().minimumSize(), form().maximumSize());
    QVERIFY(!(form().windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form().windowFlags() & Qt::WindowMinimizeButtonHint);

    // Below the menu bar: the client area of 533 x 454, the status bar at its foot.
    const int menu_height = form().menuBar()->height();
    QCOMPARE(form().size(), QSize(533, menu_height + 454));
    QCOMPARE(form().centralWidget()->geometry(), QRect(0, menu_height, 533, 454 - 19));
    QCOMPARE(form().statusBar()->objectName(), QStringLiteral("StatusBar1"));
    QCOMPARE(form().statusBar()->geometry(), QRect(0, menu_height + 454 - 19, 533, 19));

    const auto* panel = control<QWidget>(form(), QStringLiteral("Panel1"));
    QVERIFY(panel);
    QCOMPARE(panel->geometry(), QRect(0, 0, 533, 49));
    QCOMPARE(label(form(), QStringLiteral("Label1"))->parentWidget(), panel);
    QCOMPARE(label(form(), QStringLiteral("dousa_label"))->parentWidget(), panel);
    QCOMPARE(label(form(), QStringLiteral("dousa_label"))->font().family(), QStringLiteral("IPAGothic"));
    QCOMPARE(label(form(), QStringLiteral("dousa_label"))->font().pixelSize(), 12);
    QCOMPARE(form().font().family(), QStringLiteral("IPAPGothic"));
    QCOMPARE(form().font().pixelSize(), 12);

    const auto* tabs = control<QTabWidget>(form(), QStringLiteral("PageControl1"));
    QVERIFY(tabs);
    QCOMPARE(tabs->size(), QSize(529, 377));
    QVERIFY(tabs->geometry().top() >= 49);
    QVERIFY(tabs->geometry().bottom() < 454 - 19);

    const auto* log = text_box(form(), QStringLiteral("log_disp"));
    QCOMPARE(log->size(), QSize(505, 305));
    QVERIFY(log->isReadOnly());
    QCOMPARE(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(log->font().family(), QStringLiteral("IPAGothic"));
    QCOMPARE(log->font().pixelSize(), 11);
}

void TestWindow::tabs_and_menu()
{
    const auto* tabs = control<QTabWidget>(form(), QStringLiteral("PageControl1"));
    const QStringList captions{QStringLiteral("情報"),  QStringLiteral("設定1"), QStringLiteral("設定2"),
                               QStringLiteral("設定3"), QStringLiteral("設定4"), QStringLiteral("設定5"),
                               QStringLiteral("FTP1"),  QStringLiteral("FTP2"),  QStringLiteral("FTP3"),
                               QStringLiteral("監視")};
    const QStringList names{QStringLiteral("infosheet"), QStringLiteral("TabSheet1"), QStringLiteral("TabSheet2"),
                            QStringLiteral("TabSheet3"), QStringLiteral("TabSheet4"), QStringLiteral("TabSheet5"),
                            QStringLiteral("ftpsheet"),  QStringLiteral("TabSheet6"), QStringLiteral("TabSheet7"),
                            QStringLiteral("monitorsheet")};
    QCOMPARE(tabs->count(), captions.size());
    for (int i = 0; i < captions.size(); ++i) {
        QCOMPARE(tabs->tabText(i), captions.at(i));
        QCOMPARE(tabs->widget(i)->objectName(), names.at(i));
    }
    QCOMPARE(tabs->currentIndex(), 0);
    QVERIFY(tabs->widget(0)->isAncestorOf(text_box(form(), QStringLiteral("log_disp"))));
    QVERIFY(tabs->widget(3)->isAncestorOf(edit(form(), QStringLiteral("p3_url"))));
    QVERIFY(tabs->widget(6)->isAncestorOf(edit(form(), QStringLiteral("p1_ftp_wild"))));
    QVERIFY(tabs->widget(8)->isAncestorOf(edit(form(), QStringLiteral("p3_ftp_wild"))));
    QVERIFY(tabs->widget(9)->isAncestorOf(control<QWidget>(form(), QStringLiteral("mon_status_port"))));
    // The tab shows the health in one line, as the station publishes it each minute.
    QTRY_COMPARE(control<QLabel>(form(), QStringLiteral("mon_summary"))->text(),
                 QStringLiteral("カメラ 0/0 正常, FTP 0/0 正常"));
    // The site's sun beside its latitude and longitude, anew once they are edited.
    auto* sun = control<QLabel>(form(), QStringLiteral("site_sun"));
    QCOMPARE(sun->text(), QStringLiteral("日の出・日の入り: 緯度・経度が未設定です"));
    for (const auto& [field, text] : {std::pair{"site_lat", "35.6895"}, std::pair{"site_lon", "139.6917"}}) {
        QLineEdit* e = edit(form(), QString::fromLatin1(field));
        e->setText(QString::fromLatin1(text));
        emit e->editingFinished();
    }
    QVERIFY2(sun->text().startsWith(QStringLiteral("次の日の出 ")), qPrintable(sun->text()));
    QCOMPARE(form().station().settings().site.latitude, QStringLiteral("35.6895"));
    // A place the station cannot read is marked in the sun's stead, in the settings page's words.
    for (const auto& [field, text, said] :
         {std::tuple{"site_lat", "35,68", "緯度は -90～90 の数で入力してください (例 35.6812)"},
          std::tuple{"site_lon", "200", "経度は -180～180 の数で入力してください (例 139.7671)"}}) {
        QLineEdit* e = edit(form(), QString::fromLatin1(field));
        const QString kept = e->text();
        e->setText(QString::fromLatin1(text));
        emit e->editingFinished();
        QCOMPARE(sun->text(), QString::fromUtf8(said));
        e->setText(kept);
        emit e->editingFinished();
        QVERIFY2(sun->text().startsWith(QStringLiteral("次の日の出 ")), qPrintable(sun->text()));
    }
    for (const char* field : {"site_lat", "site_lon"}) {
        edit(form(), QString::fromLatin1(field))->clear();
    }
    QCOMPARE(form().station().settings().site.longitude, QString());

    const auto* menu = control<QMenu>(form(), QStringLiteral("N1"));
    QVERIFY(menu);
    QCOMPARE(menu->title(), QStringLiteral("ファイル"));
    QCOMPARE(form().menuBar()->actions(), QList<QAction*>{menu->menuAction()});
    QStringList items;
    for (const QAction* a : menu->actions()) {
        items << a->objectName() + QLatin1Char('=') + (a->isSeparator() ? QStringLiteral("-") : a->text());
    }
    QCOMPARE(items, (QStringList{QStringLiteral("allstop=画像取得全停止"), QStringLiteral("allftpstop=FTP全停止"),
                                 QStringLiteral("N2=-"), QStringLiteral("ini1=iniファイル書き出し"),
                                 QStringLiteral("N3=-"), QStringLiteral("m_end=終了")}));
}

// Fixed positions: nothing may stick out of its parent, overlap a neighbour, or cut its text.
void TestWindow::layout_fits()
{
    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    auto* tabs = control<QTabWidget>(form(), QStringLiteral("PageControl1"));
    for (int t = 0; t < tabs->count(); ++t) {
        // Every tab's caption shows whole, side by side in the fixed window.
        const QTabBar* bar = tabs->tabBar();
        QVERIFY2(bar->tabRect(t).width() > bar->fontMetrics().horizontalAdvance(tabs->tabText(t)) + 8,
                 qPrintable(tabs->tabText(t) + QStringLiteral(" is cut")));
        QVERIFY2(bar->tabRect(t).right() < tabs->width(), qPrintable(tabs->tabText(t) + QStringLiteral(" sticks out")));
        tabs->setCurrentIndex(t);
        QList<QWidget*> parents{tabs->widget(t)};
        const auto groups = tabs->widget(t)->findChildren<QGroupBox*>();
        for (QGroupBox* g : groups) {
            parents << g;
        }
        for (QWidget* parent : parents) {
            const auto children = parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
            for (const QWidget* w : children) {
                if (!w->isWidgetType() || w->isWindow() || !w->isVisibleTo(parent) ||
                    qobject_cast<const QPlainTextEdit*>(parent) != nullptr) {
                    continue;
                }
                const QString where =
                    tabs->tabText(t) + QLatin1Char('/') + w->objectName() + QLatin1Char(' ') + value_of(w);
                QVERIFY2(parent->rect().contains(w->geometry()), qPrintable(where + QStringLiteral(" sticks out")));
                if (qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w)) {
                    QVERIFY2(w->width() >= w->sizeHint().width(), qPrintable(where + QStringLiteral(" is cut")));
                }
                for (const QWidget* other : children) {
                    if (other != w && !other->isWindow() && other->isVisibleTo(parent)) {
                        QVERIFY2(!w->geometry().intersects(other->geometry()),
                                 qPrintable(where + QStringLiteral(" overlaps ") + other->objectName() +
                                            QLatin1Char(' ') + value_of(other)));
                    }
                }
            }
        }
    }
}

// The daily film's five controls sit together in a group of their own, on each camera tab.
void TestWindow::film_controls_grouped()
{
    for (int n = 1; n <= camera_pages; ++n) {
        const auto* group = qobject_cast<const QGroupBox*>(check(form(), pname(n, "tl"))->parentWidget());
        QVERIFY2(group, qPrintable(pname(n, "tl")));
        QStringList names;
        for (const QWidget* w : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!w->objectName().isEmpty()) {
                names << w->objectName();
            }
        }
        names.sort();
        QCOMPARE(names, (QStringList{pname(n, "tl"), pname(n, "tl_fps"), pname(n, "tl_hour"), pname(n, "tl_name"),
                                     pname(n, "tl_size")}));
        QCOMPARE(group->parentWidget(), edit(form(), pname(n, "url"))->parentWidget());
    }
}

void TestWindow::texts_fit_data()
{
    QTest::addColumn<bool>("typical");
    QTest::newRow("defaults") << false;
    QTest::newRow("typical texts") << true;
}

// No text is cut at the window's size: every caption, and every field holding its default or
// a typical text, measured in its font against the room its style leaves for it; lists and
// number boxes with every text they can show.
void TestWindow::texts_fit()
{
    QFETCH(bool, typical);
    if (typical) {
        const auto put = [this](const QString& name, const QString& text) { edit(form(), name)->setText(text); };
        for (int n = 1; n <= camera_pages; ++n) {
            put(pname(n, "url"), QStringLiteral("http://viewer:secret@192.0.2.10:8080/cgi-bin/snapshot.jpg"));
            put(pname(n, "dir"), QStringLiteral("/srv/www/camera%1").arg(n));
            put(pname(n, "caption"), QStringLiteral("ライブカメラ(東口駐車場)"));
            put(pname(n, "certpin"), QStringLiteral("ca-verified"));
            for (int k = 1; k <= image_sizes; ++k) {
                put(QStringLiteral("p%1_i%2_name").arg(n).arg(k), QStringLiteral("camera%1_%2").arg(n).arg(k));
                put(QStringLiteral("p%1_i%2_w").arg(n).arg(k), QStringLiteral("999"));
                put(QStringLiteral("p%1_i%2_h").arg(n).arg(k), QStringLiteral("999"));
                put(QStringLiteral("p%1_i%2_comp").arg(n).arg(k), QStringLiteral("95"));
            }
            put(pname(n, "tl_name"), QStringLiteral("camera%1_2_day").arg(n));
            form().still(n, QImage(160, 120, QImage::Format_RGB32), QStringLiteral("3840×2160\n2026/12/31 23:59:59"));
        }
        for (int n = 1; n <= ftp_targets; ++n) {
            put(pname(n, "ftp_url"), QStringLiteral("ftp.example.org"));
            put(pname(n, "ftp_id"), QStringLiteral("camera-upload"));
            put(pname(n, "ftp_pass"), QStringLiteral("s3cret-pass"));
            put(pname(n, "ftp_dir"), QStringLiteral("public_html/camera"));
            put(pname(n, "ftp_key"), QStringLiteral("/home/picwell/.ssh/id_ed25519"));
            put(pname(n, "ftp_wild"), QStringLiteral("image%1*.jpg").arg(n));
            put(pname(n, "ftp_interval"), QStringLiteral("60"));
            form().next_minute(n, QStringLiteral("59"));
        }
        put(QStringLiteral("mon_status_addr"), QStringLiteral("192.168.100.200"));
        put(QStringLiteral("mon_name"), QStringLiteral("roof-camera"));
        put(QStringLiteral("mon_status_pass"), QStringLiteral("s3cret-pass"));
        put(QStringLiteral("mon_webhook"), QStringLiteral("https://hooks.example.org/services/T0000/B0000/XXXXXXXX"));
        put(QStringLiteral("mon_mail_url"), QStringLiteral("smtps://mail.example.org:465"));
        put(QStringLiteral("mon_mail_from"), QStringLiteral("picwell@example.org"));
        put(QStringLiteral("mon_mail_to"), QStringLiteral("ops@example.org,admin@example.org"));
        put(QStringLiteral("mon_mail_id"), QStringLiteral("picwell@example.org"));
        put(QStringLiteral("mon_mail_pass"), QStringLiteral("s3cret-pass"));
        form().health_summary(QStringLiteral("カメラ 5/5 正常, FTP 3/3 正常"));
    }
    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    auto* tabs = control<QTabWidget>(form(), QStringLiteral("PageControl1"));
    QStringList cut;
    for (int t = 0; t < tabs->count(); ++t) {
        tabs->setCurrentIndex(t);
        QWidget* page = tabs->widget(t);
        const auto controls = page->findChildren<QWidget*>();
        for (const QWidget* w : controls) {
            if (!w->isVisibleTo(page)) {
                continue;
            }
            for (const QString& text : cut_texts(w)) {
                cut << tabs->tabText(t) + QLatin1Char('/') + QLatin1String(w->metaObject()->className()) +
                           QLatin1Char(' ') + w->objectName() + QStringLiteral(": ") + text;
            }
        }
    }
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
}

void TestWindow::defaults_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("value");
    const auto row = [](const char* control, const QString& value) {
        QTest::newRow(control) << QString::fromLatin1(control) << value;
    };
    const QString off = QStringLiteral("[ ]");
    const QString on = QStringLiteral("[x]");
    // Camera page 3 stands for all five (its number shows in base second, names and caption).
    row("p3_e", off);
    row("p3_url", QString());
    row("p3_get_s", QStringLiteral("30"));
    row("p3_dir", QString());
    row("p3_cap_e", off);
    row("p3_caption", QStringLiteral("ライブカメラ(3)"));
    row("p3_timestamp_e", off);
    row("p3_180rev", off);
    row("p3_justtime", off);
    row("p3_nen", off);
    row("p3_keepdays", QStringLiteral("0 [0..3650]"));
    row("p3_tl", off);
    row("p3_tl_size", QStringLiteral("2"));
    row("p3_tl_fps", QStringLiteral("24 [1..60]"));
    row("p3_tl_hour", QStringLiteral("0 [0..23]"));
    row("p3_tl_name", QStringLiteral("image3m_day"));
    row("p3_i1_e", off);
    row("p3_i1_w", QStringLiteral("120"));
    row("p3_i1_h", QStringLiteral("90"));
    row("p3_i1_comp", QStringLiteral("70"));
    row("p3_i1_name", QStringLiteral("image3s"));
    row("p3_i2_w", QStringLiteral("320"));
    row("p3_i2_h", QStringLiteral("240"));
    row("p3_i2_name", QStringLiteral("image3m"));
    row("p3_i3_w", QStringLiteral("640"));
    row("p3_i3_h", QStringLiteral("480"));
    row("p3_i3_comp", QStringLiteral("70"));
    row("p3_i3_name", QStringLiteral("image3b"));
    row("p3_i4_e", off);
    row("p3_i4_w", QStringLiteral("240"));
    row("p3_i4_h", QStringLiteral("320"));
    row("p3_i4_comp", QStringLiteral("70"));
    row("p3_i4_name", QStringLiteral("image3k"));
    row("p3_i4_r", on);
    row("p3_info", ideographic_spaces(5));
    row("p1_get_s", QStringLiteral("10"));
    row("p5_get_s", QStringLiteral("50"));
    row("p2_i2_name", QStringLiteral("image2m"));
    // FTP target 3 stands for all three.
    row("p3_ftp_e", off);
    row("p3_ftp_url", QString());
    row("p3_ftp_id", QString());
    row("p3_ftp_pass", QString());
    row("p3_ftp_dir", QStringLiteral("."));
    row("p3_ftp_pasv", off);
    row("p3_ftp_upload1", QStringLiteral("(*)"));
    row("p3_ftp_upload2", QStringLiteral("( )"));
    row("p3_ftp_interval", QStringLiteral("2"));
    row("p3_ftp_wild", QStringLiteral("*.jpg"));
    row("p3_ftp_nodelete", QStringLiteral("(*)"));
    row("p3_ftp_delete", QStringLiteral("( )"));
    row("p3_ftp_sendnew", off);
    row("p3_ftp_makedir", off);
    row("p3_ftp_next", QStringLiteral("00"));
    row("mon_status_addr", QStringLiteral("127.0.0.1"));
    row("mon_status_port", QStringLiteral("8089 [0..65535]"));
    row("mon_status_pass", QString());
    row("status_tls", off);
    row("mon_alert_minutes", QStringLiteral("5 [1..1440]"));
    row("mon_offline_minutes", QStringLiteral("10 [0..1440]"));
    row("mon_webhook", QString());
    row("mon_mail_url", QString());
    row("mon_mail_from", QString());
    row("mon_mail_to", QString());
    row("mon_mail_id", QString());
    row("mon_mail_pass", QString());
    row("Label1", ideographic_spaces(4));
}

void TestWindow::defaults()
{
    QFETCH(QString, control);
    QFETCH(QString, value);
    const QWidget* w = picwell::test::control<QWidget>(form(), control);
    QVERIFY2(w, qPrintable(control));
    QCOMPARE(value_of(w), value);
}

void TestWindow::password_masked_with_stars_data()
{
    QTest::addColumn<QString>("control");
    for (const char* control : {"p1_ftp_pass", "p2_ftp_pass", "p3_ftp_pass"}) {
        QTest::newRow(control) << QString::fromLatin1(control);
    }
}

void TestWindow::password_masked_with_stars()
{
    QFETCH(QString, control);
    auto* pass = picwell::test::control<QLineEdit>(form(), control);
    QVERIFY(pass);
    pass->setText(QStringLiteral("pw表"));
    QCOMPARE(pass->displayText(), QStringLiteral("***"));
    QCOMPARE(pass->text(), QStringLiteral("pw表"));
}

void TestWindow::password_refused_where_typed_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("refused");
    QTest::newRow("letters and digits") << "secret42" << false;
    QTest::newRow("kana and kanji") << "パス表" << false;
    QTest::newRow("full-width tilde") << "pw～" << false;
    QTest::newRow("e acute") << "café" << true;
    QTest::newRow("euro sign") << "€uro" << true;
    QTest::newRow("wave dash") << "pw〜" << true;
    QTest::newRow("pound sign") << "£10" << true;
}

// A password the settings file cannot give back exactly is pointed out beside its field as
// it is typed; the field keeps what was typed, and the save leaves the stored one alone.
void TestWindow::password_refused_where_typed()
{
    QFETCH(QString, typed);
    QFETCH(bool, refused);
    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    auto* tabs = control<QTabWidget>(form(), QStringLiteral("PageControl1"));
    tabs->setCurrentIndex(7);  // FTP2
    QLineEdit* pass = edit(form(), QStringLiteral("p2_ftp_pass"));
    QLabel* error = label(form(), QStringLiteral("p2_ftp_pass_error"));
    QVERIFY(error->isHidden());
    pass->setFocus();
    type_into(pass, typed);
    QCOMPARE(pass->text(), typed);
    QCOMPARE(error->isVisible(), refused);
    if (refused) {
        QCOMPARE(error->text(), QStringLiteral("このパスワードは保存できない文字を含みます"));
        // Readable in full, and on no other control of the tab.
        QVERIFY(error->heightForWidth(error->width()) <= error->height());
        for (const QWidget* other : tabs->widget(7)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other != error && other->isVisible()) {
                QVERIFY2(!error->geometry().intersects(other->geometry()), qPrintable(other->objectName()));
            }
        }
    }
    form().save_ini();
    const QStringList log = text_box(form(), QStringLiteral("log_disp"))->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(log.first().endsWith(QStringLiteral("[2]FTP パスワードは保存できない文字を含むため保存しませんでした")),
             refused);
    // Typed again without the character, it is taken.
    pass->selectAll();
    type_into(pass, QStringLiteral("plain"));
    QVERIFY(error->isHidden());
}

// An edit in a tab is in the station's settings at once, for its own page only.
void TestWindow::page_reader_hands_archive_settings()
{
    const Settings& settings = form().station().settings();
    QCOMPARE(settings.storage.min_free_mb, 100);
    spin(form(), QStringLiteral("p2_keepdays"))->setValue(7);
    QCOMPARE(settings.page(2).keep_days, 7);
    QCOMPARE(settings.page(1).keep_days, 0);
    edit(form(), QStringLiteral("p3_i2_comp"))->setText(QStringLiteral("55"));
    QCOMPARE(settings.page(3).size(2).quality, QStringLiteral("55"));
    radio(form(), QStringLiteral("p2_ftp_upload2"))->setChecked(true);
    QVERIFY(!settings.target(2).interval.after_capture);
    QVERIFY(settings.target(1).interval.after_capture);
    combo(form(), QStringLiteral("p3_ftp_proto"))->setCurrentIndex(2);
    QCOMPARE(settings.target(3).protocol, FtpProtocol::sftp);
    // The daily film's controls of page 4 write page 4's values.
    check(form(), QStringLiteral("p4_tl"))->setChecked(true);
    combo(form(), QStringLiteral("p4_tl_size"))->setCurrentIndex(2);
    spin(form(), QStringLiteral("p4_tl_fps"))->setValue(12);
    spin(form(), QStringLiteral("p4_tl_hour"))->setValue(5);
    edit(form(), QStringLiteral("p4_tl_name"))->setText(QStringLiteral("slope"));
    const CameraPage& page4 = settings.page(4);
    QCOMPARE((std::tuple{page4.timelapse, page4.film_size, page4.film_fps, page4.film_hour, page4.film_name}),
             (std::tuple{true, 3, 12, 5, QStringLiteral("slope")}));
    QVERIFY(!settings.page(3).timelapse);
    QCOMPARE(settings.page(3).film_size, 2);
}

void TestWindow::typed_length_limits_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("limit");
    QTest::newRow("width") << "p2_i1_w" << 3;
    QTest::newRow("height") << "p2_i4_h" << 3;
    QTest::newRow("quality") << "p4_i3_comp" << 2;
    QTest::newRow("file name") << "p5_i2_name" << 32;
    QTest::newRow("film name") << "p5_tl_name" << 32;
    QTest::newRow("interval") << "p1_ftp_interval" << 2;
    QTest::newRow("FTP URL") << "p2_ftp_url" << 200;
    QTest::newRow("FTP ID") << "p2_ftp_id" << 32;
    QTest::newRow("FTP password") << "p3_ftp_pass" << 32;
    QTest::newRow("FTP DIR") << "p1_ftp_dir" << 160;
    QTest::newRow("camera URL: no limit") << "p1_url" << 0;
    QTest::newRow("wildcard: no limit") << "p1_ftp_wild" << 0;
}

void TestWindow::typed_length_limits()
{
    QFETCH(QString, control);
    QFETCH(int, limit);
    QLineEdit* edit = picwell::test::edit(form(), control);
    const int typed = limit > 0 ? limit + 1 : 300;
    edit->clear();
    QTest::keyClicks(edit, QString(typed, QLatin1Char('9')));
    QCOMPARE(edit->text().size(), limit > 0 ? limit : typed);
    // A longer value put in by the program (the settings load) is kept whole.
    edit->setText(QString(typed + 5, QLatin1Char('1')));
    QCOMPARE(edit->text().size(), typed + 5);
}

void TestWindow::base_second_keys_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("selected");
    QTest::newRow("page 1: next item with that digit") << 1 << "3"
                                                       << "30";
    QTest::newRow("page 1: again steps on") << 1 << "33"
                                            << "31";
    QTest::newRow("page 2: wraps round") << 2 << "1"
                                         << "10";
    QTest::newRow("page 3: typed digits collect") << 3 << "35"
                                                  << "35";
    QTest::newRow("page 5: one digit") << 5 << "2"
                                       << "20";
}

void TestWindow::base_second_keys()
{
    QFETCH(int, page);
    QFETCH(QString, keys);
    QFETCH(QString, selected);
    form().show();
    QComboBox* box = combo(form(), pname(page, "get_s"));
    if (page == 2) {
        box->setCurrentIndex(59);
    }
    QTest::keyClicks(box, keys);
    QCOMPARE(box->currentText(), selected);
}

void TestWindow::start_up()
{
    const auto* log = text_box(form(), QStringLiteral("log_disp"));
    QCOMPARE(log->document()->blockCount(), 1);
    QCOMPARE(log_line(0), QStringLiteral("2006/05/15 09:58:35 起動 Ver1.04(2006/05/15)"));
    QVERIFY(form().statusBar()->currentMessage().startsWith(QStringLiteral("Picwell Ver1.04")));
    QCOMPARE(label(form(), QStringLiteral("dousa_label"))->text(),
             QStringLiteral("動作状況　取得：[1]× [2]× [3]× [4]× [5]×  FTP：[1]× [2]× [3]× "));
    for (int n = 1; n <= 3; ++n) {
        QVERIFY(!form().station().upload_in_progress(n));
        QCOMPARE(form().station().next_minute(n), 0); // minute 58 + 2
    }
    QVERIFY(form().station().ticker().running());
    QCOMPARE(form().timestamp_text(), QStringLiteral("2006/05/15 09:58:35"));
    QCOMPARE(form().busy_count(), 0);
}

void TestWindow::next_upload_minute_data()
{
    QTest::addColumn<int>("minute");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<int>("next");
    QTest::newRow("58 + 5 wraps to 3") << 58 << "5" << 3;
    QTest::newRow("0 + 2") << 0 << "2" << 2;
    QTest::newRow("30 + 60 is the same minute") << 30 << "60" << 30;
    QTest::newRow("59 + 99") << 59 << "99" << 38;
    QTest::newRow("negative interval stays in the hour") << 10 << "-15" << 55;
}

void TestWindow::next_upload_minute()
{
    QFETCH(int, minute);
    QFETCH(QString, interval);
    QFETCH(int, next);
    clock_.set(QDateTime(QDate(2006, 5, 15), QTime(9, minute, 0)));
    // The start-up reads the interval from the settings file.
    QFile ini(form().ini_path());
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[PAGE2_FTP]\r\nINTERVAL=" + interval.toLatin1() + "\r\n");
    ini.close();
    form().FormCreate();
    QCOMPARE(form().station().next_minute(2), next);
}

void TestWindow::status_line_follows_boxes()
{
    // Ticked by the program, as the settings load does: each change rebuilds the line.
    check(form(), QStringLiteral("p1_e"))->setChecked(true);
    check(form(), QStringLiteral("p3_e"))->setChecked(true);
    check(form(), QStringLiteral("p1_ftp_e"))->setChecked(true);
    QCOMPARE(label(form(), QStringLiteral("dousa_label"))->text(),
             QStringLiteral("動作状況　取得：[1]○ [2]× [3]○ [4]× [5]×  FTP：[1]○ [2]× [3]× "));
    QString locked;
    for (int n = 1; n <= 5; ++n) {
        locked += combo(form(), pname(n, "get_s"))->isEnabled() ? QLatin1Char('-') : QLatin1Char('L');
    }
    QCOMPARE(locked, QStringLiteral("L-L--"));

    // Ticked by hand: the list is locked at once.
    form().show();
    QCheckBox* box = check(form(), QStringLiteral("p2_e"));
    box->parentWidget()->parentWidget()->setFocus();
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    QVERIFY(box->isChecked());
    QVERIFY(!combo(form(), QStringLiteral("p2_get_s"))->isEnabled());
}

void TestWindow::bulk_stops()
{
    for (const char* name : {"p2_e", "p5_e", "p2_ftp_e", "p3_ftp_e"}) {
        check(form(), QLatin1String(name))->setChecked(true);
    }
    control<QAction>(form(), QStringLiteral("allstop"))->trigger();
    QCOMPARE(label(form(), QStringLiteral("dousa_label"))->text(),
             QStringLiteral("動作状況　取得：[1]× [2]× [3]× [4]× [5]×  FTP：[1]× [2]○ [3]○ "));
    for (int n = 1; n <= 5; ++n) {
        QVERIFY(combo(form(), pname(n, "get_s"))->isEnabled());
    }
    control<QAction>(form(), QStringLiteral("allftpstop"))->trigger();
    QCOMPARE(label(form(), QStringLiteral("dousa_label"))->text(),
             QStringLiteral("動作状況　取得：[1]× [2]× [3]× [4]× [5]×  FTP：[1]× [2]× [3]× "));
    // Nothing enabled: a second stop leaves everything as it is.
    control<QAction>(form(), QStringLiteral("allftpstop"))->trigger();
    for (int n = 1; n <= 3; ++n) {
        QVERIFY(!check(form(), pname(n, "ftp_e"))->isChecked());
    }
}

void TestWindow::busy_state_data()
{
    // '+' busy_on, '-' busy_off
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("count");
    QTest::newRow("one run in progress") << "+" << false << 1;
    QTest::newRow("one run ended") << "+-" << true << 0;
    QTest::newRow("nested run ended, outer still on") << "++-" << false << 1;
    QTest::newRow("both ended") << "++--" << true << 0;
    QTest::newRow("stray end does not go below zero") << "-+" << false << 1;
}

void TestWindow::busy_state()
{
    QFETCH(QString, steps);
    QFETCH(bool, enabled);
    QFETCH(int, count);
    // The station counts the runs; the window shows the count's state.
    BusyCount busy([&](bool on) { form().busy(!on); });
    for (const QChar step : steps) {
        step == QLatin1Char('+') ? busy.on() : busy.off();
    }
    QCOMPARE(busy.count(), count);
    auto* menu = control<QMenu>(form(), QStringLiteral("N1"));
    QCOMPARE(menu->menuAction()->isEnabled(), enabled);
    QCOMPARE(control<QAction>(form(), QStringLiteral("m_end"))->isEnabled(), enabled);
    for (int n = 1; n <= 5; ++n) {
        QCOMPARE(control<QPushButton>(form(), pname(n, "testbutton"))->isEnabled(), enabled);
    }
    for (int n = 1; n <= 3; ++n) {
        QCOMPARE(control<QPushButton>(form(), pname(n, "ftp_test"))->isEnabled(), enabled);
    }
    // The tabs and the settings stay usable.
    QVERIFY(control<QTabWidget>(form(), QStringLiteral("PageControl1"))->isEnabled());
    QVERIFY(check(form(), QStringLiteral("p1_e"))->isEnabled());
    QVERIFY(edit(form(), QStringLiteral("p1_ftp_wild"))->isEnabled());
}

void TestWindow::close_sequence_data()
{
    QTest::addColumn<bool>("by_menu");
    QTest::newRow("close box") << false;
    QTest::newRow("menu 終了") << true;
}

void TestWindow::close_sequence()
{
    QFETCH(bool, by_menu);
    QStringList calls;
    TForm1Probe::set_save(form(), [&] {
        calls << QStringLiteral("save, timer %1")
                     .arg(form().station().ticker().running() ? QStringLiteral("on") : QStringLiteral("off"));
        calls << QStringLiteral("log: ") + log_line(0);
    });
    form().show();
    clock_.set(QDateTime(QDate(2006, 5, 15), QTime(9, 59, 1)));
    if (by_menu) {
        control<QAction>(form(), QStringLiteral("m_end"))->trigger();
    } else {
        QVERIFY(form().close());
    }
    QVERIFY(!form().isVisible());
    QCOMPARE(calls, (QStringList{QStringLiteral("save, timer off"), QStringLiteral("log: 2006/05/15 09:59:01 終了")}));
    QVERIFY(!form().station().ticker().running());
    // A second close request changes nothing.
    QVERIFY(form().close());
    QCOMPARE(calls.size(), 2);
}

void TestWindow::failing_save_keeps_window_open()
{
    int saves = 0;
    TForm1Probe::set_save(form(), [&] {
        ++saves;
        throw Error(QStringLiteral("imgrelay.ini に書き込めません"));
    });
    form().show();
    QVERIFY(!form().close());
    QVERIFY(form().isVisible());
    QCOMPARE(saves, 1);
    QCOMPARE(errors_.size(), 1);
    QVERIFY(errors_.at(0).startsWith(QStringLiteral("imgrelay.ini に書き込めません\n")));
    QVERIFY(errors_.at(0).contains(QStringLiteral("終了を取りやめました")));
    QVERIFY(form().station().ticker().running());
    QCOMPARE(log_line(0), QStringLiteral("2006/05/15 09:58:35 終了"));

    // Once the save works, the window closes.
    errors_.clear();
    TForm1Probe::set_save(form(), [&] { ++saves; });
    QVERIFY(form().close());
    QCOMPARE(saves, 2);
    QVERIFY(!form().station().ticker().running());
}

// The same through the real save: the settings file's folder does not exist.
void TestWindow::unwritable_settings_file_keeps_window_open()
{
    TForm1 window(clock_, dir_.filePath(QStringLiteral("missing/imgrelay.ini")), hooks());
    window.show();
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QCOMPARE(errors_.size(), 1);
    QVERIFY2(errors_.at(0).contains(QStringLiteral("終了を取りやめました")), qPrintable(errors_.at(0)));
    QVERIFY(window.station().ticker().running());
    errors_.clear();
}

void TestWindow::guarded_shows_errors_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("number field") << 0 << QStringLiteral("'abc' は整数ではありません");
    QTest::newRow("standard exception") << 1 << QStringLiteral("bad thing");
    QTest::newRow("anything else") << 2 << QString();
}

void TestWindow::guarded_shows_errors()
{
    QFETCH(int, kind);
    QFETCH(QString, message);
    bool after = false;
    form().guarded([&] {
        switch (kind) {
        case 0:
            throw ConversionError(QStringLiteral("abc"));
        case 1:
            throw std::runtime_error("bad thing");
        default:
            throw 42;
        }
    });
    form().guarded([&] { after = true; });
    QCOMPARE(errors_, QStringList{message});
    QVERIFY(after);
    errors_.clear();
}

void TestWindow::status_bar_survives_menu_tips()
{
    form().set_status(QStringLiteral("[1] 正常終了 2006/05/15 09:58:35"));
    QStatusTipEvent tip{QString()};
    QCoreApplication::sendEvent(&form(), &tip);
    QCOMPARE(form().statusBar()->currentMessage(), QStringLiteral("[1] 正常終了 2006/05/15 09:58:35"));
}

void TestWindow::folder_button_data()
{
    QTest::addColumn<QString>("answer"); // what the folder choice hands back, below the temp folder
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("dir"); // pN_dir afterwards, below the temp folder ("" = unchanged)
    QTest::addColumn<bool>("error");
    QTest::newRow("cancelled") << QString() << true << QString() << false;
    QTest::newRow("existing folder") << "" << false << "" << false;
    QTest::newRow("missing folder and parents") << "new/a/b" << false << "new/a/b" << false;
    QTest::newRow("cannot be created") << "file/sub" << false << QString() << true;
}

void TestWindow::folder_button()
{
    QFETCH(QString, answer);
    QFETCH(bool, cancel);
    QFETCH(QString, dir);
    QFETCH(bool, error);
    QTemporaryDir root;
    QFile blocker(root.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString chosen = answer.isEmpty() ? root.path() : root.filePath(answer);
    folder_choice_ = [&](QWidget*, std::function<void(const QString&)> done) { done(cancel ? QString() : chosen); };
    QLineEdit* field = edit(form(), QStringLiteral("p4_dir"));
    field->setText(QStringLiteral("/old"));
    control<QAbstractButton>(form(), QStringLiteral("p4_dir_sel"))->click();
    folder_choice_ = nullptr;

    if (cancel || error) {
        QCOMPARE(field->text(), QStringLiteral("/old"));
    } else {
        QCOMPARE(field->text(), dir.isEmpty() ? root.path() : root.filePath(dir));
        QVERIFY(QFileInfo(field->text()).isDir());
    }
    QCOMPARE(errors_.size(), error ? 1 : 0);
    errors_.clear();
}

// The program's own folder dialog: a typed folder that does not exist is only handed back
// once the user agreed to create it.
void TestWindow::folder_dialog_asks_before_creating_data()
{
    QTest::addColumn<bool>("agree");
    QTest::newRow("create it") << true;
    QTest::newRow("do not create it") << false;
}

void TestWindow::folder_dialog_asks_before_creating()
{
    QFETCH(bool, agree);
    QTemporaryDir root;
    form().show();
    QLineEdit* field = edit(form(), QStringLiteral("p2_dir"));
    field->setText(QStringLiteral("/old"));
    control<QAbstractButton>(form(), QStringLiteral("p2_dir_sel"))->click();
    QFileDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = form().findChild<QFileDialog*>()) != nullptr);
    QTRY_VERIFY(dialog->isVisible());
    dialog->setDirectory(root.path());
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(QStringLiteral("new/a"));
    QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
    QMessageBox* ask = nullptr;
    QTRY_VERIFY((ask = dialog->findChild<QMessageBox*>()) != nullptr);
    QVERIFY(ask->text().contains(QStringLiteral("new/a")));
    ask->button(agree ? QMessageBox::Yes : QMessageBox::No)->click();
    if (agree) {
        QTRY_COMPARE(field->text(), root.filePath(QStringLiteral("new/a")));
        QVERIFY(QFileInfo(field->text()).isDir());
    } else {
        QVERIFY(dialog->isVisible());
        dialog->reject();
        QTRY_VERIFY(form().findChild<QFileDialog*>() == nullptr);
        QCOMPARE(field->text(), QStringLiteral("/old"));
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("new"))));
    }
}

QTEST_MAIN(TestWindow)
void TestWindow::position_on_a_screen_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QPoint>("position");
    // The offscreen platform has one screen; a window that no screen would show goes to
    // the top left of its available area, any other position stays exactly.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QTest::newRow("off every screen") << QByteArray("[WINDOW]\r\nL=-5000\r\nT=99999\r\n") << area.topLeft();
    QTest::newRow("below the screen") << QByteArray("[WINDOW]\r\nL=10\r\nT=") + QByteArray::number(area.bottom() + 1) +
                                             "\r\n"
                                      << area.topLeft();
    QTest::newRow("right of the screen") << QByteArray("[WINDOW]\r\nL=") + QByteArray::number(area.right() + 1) +
                                                "\r\nT=10\r\n"
                                         << area.topLeft();
    QTest::newRow("on the screen") << QByteArray("[WINDOW]\r\nL=37\r\nT=21\r\n") << QPoint(37, 21);
    QTest::newRow("partly off the screen")
        << QByteArray("[WINDOW]\r\nL=") + QByteArray::number(area.right() - 10) + "\r\nT=-100\r\n"
        << QPoint(area.right() - 10, -100);
}

// The window opens where it was, unless no screen would show it; the next save keeps where
// it opened.
void TestWindow::position_on_a_screen()
{
    QFETCH(QByteArray, file);
    QFETCH(QPoint, position);
    reopen_with(file);
    QCOMPARE(form().pos(), position);
    form().save_ini();
    const picwell::Settings saved = picwell::load_settings(form().ini_path());
    QCOMPARE(QPoint(saved.window.left, saved.window.top), position);
}

// "iniファイル書き出し" with a number field of letters: the line, the status, the error; the
// values before it are in the file.
void TestWindow::export_stops_at_bad_field()
{
    edit(form(), QStringLiteral("p1_url"))->setText(QStringLiteral("http://new/1.jpg"));
    edit(form(), QStringLiteral("p4_i2_h"))->setText(QStringLiteral("6OO"));  // letters O
    edit(form(), QStringLiteral("p4_caption"))->setText(QStringLiteral("新"));
    form().guarded([this] { form().ini1Click(); });
    QCOMPARE(errors_, QStringList{QStringLiteral("'6OO' は整数ではありません")});
    errors_.clear();
    QCOMPARE(form().statusBar()->currentMessage(), QStringLiteral("iniファイル保存 2006/05/15 09:58:35"));
    QCOMPARE(log_line(0), QStringLiteral("2006/05/15 09:58:35 iniファイル保存"));
    const picwell::Settings saved = picwell::load_settings(form().ini_path());
    QCOMPARE(saved.page(1).url, QStringLiteral("http://new/1.jpg"));
    QCOMPARE(saved.page(4).size(2).height, QStringLiteral("240"));
    QCOMPARE(saved.page(4).caption, QStringLiteral("ライブカメラ(4)"));
}

// A stored password that does not read back is said under its field until a new one is typed.
void TestWindow::unreadable_password_shown()
{
    reopen_with("[PAGE1_FTP]\r\nPASS=52004101\r\n");
    QLabel* note = label(form(), QStringLiteral("p1_ftp_pass_error"));
    QVERIFY(!note->isHidden());
    QCOMPARE(note->text(), QStringLiteral("保存されているパスワードを読み込めません。入力し直してください"));
    QVERIFY(form().station().settings().target(1).password.unreadable);
    edit(form(), QStringLiteral("p1_ftp_pass"))->setText(QStringLiteral("new"));
    QVERIFY(note->isHidden());
    QVERIFY(!form().station().settings().target(1).password.unreadable);
    QCOMPARE(form().station().settings().target(1).password.text, QStringLiteral("new"));
}

// A port typed on the tab "監視" counts once the field is left (here: Enter); an address
// that needs a password it does not have is refused as at the start.
void TestWindow::status_page_follows_its_fields()
{
    const int first = picwell::test::free_port();
    QSpinBox* port = spin(form(), QStringLiteral("mon_status_port"));
    port->setValue(first);
    form().station().start_monitor(dir_.filePath(QStringLiteral("imgrelay.ini")));
    QVERIFY(listening_on(first));
    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));
    control<QTabWidget>(form(), QStringLiteral("PageControl1"))->setCurrentWidget(control<QWidget>(form(), QStringLiteral("monitorsheet")));

    const int second = picwell::test::free_port();
    port->setFocus();
    port->selectAll();
    QTest::keyClicks(port, QString::number(second));
    // Typing alone changes nothing yet.
    QVERIFY(listening_on(first));
    QTest::keyClick(port, Qt::Key_Return);
    QVERIFY(!listening_on(first));
    QVERIFY(listening_on(second));
    QCOMPARE(log_line(0), QStringLiteral("2006/05/15 09:58:35 監視ページ: http://127.0.0.1:%1/").arg(second));

    QLineEdit* address = edit(form(), QStringLiteral("mon_status_addr"));
    address->setFocus();
    address->selectAll();
    QTest::keyClicks(address, QStringLiteral("0.0.0.0"));
    QTest::keyClick(address, Qt::Key_Return);
    QVERIFY(!listening_on(second));
    QCOMPARE(log_line(0),
             QStringLiteral("2006/05/15 09:58:35 監視ページ: パスワードなしではローカル以外に公開できません"));

    // TLS: the certificate is made beside the settings file, its fingerprint logged and
    // shown on the tab; without TLS the field has none.
    QLineEdit* pass = edit(form(), QStringLiteral("mon_status_pass"));
    pass->setFocus();
    QTest::keyClicks(pass, QStringLiteral("pw"));
    QTest::keyClick(pass, Qt::Key_Return);
    QVERIFY(listening_on(second));
    QLineEdit* certificate = edit(form(), QStringLiteral("mon_certificate"));
    QCOMPARE(certificate->text(), QStringLiteral("-"));
    check(form(), QStringLiteral("status_tls"))->click();
    const QString prefix = QStringLiteral("2006/05/15 09:58:35 監視ページの証明書 SHA-256: ");
    QVERIFY2(log_line(0).startsWith(prefix), qPrintable(log_line(0)));
    QCOMPARE(log_line(1), QStringLiteral("2006/05/15 09:58:35 監視ページ: https://0.0.0.0:%1/").arg(second));
    QCOMPARE(certificate->text(), log_line(0).mid(prefix.size()));
    QVERIFY(QFile::exists(dir_.filePath(QStringLiteral("imgrelay.ini.status-key.pem"))));
    check(form(), QStringLiteral("status_tls"))->click();
    QCOMPARE(log_line(0), QStringLiteral("2006/05/15 09:58:35 監視ページ: http://0.0.0.0:%1/").arg(second));
    QCOMPARE(certificate->text(), QStringLiteral("-"));
}

// With the window open, the settings page and the window are two views of one model: a
// save on the page through the real server reloads the tabs, and an edit in a tab is what
// the page serves next (and what a later save of the page starts from).
void TestWindow::settings_page_and_window_agree()
{
    const int port = picwell::test::free_port();
    spin(form(), QStringLiteral("mon_status_port"))->setValue(port);
    edit(form(), QStringLiteral("mon_status_pass"))->setText(QStringLiteral("pw"));
    form().station().start_monitor(form().ini_path());
    QVERIFY(listening_on(port));
    form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&form()));

    // The server asks the window's thread, which is this one: every request is answered
    // while the event loop runs, so each is sent without blocking and waited for.
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const auto send = [&](const QByteArray& body) {
        QNetworkRequest request(QUrl(origin + QStringLiteral("/settings")));
        request.setRawHeader("Authorization", "Basic " + QByteArray("picwell:pw").toBase64());
        if (body.isNull()) {
            return std::unique_ptr<QNetworkReply>(network.get(request));
        }
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
        request.setRawHeader("Origin", origin.toLatin1());
        return std::unique_ptr<QNetworkReply>(network.post(request, body));
    };
    const auto status = [](QNetworkReply& reply) {
        return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    constexpr int answer_ms = 30000;

    // The page saves: the tab "カメラ1" shows the new URL and base second.
    const auto page = send(QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(page->isFinished(), answer_ms);
    QCOMPARE(status(*page), 200);
    const QByteArray html = page->readAll();
    const qsizetype at = html.indexOf("name=\"token\" value=\"") + 20;
    QVERIFY(at >= 20);
    const QByteArray token = html.mid(at, html.indexOf('"', at) - at);
    QVERIFY(!token.isEmpty());
    const auto save = send("PAGE1.URL=http%3A%2F%2Fpage%2F1.jpg&PAGE1.BOOT=30&token=" + token);
    QTRY_VERIFY_WITH_TIMEOUT(save->isFinished(), answer_ms);
    QCOMPARE(status(*save), 200);
    QVERIFY(save->readAll().contains("保存しました"));
    QTRY_COMPARE(edit(form(), QStringLiteral("p1_url"))->text(), QStringLiteral("http://page/1.jpg"));
    QTRY_COMPARE(combo(form(), QStringLiteral("p1_get_s"))->currentText(), QStringLiteral("30"));
    QCOMPARE(picwell::load_settings(form().ini_path()).page(1).url, QStringLiteral("http://page/1.jpg"));

    // The window edits: the page serves the new URL, and the page's own save kept.
    edit(form(), QStringLiteral("p2_url"))->setText(QStringLiteral("http://window/2.jpg"));
    const auto again = send(QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(again->isFinished(), answer_ms);
    QCOMPARE(status(*again), 200);
    const QByteArray shown = again->readAll();
    QVERIFY2(shown.contains("name=\"PAGE2.URL\" value=\"http://window/2.jpg\""), shown.constData());
    QVERIFY(shown.contains("name=\"PAGE1.URL\" value=\"http://page/1.jpg\""));
}

#include "test_window.moc"
