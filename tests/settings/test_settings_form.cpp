// The settings file through the real window: every control saved and loaded, the value
// forms and their edge cases, a save that stops part-way, and a save that is refused.

#include "main/tform1.h"
#include "plain_user.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "settings/profile_file.h"
#include "settings/settings_keys.h"
#include "settings/sjis.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>

using picwell::SettingForm;
using picwell::SettingKey;
using picwell::TForm1;

namespace {

using Snapshot = QMap<QString, QString>; // "SECTION/KEY" -> the controls' state

// Builds the name by which the tests address a value: section PAGE3_FTP and key DIR give
// "PAGE3_FTP/DIR". Snapshots, data rows and the lookups in the file share this spelling.
QString id_of(const SettingKey& k)
{
    return k.section + u'/' + k.key;
}

// Searches the table by exact, case-sensitive id. The result is a reference into the table of
// settings_keys(), which callers keep while forms come and go, so the table has to stay alive. An
// unknown id throws, so a mistyped id in a data row cannot quietly test another key.
const SettingKey& key_named(const QString& id)
{
    for (const SettingKey& k : picwell::settings_keys()) {
        if (id_of(k) == id) {
            return k;
        }
    }
    throw std::logic_error("no settings key " + id.toStdString());
}

// The state of the controls behind one value, as text: a flag "1"/"0", a field its text,
// the base second its item or "<none>", the upload mode "immediate,<field>" or
// "every,<field>", the after-upload choice "delete" or "keep", a coordinate its number.
QString state_of(const TForm1& form, const SettingKey& k)
{
    // The two window coordinates and the Plain form do not use this name, so an entry without
    // controls can pass through here as well.
    const QString name = k.controls.value(0);
    switch (k.form) {
    case SettingForm::WindowLeft:
        return QString::number(form.pos().x());
    case SettingForm::WindowTop:
        return QString::number(form.pos().y());
    case SettingForm::Flag:
        return form.check(name)->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    case SettingForm::String:
    case SettingForm::NumberField:
    case SettingForm::Password:
        return form.edit(name)->text();
    case SettingForm::BaseSecond:
        return form.combo(name)->currentIndex() < 0 ? QStringLiteral("<none>") : form.combo(name)->currentText();
    // The order in controls matters: 0 is the number field, 1 the radio button for immediate, 2
    // the one for every. The field's text is part of the state in both modes, which is why the
    // default reads "immediate,2".
    case SettingForm::Interval: {
        const bool immediate = form.radio(k.controls.value(1))->isChecked();
        // Exactly one of the two is selected.
        if (immediate == form.radio(k.controls.value(2))->isChecked()) {
            return QStringLiteral("<both or neither>");
        }
        return (immediate ? QStringLiteral("immediate,") : QStringLiteral("every,")) + form.edit(name)->text();
    }
    // Button 0 is delete and button 1 is keep. Both are read, so a pair that is both on or both
    // off shows up as a marker that no expected state equals.
    case SettingForm::Delete:
        if (form.radio(k.controls.value(0))->isChecked() == form.radio(k.controls.value(1))->isChecked()) {
            return QStringLiteral("<both or neither>");
        }
        return form.radio(k.controls.value(0))->isChecked() ? QStringLiteral("delete") : QStringLiteral("keep");
    case SettingForm::SpinBox:
        return QString::number(form.spin(name)->value());
    case SettingForm::Choice:
        return QString::number(form.combo(name)->currentIndex());
    // A Plain value is asked of the form by section and key, not through a named control.
    case SettingForm::Plain:
        return QString::number(form.plain_value(k.section, k.key));
    }
    return {};
}

// The reverse of state_of: it takes the same text and puts it into the controls. It checks nothing
// itself, so a state that is no number becomes 0 through toInt, and a state a control does not
// accept shows only when state_of reads it back.
void set_state(TForm1& form, const SettingKey& k, const QString& state)
{
    const QString name = k.controls.value(0);
    switch (k.form) {
    case SettingForm::WindowLeft:
        // Left and top are two keys but one window position, so each case carries the other
        // coordinate over. Without that, setting T after L would undo L.
        form.move(state.toInt(), form.pos().y());
        break;
    case SettingForm::WindowTop:
        form.move(form.pos().x(), state.toInt());
        break;
    case SettingForm::Flag:
        form.check(name)->setChecked(state == u"1");
        break;
    case SettingForm::String:
    case SettingForm::NumberField:
    case SettingForm::Password:
        form.edit(name)->setText(state);
        break;
    case SettingForm::BaseSecond:
        form.combo(name)->setCurrentIndex(form.combo(name)->findText(state));
        break;
    case SettingForm::Interval:
        // One button is only ever switched on here; switching its partner off is left to the
        // exclusive pair, and state_of reports it if that does not happen. section(',', 1) takes
        // what follows the first comma, so "every,0070" puts 0070 into the field with its zeros.
        form.radio(k.controls.value(state.startsWith(u"immediate") ? 1 : 2))->setChecked(true);
        form.edit(name)->setText(state.section(u',', 1));
        break;
    case SettingForm::Delete:
        // Any state other than "delete" selects keep.
        form.radio(k.controls.value(state == u"delete" ? 0 : 1))->setChecked(true);
        break;
    case SettingForm::SpinBox:
        form.spin(name)->setValue(state.toInt());
        break;
    case SettingForm::Choice:
        form.combo(name)->setCurrentIndex(state.toInt());
        break;
    case SettingForm::Plain:
        form.set_plain_value(k.section, k.key, state.toInt());
        break;
    }
}

// Reads the form alone and never the file, so two equal snapshots from two windows mean that the
// file carried the values across. Because it covers the whole table, a comparison also catches a
// value that landed under a wrong key.
Snapshot snapshot(const TForm1& form)
{
    Snapshot s;
    for (const SettingKey& k : picwell::settings_keys()) {
        s.insert(id_of(k), state_of(form, k));
    }
    return s;
}

// A state different from the default for every value, different on every page and size.
QString other_state(const SettingKey& k, int i)
{
    // The fifth character of the section is the page number: "PAGE3_I4" gives 3. In WINDOW and
    // STORAGE that character is a letter, so page is 0 there.
    const int page = k.section.mid(4, 1).toInt();
    switch (k.form) {
    case SettingForm::WindowLeft:
        return QStringLiteral("123");
    // A negative top also tests that a window partly above the screen keeps its place when the
    // file is loaded.
    case SettingForm::WindowTop:
        return QStringLiteral("-45");
    // With two states there is no room for a value per page, so every flag goes to the opposite of
    // its default. Two flags stored under each other's key would pass unnoticed in the round trip;
    // each_flag_alone is there to catch that.
    case SettingForm::Flag:
        return k.default_int != 0 ? QStringLiteral("0") : QStringLiteral("1");
    // Section and key are in the text, so a field saved under another key cannot compare equal.
    // The leading character takes two bytes in Shift-JIS, which sends each text through the
    // conversion.
    case SettingForm::String:
        return QStringLiteral("値 %1 %2").arg(k.section, k.key);
    // The caller's running index i makes each number its own: the field at index 7 gets 107.
    case SettingForm::NumberField:
        return QString::number(100 + i);
    // Mixes letters, quotes and a two-byte character whose second Shift-JIS byte is 5C, the code
    // of a backslash. The letters "pw" are what the round trip searches for in the saved file.
    case SettingForm::Password:
        return QStringLiteral("pw表%1~'\"").arg(page);
    // Pages 1 to 5 give 15, 25, 35, 45 and 55: two digits, within a minute, and 5 away from
    // defaults such as 20 on page 2 and 30 on page 3.
    case SettingForm::BaseSecond:
        return QStringLiteral("%1").arg(page * 10 + 5);
    case SettingForm::Interval:
        return QStringLiteral("every,%1").arg(10 + page);
    case SettingForm::Delete:
        return QStringLiteral("delete");
    case SettingForm::SpinBox:
        return QString::number(page * 7);
    // Steps on from the default by 1 on even pages and by 2 on odd ones, wrapping at the end of
    // the list. With default 0 and three choices, page 2 gets 1 and page 3 gets 2. It needs at
    // least three choices: with two, an odd page would land on the default again.
    case SettingForm::Choice:
        return QString::number((k.default_int + 1 + page % 2) % k.choices);
    case SettingForm::Plain:
        return QString::number(250 + i);
    }
    return {};
}

// A file that cannot be opened and an empty one both give an empty array. Tests that depend on the
// difference ask QFile::exists or check that the result is not empty.
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_all(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // QVERIFY returns from this helper alone: the test is marked as failed, but its function goes
    // on after the call. The bytes are flushed when f is closed at the end of the function, so a
    // form opened next sees the whole file.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The key's line in the file as written, without its line end.
QByteArray stored_line(const QString& path, const QString& id)
{
    const SettingKey& k = key_named(id);
    const QByteArray bytes = read_all(path);
    // Expects the key to be in its section, spelled as in the table, because the search runs on
    // past the next header and minds upper and lower case. The line break that ends the header
    // also serves as the one before the first key.
    const qsizetype section = bytes.indexOf("[" + k.section.toLatin1() + "]\r\n");
    const qsizetype at = bytes.indexOf("\r\n" + k.key.toLatin1() + "=", section);
    if (section < 0 || at < 0) {
        return {};
    }
    // The 2 skips the line break that at points to. For "[PAGE1_FTP]", a line break and
    // "PASS=014111422143", at is 11, the line starts at 13 and the next break is at 30, so 30 - 11
    // - 2 = 17 bytes are taken.
    return bytes.mid(at + 2, bytes.indexOf("\r\n", at + 2) - at - 2);
}

// The mark that opens a UTF-8 settings file. A saved file without it is expected to be Shift-JIS.
const QByteArray kBom = QByteArrayLiteral("\xEF\xBB\xBF");
// Has to match the window's message exactly, since the tests count its occurrences in the log.
const QString kUtf8Notice = QStringLiteral("[設定] Shift-JISで表せない文字があるためUTF-8で保存しました");

// Reads the log out of the window's own text box, so it has to be called while the form is still
// alive.
QString log_text(TForm1& form)
{
    return form.text_box(QStringLiteral("log_disp"))->toPlainText();
}

// Reads the value through ProfileFile, so the result is decoded text, where stored_line gives the
// raw bytes. The fallback "<absent>" keeps a missing key apart from a key with an empty value.
QString stored(const QString& path, const QString& id)
{
    const SettingKey& k = key_named(id);
    return picwell::ProfileFile::load(path).read(k.section, k.key, QStringLiteral("<absent>"));
}

}  // namespace

// Qt Test runs the private slots: initTestCase once, then init and cleanup around each test and
// each row of its _data slot. Most tests follow one path: put a file at path_ or leave it out,
// open a window, change controls, save, then open a second window on the same path as the restart.
// The members below carry the file's place and the reported errors between those steps.
class TestSettingsForm : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void first_start_shows_defaults();
    void round_trip_of_every_control();
    void each_flag_alone_data();
    void each_flag_alone();
    void load_edge_cases_data();
    void load_edge_cases();
    void save_edge_cases_data();
    void save_edge_cases();
    void file_encoding_data();
    void file_encoding();
    void password_kept_data();
    void password_kept();
    void windows_file();
    void save_stops_at_bad_field();
    void save_refused_data();
    void save_refused();
    void new_file_is_private();

private:
    std::unique_ptr<TForm1> open_form();

