// The settings file below the window: every value saved and loaded through the model, the
// value forms and their edge cases, stored files whose save is byte for byte what it has
// always been, a save that stops part-way, and a save that is refused.

#include "plain_user.h"
#include "platform/errors.h"
#include "settings/profile_file.h"
#include "settings/settings_model.h"
#include "settings/sjis.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

using picwell::Settings;
using picwell::SettingValue;
using picwell::StoredForm;

namespace {

using Snapshot = QMap<QString, QString>; // "SECTION/KEY" -> the value as text

const SettingValue& key_named(const QString& id)
{
    for (const SettingValue& v : picwell::settings_values()) {
        if (v.id() == id) {
            return v;
        }
    }
    throw std::logic_error("no settings key " + id.toStdString());
}

// One value as text: a flag "1"/"0", a text as it stands, the base second its item or
// "<none>", the upload mode "immediate,<minutes>" or "every,<minutes>", a number in decimal.
QString state_of(const Settings& settings, const SettingValue& v)
{
    const picwell::ValueRef ref = v.ref(const_cast<Settings&>(settings));
    switch (v.form) {
    case StoredForm::Integer:
    case StoredForm::Clamped:
        return QString::number(*std::get<int*>(ref));
    case StoredForm::Choice:
        return std::visit(
            [](auto* p) {
                using T = std::remove_pointer_t<decltype(p)>;
                if constexpr (std::is_same_v<T, int> || std::is_enum_v<T>) {
                    return QString::number(static_cast<int>(*p));
                } else {
                    return QString();
                }
            },
            ref);
    case StoredForm::Flag:
        return *std::get<bool*>(ref) ? QStringLiteral("1") : QStringLiteral("0");
    case StoredForm::Text:
    case StoredForm::NumberText:
        return *std::get<QString*>(ref);
    case StoredForm::BaseSecond: {
        const int i = *std::get<int*>(ref);
        return i < 0 ? QStringLiteral("<none>") : QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
    }
    case StoredForm::Interval: {
        const picwell::UploadInterval& interval = *std::get<picwell::UploadInterval*>(ref);
        return (interval.after_capture ? QStringLiteral("immediate,") : QStringLiteral("every,")) + interval.minutes;
    }
    case StoredForm::Password:
        return std::get<picwell::StoredPassword*>(ref)->text;
    }
    return {};
}

// Sets one value as an edit in the window does.
void set_state(Settings& settings, const SettingValue& v, const QString& state)
{
    const picwell::ValueRef ref = v.ref(settings);
    switch (v.form) {
    case StoredForm::Integer:
    case StoredForm::Clamped:
        *std::get<int*>(ref) = state.toInt();
        break;
    case StoredForm::Choice:
        std::visit(
            [&state](auto* p) {
                using T = std::remove_pointer_t<decltype(p)>;
                if constexpr (std::is_same_v<T, int> || std::is_enum_v<T>) {
                    *p = static_cast<T>(state.toInt());
                }
            },
            ref);
        break;
    case StoredForm::Flag:
        *std::get<bool*>(ref) = state == u"1";
        break;
    case StoredForm::Text:
    case StoredForm::NumberText:
        *std::get<QString*>(ref) = state;
        break;
    case StoredForm::BaseSecond:
        *std::get<int*>(ref) = state == u"<none>" ? -1 : state.toInt();
        break;
    case StoredForm::Interval: {
        picwell::UploadInterval& interval = *std::get<picwell::UploadInterval*>(ref);
        interval.after_capture = state.startsWith(u"immediate");
        interval.minutes = state.section(u',', 1);
        break;
    }
    case StoredForm::Password: {
        // A new text forgets that the stored one was unreadable.
        picwell::StoredPassword& password = *std::get<picwell::StoredPassword*>(ref);
        password.text = state;
        password.unreadable = false;
        break;
    }
    }
}

Snapshot snapshot(const Settings& settings)
{
    Snapshot s;
    for (const SettingValue& v : picwell::settings_values()) {
        s.insert(v.id(), state_of(settings, v));
    }
    return s;
}

// A state different from the default for every value, different on every page and size.
QString other_state(const SettingValue& v, int i)
{
    const int page = v.section.mid(4, 1).toInt();
    switch (v.form) {
    case StoredForm::Integer:
        return v.section == u"WINDOW" ? (v.key == u"L" ? QStringLiteral("123") : QStringLiteral("-45"))
                                      : QString::number(250 + i);
    case StoredForm::Flag:
        return v.default_int != 0 ? QStringLiteral("0") : QStringLiteral("1");
    case StoredForm::Text:
        return QStringLiteral("値 %1 %2").arg(v.section, v.key);
    case StoredForm::NumberText:
        return QString::number(100 + i);
    case StoredForm::Password:
        return QStringLiteral("pw表%1~'\"").arg(page);
    case StoredForm::BaseSecond:
        return QStringLiteral("%1").arg(page * 10 + 5);
    case StoredForm::Interval:
        return QStringLiteral("every,%1").arg(10 + page);
    case StoredForm::Clamped:
        return QString::number(std::clamp(page * 7, v.min, v.max));
    case StoredForm::Choice:
        // A choice of two has only one other item.
        return QString::number((v.default_int + 1 + (v.max > 1 ? page % 2 : 0)) % (v.max + 1));
    }
    return {};
}

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_all(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The key's line in the file as written, without its line end.
QByteArray stored_line(const QString& path, const QString& id)
{
    const SettingValue& k = key_named(id);
    const QByteArray bytes = read_all(path);
    const qsizetype section = bytes.indexOf("[" + k.section.toLatin1() + "]\r\n");
    const qsizetype at = bytes.indexOf("\r\n" + k.key.toLatin1() + "=", section);
    if (section < 0 || at < 0) {
        return {};
    }
    return bytes.mid(at + 2, bytes.indexOf("\r\n", at + 2) - at - 2);
}

const QByteArray kBom = QByteArrayLiteral("\xEF\xBB\xBF");
const QString kUtf8Notice = QStringLiteral("[設定] Shift-JISで表せない文字があるためUTF-8で保存しました");
const QString kNoMarkNotice = QStringLiteral("設定ファイルをUTF-8 (BOMなし) として読みました");

// The settings as a start reads them, and what the program says while it works with them.
struct Opened {
    Settings settings;
    QStringList log;
};

QString stored(const QString& path, const QString& id)
{
    const SettingValue& k = key_named(id);
    return picwell::ProfileFile::load(path).read(k.section, k.key, QStringLiteral("<absent>"));
}

}  // namespace

class TestSettingsModel : public QObject {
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
    void value_not_given_back_whole_data();
    void value_not_given_back_whole();
    void windows_file();
    void save_stops_at_bad_field();
    void save_refused_data();
    void save_refused();
    void new_file_is_private();
    void stored_files_data();
    void stored_files();

private:
    std::unique_ptr<Opened> open_form();
    void save(Opened& opened);

    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
    Snapshot defaults_;
};

std::unique_ptr<Opened> TestSettingsModel::open_form()
{
    auto opened = std::make_unique<Opened>();
    QList<picwell::SettingsNote> notes;
    opened->settings = picwell::load_settings(path_, &notes);
    for (const picwell::SettingsNote& note : std::as_const(notes)) {
        opened->log << note.text;
    }
    return opened;
}

void TestSettingsModel::save(Opened& opened)
{
    picwell::save_settings(opened.settings, path_, [&opened](const picwell::SettingsNote& note) {
        opened.log << note.text;
        // Only the notes of a password name a target, its own.
        QCOMPARE(note.target, note.text.startsWith(u"[設定]") ? 0 : note.text.mid(1, 1).toInt());
    });
}

void TestSettingsModel::initTestCase()
{
    dir_ = std::make_unique<QTemporaryDir>();
    path_ = dir_->filePath(QStringLiteral("none.ini"));
    defaults_ = snapshot(open_form()->settings);
}

void TestSettingsModel::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    path_ = dir_->filePath(QStringLiteral("imgrelay.ini"));
}

