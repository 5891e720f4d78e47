#include "settings/settings_model.h"

#include "platform/errors.h"
#include "platform/number.h"
#include "settings/password.h"
#include "settings/profile_file.h"
#include "settings/value_forms.h"

#include <algorithm>
#include <exception>
#include <set>
#include <type_traits>

namespace picwell {

namespace {

constexpr int base_seconds = 60;

QString flag_text(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

std::vector<SettingValue> build_values()
{
    std::vector<SettingValue> values;
    using Ref = std::function<ValueRef(Settings&)>;
    struct Add {
        std::vector<SettingValue>& values;
        QString section;
        void operator()(const char* key, StoredForm form, Ref ref, QString text = {}, int number = 0, int min = 0,
                        int max = 0) const
        {
            values.push_back({section, QString::fromLatin1(key), form, std::move(text), number, min, max,
                              std::move(ref)});
        }
        // A text whose default follows from values stored before it.
        void derived(const char* key, Ref ref, std::function<QString(const Settings&)> made) const
        {
            values.push_back({section, QString::fromLatin1(key), StoredForm::Text, {}, 0, 0, 0, std::move(ref),
                              std::move(made)});
        }
    };

    const Add window{values, QStringLiteral("WINDOW")};
    window("L", StoredForm::Integer, [](Settings& s) { return ValueRef(&s.window.left); });
    window("T", StoredForm::Integer, [](Settings& s) { return ValueRef(&s.window.top); });

    struct Size {
        int w, h;
        char name_suffix;
    };
    constexpr Size sizes[image_sizes] = {{120, 90, 's'}, {320, 240, 'm'}, {640, 480, 'b'}, {240, 320, 'k'}};

    for (int n = 1; n <= camera_pages; ++n) {
        const Add page{values, QStringLiteral("PAGE%1").arg(n)};
        const auto p = [n](auto member) { return [n, member](Settings& s) { return ValueRef(&(s.page(n).*member)); }; };
        page("ENABLED", StoredForm::Flag, p(&CameraPage::enabled));
        page("URL", StoredForm::Text, p(&CameraPage::url));
        page("DIR", StoredForm::Text, p(&CameraPage::folder));
        page("BOOT", StoredForm::BaseSecond, p(&CameraPage::base_second), QString::number(n * 10));

        for (int k = 1; k <= image_sizes; ++k) {
            const Size& size = sizes[k - 1];
            const Add out{values, QStringLiteral("PAGE%1_I%2").arg(n).arg(k)};
            const auto i = [n, k](auto member) {
                return [n, k, member](Settings& s) { return ValueRef(&(s.page(n).size(k).*member)); };
            };
            out("W", StoredForm::NumberText, i(&ImageSize::width), {}, size.w);
            out("H", StoredForm::NumberText, i(&ImageSize::height), {}, size.h);
            out("COMP", StoredForm::NumberText, i(&ImageSize::quality), {}, 70);
            out("FILENAME", StoredForm::Text, i(&ImageSize::name),
                QStringLiteral("image%1%2").arg(n).arg(QLatin1Char(size.name_suffix)));
            out("ENA", StoredForm::Flag, i(&ImageSize::enabled));
            if (k == 4) {
                out("ROT", StoredForm::Flag, p(&CameraPage::size4_turn90), {}, 1);
            }
        }

        if (n <= ftp_targets) {
            const Add ftp{values, QStringLiteral("PAGE%1_FTP").arg(n)};
            const auto t = [n](auto member) {
                return [n, member](Settings& s) { return ValueRef(&(s.target(n).*member)); };
            };
            ftp("ENA", StoredForm::Flag, t(&FtpTarget::enabled));
            ftp("URL", StoredForm::Text, t(&FtpTarget::server));
            ftp("ID", StoredForm::Text, t(&FtpTarget::user));
            ftp("PASS", StoredForm::Password, t(&FtpTarget::password));
            ftp("DIR", StoredForm::Text, t(&FtpTarget::folder), QStringLiteral("."));
            ftp("WILD", StoredForm::Text, t(&FtpTarget::wildcard), QStringLiteral("*.jpg"));
            ftp("PASV", StoredForm::Flag, t(&FtpTarget::passive));
            ftp("INTERVAL", StoredForm::Interval, t(&FtpTarget::interval));
            ftp("DELETE", StoredForm::Flag, t(&FtpTarget::remove_sent));
            ftp("PROTOCOL", StoredForm::Choice, t(&FtpTarget::protocol), {}, 0, 0, 2);
            ftp("VERIFY", StoredForm::Flag, t(&FtpTarget::verify), {}, 1);
            ftp("PIN", StoredForm::Text, t(&FtpTarget::pin));
            ftp("KEY", StoredForm::Text, t(&FtpTarget::key_file));
            ftp("REPLACE", StoredForm::Flag, t(&FtpTarget::replace), {}, 1);
            ftp("CHARSET", StoredForm::Choice, t(&FtpTarget::charset), {}, 0, 0, 2);
        }

        page("CAPTION_ON", StoredForm::Flag, p(&CameraPage::caption_on));
        page("CAPTION", StoredForm::Text, p(&CameraPage::caption), QStringLiteral("ライブカメラ(%1)").arg(n));
        page("TIMESTAMP", StoredForm::Flag, p(&CameraPage::timestamp));
        page("HISTORYFILE", StoredForm::Flag, p(&CameraPage::hourly));
        page("NENDOFILE", StoredForm::Flag, p(&CameraPage::yearly));
        page("180REVERSE", StoredForm::Flag, p(&CameraPage::turn180));
        page("KEEPDAYS", StoredForm::Clamped, p(&CameraPage::keep_days), {}, 0, 0, max_keep_days);
        page("TIMELAPSE", StoredForm::Flag, p(&CameraPage::timelapse));
        page("TL_SIZE", StoredForm::Clamped, p(&CameraPage::film_size), {}, 2, 1, image_sizes);
        page("TL_FPS", StoredForm::Clamped, p(&CameraPage::film_fps), {}, 24, 1, max_film_fps);
        page("TL_HOUR", StoredForm::Clamped, p(&CameraPage::film_hour), {}, 0, 0, 23);
        // The chosen size's file name + "_day": beside "image1m.jpg" its film "image1m_day.mp4".
        page.derived("TL_NAME", p(&CameraPage::film_name), [n](const Settings& s) {
            return s.page(n).size(s.page(n).film_size).name + QStringLiteral("_day");
        });
        page("CERTPIN", StoredForm::Text, p(&CameraPage::cert_pin));
    }
    const Add storage{values, QStringLiteral("STORAGE")};
    storage("MINFREE_MB", StoredForm::Integer, [](Settings& s) { return ValueRef(&s.storage.min_free_mb); }, {}, 100);
    storage("IMAGE_MEMORY_MB", StoredForm::Integer, [](Settings& s) { return ValueRef(&s.storage.image_memory_mb); },
            {}, 512);
    const Add monitor{values, QStringLiteral("MONITOR")};
    const auto m = [](auto member) { return [member](Settings& s) { return ValueRef(&(s.monitor.*member)); }; };
    monitor("STATUS_ADDR", StoredForm::Text, m(&MonitorSettings::status_address), QStringLiteral("127.0.0.1"));
    monitor("STATUS_PORT", StoredForm::Clamped, m(&MonitorSettings::status_port), {}, 8089, 0, 65535);
    monitor("STATUS_PASS", StoredForm::Password, m(&MonitorSettings::status_password));
    monitor("STATUS_TLS", StoredForm::Flag, m(&MonitorSettings::status_tls));
    monitor("ALERT_MINUTES", StoredForm::Clamped, m(&MonitorSettings::alert_minutes), {}, 5, 1, max_alert_minutes);
    monitor("OFFLINE_MINUTES", StoredForm::Clamped, m(&MonitorSettings::offline_minutes), {}, 10, 0,
            max_alert_minutes);
    monitor("WEBHOOK", StoredForm::Text, m(&MonitorSettings::webhook));
    monitor("MAIL_URL", StoredForm::Text, m(&MonitorSettings::mail_url));
    monitor("MAIL_FROM", StoredForm::Text, m(&MonitorSettings::mail_from));
    monitor("MAIL_TO", StoredForm::Text, m(&MonitorSettings::mail_to));
    monitor("MAIL_ID", StoredForm::Text, m(&MonitorSettings::mail_user));
    monitor("MAIL_PASS", StoredForm::Password, m(&MonitorSettings::mail_password));
    monitor("NAME", StoredForm::Text, m(&MonitorSettings::instance));
    return values;
}

// The FTP target of a value of a section "PAGE<N>_FTP"; 0 for the monitoring passwords.
int target_of(const SettingValue& v)
{
    return v.section.startsWith(u"PAGE") ? v.section.mid(4, 1).toInt() : 0;
}

// How a password's note names it: "[1]FTP " for target 1, "[監視] 状態ページの" and
// "[監視] メールの" for the monitoring ones.
QString password_tag(const SettingValue& v)
{
    if (const int target = target_of(v); target > 0) {
        return QStringLiteral("[%1]FTP ").arg(target);
    }
    return v.key == u"MAIL_PASS" ? QStringLiteral("[監視] メールの") : QStringLiteral("[監視] 状態ページの");
}

// How a note about a password written by hand names it: "[1]FTP パスワード", "[監視] STATUS_PASS".
QString plain_password_tag(const SettingValue& v)
{
    if (const int target = target_of(v); target > 0) {
        return QStringLiteral("[%1]FTP パスワード").arg(target);
    }
    return QStringLiteral("[監視] ") + v.key + u' ';
}

// How a refused value is named: its password's tag, or "[設定] PAGE1.CAPTION " for any other.
QString refused_tag(const SettingValue& v)
{
    if (v.form == StoredForm::Password) {
        return password_tag(v) + QStringLiteral("パスワード");
    }
    return QStringLiteral("[設定] %1.%2 ").arg(v.section, v.key);
}

bool is_profile_blank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

// A read takes the blanks off a value's ends and then one pair of quotes around it: a text
// that has either is written within double quotes, and comes back whole.
QString quoted_where_needed(const QString& text)
{
    if (text.isEmpty()) {
        return text;
    }
    const QChar first = text.front();
    const QChar last = text.back();
    const bool in_quotes = text.size() >= 2 && (first == u'"' || first == u'\'') && last == first;
    if (is_profile_blank(first) || is_profile_blank(last) || in_quotes) {
        return u'"' + text + u'"';
    }
    return text;
}

// A list position held as an int or as the list's enum.
int choice_of(const ValueRef& ref)
{
    return std::visit(
        [](auto* p) -> int {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<T, int> || std::is_enum_v<T>) {
                return static_cast<int>(*p);
            } else {
                return 0;
            }
        },
        ref);
}

void set_choice(const ValueRef& ref, int index)
{
    std::visit(
        [index](auto* p) {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<T, int> || std::is_enum_v<T>) {
                *p = static_cast<T>(index);
            }
        },
        ref);
}

// The value as a load gives it; `stored` is the file's text, or nullptr for an absent value.
void read_value(const SettingValue& v, const ProfileFile& file, Settings& s, QList<SettingsNote>* notes)
{
    const auto text = [&](const QString& fallback) { return file.read(v.section, v.key, fallback); };
    const auto integer = [&] { return profile_int(text(QString()), v.default_int); };
    const ValueRef ref = v.ref(s);
    switch (v.form) {
    case StoredForm::Integer:
        *std::get<int*>(ref) = integer();
        break;
    case StoredForm::Clamped:
        *std::get<int*>(ref) = std::clamp(integer(), v.min, v.max);
        break;
    case StoredForm::Choice: {
        const int index = integer();
        set_choice(ref, index >= 0 && index <= v.max ? index : v.default_int);
        break;
    }
    case StoredForm::Flag:
        *std::get<bool*>(ref) = integer() != 0;
        break;
    case StoredForm::Text:
        *std::get<QString*>(ref) = text(v.derived_default ? v.derived_default(s) : v.default_text);
        break;
    case StoredForm::NumberText:
        *std::get<QString*>(ref) = QString::number(integer());
        break;
    case StoredForm::BaseSecond: {
        const int index = base_second_index(text(v.default_text));
        *std::get<int*>(ref) = index >= 0 && index < base_seconds ? index : -1;
        break;
    }
    case StoredForm::Interval: {
        // 0 stands for the mode "画像取得直後"; its interval field then shows 2.
        const int minutes = integer();
        UploadInterval& interval = *std::get<UploadInterval*>(ref);
        interval.after_capture = minutes == 0;
        interval.minutes = QString::number(minutes == 0 ? 2 : minutes);
        break;
    }
    case StoredForm::Password: {
        const QString value = text(QString());
        StoredPassword& out = *std::get<StoredPassword*>(ref);
        out = {};
        out.stored = value;
        if (!in_stored_form(value)) {
            // Written by hand: the password itself, stored in its form at the next save.
            out.text = value;
            if (notes) {
                const QString then = storable_password(value)
                                         ? QStringLiteral("次の保存で保存形式にします")
                                         : QStringLiteral("保存形式にできない文字を含むため平文のまま残します");
                notes->append({target_of(v), plain_password_tag(v) + QStringLiteral("を平文で読みました (%1)").arg(then),
                               true});
            }
            break;
        }
        const std::optional<QString> password = decode_pass_exactly(value);
        out.text = password.value_or(QString());
        out.unreadable = !password;
        if (!password && notes) {
            notes->append({target_of(v), password_tag(v) + QStringLiteral("パスワードを読み込めません")});
        }
        break;
    }
    }
}

// The value's stored text; nullopt: the file keeps what it holds.
std::optional<QString> stored_text(const SettingValue& v, Settings& s, const NoteSink& note)
{
    const ValueRef ref = v.ref(s);
    switch (v.form) {
    case StoredForm::Integer:
    case StoredForm::Clamped:
        return QString::number(*std::get<int*>(ref));
    case StoredForm::Choice:
        return QString::number(std::max(choice_of(ref), 0));
    case StoredForm::Flag:
        return flag_text(*std::get<bool*>(ref));
    case StoredForm::Text:
        return quoted_where_needed(*std::get<QString*>(ref));
    case StoredForm::NumberText:
        return QString::number(field_to_int(*std::get<QString*>(ref)));
    case StoredForm::BaseSecond: {
        const int index = *std::get<int*>(ref);
        return index < 0 ? QString() : QStringLiteral("%1").arg(index, 2, 10, QLatin1Char('0'));
    }
    case StoredForm::Interval: {
        const UploadInterval& interval = *std::get<UploadInterval*>(ref);
        return interval.after_capture ? QStringLiteral("0") : QString::number(field_to_int(interval.minutes));
    }
    case StoredForm::Password: {
        // A password the file cannot give back exactly is not written: the file keeps the one
        // it holds (refused where it was typed; or unreadable at the load and not typed anew).
        const StoredPassword& password = *std::get<StoredPassword*>(ref);
        if (password.unreadable) {
            return std::nullopt;
        }
        if (in_stored_form(password.stored) && decode_pass_exactly(password.stored) == password.text) {
            return password.stored;  // unchanged: the same text as before, filler digits and all
        }
        if (!storable_password(password.text)) {
            if (password.text == password.stored) {
                return std::nullopt;  // written by hand with no stored form: it stays as it was, as said at the load
            }
            if (note) {
                note({target_of(v), password_tag(v) + QStringLiteral("パスワードは保存できない文字を含むため保存しませんでした")});
            }
            return std::nullopt;
        }
        return encode_pass(password.text);
    }
    }
    return std::nullopt;
}

// A line break would end the value and start a new line; a NUL makes the file no text.
bool has_control(const QString& text)
{
    return text.contains(u'\n') || text.contains(u'\r') || text.contains(QChar(u'\0'));
}

// A value as a save writes it, and what a read of the file must give back for it.
struct Written {
    const SettingValue* value;
    QString text;
    QString read_back;
};

// The stored texts of every value in the table's order, up to a number field that is not a
// whole number: its ConversionError goes to `stop`.
std::vector<Written> stored_texts(const Settings& settings, const NoteSink& note, std::exception_ptr& stop)
{
    // The table's references are to a model it may write; a save only reads through them.
    Settings& s = const_cast<Settings&>(settings);
    std::vector<Written> written;
    try {
        for (const SettingValue& v : settings_values()) {
            if (std::optional<QString> text = stored_text(v, s, note)) {
                QString read_back = v.form == StoredForm::Text ? *std::get<QString*>(v.ref(s)) : *text;
                written.push_back({&v, std::move(*text), std::move(read_back)});
            }
        }
    } catch (const ConversionError&) {
        stop = std::current_exception();
    }
    return written;
}

}  // namespace

