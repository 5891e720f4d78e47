#include "station/settings_file.h"

#include "settings/password.h"
#include "settings/profile_file.h"
#include "settings/settings_keys.h"
#include "settings/value_forms.h"

#include <QHash>

#include <algorithm>

namespace picwell {

namespace {

constexpr int base_seconds = 60;
constexpr int max_keep_days = 3650;  // the window's box "保存日数"

// Every control's value as the window's load would set it: a text or a ticked state.
struct ControlValues {
    QHash<QString, QString> text;
    QHash<QString, bool> ticked;
    QHash<QString, int> number;  // spin boxes, and values without a control by "SECTION/KEY"

    QString t(int n, const QString& rest) const { return text.value(QStringLiteral("p%1_").arg(n) + rest); }
    bool on(int n, const QString& rest) const { return ticked.value(QStringLiteral("p%1_").arg(n) + rest); }
};

ControlValues read_controls(const ProfileFile& ini)
{
    ControlValues v;
    for (const SettingKey& k : settings_keys()) {
        const QString name = k.controls.value(0);
        const auto integer = [&] { return profile_int(ini.read(k.section, k.key, QString()), k.default_int); };
        switch (k.form) {
        case SettingForm::WindowLeft:
        case SettingForm::WindowTop:
            break;
        case SettingForm::Flag:
            v.ticked[name] = integer() != 0;
            break;
        case SettingForm::String:
            v.text[name] = ini.read(k.section, k.key, k.default_text);
            break;
        case SettingForm::NumberField:
            v.text[name] = QString::number(integer());
            break;
        case SettingForm::BaseSecond: {
            const int index = base_second_index(ini.read(k.section, k.key, k.default_text));
            v.text[name] = index >= 0 && index < base_seconds ? QStringLiteral("%1").arg(index, 2, 10, QLatin1Char('0'))
                                                              : QString();
            break;
        }
        case SettingForm::Interval: {
            const int interval = integer();
            v.ticked[k.controls.value(1)] = interval == 0;
            v.ticked[k.controls.value(2)] = interval != 0;
            v.text[name] = QString::number(interval == 0 ? 2 : interval);
            break;
        }
        case SettingForm::Delete:
            v.ticked[name] = integer() != 0;
            break;
        case SettingForm::Password:
            v.text[name] = decode_pass(ini.read(k.section, k.key, QString()));
            break;
        case SettingForm::SpinBox:
            // The window's box takes a stored value outside its range to the nearest end.
            v.number[name] = std::clamp(integer(), 0, max_keep_days);
            break;
        case SettingForm::Plain:
            v.number[k.section + QLatin1Char('/') + k.key] = integer();
            break;
        }
    }
    return v;
}

void fill_page(PlainSettings::Page& p, const ControlValues& v, int n)
{
    p.enabled = v.on(n, QStringLiteral("e"));
    p.base_second = v.t(n, QStringLiteral("get_s"));
    CaptureSettings& s = p.capture.s;
    s.url = v.t(n, QStringLiteral("url"));
    s.folder = v.t(n, QStringLiteral("dir"));
    s.turn180 = v.on(n, QStringLiteral("180rev"));
    for (int k = 1; k <= 4; ++k) {
        const auto size = [k](const char* rest) { return QStringLiteral("i%1_").arg(k) + QLatin1String(rest); };
        CaptureSettings::Size& out = s.sizes[k - 1];
        out.enabled = v.on(n, size("e"));
        out.width = v.t(n, size("w"));
        out.height = v.t(n, size("h"));
        out.quality = v.t(n, size("comp"));
        out.name = v.t(n, size("name"));
    }
    s.size4_turn90 = v.on(n, QStringLiteral("i4_r"));
    s.hourly = v.on(n, QStringLiteral("justtime"));
    s.yearly = v.on(n, QStringLiteral("nen"));
    s.timestamp = v.on(n, QStringLiteral("timestamp_e"));
    s.caption_on = v.on(n, QStringLiteral("cap_e"));
    s.caption = v.t(n, QStringLiteral("caption"));
    s.keep_days = v.number.value(QStringLiteral("p%1_keepdays").arg(n));
    s.min_free_mb = v.number.value(QStringLiteral("STORAGE/MINFREE_MB"), s.min_free_mb);
}

void fill_target(PlainSettings::Target& t, const ControlValues& v, int n)
{
    t.enabled = v.on(n, QStringLiteral("ftp_e"));
    t.after_capture = v.on(n, QStringLiteral("ftp_upload1"));
    t.interval = v.t(n, QStringLiteral("ftp_interval"));
    t.wildcard = v.t(n, QStringLiteral("ftp_wild"));
    t.ftp.server_text = v.t(n, QStringLiteral("ftp_url"));
    t.ftp.user_name = v.t(n, QStringLiteral("ftp_id"));
    t.ftp.pass = v.t(n, QStringLiteral("ftp_pass"));
    t.ftp.folder = v.t(n, QStringLiteral("ftp_dir"));
    t.ftp.pasv = v.on(n, QStringLiteral("ftp_pasv"));
    t.ftp.remove = v.on(n, QStringLiteral("ftp_delete"));
    t.ftp.local = v.t(n, QStringLiteral("dir"));
}

}  // namespace

PlainSettings load_plain_settings(const QString& path)
{
    const ControlValues values = read_controls(ProfileFile::load(path));
    PlainSettings settings;
    for (int n = 1; n <= camera_pages; ++n) {
        fill_page(settings.at_page(n), values, n);
    }
    for (int n = 1; n <= ftp_targets; ++n) {
        fill_target(settings.at_target(n), values, n);
    }
    return settings;
}

}  // namespace picwell