void TestSettingsModel::cleanup()
{
    dir_.reset();
}

void TestSettingsModel::first_start_shows_defaults()
{
    auto form = open_form();
    const Snapshot s = snapshot(form->settings);
    QCOMPARE(s.value(QStringLiteral("WINDOW/L")), QStringLiteral("0"));
    QCOMPARE(s.value(QStringLiteral("WINDOW/T")), QStringLiteral("0"));
    QCOMPARE(s.value(QStringLiteral("PAGE3/BOOT")), QStringLiteral("30"));
    QCOMPARE(s.value(QStringLiteral("PAGE3/CAPTION")), QStringLiteral("ライブカメラ(3)"));
    QCOMPARE(s.value(QStringLiteral("PAGE3_I4/FILENAME")), QStringLiteral("image3k"));
    QCOMPARE(s.value(QStringLiteral("PAGE3_I4/W")), QStringLiteral("240"));
    QCOMPARE(s.value(QStringLiteral("PAGE3_I4/ROT")), QStringLiteral("1"));
    QCOMPARE(s.value(QStringLiteral("PAGE3_FTP/DIR")), QStringLiteral("."));
    QCOMPARE(s.value(QStringLiteral("PAGE3_FTP/WILD")), QStringLiteral("*.jpg"));
    QCOMPARE(s.value(QStringLiteral("PAGE3_FTP/INTERVAL")), QStringLiteral("immediate,2"));
    QCOMPARE(s.value(QStringLiteral("PAGE3_FTP/DELETE")), QStringLiteral("0"));
    QVERIFY(!QFile::exists(path_)); // the load creates nothing
}

void TestSettingsModel::round_trip_of_every_control()
{
    Snapshot saved;
    {
        auto form = open_form();
        int i = 0;
        for (const SettingValue& k : picwell::settings_values()) {
            set_state(form->settings, k, other_state(k, i++));
        }
        saved = snapshot(form->settings);
        save(*form);
    }
    for (auto it = saved.cbegin(); it != saved.cend(); ++it) {
        QVERIFY2(it.value() != defaults_.value(it.key()), qPrintable(it.key()));
    }
    auto form = open_form();
    QCOMPARE(snapshot(form->settings), saved);
    // The password is not in the file as typed.
    QVERIFY(!read_all(path_).contains("pw"));
}

void TestSettingsModel::each_flag_alone_data()
{
    QTest::addColumn<QString>("id");
    for (const SettingValue& k : picwell::settings_values()) {
        if (k.form == StoredForm::Flag || k.form == StoredForm::Interval) {
            const QString id = k.id();
            QTest::newRow(qPrintable(id)) << id;
        }
    }
}

// A flag set on one page or size comes back there and nowhere else.
void TestSettingsModel::each_flag_alone()
{
    QFETCH(QString, id);
    const SettingValue& k = key_named(id);
    {
        auto form = open_form();
        set_state(form->settings, k, other_state(k, 0));
        save(*form);
    }
    auto form = open_form();
    Snapshot expected = defaults_;
    expected[id] = other_state(k, 0);
    QCOMPARE(snapshot(form->settings), expected);
}