    // A fixed time, so the status bar and the log can be compared with an exact "2026/05/15
    // 12:34:56".
    picwell::ManualClock clock_{QDateTime(QDate(2026, 5, 15), QTime(12, 34, 56))};
    // Replacing or destroying the object removes the folder with the files in it, so path_ is of
    // use only as long as this dir_ lives.
    std::unique_ptr<QTemporaryDir> dir_;
    // Handed to each form that open_form makes. A test may point it elsewhere, as save_refused
    // does, because init sets it anew.
    QString path_;
    // Collects what the program would show in an error box. cleanup fails on anything left here,
    // so a test that expects an error compares the list and then clears it.
    QStringList errors_;
    // The state of a window opened without a settings file, taken once and then used as the base
    // for comparisons.
    Snapshot defaults_;
};

// A new window on the current path. The load is part of construction, so the file has to be in
// place before this call, and calling it again after a save plays the part of a program restart.
std::unique_ptr<TForm1> TestSettingsForm::open_form()
{
    return std::make_unique<TForm1>(clock_, path_);
}

void TestSettingsForm::initTestCase()
{
    // Replaces the error box, which would otherwise wait for a click in an unattended run. It is
    // set before the first window is made, and the captured object outlives the windows of the
    // tests.
    TForm1::show_error = [this](QWidget*, const QString& message) { errors_ << message; };
    dir_ = std::make_unique<QTemporaryDir>();
    // Nothing creates this file in the fresh folder, so the window below can only show defaults.
    path_ = dir_->filePath(QStringLiteral("none.ini"));
    // The temporary window lives until the end of the statement; the snapshot holds text of its
    // own and stays usable afterwards.
    defaults_ = snapshot(*open_form());
}

// A fresh folder for each row keeps a file saved by one row from being loaded by the next.
// Clearing the errors keeps one row's failure from spreading as well.
void TestSettingsForm::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    path_ = dir_->filePath(QStringLiteral("imgrelay.ini"));
    errors_.clear();
}

void TestSettingsForm::cleanup()
{
    QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join(u'\n')));
}

