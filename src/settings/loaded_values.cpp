#include "settings/loaded_values.h"

#include "settings/password.h"
#include "settings/settings_keys.h"
#include "settings/value_forms.h"

namespace picwell {

namespace {

constexpr int base_seconds = 60;

}  // namespace

void store_text_value(const QString& path, const QString& control, const QString& value)
{
    const SettingKey* k = key_of_control(control);
    if (k == nullptr || k->form != SettingForm::String) {
        return;
    }
    // Only this one line changes: the file keeps its character set and every other byte.
    ProfileFile ini = ProfileFile::load_for_update(path);
    ini.write(k->section, k->key, value);
    ini.save(path);
}

QString plain_value_id(const QString& section, const QString& key)
{
    return section + QLatin1Char('/') + key;
}

LoadedValues load_values(const ProfileFile& ini)
{
    LoadedValues v;
    for (const SettingKey& k : settings_keys()) {
        const QString name = k.controls.value(0);
        const auto integer = [&] { return profile_int(ini.read(k.section, k.key, QString()), k.default_int); };
        switch (k.form) {
        case SettingForm::WindowLeft:
        case SettingForm::WindowTop:
        case SettingForm::Plain:
            v.number[plain_value_id(k.section, k.key)] = integer();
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
            // 0 stands for the mode "画像取得直後"; its interval field then shows 2.
            const int interval = integer();
            v.ticked[k.controls.value(1)] = interval == 0;
            v.ticked[k.controls.value(2)] = interval != 0;
            v.text[name] = QString::number(interval == 0 ? 2 : interval);
            break;
        }
        case SettingForm::Delete:
            v.ticked[name] = integer() != 0;
            v.ticked[k.controls.value(1)] = !v.ticked[name];
            break;
        case SettingForm::Password: {
            const std::optional<QString> password = decode_pass_exactly(ini.read(k.section, k.key, QString()));
            v.text[name] = password.value_or(QString());
            if (!password) {
                v.unreadable.insert(name);
                // "PAGE2_FTP" belongs to FTP target 2.
                v.notes << QStringLiteral("[%1]FTP パスワードを読み込めません").arg(k.section.mid(4, 1));
            }
            break;
        }
        case SettingForm::SpinBox:
            v.number[name] = integer();
            break;
        case SettingForm::Choice: {
            const int index = integer();
            v.number[name] = index >= 0 && index < k.choices ? index : k.default_int;
            break;
        }
        }
    }
    return v;
}

}  // namespace picwell