void TestSettingsModel::load_edge_cases_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("shown_after_restart");

    const QString boot = QStringLiteral("PAGE2/BOOT");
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
    QTest::newRow("BOOT 60") << QByteArray("[PAGE2]\r\nBOOT=60\r\n") << boot << "<none>"
                             << ""
                             << "00";
    QTest::newRow("BOOT -1") << QByteArray("[PAGE2]\r\nBOOT=-1\r\n") << boot << "<none>"
                             << ""
                             << "00";
    QTest::newRow("BOOT 123 (longer than written)") << QByteArray("[PAGE2]\r\nBOOT=123\r\n") << boot << "12"
                                                    << "12"
                                                    << "12";
    QTest::newRow("BOOT absent") << QByteArray("[PAGE2]\r\n") << boot << "20"
                                 << "20"
                                 << "20";
    QTest::newRow("names in other case") << QByteArray("[page2]\r\nboot=33\r\n") << boot << "33"
                                         << "33"
                                         << "33";

    const QString w = QStringLiteral("PAGE1_I1/W");
    QTest::newRow("W 0x10") << QByteArray("[PAGE1_I1]\r\nW=0x10\r\n") << w << "16"
                            << "16"
                            << "16";
    QTest::newRow("W $20") << QByteArray("[PAGE1_I1]\r\nW=$20\r\n") << w << "32"
                           << "32"
                           << "32";
    QTest::newRow("W letters") << QByteArray("[PAGE1_I1]\r\nW=abc\r\n") << w << "120"
                               << "120"
                               << "120";
    QTest::newRow("W 1024") << QByteArray("[PAGE1_I1]\r\nW=1024\r\n") << w << "1024"
                            << "1024"
                            << "1024";
    QTest::newRow("W 0070") << QByteArray("[PAGE1_I1]\r\nW=0070\r\n") << w << "70"
                            << "70"
                            << "70";
    QTest::newRow("W empty") << QByteArray("[PAGE1_I1]\r\nW=\r\n") << w << "120"
                             << "120"
                             << "120";

    const QString enabled = QStringLiteral("PAGE3/ENABLED");
    QTest::newRow("ENABLED 2") << QByteArray("[PAGE3]\r\nENABLED=2\r\n") << enabled << "1"
                               << "1"
                               << "1";
    QTest::newRow("ENABLED -1") << QByteArray("[PAGE3]\r\nENABLED=-1\r\n") << enabled << "1"
                                << "1"
                                << "1";
    QTest::newRow("ENABLED letters") << QByteArray("[PAGE3]\r\nENABLED=on\r\n") << enabled << "0"
                                     << "0"
                                     << "0";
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
    QTest::newRow("KEEPDAYS above the range") << QByteArray("[PAGE2]\r\nKEEPDAYS=5000\r\n") << keep << "3650"
                                              << "3650"
                                              << "3650";
    QTest::newRow("KEEPDAYS negative") << QByteArray("[PAGE2]\r\nKEEPDAYS=-3\r\n") << keep << "0"
                                       << "0"
                                       << "0";
    // The daily film: its numbers kept within their ranges, its name made from the chosen
    // size's file name when the file has none.
    const QString film_size = QStringLiteral("PAGE2/TL_SIZE");
    QTest::newRow("TL_SIZE absent") << QByteArray("[PAGE2]\r\n") << film_size << "2"
                                    << "2"
                                    << "2";
    QTest::newRow("TL_SIZE above the range") << QByteArray("[PAGE2]\r\nTL_SIZE=9\r\n") << film_size << "4"
                                             << "4"
                                             << "4";
    QTest::newRow("TL_SIZE 0") << QByteArray("[PAGE2]\r\nTL_SIZE=0\r\n") << film_size << "1"
                               << "1"
                               << "1";
    const QString fps = QStringLiteral("PAGE2/TL_FPS");
    QTest::newRow("TL_FPS absent") << QByteArray("[PAGE2]\r\n") << fps << "24"
                                   << "24"
                                   << "24";
    QTest::newRow("TL_FPS 0") << QByteArray("[PAGE2]\r\nTL_FPS=0\r\n") << fps << "1"
                              << "1"
                              << "1";
    QTest::newRow("TL_FPS 120") << QByteArray("[PAGE2]\r\nTL_FPS=120\r\n") << fps << "60"
                                << "60"
                                << "60";
    const QString film_hour = QStringLiteral("PAGE2/TL_HOUR");
    QTest::newRow("TL_HOUR 24") << QByteArray("[PAGE2]\r\nTL_HOUR=24\r\n") << film_hour << "23"
                                << "23"
                                << "23";
    QTest::newRow("TL_HOUR letters") << QByteArray("[PAGE2]\r\nTL_HOUR=x\r\n") << film_hour << "0"
                                     << "0"
                                     << "0";
    const QString film_name = QStringLiteral("PAGE2/TL_NAME");
    QTest::newRow("TL_NAME absent") << QByteArray("[PAGE2]\r\n") << film_name << "image2m_day"
                                    << "image2m_day"
                                    << "image2m_day";
    QTest::newRow("TL_NAME absent, size 3 renamed")
        << QByteArray("[PAGE2]\r\nTL_SIZE=3\r\n[PAGE2_I3]\r\nFILENAME=ekimae\r\n") << film_name << "ekimae_day"
        << "ekimae_day"
        << "ekimae_day";
    QTest::newRow("TL_NAME absent, size out of range") << QByteArray("[PAGE2]\r\nTL_SIZE=7\r\n") << film_name
                                                       << "image2k_day"
                                                       << "image2k_day"
                                                       << "image2k_day";
    QTest::newRow("TL_NAME given") << QByteArray("[PAGE2]\r\nTL_NAME=slope\r\n") << film_name << "slope"
                                   << "slope"
                                   << "slope";
    QTest::newRow("TIMELAPSE 1") << QByteArray("[PAGE4]\r\nTIMELAPSE=1\r\n") << QStringLiteral("PAGE4/TIMELAPSE")
                                 << "1"
                                 << "1"
                                 << "1";
    const QString proto = QStringLiteral("PAGE1_FTP/PROTOCOL");
    QTest::newRow("PROTOCOL absent") << QByteArray("[PAGE1_FTP]\r\n") << proto << "0"
                                     << "0"
                                     << "0";
    QTest::newRow("PROTOCOL 2") << QByteArray("[PAGE1_FTP]\r\nPROTOCOL=2\r\n") << proto << "2"
                                << "2"
                                << "2";
    QTest::newRow("PROTOCOL beyond the list") << QByteArray("[PAGE1_FTP]\r\nPROTOCOL=3\r\n") << proto << "0"
                                              << "0"
                                              << "0";
    QTest::newRow("CHARSET damaged") << QByteArray("[PAGE3_FTP]\r\nCHARSET=sjis\r\n")
                                     << QStringLiteral("PAGE3_FTP/CHARSET") << "0"
                                     << "0"
                                     << "0";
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
    QTest::newRow("MINFREE_MB 0") << QByteArray("[STORAGE]\r\nMINFREE_MB=0\r\n") << min_free << "0"
                                  << "0"
                                  << "0";
    QTest::newRow("MINFREE_MB letters") << QByteArray("[STORAGE]\r\nMINFREE_MB=lots\r\n") << min_free << "100"
                                        << "100"
                                        << "100";
    const QString port = QStringLiteral("MONITOR/STATUS_PORT");
    QTest::newRow("STATUS_PORT absent") << QByteArray("[PAGE2]\r\n") << port << "8089"
                                        << "8089"
                                        << "8089";
    QTest::newRow("STATUS_PORT 0") << QByteArray("[MONITOR]\r\nSTATUS_PORT=0\r\n") << port << "0"
                                   << "0"
                                   << "0";
    QTest::newRow("STATUS_PORT above the range") << QByteArray("[MONITOR]\r\nSTATUS_PORT=70000\r\n") << port
                                                 << "65535"
                                                 << "65535"
                                                 << "65535";
    QTest::newRow("STATUS_PORT letters") << QByteArray("[MONITOR]\r\nSTATUS_PORT=web\r\n") << port << "8089"
                                         << "8089"
                                         << "8089";
    const QString alert = QStringLiteral("MONITOR/ALERT_MINUTES");
    QTest::newRow("ALERT_MINUTES absent") << QByteArray("[MONITOR]\r\n") << alert << "5"
                                          << "5"
                                          << "5";
    QTest::newRow("ALERT_MINUTES 0") << QByteArray("[MONITOR]\r\nALERT_MINUTES=0\r\n") << alert << "1"
                                     << "1"
                                     << "1";
    QTest::newRow("ALERT_MINUTES above the range") << QByteArray("[MONITOR]\r\nALERT_MINUTES=5000\r\n") << alert
                                                   << "1440"
                                                   << "1440"
                                                   << "1440";
    QTest::newRow("ALERT_MINUTES letters") << QByteArray("[MONITOR]\r\nALERT_MINUTES=ten\r\n") << alert << "5"
                                           << "5"
                                           << "5";
    const QString offline = QStringLiteral("MONITOR/OFFLINE_MINUTES");
    QTest::newRow("OFFLINE_MINUTES absent") << QByteArray("[MONITOR]\r\n") << offline << "10"
                                            << "10"
                                            << "10";
    QTest::newRow("OFFLINE_MINUTES 0") << QByteArray("[MONITOR]\r\nOFFLINE_MINUTES=0\r\n") << offline << "0"
                                       << "0"
                                       << "0";
    QTest::newRow("OFFLINE_MINUTES negative") << QByteArray("[MONITOR]\r\nOFFLINE_MINUTES=-4\r\n") << offline
                                              << "0"
                                              << "0"
                                              << "0";
    QTest::newRow("STATUS_ADDR absent") << QByteArray("[MONITOR]\r\n") << QStringLiteral("MONITOR/STATUS_ADDR")
                                        << "127.0.0.1"
                                        << "127.0.0.1"
                                        << "127.0.0.1";
    QTest::newRow("MAIL_TO as it stands") << QByteArray("[MONITOR]\r\nMAIL_TO=a@example.org, b@example.org\r\n")
                                          << QStringLiteral("MONITOR/MAIL_TO") << "a@example.org, b@example.org"
                                          << "a@example.org, b@example.org"
                                          << "a@example.org, b@example.org";
    QTest::newRow("ROT 0") << QByteArray("[PAGE5_I4]\r\nROT=0\r\n") << QStringLiteral("PAGE5_I4/ROT") << "0"
                           << "0"
                           << "0";

    const QString interval = QStringLiteral("PAGE2_FTP/INTERVAL");
    QTest::newRow("INTERVAL 0") << QByteArray("[PAGE2_FTP]\r\nINTERVAL=0\r\n") << interval << "immediate,2"
                                << "0"
                                << "immediate,2";
    QTest::newRow("INTERVAL 5") << QByteArray("[PAGE2_FTP]\r\nINTERVAL=5\r\n") << interval << "every,5"
                                << "5"
                                << "every,5";
    QTest::newRow("INTERVAL 0x0F") << QByteArray("[PAGE2_FTP]\r\nINTERVAL=0x0F\r\n") << interval << "every,15"
                                   << "15"
                                   << "every,15";
    QTest::newRow("INTERVAL letters") << QByteArray("[PAGE2_FTP]\r\nINTERVAL=x\r\n") << interval << "immediate,2"
                                      << "0"
                                      << "immediate,2";
    QTest::newRow("DELETE 7") << QByteArray("[PAGE3_FTP]\r\nDELETE=7\r\n") << QStringLiteral("PAGE3_FTP/DELETE")
                              << "1"
                              << "1"
                              << "1";

    const QString caption = QStringLiteral("PAGE4/CAPTION");
    QTest::newRow("caption in quotes") << QByteArray("[PAGE4]\r\nCAPTION=\"\x89\x77\x91\x4F\"\r\n") << caption << "駅前"
                                       << "駅前"
                                       << "駅前";
    QTest::newRow("caption empty") << QByteArray("[PAGE4]\r\nCAPTION=\r\n") << caption << ""
                                   << ""
                                   << "";
    QTest::newRow("FTP folder absent") << QByteArray("[PAGE1_FTP]\r\nURL=h\r\n") << QStringLiteral("PAGE1_FTP/DIR")
                                       << "."
                                       << "."
                                       << ".";
    // Letters are a password written by hand (see password_kept); groups of value 0 add nothing.
    QTest::newRow("password of zero groups") << QByteArray("[PAGE1_FTP]\r\nPASS=00000000\r\n")
                                             << QStringLiteral("PAGE1_FTP/PASS") << ""
                                             << "00000000"
                                             << "";
    // The window's position is kept as stored; where no screen would show it is the window's
    // concern when it opens.
    const QString l = QStringLiteral("WINDOW/L");
    const QString t = QStringLiteral("WINDOW/T");
    QTest::newRow("position off every screen") << QByteArray("[WINDOW]\r\nL=-5000\r\nT=99999\r\n") << l << "-5000"
                                               << "-5000"
                                               << "-5000";
    QTest::newRow("position kept") << QByteArray("[WINDOW]\r\nL=37\r\nT=21\r\n") << t << "21"
                                   << "21"
                                   << "21";
    QTest::newRow("position damaged") << QByteArray("[WINDOW]\r\nL=abc\r\nT=21\r\n") << l << "0"
                                      << "0"
                                      << "0";
}