void TestSettingsForm::first_start_shows_defaults()
{
    auto form = open_form();
    const Snapshot s = snapshot(*form);
    QCOMPARE(s.value(QStringLiteral("WINDOW/L")), QStringLiteral("0"));
    QCOMPARE(s.value(QStringLiteral("WINDOW/T")), QStringLiteral("0"));
    // Page 3 is taken as the sample because these defaults contain the page number: 30 seconds,
    // the caption with (3), and image3k for one of its sizes. A default worked out for another
    // page would differ.
    QCOMPARE(s.value(QStringLiteral("PAGE3/BOOT")), QStringLiteral("30"));
    QCOMPARE(s.value(QStringLiteral("PAGE3/CAPTION")), QStringLiteral("ライブカメラ(3)"));
    QCOMPARE(s.value(QStringLiteral("PAGE3_I4/FILENAME")), QStringLiteral("image3k"));
    QCOMPARE(s.value(QStringLiteral("PAGE3_I4/W")), QStringLiteral("240"));
    QCOMPARE(s.value(QStringLiteral("PAGE3_I4/ROT")), QStringLiteral("1"));
    QCOMPARE(s.value(QStringLiteral("PAGE3_FTP/DIR")), QStringLiteral("."));
    QCOMPARE(s.value(QStringLiteral("PAGE3_FTP/WILD")), QStringLiteral("*.jpg"));
    // The field shows 2 although the mode is immediate; the load cases show that such a 2 is not
    // what gets stored.
    QCOMPARE(s.value(QStringLiteral("PAGE3_FTP/INTERVAL")), QStringLiteral("immediate,2"));
    QCOMPARE(s.value(QStringLiteral("PAGE3_FTP/DELETE")), QStringLiteral("keep"));
    QVERIFY(!QFile::exists(path_)); // the load creates nothing
}

void TestSettingsForm::round_trip_of_every_control()
{
    Snapshot saved;
    {
        // The block closes the first window before the second one is opened, so what the second
        // shows can only have come through the file.
        auto form = open_form();
        int i = 0;
        for (const SettingKey& k : picwell::settings_keys()) {
            // i goes up for each key in the table, not just for number fields, which keeps the
            // numbers made from it distinct.
            set_state(*form, k, other_state(k, i++));
        }
        // Taken from the controls before the save, so it holds what they accepted and not merely
        // what was asked of them.
        saved = snapshot(*form);
        form->save_ini();
    }
    for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
        // Guards the test itself: a value left at its default would compare equal after the
        // restart even if the save had skipped its key.
        QVERIFY2(it.value() != defaults_.value(it.key()), qPrintable(it.key()));
    }
    auto form = open_form();
    QCOMPARE(snapshot(*form), saved);
    // The password is not in the file as typed.
    QVERIFY(!read_all(path_).contains("pw"));
}

void TestSettingsForm::each_flag_alone_data()
{
    QTest::addColumn<QString>("id");
    for (const SettingKey& k : picwell::settings_keys()) {
        // The three forms that are a choice between two sides. Their test values repeat across
        // pages, so the round trip alone cannot tell one such key from another.
        if (k.form == SettingForm::Flag || k.form == SettingForm::Delete || k.form == SettingForm::Interval) {
            const QString id = id_of(k);
            QTest::newRow(qPrintable(id)) << id;
        }
    }
}

// A flag set on one page or size comes back there and nowhere else.
void TestSettingsForm::each_flag_alone()
{
    QFETCH(QString, id);
    const SettingKey& k = key_named(id);
    {
        auto form = open_form();
        // The index 0 plays no part here, because other_state derives these three forms from the
        // key alone. PAGE2_FTP/INTERVAL, for example, always becomes "every,12".
        set_state(*form, k, other_state(k, 0));
        form->save_ini();
    }
    auto form = open_form();
    // Starts from all defaults and changes one entry, so the comparison covers the target and
    // every other value at once.
    Snapshot expected = defaults_;
    expected[id] = other_state(k, 0);
    QCOMPARE(snapshot(*form), expected);
}