const std::vector<SettingValue>& settings_values()
{
    static const std::vector<SettingValue> values = build_values();
    return values;
}

const SettingValue* setting_value(const QString& section, const QString& key)
{
    for (const SettingValue& v : settings_values()) {
        if (v.section == section && v.key == key) {
            return &v;
        }
    }
    return nullptr;
}

Settings Settings::defaults()
{
    return read_settings(ProfileFile());
}

Settings read_settings(const ProfileFile& file, QList<SettingsNote>* notes)
{
    if (notes && file.is_utf8() && !file.has_bom()) {
        notes->append({0, QStringLiteral("設定ファイルをUTF-8 (BOMなし) として読みました"), true});
    }
    Settings s;
    for (const SettingValue& v : settings_values()) {
        read_value(v, file, s, notes);
    }
    return s;
}

Settings load_settings(const QString& path, QList<SettingsNote>* notes)
{
    // An absent file reads as empty: every value takes its default, and nothing is created.
    return read_settings(ProfileFile::load(path), notes);
}

void write_settings(const Settings& settings, ProfileFile& file, const NoteSink& note)
{
    std::exception_ptr stop;
    for (const Written& w : stored_texts(settings, note, stop)) {
        file.write(w.value->section, w.value->key, w.text);
    }
    if (stop) {
        std::rethrow_exception(stop);
    }
}