// What a stored value shows, what the next save writes for it, and what the start after
// that shows.
void TestSettingsModel::load_edge_cases()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, id);
    QFETCH(QString, shown);
    QFETCH(QString, saved);
    QFETCH(QString, shown_after_restart);
    write_all(path_, file);
    {
        auto form = open_form();
        QCOMPARE(state_of(form->settings, key_named(id)), shown);
        save(*form);
    }
    QCOMPARE(stored(path_, id), saved);
    auto form = open_form();
    QCOMPARE(state_of(form->settings, key_named(id)), shown_after_restart);
}

void TestSettingsModel::save_edge_cases_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("shown_after_restart");
    QTest::addColumn<bool>("utf8");  // the file is saved as UTF-8 with its mark
    const QString interval = QStringLiteral("PAGE1_FTP/INTERVAL");
    QTest::newRow("interval typed in immediate mode is dropped") << interval << "immediate,5"
                                                                 << "0"
                                                                 << "immediate,2" << false;
    QTest::newRow("interval mode with 0") << interval << "every,0"
                                          << "0"
                                          << "immediate,2" << false;
    QTest::newRow("interval mode with 0070") << interval << "every,0070"
                                             << "70"
                                             << "every,70" << false;
    QTest::newRow("interval out of the hint") << interval << "every,99"
                                              << "99"
                                              << "every,99" << false;
    // A read takes off the blanks at a value's ends and one pair of quotes around it: such a
    // text is written within another pair, and comes back whole.
    QTest::newRow("caption typed in quotes") << "PAGE2/CAPTION"
                                             << "\"駅前\""
                                             << "\"\"駅前\"\""
                                             << "\"駅前\"" << false;
    QTest::newRow("caption in single quotes") << "PAGE2/CAPTION"
                                              << "'a b'"
                                              << "\"'a b'\""
                                              << "'a b'" << false;
    QTest::newRow("caption with blanks at its ends") << "PAGE1/CAPTION"
                                                     << " Cam 1 "
                                                     << "\" Cam 1 \""
                                                     << " Cam 1 " << false;
    QTest::newRow("folder ending in a tab") << "PAGE1/DIR"
                                            << "/srv/a\t"
                                            << "\"/srv/a\t\""
                                            << "/srv/a\t" << false;
    QTest::newRow("caption in blanks and quotes") << "PAGE1/CAPTION"
                                                  << " \"x\" "
                                                  << "\" \"x\" \""
                                                  << " \"x\" " << false;
    QTest::newRow("quotes that do not pair stay bare") << "PAGE1/CAPTION"
                                                       << "\"a' b"
                                                       << "\"a' b"
                                                       << "\"a' b" << false;
    QTest::newRow("a lone quote stays bare") << "PAGE1/CAPTION"
                                             << "\""
                                             << "\""
                                             << "\"" << false;
    QTest::newRow("a pair of quotes alone") << "PAGE1/CAPTION"
                                            << "\"\""
                                            << "\"\"\"\""
                                            << "\"\"" << false;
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
    QTest::newRow("double-byte password") << "PAGE2_FTP/PASS"
                                          << "パス表"
                                          << "<encoded>"
                                          << "パス表" << false;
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
        const QString folder = QStringLiteral("/srv/写真") + QChar(c) + QStringLiteral("テスト");
        QTest::newRow(qPrintable(QStringLiteral("folder with U+%1").arg(int{c}, 4, 16, QLatin1Char('0'))))
            << "PAGE1/DIR" << folder << folder << folder << true;
    }
    QTest::newRow("folder with a full-width tilde") << "PAGE1/DIR"
                                                    << "/srv/写真～テスト"
                                                    << "/srv/写真～テスト"
                                                    << "/srv/写真～テスト" << false;
}