void TestSettingsForm::load_edge_cases_data()
{
    // Each file holds just the section or key under test; whatever it leaves out loads as a
    // default. The columns then follow one value along its way: shown after the load, stored by an
    // untouched save, shown by the next start.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("shown_after_restart");

    const QString boot = QStringLiteral("PAGE2/BOOT");
    // A single digit is padded to the list's two-digit items, so 5 selects "05" and is saved that
    // way. Text without a leading digit counts as 0 and selects "00".
    QTest::newRow("BOOT 5") << QByteArray("[PAGE2]\r\nBOOT=5\r\n") << boot << "05"
                            << "05"
                            << "05";
    QTest::newRow("BOOT 7a") << QByteArray("[PAGE2]\r\nBOOT=7a\r\n") << boot << "07"
                             << "07"
                             << "07";
    QTest::newRow("BOOT one letter") << QByteArray("[PAGE2]\r\nBOOT=x\r\n") << boot << "00"
                                     << "00"
                                     << "00";
    QTest::newRow("BOOT two letters") << QByteArray("[PAGE2]\r\nBOOT=ab\r\n") << boot << "00"
                                      << "00"
                                      << "00";
    QTest::newRow("BOOT empty") << QByteArray("[PAGE2]\r\nBOOT=\r\n") << boot << "00"
                                << "00"
                                << "00";
    // The value changes over two starts: 60 is not in the list, so nothing is selected; the save
    // then writes an empty value, and an empty value loads as "00".
    QTest::newRow("BOOT 60") << QByteArray("[PAGE2]\r\nBOOT=60\r\n") << boot << "<none>"
                             << ""
                             << "00";
    QTest::newRow("BOOT -1") << QByteArray("[PAGE2]\r\nBOOT=-1\r\n") << boot << "<none>"
                             << ""
                             << "00";
    // Two characters at most are taken, so 123 becomes 12 and is written back shortened.
    QTest::newRow("BOOT 123 (longer than written)") << QByteArray("[PAGE2]\r\nBOOT=123\r\n") << boot << "12"
                                                    << "12"
                                                    << "12";
    // A missing key takes the page's default of 20, while a key that is there but empty gives 00.
    QTest::newRow("BOOT absent") << QByteArray("[PAGE2]\r\n") << boot << "20"
                                 << "20"
                                 << "20";
    // Sections and keys are matched without regard to case, both by the load and by the lookup of
    // the saved value.
    QTest::newRow("names in other case") << QByteArray("[page2]\r\nboot=33\r\n") << boot << "33"
                                         << "33"
                                         << "33";

    const QString w = QStringLiteral("PAGE1_I1/W");
    // Hexadecimal is accepted with 0x and with $, so 0x10 is 16 and $20 is 32. The save writes
    // plain decimal, whatever the spelling was.
    QTest::newRow("W 0x10") << QByteArray("[PAGE1_I1]\r\nW=0x10\r\n") << w << "16"
                            << "16"
                            << "16";
    QTest::newRow("W $20") << QByteArray("[PAGE1_I1]\r\nW=$20\r\n") << w << "32"
                           << "32"
                           << "32";
    // Text that is no number falls back to this size's default of 120, not to 0.
    QTest::newRow("W letters") << QByteArray("[PAGE1_I1]\r\nW=abc\r\n") << w << "120"
                               << "120"
                               << "120";
    QTest::newRow("W 1024") << QByteArray("[PAGE1_I1]\r\nW=1024\r\n") << w << "1024"
                            << "1024"
                            << "1024";
    // Leading zeros do not make a number octal: the result is 70, where octal would give 56.
    QTest::newRow("W 0070") << QByteArray("[PAGE1_I1]\r\nW=0070\r\n") << w << "70"
                            << "70"
                            << "70";
    QTest::newRow("W empty") << QByteArray("[PAGE1_I1]\r\nW=\r\n") << w << "120"
                             << "120"
                             << "120";

    const QString enabled = QStringLiteral("PAGE3/ENABLED");
    // Any number other than 0 ticks the box, -1 included, and is saved as 1. Letters are no number
    // and leave the default, here off.
    QTest::newRow("ENABLED 2") << QByteArray("[PAGE3]\r\nENABLED=2\r\n") << enabled << "1"
                               << "1"
                               << "1";
    QTest::newRow("ENABLED -1") << QByteArray("[PAGE3]\r\nENABLED=-1\r\n") << enabled << "1"
                                << "1"
                                << "1";
    QTest::newRow("ENABLED letters") << QByteArray("[PAGE3]\r\nENABLED=on\r\n") << enabled << "0"
                                     << "0"
                                     << "0";
    // ROT of this size is 1 by default, so damaged text gives 1 while the stored 0 in a later row
    // stays 0.
    QTest::newRow("ROT damaged") << QByteArray("[PAGE5_I4]\r\nROT=x\r\n") << QStringLiteral("PAGE5_I4/ROT") << "1"
                                 << "1"
                                 << "1";
    const QString keep = QStringLiteral("PAGE2/KEEPDAYS");
    QTest::newRow("KEEPDAYS absent") << QByteArray("[PAGE2]\r\n") << keep << "0"
                                     << "0"
                                     << "0";
    QTest::newRow("KEEPDAYS 30") << QByteArray("[PAGE2]\r\nKEEPDAYS=30\r\n") << keep << "30"
                                 << "30"
                                 << "30";
    // The box limits the value to 0 to 3650 at the load, and the next save writes the limited
    // number: 5000 is replaced by 3650 and -3 by 0, even if the user touches nothing.
    QTest::newRow("KEEPDAYS above the range") << QByteArray("[PAGE2]\r\nKEEPDAYS=5000\r\n") << keep << "3650"
                                              << "3650"
                                              << "3650";
    QTest::newRow("KEEPDAYS negative") << QByteArray("[PAGE2]\r\nKEEPDAYS=-3\r\n") << keep << "0"
                                       << "0"
                                       << "0";
    const QString proto = QStringLiteral("PAGE1_FTP/PROTOCOL");
    QTest::newRow("PROTOCOL absent") << QByteArray("[PAGE1_FTP]\r\n") << proto << "0"
                                     << "0"
                                     << "0";
    QTest::newRow("PROTOCOL 2") << QByteArray("[PAGE1_FTP]\r\nPROTOCOL=2\r\n") << proto << "2"
                                << "2"
                                << "2";
    // An index past the end goes to the first entry and not to the nearest: 3 becomes 0, although
    // 2 is the last valid one.
    QTest::newRow("PROTOCOL beyond the list") << QByteArray("[PAGE1_FTP]\r\nPROTOCOL=3\r\n") << proto << "0"
                                              << "0"
                                              << "0";
    QTest::newRow("CHARSET damaged") << QByteArray("[PAGE3_FTP]\r\nCHARSET=sjis\r\n")
                                     << QStringLiteral("PAGE3_FTP/CHARSET") << "0"
                                     << "0"
                                     << "0";
    // On by default, so a settings file that does not have the key yet starts with the check
    // enabled.
    QTest::newRow("VERIFY absent") << QByteArray("[PAGE2_FTP]\r\n") << QStringLiteral("PAGE2_FTP/VERIFY") << "1"
                                   << "1"
                                   << "1";
    QTest::newRow("REPLACE 0") << QByteArray("[PAGE2_FTP]\r\nREPLACE=0\r\n") << QStringLiteral("PAGE2_FTP/REPLACE")
                               << "0"
                               << "0"
                               << "0";
    const QString min_free = QStringLiteral("STORAGE/MINFREE_MB");
    QTest::newRow("MINFREE_MB absent") << QByteArray("[PAGE2]\r\n") << min_free << "100"
                                       << "100"
                                       << "100";
    // 0 is a value of its own here and stays, while a missing key or unreadable text gives 100.
    QTest::newRow("MINFREE_MB 0") << QByteArray("[STORAGE]\r\nMINFREE_MB=0\r\n") << min_free << "0"
                                  << "0"
                                  << "0";
    QTest::newRow("MINFREE_MB letters") << QByteArray("[STORAGE]\r\nMINFREE_MB=lots\r\n") << min_free << "100"
                                        << "100"
                                        << "100";
    QTest::newRow("ROT 0") << QByteArray("[PAGE5_I4]\r\nROT=0\r\n") << QStringLiteral("PAGE5_I4/ROT") << "0"
                           << "0"
                           << "0";

    const QString interval = QStringLiteral("PAGE2_FTP/INTERVAL");
    // One number holds both mode and interval. 0 means immediate, the field then shows 2, and the
    // save writes 0 again and not the 2 that is visible.
    QTest::newRow("INTERVAL 0") << QByteArray("[PAGE2_FTP]\r\nINTERVAL=0\r\n") << interval << "immediate,2"
                                << "0"
                                << "immediate,2";
    QTest::newRow("INTERVAL 5") << QByteArray("[PAGE2_FTP]\r\nINTERVAL=5\r\n") << interval << "every,5"
                                << "5"
                                << "every,5";
    // The hexadecimal spelling works here too: 0x0F is 15, and since it is not 0 it selects the
    // every mode.
    QTest::newRow("INTERVAL 0x0F") << QByteArray("[PAGE2_FTP]\r\nINTERVAL=0x0F\r\n") << interval << "every,15"
                                   << "15"
                                   << "every,15";
    QTest::newRow("INTERVAL letters") << QByteArray("[PAGE2_FTP]\r\nINTERVAL=x\r\n") << interval << "immediate,2"
                                      << "0"
                                      << "immediate,2";
    // Any number other than 0 means delete, and the save brings it down to 1.
    QTest::newRow("DELETE 7") << QByteArray("[PAGE3_FTP]\r\nDELETE=7\r\n") << QStringLiteral("PAGE3_FTP/DELETE")
                              << "delete"
                              << "1"
                              << "delete";

    const QString caption = QStringLiteral("PAGE4/CAPTION");
    // The surrounding quotes are dropped at the load and are not written back. The four bytes
    // between them are the Shift-JIS form of the two characters expected.
    QTest::newRow("caption in quotes") << QByteArray("[PAGE4]\r\nCAPTION=\"\x89\x77\x91\x4F\"\r\n") << caption << "駅前"
                                       << "駅前"
                                       << "駅前";
    QTest::newRow("caption empty") << QByteArray("[PAGE4]\r\nCAPTION=\r\n") << caption << ""
                                   << ""
                                   << "";
    // The section exists and only DIR is missing, so the default "." applies key by key.
    QTest::newRow("FTP folder absent") << QByteArray("[PAGE1_FTP]\r\nURL=h\r\n") << QStringLiteral("PAGE1_FTP/DIR")
                                       << "."
                                       << "."
                                       << ".";
    QTest::newRow("password of letters") << QByteArray("[PAGE1_FTP]\r\nPASS=abcdefgh\r\n")
                                         << QStringLiteral("PAGE1_FTP/PASS") << ""
                                         << ""
                                         << "";
    // The offscreen platform has one screen; a window that no screen would show goes to
    // the top left of its available area, any other position stays exactly.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Taken from the screen at run time, so the expected corner follows whatever available area
    // the platform reports.
    const QString left = QString::number(area.left());
    const QString top = QString::number(area.top());
    const QString l = QStringLiteral("WINDOW/L");
    const QString t = QStringLiteral("WINDOW/T");
    QTest::newRow("position off every screen")
        << QByteArray("[WINDOW]\r\nL=-5000\r\nT=99999\r\n") << l << left << left << left;
    // QRect::bottom() is the last row inside the area, so + 1 is the first one outside. With an
    // area of 600 rows from 0, bottom() is 599 and T is 600, the smallest top at which nothing can
    // be seen.
    QTest::newRow("position below the screen")
        << QByteArray("[WINDOW]\r\nL=10\r\nT=") + QByteArray::number(area.bottom() + 1) + "\r\n"
        << t << top << top << top;
    // The same limit on the other axis: right() is still inside the area, right() + 1 is the first
    // column beyond it.
    QTest::newRow("position right of the screen")
        << QByteArray("[WINDOW]\r\nL=") + QByteArray::number(area.right() + 1) + "\r\nT=10\r\n"
        << l << left << left << left;
    QTest::newRow("position on the screen kept") << QByteArray("[WINDOW]\r\nL=37\r\nT=21\r\n") << t << "21"
                                                 << "21"
                                                 << "21";
    // Starting at right() - 10 leaves eleven columns on the screen, which is enough for the
    // position to be kept, even with the top 100 rows above the edge.
    QTest::newRow("position partly off the screen kept")
        << QByteArray("[WINDOW]\r\nL=") + QByteArray::number(area.right() - 10) + "\r\nT=-100\r\n"
        << l << QString::number(area.right() - 10) << QString::number(area.right() - 10)
        << QString::number(area.right() - 10);
}