void save_settings(const Settings& settings, const QString& path, const NoteSink& note)
{
    const ProfileFile original = ProfileFile::load_for_update(path);
    std::exception_ptr stop;
    const std::vector<Written> written = stored_texts(settings, note, stop);
    // The encoding follows from the file as written (the old text of a changed value counts
    // no more), and what it cannot give back whole is left out; leaving a value out can only
    // make the file take Shift-JIS, whose text is never longer, so this ends after a few turns.
    std::set<const SettingValue*> refused;
    // A refused value keeps the file's line; where it has none, the value a load of the file
    // gives is written, so that the next save of what a load gives changes nothing.
    std::optional<Settings> as_read;
    ProfileFile file;
    for (bool again = true; again;) {
        again = false;
        file = original;
        for (const Written& w : written) {
            if (!refused.contains(w.value)) {
                file.write(w.value->section, w.value->key, w.text);
            } else if (!original.has_key(w.value->section, w.value->key)) {
                if (!as_read) {
                    as_read = read_settings(original);
                }
                if (const std::optional<QString> text = stored_text(*w.value, *as_read, {})) {
                    file.write(w.value->section, w.value->key, *text);
                }
            }
        }
        file.prefer_sjis();
        for (const Written& w : written) {
            if (!refused.contains(w.value) && (has_control(w.read_back) ||
                                               file.read(w.value->section, w.value->key, QString()) != w.read_back)) {
                refused.insert(w.value);
                again = true;
            }
        }
    }
    if (note) {
        for (const Written& w : written) {
            if (refused.contains(w.value)) {
                note({w.value->form == StoredForm::Password ? target_of(*w.value) : 0,
                      refused_tag(*w.value) + (has_control(w.read_back)
                                                   ? QStringLiteral("は改行または制御文字を含むため保存しませんでした")
                                                   : QStringLiteral("は長すぎるため保存しませんでした"))});
            }
        }
    }
    // On a bad field the values before it are saved; it and those after keep their old ones.
    file.save(path);
    if (file.has_bom() && note) {
        note({0, QStringLiteral("[設定] Shift-JISで表せない文字があるためUTF-8で保存しました")});
    }
    if (stop) {
        std::rethrow_exception(stop);
    }
}

void store_learnt_value(const QString& path, const QString& section, const QString& key, const QString& value)
{
    // Only this one line changes: the file keeps its character set and every other byte.
    ProfileFile file = ProfileFile::load_for_update(path);
    file.write(section, key, value);
    file.save(path);
}

}  // namespace picwell