void TestSettingsModel::save_edge_cases()
{
    QFETCH(QString, id);
    QFETCH(QString, state);
    QFETCH(QString, saved);
    QFETCH(QString, shown_after_restart);
    QFETCH(bool, utf8);
    {
        auto form = open_form();
        set_state(form->settings, key_named(id), state);
        save(*form);
        QCOMPARE(form->log.join(u'\n').count(kUtf8Notice), utf8 ? 1 : 0);
    }
    QCOMPARE(read_all(path_).startsWith(kBom), utf8);
    const QByteArray line = stored_line(path_, id);
    const QByteArray key = key_named(id).key.toLatin1() + '=';
    if (saved == u"<encoded>") {
        QVERIFY2(QRegularExpression(QStringLiteral("^PASS=[0-9]{24}$")).match(QString::fromLatin1(line)).hasMatch(),
                 line.constData());
    } else {
        QCOMPARE(line, key + (utf8 ? saved.toUtf8() : picwell::to_sjis(saved)));
    }
    auto form = open_form();
    QCOMPARE(state_of(form->settings, key_named(id)), shown_after_restart);
}

void TestSettingsModel::file_encoding_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("caption");  // typed into page 2's caption before the save
    QTest::addColumn<QByteArray>("line");  // a line the saved file holds
    QTest::addColumn<bool>("utf8");        // saved as UTF-8 with its mark, and said so
    QTest::addColumn<bool>("no_mark");     // read as UTF-8 without the mark, and said so
    QTest::newRow("Shift-JIS comment kept when the file turns UTF-8")
        << picwell::to_sjis(QStringLiteral("; 駅前\r\n[PAGE2]\r\nCAPTION=x\r\n")) << QStringLiteral("雪☃")
        << QStringLiteral("; 駅前\r\n").toUtf8() << true << false;
    QTest::newRow("UTF-8 file that Shift-JIS can hold goes back to it")
        << kBom + QStringLiteral("; 駅前\r\n[PAGE2]\r\nCAPTION=駅\r\n").toUtf8() << QStringLiteral("駅前")
        << picwell::to_sjis(QStringLiteral("; 駅前\r\n")) << false << false;
    // The old caption is the only text outside Shift-JIS: once replaced, it counts no more.
    QTest::newRow("UTF-8 file whose only such value is replaced goes back at once")
        << kBom + QStringLiteral("; 駅前\r\n[PAGE2]\r\nCAPTION=雪☃\r\n").toUtf8() << QStringLiteral("駅前")
        << picwell::to_sjis(QStringLiteral("; 駅前\r\n[PAGE2]\r\nCAPTION=駅前\r\n")) << false << false;
    QTest::newRow("UTF-8 file with an unknown key outside Shift-JIS stays UTF-8")
        << kBom + QStringLiteral("[EXTRA]\r\nNOTE=☃\r\n").toUtf8() << QStringLiteral("駅前")
        << QStringLiteral("NOTE=☃\r\n").toUtf8() << true << false;
    // What editors on Linux write is kept as it came: UTF-8, no mark added.
    QTest::newRow("UTF-8 file without the mark stays so")
        << QStringLiteral("; 駅前\r\n[PAGE2]\r\nCAPTION=駅\r\n").toUtf8() << QStringLiteral("駅前")
        << QStringLiteral("; 駅前\r\n[PAGE2]\r\nCAPTION=駅前\r\n").toUtf8() << false << true;
    QTest::newRow("UTF-8 file without the mark takes text outside Shift-JIS")
        << QStringLiteral("[PAGE2]\r\nCAPTION=駅\r\n").toUtf8() << QStringLiteral("雪☃")
        << QStringLiteral("[PAGE2]\r\nCAPTION=雪☃\r\n").toUtf8() << false << true;
}

// The file is Shift-JIS unless some of its text as saved has no Shift-JIS form; the user is
// told once per save when it is written as UTF-8. A file read as UTF-8 without the mark is
// said so at the load and stays so. Saving again what the load gave writes the same bytes.
void TestSettingsModel::file_encoding()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, caption);
    QFETCH(QByteArray, line);
    QFETCH(bool, utf8);
    QFETCH(bool, no_mark);
    write_all(path_, file);
    {
        auto form = open_form();
        QCOMPARE(form->log.count(kNoMarkNotice), no_mark ? 1 : 0);
        form->settings.page(2).caption = caption;
        save(*form);
        QCOMPARE(form->log.join(u'\n').count(kUtf8Notice), utf8 ? 1 : 0);
    }
    const QByteArray saved = read_all(path_);
    QCOMPARE(saved.startsWith(kBom), utf8);
    QVERIFY2(saved.contains(line), saved.constData());
    auto form = open_form();
    QCOMPARE(form->settings.page(2).caption, caption);
    save(*form);
    QCOMPARE(read_all(path_), saved);
    QCOMPARE(form->log.join(u'\n').count(kUtf8Notice), utf8 ? 1 : 0);
}