// What a stored value shows, what the next save writes for it, and what the start after
// that shows.
void TestSettingsForm::load_edge_cases()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, id);
    QFETCH(QString, shown);
    QFETCH(QString, saved);
    QFETCH(QString, shown_after_restart);
    // Has to come before open_form, because the window reads the file while it is being built.
    write_all(path_, file);
    {
        auto form = open_form();
        QCOMPARE(state_of(*form, key_named(id)), shown);
        // Saves without touching a control, so any difference between file and saved comes from
        // the load and the save themselves.
        form->save_ini();
    }
    // Looks at the file between the two windows. Without this step, a wrong stored value that
    // happens to load as the right state would go unseen.
    QCOMPARE(stored(path_, id), saved);
    auto form = open_form();
    QCOMPARE(state_of(*form, key_named(id)), shown_after_restart);
}

void TestSettingsForm::save_edge_cases_data()
{
    // The state column uses the notation of state_of. The saved column is the raw text after
    // "KEY=", or "<encoded>" for a password, of which just the form is checked.
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("shown_after_restart");
    QTest::addColumn<bool>("utf8");  // the file is saved as UTF-8 with its mark
    const QString interval = QStringLiteral("PAGE1_FTP/INTERVAL");
    QTest::newRow("interval typed in immediate mode is dropped") << interval << "immediate,5"
                                                                 << "0"
                                                                 << "immediate,2" << false;
    // 0 is the stored sign for immediate, so an interval of 0 typed in the every mode comes back
    // as the other mode after a restart.
    QTest::newRow("interval mode with 0") << interval << "every,0"
                                          << "0"
                                          << "immediate,2" << false;
    QTest::newRow("interval mode with 0070") << interval << "every,0070"
                                             << "70"
                                             << "every,70" << false;
    // A number beyond the range the window hints at is still stored and loaded as typed; the save
    // does not limit it.
    QTest::newRow("interval out of the hint") << interval << "every,99"
                                              << "99"
                                              << "every,99" << false;
    // Quotes are written as typed, but the load takes a surrounding pair for quoting and strips
    // it, so they are gone after a restart. The row below shows the same for single quotes.
    QTest::newRow("caption typed in quotes") << "PAGE2/CAPTION"
                                             << "\"駅前\""
                                             << "\"駅前\""
                                             << "駅前" << false;
    QTest::newRow("caption in single quotes") << "PAGE2/CAPTION"
                                              << "'a b'"
                                              << "'a b'"
                                              << "a b" << false;
    // Number fields are stored as integers and not as typed text: the zeros of 0070 go, while a
    // minus sign is kept.
    QTest::newRow("number field 0070") << "PAGE5_I3/COMP"
                                       << "0070"
                                       << "70"
                                       << "70" << false;
    QTest::newRow("negative number field") << "PAGE5_I3/H"
                                           << "-5"
                                           << "-5"
                                           << "-5" << false;
    QTest::newRow("no base second") << "PAGE5/BOOT"
                                    << "<none>"
                                    << ""
                                    << "00" << false;
    QTest::newRow("empty password") << "PAGE2_FTP/PASS"
                                    << ""
                                    << ""
                                    << "" << false;
    // Also covers a character whose second Shift-JIS byte equals a backslash.
    QTest::newRow("double-byte password") << "PAGE2_FTP/PASS"
                                          << "パス表"
                                          << "<encoded>"
                                          << "パス表" << false;
    // Neither the accented e nor the emoji exists in Shift-JIS, so this one value turns the whole
    // file into UTF-8.
    QTest::newRow("caption outside Shift-JIS") << "PAGE2/CAPTION"
                                               << "駅前 café 😀"
                                               << "駅前 café 😀"
                                               << "駅前 café 😀" << true;
    QTest::newRow("folder outside Shift-JIS") << "PAGE1/DIR"
                                              << "/srv/카메라"
                                              << "/srv/카메라"
                                              << "/srv/카메라" << true;
    // Shift-JIS has a form for each of these, but it reads back as another character
    // ("〜" U+301C as "～" U+FF5E), and the folder would not be found any more.
    for (const char16_t c : {u'〜', u'−', u'—', u'‖', u'¢', u'£', u'¬'}) {
        // The text around the character fits Shift-JIS, so the character alone decides the file's
        // encoding.
        const QString folder = QStringLiteral("/srv/写真") + QChar(c) + QStringLiteral("テスト");
        // int{c} makes arg() format a number and not a character. Four hexadecimal digits padded
        // with zeros give each row its own name: the cent sign becomes "folder with U+00a2".
        QTest::newRow(qPrintable(QStringLiteral("folder with U+%1").arg(int{c}, 4, 16, QLatin1Char('0'))))
            << "PAGE1/DIR" << folder << folder << folder << true;
    }
    // The counterpart of the loop above: U+FF5E is the character that Shift-JIS gives back, so it
    // survives and the file does not have to change its encoding.
    QTest::newRow("folder with a full-width tilde") << "PAGE1/DIR"
                                                    << "/srv/写真～テスト"
                                                    << "/srv/写真～テスト"
                                                    << "/srv/写真～テスト" << false;
}

