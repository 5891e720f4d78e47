// The settings file: load_ini puts its values into the controls, save_ini writes the
// controls back. What each value means and in which order a save writes it is the table
// settings_keys(); this file only maps its forms to the kinds of control.

#include "main/tform1.h"

#include "platform/errors.h"
#include "platform/number.h"
#include "settings/password.h"
#include "settings/profile_file.h"
#include "settings/settings_keys.h"
#include "settings/value_forms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>

namespace picwell {

namespace {

constexpr int kBaseSeconds = 60;

// A window that would come back where no screen shows it (a monitor removed, a smaller
// display) goes to the top left of the primary screen; anywhere else it stays as stored.
QPoint reachable_position(const QPoint& stored, const QSize& size)
{
    const QRect window(stored, size);
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(window)) {
            return stored;
        }
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->availableGeometry().topLeft() : stored;
}

QString flag_text(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

QString plain_id(const QString& section, const QString& key)
{
    return section + QLatin1Char('/') + key;
}

}  // namespace

int TForm1::plain_value(const QString& section, const QString& key) const
{
    const auto it = plain_values_.constFind(plain_id(section, key));
    if (it != plain_values_.cend()) {
        return it.value();
    }
    for (const SettingKey& k : settings_keys()) {
        if (k.section == section && k.key == key) {
            return k.default_int;
        }
    }
    return 0;
}

void TForm1::set_plain_value(const QString& section, const QString& key, int value)
{
    plain_values_.insert(plain_id(section, key), value);
}

void TForm1::load_ini()
{
    // An absent file reads as empty: every value takes its default, and nothing is created.
    const ProfileFile ini = ProfileFile::load(ini_path_);
    QPoint position;
    for (const SettingKey& k : settings_keys()) {
        const QString name = k.controls.value(0);
        const auto integer = [&] { return profile_int(ini.read(k.section, k.key, QString()), k.default_int); };
        switch (k.form) {
        case SettingForm::WindowLeft:
            position.setX(integer());
            break;
        case SettingForm::WindowTop:
            position.setY(integer());
            break;
        case SettingForm::Flag:
            check(name)->setChecked(integer() != 0);
            break;
        case SettingForm::String:
            edit(name)->setText(ini.read(k.section, k.key, k.default_text));
            break;
        case SettingForm::NumberField:
            edit(name)->setText(QString::number(integer()));
            break;
        case SettingForm::BaseSecond: {
            const int index = base_second_index(ini.read(k.section, k.key, k.default_text));
            combo(name)->setCurrentIndex(index >= 0 && index < kBaseSeconds ? index : -1);
            break;
        }
        case SettingForm::Interval: {
            const int interval = integer();
            radio(k.controls.value(interval == 0 ? 1 : 2))->setChecked(true);
            edit(name)->setText(QString::number(interval == 0 ? 2 : interval));
            break;
        }
        case SettingForm::Delete:
            radio(k.controls.value(integer() != 0 ? 0 : 1))->setChecked(true);
            break;
        case SettingForm::Password:
            edit(name)->setText(decode_pass(ini.read(k.section, k.key, QString())));
            break;
        case SettingForm::SpinBox:
            spin(name)->setValue(integer());
            break;
        case SettingForm::Plain:
            set_plain_value(k.section, k.key, integer());
            break;
        }
    }
    move(reachable_position(position, frameGeometry().size()));
}

void TForm1::save_ini()
{
    // The file is read again so that what others wrote into it since the start is kept.
    ProfileFile ini = ProfileFile::load_for_update(ini_path_);
    // Shift-JIS unless some text of the file has no Shift-JIS form; then UTF-8, and the user is told.
    ini.prefer_sjis();
    const auto save = [this, &ini] {
        ini.save(ini_path_);
        if (ini.is_utf8()) {
            add_log(QStringLiteral("[設定] Shift-JISで表せない文字があるためUTF-8で保存しました"));
        }
    };
    const auto value_of = [this](const SettingKey& k) -> QString {
        const QString name = k.controls.value(0);
        switch (k.form) {
        case SettingForm::WindowLeft:
            return QString::number(pos().x());
        case SettingForm::WindowTop:
            return QString::number(pos().y());
        case SettingForm::Flag:
            return flag_text(check(name)->isChecked());
        case SettingForm::String:
            return edit(name)->text();
        case SettingForm::NumberField:
            return QString::number(field_to_int(edit(name)->text()));
        case SettingForm::BaseSecond:
            return combo(name)->currentIndex() < 0 ? QString() : combo(name)->currentText();
        case SettingForm::Interval:
            return radio(k.controls.value(1))->isChecked() ? QStringLiteral("0")
                                                           : QString::number(field_to_int(edit(name)->text()));
        case SettingForm::Delete:
            return flag_text(radio(name)->isChecked());
        case SettingForm::Password:
            return encode_pass(edit(name)->text());
        case SettingForm::SpinBox:
            return QString::number(spin(name)->value());
        case SettingForm::Plain:
            return QString::number(plain_value(k.section, k.key));
        }
        return {};
    };
    try {
        for (const SettingKey& k : settings_keys()) {
            ini.write(k.section, k.key, value_of(k));
        }
    } catch (const ConversionError&) {
        // The values before the bad field are saved; it and those after keep their old ones.
        save();
        throw;
    }
    save();
}

void TForm1::ini1Click()
{
    add_log(QStringLiteral("iniファイル保存"));
    set_status(QStringLiteral("iniファイル保存 ") + timestamp_text());
    save_ini();
}

}  // namespace picwell