void TestSettingsModel::password_kept_data()
{
    QTest::addColumn<QString>("id");          // the password's key
    QTest::addColumn<QByteArray>("stored");   // its stored form in the file
    QTest::addColumn<QString>("typed");       // "<untouched>": the field as loaded
    QTest::addColumn<QString>("shown");       // the field after the load
    QTest::addColumn<QString>("note");        // the load's log line, if any
    QTest::addColumn<QString>("refused");     // the save's log line, if any
    QTest::addColumn<bool>("kept");           // the stored value stays byte for byte; else a new stored form
    QTest::addColumn<QString>("after");       // the field after a restart
    const QString untouched = QStringLiteral("<untouched>");
    const QByteArray abc = "014111422143";
    // The FTP password and the monitoring ones, each named in its notes.
    struct Key {
        QString id;
        QString tag;        // of its notes
        QString plain_tag;  // of the note on a password written by hand
    };
    const QList<Key> keys{
        {QStringLiteral("PAGE1_FTP/PASS"), QStringLiteral("[1]FTP "), QStringLiteral("[1]FTP パスワード")},
        {QStringLiteral("MONITOR/STATUS_PASS"), QStringLiteral("[監視] 状態ページの"), QStringLiteral("[監視] STATUS_PASS ")},
        {QStringLiteral("MONITOR/MAIL_PASS"), QStringLiteral("[監視] メールの"), QStringLiteral("[監視] MAIL_PASS ")},
    };
    for (const auto& [id, tag, plain_tag] : keys) {
        const QString unreadable = tag + QStringLiteral("パスワードを読み込めません");
        const QString not_saved = tag + QStringLiteral("パスワードは保存できない文字を含むため保存しませんでした");
        const auto row = [&id](const QString& name) -> QTestData& {
            return QTest::newRow(qPrintable(id + QStringLiteral(": ") + name)) << id;
        };
        // An unchanged password keeps its stored form, filler digits and all.
        row(QStringLiteral("readable, untouched")) << abc << untouched << "abc" << QString() << QString() << true << "abc";
        row(QStringLiteral("readable, typed the same")) << abc << "abc" << "abc" << QString() << QString() << true << "abc";
        row(QStringLiteral("readable, typed anew")) << abc << "abd" << "abc" << QString() << QString() << false << "abd";
        row(QStringLiteral("empty")) << QByteArray() << untouched << "" << QString() << QString() << true << "";
        // Anything but whole groups of four digits was written by hand: the password itself.
        const QString plain = plain_tag + QStringLiteral("を平文で読みました (次の保存で保存形式にします)");
        row(QStringLiteral("written by hand")) << QByteArray("s3cret") << untouched << "s3cret" << plain << QString()
                                               << false << "s3cret";
        row(QStringLiteral("written by hand in quotes"))
            << QByteArray("\" pass word \"") << untouched << " pass word " << plain << QString() << false << " pass word ";
        row(QStringLiteral("digits not in whole groups")) << QByteArray("12345") << untouched << "12345" << plain
                                                          << QString() << false << "12345";
        row(QStringLiteral("written by hand, typed anew")) << QByteArray("s3cret") << "new"
                                                           << "s3cret" << plain << QString() << false << "new";
        // Only UTF-8 can hold it, and the stored form cannot: the file keeps it as written.
        row(QStringLiteral("written by hand without a stored form"))
            << QStringLiteral("café").toUtf8() << untouched << "café"
            << plain_tag + QStringLiteral("を平文で読みました (保存形式にできない文字を含むため平文のまま残します)")
            << QString() << true << "café";
        // 80 starts no character; ED 40 reads as a character Shift-JIS writes as FA 5C; 81 at
        // the end is half a character.
        for (const char* bad : {"52004101", "03550100", "01410201"}) {
            row(QStringLiteral("unreadable %1, untouched").arg(QLatin1String(bad)))
                << QByteArray(bad) << untouched << "" << unreadable << QString() << true << "";
        }
        row(QStringLiteral("unreadable, typed anew")) << QByteArray("52004101") << "new"
                                                      << "" << unreadable << QString() << false << "new";
        row(QStringLiteral("typed with e acute")) << abc << "café"
                                                  << "abc" << QString() << not_saved << true << "abc";
        row(QStringLiteral("typed with a euro sign")) << abc << "€uro"
                                                      << "abc" << QString() << not_saved << true << "abc";
        row(QStringLiteral("typed with a wave dash")) << abc << "pw〜"
                                                      << "abc" << QString() << not_saved << true << "abc";
        row(QStringLiteral("typed with a full-width tilde")) << abc << "pw～"
                                                             << "abc" << QString() << QString() << false << "pw～";
    }
}

// A password is never stored changed: one typed with characters the stored form cannot
// give back is not saved, and a stored one that does not read back exactly is not used
// and stays in the file as it is.
void TestSettingsModel::password_kept()
{
    QFETCH(QString, id);
    QFETCH(QByteArray, stored);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, note);
    QFETCH(QString, refused);
    QFETCH(bool, kept);
    QFETCH(QString, after);
    const SettingValue& key = key_named(id);
    const auto password = [&key](Settings& s) { return *std::get<picwell::StoredPassword*>(key.ref(s)); };
    write_all(path_, "[" + key.section.toLatin1() + "]\r\n" + key.key.toLatin1() + "=" + stored + "\r\n");
    {
        auto form = open_form();
        const bool unreadable = note.endsWith(QStringLiteral("パスワードを読み込めません"));
        QCOMPARE(password(form->settings).text, shown);
        QCOMPARE(password(form->settings).unreadable, unreadable);
        QCOMPARE(form->log.join(u'\n').contains(QStringLiteral("パスワードを読み込めません")), unreadable);
        QCOMPARE(form->log.join(u'\n').contains(QStringLiteral("平文で読みました")), note.contains(u"平文"));
        QVERIFY(note.isEmpty() || form->log.contains(note));
        if (typed != u"<untouched>") {
            set_state(form->settings, key, typed);
        }
        save(*form);
        QCOMPARE(form->log.join(u'\n').contains(QStringLiteral("保存しませんでした")), !refused.isEmpty());
        if (!refused.isEmpty()) {
            QVERIFY(form->log.join(u'\n').contains(refused));
        }
    }
    if (kept) {
        QCOMPARE(stored_line(path_, id), key.key.toLatin1() + "=" + stored);
    } else {
        const QString line = QString::fromLatin1(stored_line(path_, id));
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(key.key + QStringLiteral("=([0-9]{4})+"))).match(line).hasMatch(), qPrintable(line));
    }
    auto form = open_form();
    QCOMPARE(password(form->settings).text, after);
    QVERIFY(!form->log.join(u'\n').contains(QStringLiteral("平文")) || kept);
}