void TestSettingsForm::save_edge_cases()
{
    QFETCH(QString, id);
    QFETCH(QString, state);
    QFETCH(QString, saved);
    QFETCH(QString, shown_after_restart);
    QFETCH(bool, utf8);
    {
        auto form = open_form();
        set_state(*form, key_named(id), state);
        form->save_ini();
        // Exactly one notice for one save, and none when the file stays Shift-JIS. It is counted
        // inside the block because the log goes away with the window.
        QCOMPARE(log_text(*form).count(kUtf8Notice), utf8 ? 1 : 0);
    }
    QCOMPARE(read_all(path_).startsWith(kBom), utf8);
    // The raw line and not the decoded value, since a typed pair of quotes has to be seen in the
    // file itself.
    const QByteArray line = stored_line(path_, id);
    const QByteArray key = key_named(id).key.toLatin1() + '=';
    if (saved == u"<encoded>") {
        // "abc" is stored as 12 digits in password_kept_data, which is four for each byte. The
        // password used here has three characters of two Shift-JIS bytes each, so 6 * 4 = 24
        // digits are expected.
        QVERIFY2(QRegularExpression(QStringLiteral("^PASS=[0-9]{24}$")).match(QString::fromLatin1(line)).hasMatch(),
                 line.constData());
    } else {
        // The expected text is encoded the same way as the file, so the comparison is byte for
        // byte in both cases.
        QCOMPARE(line, key + (utf8 ? saved.toUtf8() : picwell::to_sjis(saved)));
    }
    auto form = open_form();
    QCOMPARE(state_of(*form, key_named(id)), shown_after_restart);
}

void TestSettingsForm::file_encoding_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("caption");  // typed into page 2's caption before the save
    QTest::addColumn<QByteArray>("line");  // a line the saved file holds
    QTest::addColumn<bool>("utf8");
    // The comment arrives as Shift-JIS bytes and has to be converted with the rest of the file.
    // Copying its bytes unchanged would leave two encodings in one file.
    QTest::newRow("Shift-JIS comment kept when the file turns UTF-8")
        << picwell::to_sjis(QStringLiteral("; 駅前\r\n[PAGE2]\r\nCAPTION=x\r\n")) << QStringLiteral("雪☃")
        << QStringLiteral("; 駅前\r\n").toUtf8() << true;
    // The encoding is chosen afresh at each save from the text at hand; a file that came in as
    // UTF-8 does not stay so for that reason alone.
    QTest::newRow("UTF-8 file that Shift-JIS can hold goes back to it")
        << kBom + QStringLiteral("; 駅前\r\n[PAGE2]\r\nCAPTION=駅\r\n").toUtf8() << QStringLiteral("駅前")
        << picwell::to_sjis(QStringLiteral("; 駅前\r\n")) << false;
    // The caption fits Shift-JIS, but text under keys the program does not know counts too.
    // Looking just at its own values, the save would lose the snowman in NOTE.
    QTest::newRow("UTF-8 file with an unknown key outside Shift-JIS stays UTF-8")
        << kBom + QStringLiteral("[EXTRA]\r\nNOTE=☃\r\n").toUtf8() << QStringLiteral("駅前")
        << QStringLiteral("NOTE=☃\r\n").toUtf8() << true;
}

// The file is Shift-JIS unless some of its text has no Shift-JIS form; the user is told
// once per save when it is written as UTF-8.
void TestSettingsForm::file_encoding()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, caption);
    QFETCH(QByteArray, line);
    QFETCH(bool, utf8);
    write_all(path_, file);
    {
        auto form = open_form();
        form->edit(QStringLiteral("p2_caption"))->setText(caption);
        form->save_ini();
        QCOMPARE(log_text(*form).count(kUtf8Notice), utf8 ? 1 : 0);
    }
    const QByteArray saved = read_all(path_);
    QCOMPARE(saved.startsWith(kBom), utf8);
    // The line includes its line end, so a value cut short or run together with the next line does
    // not match.
    QVERIFY2(saved.contains(line), saved.constData());
    auto form = open_form();
    // The second load has to tell the two encodings apart by itself, since nothing but the file is
    // handed over.
    QCOMPARE(form->edit(QStringLiteral("p2_caption"))->text(), caption);
}