void TestSettingsModel::value_not_given_back_whole_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("state");    // typed before the save
    QTest::addColumn<QString>("refused");  // the save's log line; empty: saved whole
    const QString caption = QStringLiteral("PAGE1/CAPTION");
    const QString too_long = QStringLiteral("[設定] PAGE1.CAPTION は長すぎるため保存しませんでした");
    const QByteArray sjis_file = picwell::to_sjis(QStringLiteral("[PAGE1]\r\nCAPTION=駅\r\n"));
    const QByteArray utf8_file = QStringLiteral("[PAGE1]\r\nCAPTION=駅\r\n").toUtf8();
    const QString kanji_1000 = QString(1000, u'駅');
    // A read gives back 2047 bytes at most: a character of Shift-JIS takes two, of UTF-8 three.
    QTest::newRow("1000 kanji in Shift-JIS") << sjis_file << caption << kanji_1000 << QString();
    QTest::newRow("1024 kanji in Shift-JIS") << sjis_file << caption << QString(1024, u'駅') << too_long;
    QTest::newRow("1000 kanji in UTF-8 without the mark") << utf8_file << caption << kanji_1000 << too_long;
    QTest::newRow("1000 kanji in UTF-8 with the mark, kept for another text")
        << kBom + QStringLiteral("[PAGE1]\r\nCAPTION=駅\r\n[EXTRA]\r\nNOTE=☃\r\n").toUtf8() << caption << kanji_1000
        << too_long;
    // Refused, the caption does not turn the file UTF-8 either.
    QTest::newRow("999 kanji and a snowman") << sjis_file << caption << QString(999, u'駅') + u'☃' << too_long;
    QTest::newRow("2047 letters") << sjis_file << caption << QString(2047, u'a') << QString();
    QTest::newRow("2047 letters in quotes") << sjis_file << caption << u' ' + QString(2045, u'a') + u' ' << QString();
    QTest::newRow("2048 letters") << sjis_file << caption << QString(2048, u'a') << too_long;
    QTest::newRow("line break") << sjis_file << caption << QStringLiteral("a\nb")
                                << QStringLiteral("[設定] PAGE1.CAPTION は改行または制御文字を含むため保存しませんでした");
    QTest::newRow("folder with a line break") << sjis_file << "PAGE2/DIR" << QStringLiteral("/srv\r\n[PAGE3]")
                                              << QStringLiteral("[設定] PAGE2.DIR は改行または制御文字を含むため保存しませんでした");
    QTest::newRow("caption with a NUL") << sjis_file << caption << QStringLiteral("a") + QChar(u'\0') + u'b'
                                        << QStringLiteral("[設定] PAGE1.CAPTION は改行または制御文字を含むため保存しませんでした");
    // Four digits a byte: 2044 digits are read back, 2048 would be cut.
    QTest::newRow("password of 511 letters") << sjis_file << "PAGE1_FTP/PASS" << QString(511, u'p') << QString();
    QTest::newRow("password of 512 letters") << sjis_file << "PAGE1_FTP/PASS" << QString(512, u'p')
                                             << QStringLiteral("[1]FTP パスワードは長すぎるため保存しませんでした");
}

// A value the file would not give back whole is never written cut: the save leaves it out,
// names it, and the file keeps what it held. What a save writes, the next load gives back,
// and saving that again changes no byte.
void TestSettingsModel::value_not_given_back_whole()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, id);
    QFETCH(QString, state);
    QFETCH(QString, refused);
    write_all(path_, file);
    const SettingValue& key = key_named(id);
    QString before;
    {
        auto form = open_form();
        before = state_of(form->settings, key);
        set_state(form->settings, key, state);
        save(*form);
        QCOMPARE(form->log.join(u'\n').contains(QStringLiteral("保存しませんでした")), !refused.isEmpty());
        QVERIFY(refused.isEmpty() || form->log.contains(refused));
        QCOMPARE(form->log.join(u'\n').count(kUtf8Notice), file.startsWith(kBom) ? 1 : 0);
    }
    const QByteArray saved = read_all(path_);
    QCOMPARE(saved.startsWith(kBom), file.startsWith(kBom));
    auto form = open_form();
    QCOMPARE(state_of(form->settings, key), refused.isEmpty() ? state : before);
    save(*form);
    QCOMPARE(read_all(path_), saved);
}

// A file saved by the Windows program loads, and its unknown section and comment survive
// the save byte for byte.
void TestSettingsModel::windows_file()
{
    const QByteArray original = read_all(QStringLiteral(PICWELL_SOURCE_DIR "/tests/settings/windows_saved.ini"));
    QVERIFY(!original.isEmpty());
    write_all(path_, original);
    auto form = open_form();
    const Snapshot s = snapshot(form->settings);
    QCOMPARE(s.value(QStringLiteral("WINDOW/L")), QStringLiteral("120"));
    QCOMPARE(s.value(QStringLiteral("WINDOW/T")), QStringLiteral("-8"));
    QCOMPARE(s.value(QStringLiteral("PAGE1/ENABLED")), QStringLiteral("1"));
    QCOMPARE(s.value(QStringLiteral("PAGE1/DIR")), QStringLiteral("C:\\ライブ\\表示"));
    QCOMPARE(s.value(QStringLiteral("PAGE1/BOOT")), QStringLiteral("07"));
    QCOMPARE(s.value(QStringLiteral("PAGE1/CAPTION")), QStringLiteral("ゾーン表示(1) "));
    QCOMPARE(s.value(QStringLiteral("PAGE1_I2/W")), QStringLiteral("640"));
    QCOMPARE(s.value(QStringLiteral("PAGE1_I2/H")), QStringLiteral("480"));
    QCOMPARE(s.value(QStringLiteral("PAGE1_I2/FILENAME")), QStringLiteral("駅前"));
    QCOMPARE(s.value(QStringLiteral("PAGE1_I2/ENA")), QStringLiteral("1"));
    QCOMPARE(s.value(QStringLiteral("PAGE1_FTP/PASS")), QStringLiteral("ﾊﾟｽ表"));
    QCOMPARE(s.value(QStringLiteral("PAGE1_FTP/INTERVAL")), QStringLiteral("every,10"));
    QCOMPARE(s.value(QStringLiteral("PAGE1_FTP/DELETE")), QStringLiteral("1"));

    save(*form);
    const QByteArray after = read_all(path_);
    const qsizetype memo = original.indexOf("\r\n[MEMO]");
    QVERIFY(after.contains(original.mid(memo, original.indexOf("[PAGE2]") - memo)));
    QVERIFY(after.startsWith("[WINDOW]\r\nL=120\r\nT=-8\r\n[PAGE1]\r\nENABLED=1\r\n"));
    QVERIFY(after.contains("\r\nBoot=07\r\n")); // replaced in place, the key as it was spelled
    // The caption keeps its quotes, and with them its blank at the end.
    QVERIFY(after.contains("\r\nCAPTION=" + picwell::to_sjis(QStringLiteral("\"ゾーン表示(1) \"")) + "\r\n"));
    // The password keeps its stored form, filler digits and all.
    QVERIFY(after.contains("\r\nPASS=03121337227532254134\r\n"));
    auto again = open_form();
    QCOMPARE(snapshot(again->settings), s);
}