void TestSettingsForm::password_kept_data()
{
    QTest::addColumn<QByteArray>("stored");   // PASS of target 1 in the file
    QTest::addColumn<QString>("typed");       // "<untouched>": the field as loaded
    QTest::addColumn<QString>("shown");       // the field after the load
    QTest::addColumn<QString>("note");        // the load's log line, if any
    QTest::addColumn<QString>("refused");     // the save's log line, if any
    QTest::addColumn<bool>("kept");           // the stored value stays byte for byte
    QTest::addColumn<QString>("after");       // the field after a restart
    const QString untouched = QStringLiteral("<untouched>");
    const QString unreadable = QStringLiteral("[1]FTP パスワードを読み込めません");
    const QString not_saved = QStringLiteral("[1]FTP パスワードは保存できない文字を含むため保存しませんでした");
    const QByteArray abc = "014111422143";
    // Where kept is false, the bytes in the file are not compared; the password shown after the
    // restart is what counts.
    QTest::newRow("readable, untouched") << abc << untouched << "abc" << QString() << QString() << false << "abc";
    // 80 starts no character; ED 40 reads as a character Shift-JIS writes as FA 5C; 81 at
    // the end is half a character.
    for (const char* bad : {"52004101", "03550100", "01410201"}) {
        // The field is empty because the stored text could not be used, so an untouched save must
        // not take that for a password the user cleared.
        QTest::newRow(qPrintable(QStringLiteral("unreadable %1, untouched").arg(QLatin1String(bad))))
            << QByteArray(bad) << untouched << "" << unreadable << QString() << true << "";
    }
    // Typing a new password ends the protection of the unreadable one, and the new one takes its
    // place in the file.
    QTest::newRow("unreadable, typed anew") << QByteArray("52004101") << "new"
                                            << "" << unreadable << QString() << false << "new";
    // Shift-JIS has no form for the accented e. Passwords do not follow the file into UTF-8 as
    // captions do: the save refuses the new one and the old "abc" stays in use.
    QTest::newRow("typed with e acute") << abc << "café"
                                        << "abc" << QString() << not_saved << true << "abc";
    QTest::newRow("typed with a euro sign") << abc << "€uro"
                                            << "abc" << QString() << not_saved << true << "abc";
    // The wave dash can be written in Shift-JIS but reads back as the full-width tilde. Stored, it
    // would turn into a different password, so it is refused like a character with no form at all.
    // The next row types the tilde itself, which is accepted.
    QTest::newRow("typed with a wave dash") << abc << "pw〜"
                                            << "abc" << QString() << not_saved << true << "abc";
    QTest::newRow("typed with a full-width tilde") << abc << "pw～"
                                                   << "abc" << QString() << QString() << false << "pw～";
}

// A password is never stored changed: one typed with characters the stored form cannot
// give back is not saved, and a stored one that does not read back exactly is not used
// and stays in the file as it is.
void TestSettingsForm::password_kept()
{
    // This variable hides the helper stored() within the function, so the file is examined through
    // stored_line.
    QFETCH(QByteArray, stored);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, note);
    QFETCH(QString, refused);
    QFETCH(bool, kept);
    QFETCH(QString, after);
    write_all(path_, "[PAGE1_FTP]\r\nPASS=" + stored + "\r\n");
    const QString id = QStringLiteral("PAGE1_FTP/PASS");
    {
        auto form = open_form();
        QCOMPARE(form->edit(QStringLiteral("p1_ftp_pass"))->text(), shown);
        // The value an upload would use has to agree with the field, so an unreadable password is
        // not passed on behind an empty field.
        QCOMPARE(form->ftp(1).password(), shown);
        // The general wording is tested first so that the rows without a note prove that no target
        // complained. The line below then checks the full text with its target number.
        QCOMPARE(log_text(*form).contains(QStringLiteral("パスワードを読み込めません")), !note.isEmpty());
        QVERIFY(note.isEmpty() || log_text(*form).contains(note));
        // isHidden() tells whether the label itself is hidden. isVisible() would also be false for
        // a label that is switched on in a window not on the screen.
        QCOMPARE(!form->label(QStringLiteral("p1_ftp_pass_error"))->isHidden(), !note.isEmpty());
        // Without typing, the field is left exactly as the load filled it, and that is the case
        // the untouched rows are about.
        if (typed != u"<untouched>") {
            form->edit(QStringLiteral("p1_ftp_pass"))->setText(typed);
        }
        form->save_ini();
        QCOMPARE(log_text(*form).contains(QStringLiteral("保存しませんでした")), !refused.isEmpty());
        if (!refused.isEmpty()) {
            QVERIFY(log_text(*form).contains(refused));
        }
    }
    if (kept) {
        QCOMPARE(stored_line(path_, id), "PASS=" + stored);
    }
    auto form = open_form();
    QCOMPARE(form->edit(QStringLiteral("p1_ftp_pass"))->text(), after);
}

// A file saved by the Windows program loads, and its unknown section and comment survive
// the save byte for byte.
void TestSettingsForm::windows_file()
{
    // PICWELL_SOURCE_DIR is a string literal from the build and is joined to the path at compile
    // time.
    const QByteArray original = read_all(QStringLiteral(PICWELL_SOURCE_DIR "/tests/settings/windows_saved.ini"));
    // read_all gives an empty array for a missing sample, and the test would then run on defaults.
    QVERIFY(!original.isEmpty());
    write_all(path_, original);
    auto form = open_form();
    const Snapshot s = snapshot(*form);
    QCOMPARE(form->pos(), QPoint(120, -8));
    QCOMPARE(s.value(QStringLiteral("PAGE1/ENABLED")), QStringLiteral("1"));
    // The last character pair starts with one whose second Shift-JIS byte is 5C, a backslash.
    // Beside real backslashes, this shows that the path is decoded by character and not by byte.
    QCOMPARE(s.value(QStringLiteral("PAGE1/DIR")), QStringLiteral("C:\\ライブ\\表示"));
    QCOMPARE(s.value(QStringLiteral("PAGE1/BOOT")), QStringLiteral("07"));
    // The blank at the end is there because the sample has the caption in quotes; without them it
    // would be trimmed at the load.
    QCOMPARE(s.value(QStringLiteral("PAGE1/CAPTION")), QStringLiteral("ゾーン表示(1) "));
    QCOMPARE(s.value(QStringLiteral("PAGE1_I2/W")), QStringLiteral("640"));
    QCOMPARE(s.value(QStringLiteral("PAGE1_I2/H")), QStringLiteral("480"));
    QCOMPARE(s.value(QStringLiteral("PAGE1_I2/FILENAME")), QStringLiteral("駅前"));
    QCOMPARE(s.value(QStringLiteral("PAGE1_I2/ENA")), QStringLiteral("1"));
    // Combines half-width characters of one Shift-JIS byte with a character of two.
    QCOMPARE(s.value(QStringLiteral("PAGE1_FTP/PASS")), QStringLiteral("ﾊﾟｽ表"));
    QCOMPARE(s.value(QStringLiteral("PAGE1_FTP/INTERVAL")), QStringLiteral("every,10"));
    QCOMPARE(s.value(QStringLiteral("PAGE1_FTP/DELETE")), QStringLiteral("delete"));

    form->save_ini();
    const QByteArray after = read_all(path_);
    // Cuts the stretch from the line break before [MEMO] up to [PAGE2] out of the original and
    // looks for exactly those bytes in the saved file.
    const qsizetype memo = original.indexOf("\r\n[MEMO]");
    QVERIFY(after.contains(original.mid(memo, original.indexOf("[PAGE2]") - memo)));
    // There is no blank line before [PAGE1] here, unlike in a newly created file: the layout of an
    // existing file is kept.
    QVERIFY(after.startsWith("[WINDOW]\r\nL=120\r\nT=-8\r\n[PAGE1]\r\nENABLED=1\r\n"));
    QVERIFY(after.contains("\r\nBoot=07\r\n")); // replaced in place, the key as it was spelled
    // Written without its quotes, the caption loses its blank at the end at the next start.
    auto again = open_form();
    // Everything but the caption has to come back unchanged, so the first snapshot serves as the
    // expected state with that one entry replaced.
    Snapshot expected = s;
    expected[QStringLiteral("PAGE1/CAPTION")] = QStringLiteral("ゾーン表示(1)");
    QCOMPARE(snapshot(*again), expected);
}