// A bad size field of page 4: the keys before it are saved, it and those after it keep
// their old values.
void TestSettingsModel::save_stops_at_bad_field()
{
    {
        auto form = open_form();
        save(*form);
    }
    const QString old_url = stored(path_, QStringLiteral("PAGE1/URL"));
    auto form = open_form();
    Settings& s = form->settings;
    s.page(1).url = QStringLiteral("http://new/1.jpg");
    s.target(3).enabled = true;
    s.page(4).enabled = true;
    s.page(4).size(2).width = QStringLiteral("800");
    s.page(4).size(2).height = QStringLiteral("6OO");  // letters O
    s.page(4).size(2).quality = QStringLiteral("55");
    s.page(4).caption = QStringLiteral("新");
    s.page(5).enabled = true;

    try {
        save(*form);
        QFAIL("saved a height of letters");
    } catch (const picwell::ConversionError& e) {
        QCOMPARE(e.text(), QStringLiteral("'6OO' は整数ではありません"));
    }

    QCOMPARE(stored(path_, QStringLiteral("PAGE1/URL")), QStringLiteral("http://new/1.jpg"));
    QCOMPARE(stored(path_, QStringLiteral("PAGE3_FTP/ENA")), QStringLiteral("1"));
    QCOMPARE(stored(path_, QStringLiteral("PAGE4/ENABLED")), QStringLiteral("1"));
    QCOMPARE(stored(path_, QStringLiteral("PAGE4_I2/W")), QStringLiteral("800"));
    QCOMPARE(stored(path_, QStringLiteral("PAGE4_I2/H")), QStringLiteral("240"));
    QCOMPARE(stored(path_, QStringLiteral("PAGE4_I2/COMP")), QStringLiteral("70"));
    QCOMPARE(stored(path_, QStringLiteral("PAGE4/CAPTION")), QStringLiteral("ライブカメラ(4)"));
    QCOMPARE(stored(path_, QStringLiteral("PAGE5/ENABLED")), QStringLiteral("0"));
    QVERIFY(old_url.isEmpty());
}

void TestSettingsModel::save_refused_data()
{
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<QString>("error");
    QTest::newRow("folder missing") << false << QStringLiteral("に書き込めません");
    QTest::newRow("file that cannot be read") << true << QStringLiteral("を読み込めません");
}

void TestSettingsModel::save_refused()
{
    QFETCH(bool, unreadable);
    QFETCH(QString, error);
    if (unreadable) {
        write_all(path_, "[PAGE1]\r\nURL=http://cam/\r\n");
    } else {
        path_ = dir_->filePath(QStringLiteral("gone/imgrelay.ini"));
    }
    auto form = open_form();
    if (unreadable) {
        QVERIFY(::chmod(QFile::encodeName(path_).constData(), 0200) == 0);
    }
    QString refused;
    {
        const PlainUser plain;
        try {
            save(*form);
        } catch (const picwell::Error& e) {
            refused = e.text();
        }
    }
    QCOMPARE(refused, path_ + u' ' + error);
    if (unreadable) {
        ::chmod(QFile::encodeName(path_).constData(), 0600);
        QCOMPARE(read_all(path_), QByteArray("[PAGE1]\r\nURL=http://cam/\r\n"));
    } else {
        QVERIFY(!QFile::exists(path_));
    }
}

void TestSettingsModel::new_file_is_private()
{
    const mode_t old_mask = ::umask(0);
    {
        auto form = open_form();
        save(*form);
    }
    ::umask(old_mask);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path_).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t{0600});
    QVERIFY(read_all(path_).startsWith("[WINDOW]\r\nL=0\r\nT=0\r\n\r\n[PAGE1]\r\nENABLED=0\r\n"));
}

// A new stored form begins each byte of the password with a digit drawn at random: it is
// masked where the file held a password written by hand, so that the save compares alike.
QByteArray without_filler_digits(QByteArray file)
{
    static const QRegularExpression pass(QStringLiteral("^[A-Z_]*PASS=([0-9]+)\r?$"),
                                         QRegularExpression::MultilineOption);
    QString text = QString::fromLatin1(file);
    for (auto it = pass.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString digits = m.captured(1);
        for (qsizetype i = 0; i < digits.size(); i += 4) {
            digits[i] = u'x';
        }
        text.replace(m.capturedStart(1), digits.size(), digits);
    }
    return text.toLatin1();
}

void TestSettingsModel::stored_files_data()
{
    QTest::addColumn<QString>("name");
    const QDir stored(QStringLiteral(PICWELL_SOURCE_DIR "/tests/settings/stored"));
    const QStringList files = stored.entryList({QStringLiteral("*.saved.ini")}, QDir::Files, QDir::Name);
    QVERIFY(files.size() >= 7);
    for (const QString& file : files) {
        const QString name = file.chopped(QStringLiteral(".saved.ini").size());
        QTest::newRow(qPrintable(name)) << name;
    }
    QTest::newRow("absent") << QStringLiteral("absent");
}

// Stored files, damaged and hand-written ones among them, loaded and saved: the file is byte
// for byte the one the program writes for them (only a password written by hand gets new
// filler digits). Saved again, nothing changes. An absent file saves as an empty one does.
void TestSettingsModel::stored_files()
{
    QFETCH(QString, name);
    const QString stored = QStringLiteral(PICWELL_SOURCE_DIR "/tests/settings/stored/");
    const bool absent = name == u"absent";
    if (!absent) {
        write_all(path_, read_all(stored + name + QStringLiteral(".ini")));
    }
    auto form = open_form();
    save(*form);
    const QByteArray expected = read_all(stored + (absent ? QStringLiteral("empty") : name) + QStringLiteral(".saved.ini"));
    QVERIFY(!expected.isEmpty());
    const QByteArray saved = read_all(path_);
    if (name.startsWith(u"plain_")) {
        QCOMPARE(without_filler_digits(saved), without_filler_digits(expected));
    } else {
        QCOMPARE(saved, expected);
    }
    // The passwords it held read back as they were, and a second save writes the same bytes;
    // but a base second out of the list, saved as none selected, reads back as "00", as it
    // always has.
    auto again = open_form();
    QCOMPARE(again->settings.target(1).password.text, form->settings.target(1).password.text);
    QCOMPARE(again->settings.monitor.status_password.text, form->settings.monitor.status_password.text);
    save(*again);
    if (name != u"damaged") {
        QCOMPARE(read_all(path_), saved);
    }
}

QTEST_GUILESS_MAIN(TestSettingsModel)
#include "test_settings_model.moc"