// A bad size field of page 4: the keys before it are saved, it and those after it keep
// their old values.
void TestSettingsForm::save_stops_at_bad_field()
{
    {
        // Writes a complete file of defaults first. The keys the second save does not reach then
        // have old values to compare with.
        auto form = open_form();
        form->save_ini();
    }
    const QString old_url = stored(path_, QStringLiteral("PAGE1/URL"));
    auto form = open_form();
    // The changes are spread over the save order on purpose: page 1, page 3, the page 4 flag and
    // the width come before the bad height; the compression, the page 4 caption and page 5 come
    // after it.
    form->edit(QStringLiteral("p1_url"))->setText(QStringLiteral("http://new/1.jpg"));
    form->check(QStringLiteral("p3_ftp_e"))->setChecked(true);
    form->check(QStringLiteral("p4_e"))->setChecked(true);
    form->edit(QStringLiteral("p4_i2_w"))->setText(QStringLiteral("800"));
    form->edit(QStringLiteral("p4_i2_h"))->setText(QStringLiteral("6OO")); // letters O
    form->edit(QStringLiteral("p4_i2_comp"))->setText(QStringLiteral("55"));
    form->edit(QStringLiteral("p4_caption"))->setText(QStringLiteral("新"));
    form->check(QStringLiteral("p5_e"))->setChecked(true);

    // The click runs inside guarded, so the failure on the bad number ends up as a message in
    // errors_ and does not leave the test function as an exception.
    form->guarded([&] { form->ini1Click(); });
    QCOMPARE(errors_, QStringList{QStringLiteral("'6OO' は整数ではありません")});
    // The error was expected, and cleanup would fail the test if it were still in the list.
    errors_.clear();
    // The status line and the log entry appear although the save stopped part-way, so they say
    // that a save was begun and not that it was completed.
    QCOMPARE(form->statusBar()->currentMessage(), QStringLiteral("iniファイル保存 2026/05/15 12:34:56"));
    QVERIFY(form->text_box(QStringLiteral("log_disp"))
                ->toPlainText()
                .startsWith(QStringLiteral("2026/05/15 12:34:56 iniファイル保存")));

    // These four lie before the bad field and hold the new values.
    QCOMPARE(stored(path_, QStringLiteral("PAGE1/URL")), QStringLiteral("http://new/1.jpg"));
    QCOMPARE(stored(path_, QStringLiteral("PAGE3_FTP/ENA")), QStringLiteral("1"));
    QCOMPARE(stored(path_, QStringLiteral("PAGE4/ENABLED")), QStringLiteral("1"));
    QCOMPARE(stored(path_, QStringLiteral("PAGE4_I2/W")), QStringLiteral("800"));
    // From the bad field on, the file still has what the first save wrote: 240 and 70 for the
    // size, the default caption, and page 5 switched off.
    QCOMPARE(stored(path_, QStringLiteral("PAGE4_I2/H")), QStringLiteral("240"));
    QCOMPARE(stored(path_, QStringLiteral("PAGE4_I2/COMP")), QStringLiteral("70"));
    QCOMPARE(stored(path_, QStringLiteral("PAGE4/CAPTION")), QStringLiteral("ライブカメラ(4)"));
    QCOMPARE(stored(path_, QStringLiteral("PAGE5/ENABLED")), QStringLiteral("0"));
    // Confirms that the address really changed in the second save and was not in the file before.
    QVERIFY(old_url.isEmpty());
}

void TestSettingsForm::save_refused_data()
{
    // Selects the kind of refusal: true for a file that exists but cannot be read, false for a
    // path whose folder does not exist.
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<QString>("error");
    QTest::newRow("folder missing") << false << QStringLiteral("に書き込めません");
    QTest::newRow("file that cannot be read") << true << QStringLiteral("を読み込めません");
}

void TestSettingsForm::save_refused()
{
    QFETCH(bool, unreadable);
    QFETCH(QString, error);
    if (unreadable) {
        write_all(path_, "[PAGE1]\r\nURL=http://cam/\r\n");
    } else {
        // Only the folder "gone" is missing, and the save is expected to refuse and not to create
        // it.
        path_ = dir_->filePath(QStringLiteral("gone/imgrelay.ini"));
    }
    // Opened before the permissions change, so the load works and it is the save that meets the
    // unreadable file.
    auto form = open_form();
    if (unreadable) {
        // 0200 leaves the owner write access only. The file could be overwritten but not read, and
        // a save that went ahead would lose contents it has not seen.
        QVERIFY(::chmod(QFile::encodeName(path_).constData(), 0200) == 0);
    }
    {
        // Root is not held back by permission bits, so the mode set above works only against an
        // ordinary user. The object lives just for the click and is gone before the checks and the
        // second chmod.
        const PlainUser plain;
        form->guarded([&] { form->ini1Click(); });
    }
    // The message consists of the full path, a blank and the text of the row, and there has to be
    // exactly one.
    QCOMPARE(errors_, QStringList{path_ + u' ' + error});
    errors_.clear();
    QVERIFY(log_text(*form).contains(QStringLiteral("iniファイル保存")));
    if (unreadable) {
        ::chmod(QFile::encodeName(path_).constData(), 0600);
        // Readable again after the mode is put back, the file has to hold the very bytes written
        // at the start.
        QCOMPARE(read_all(path_), QByteArray("[PAGE1]\r\nURL=http://cam/\r\n"));
    } else {
        QVERIFY(!QFile::exists(path_));
    }
}

void TestSettingsForm::new_file_is_private()
{
    // With an empty mask nothing is taken away from the mode the save asks for, so 0600 has to
    // come from the save itself. Under a mask of 077 the test would pass for a file created with
    // 0666. The old mask is restored before the checks, since it applies to the whole process.
    const mode_t old_mask = ::umask(0);
    {
        auto form = open_form();
        form->save_ini();
    }
    ::umask(old_mask);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path_).constData(), &st), 0);
    // 07777 keeps the permission and special bits and drops the file type, which st_mode also
    // contains.
    QCOMPARE(st.st_mode & 07777, mode_t{0600});
    // A file made from nothing starts with the window position and has a blank line between
    // sections.
    QVERIFY(read_all(path_).startsWith("[WINDOW]\r\nL=0\r\nT=0\r\n\r\n[PAGE1]\r\nENABLED=0\r\n"));
}

// Creates the application object that widgets need before the first slot runs. The .moc file is
// included below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestSettingsForm)
#include "test_settings_form.moc"
