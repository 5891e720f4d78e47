// The settings file: load_ini puts its values into the controls, save_ini writes the
// controls back. What each value means and in which order a save writes it is the table
// settings_keys(); this file only maps its forms to the kinds of control.

#include "main/tform1.h"

#include "platform/errors.h"
#include "platform/number.h"
#include "settings/loaded_values.h"
#include "settings/password.h"
#include "settings/profile_file.h"
#include "settings/settings_keys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>

namespace picwell {

namespace {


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

}  // namespace

int TForm1::plain_value(const QString& section, const QString& key) const
{
    const auto it = plain_values_.constFind(plain_value_id(section, key));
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
    plain_values_.insert(plain_value_id(section, key), value);
}

void TForm1::load_ini()
{
    // An absent file reads as empty: every value takes its default, and nothing is created.
    const LoadedValues v = load_values(ProfileFile::load(ini_path_));
    // Of two radio buttons, the one ticked is set; the group unticks the other.
    const auto choose = [this, &v](const QString& first, const QString& second) {
        radio(v.ticked.value(first) ? first : second)->setChecked(true);
    };
    for (const SettingKey& k : settings_keys()) {
        const QString name = k.controls.value(0);
        switch (k.form) {
        case SettingForm::WindowLeft:
        case SettingForm::WindowTop:
            break;
        case SettingForm::Flag:
            check(name)->setChecked(v.ticked.value(name));
            break;
        case SettingForm::String:
        case SettingForm::NumberField:
        case SettingForm::Password:
            edit(name)->setText(v.text.value(name));
            break;
        case SettingForm::BaseSecond: {
            const QString second = v.text.value(name);
            combo(name)->setCurrentIndex(second.isEmpty() ? -1 : second.toInt());
            break;
        }
        case SettingForm::Interval:
            choose(k.controls.value(1), k.controls.value(2));
            edit(name)->setText(v.text.value(name));
            break;
        case SettingForm::Delete:
            choose(name, k.controls.value(1));
            break;
        case SettingForm::SpinBox:
            spin(name)->setValue(v.number.value(name));
            break;
        case SettingForm::Choice:
            combo(name)->setCurrentIndex(v.number.value(name));
            break;
        case SettingForm::Plain:
            set_plain_value(k.section, k.key, v.number.value(plain_value_id(k.section, k.key)));
            break;
        }
    }
    // Set after the texts: a new text in a field forgets that its stored value was unreadable.
    unreadable_passwords_ = v.unreadable;
    load_notes_ = v.notes;
    for (int n = 1; n <= ftp_targets; ++n) {
        check_password(n);
    }
    const QPoint position(v.number.value(plain_value_id(QStringLiteral("WINDOW"), QStringLiteral("L"))),
                          v.number.value(plain_value_id(QStringLiteral("WINDOW"), QStringLiteral("T"))));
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
            add_log(ReportKind::information,
                    QStringLiteral("[設定] Shift-JISで表せない文字があるためUTF-8で保存しました"));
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
        case SettingForm::Choice:
            return QString::number(std::max(combo(name)->currentIndex(), 0));
        case SettingForm::Plain:
            return QString::number(plain_value(k.section, k.key));
        }
        return {};
    };
    // A password the file cannot give back exactly is not written: the file keeps the one
    // it holds (refused where it was typed; or unreadable at the load and not typed anew).
    const auto keeps_stored = [this](const SettingKey& k) {
        if (k.form != SettingForm::Password) {
            return false;
        }
        const QString name = k.controls.value(0);
        if (unreadable_passwords_.contains(name)) {
            return true;
        }
        if (storable_password(edit(name)->text())) {
            return false;
        }
        const QString target = k.section.mid(4, 1);
        add_log(ReportKind::information,
                QStringLiteral("[%1]FTP パスワードは保存できない文字を含むため保存しませんでした").arg(target),
                ReportSource::ftp_target(target.toInt()));
        return true;
    };
    try {
        for (const SettingKey& k : settings_keys()) {
            if (!keeps_stored(k)) {
                ini.write(k.section, k.key, value_of(k));
            }
        }
    } catch (const ConversionError&) {
        // The values before the bad field are saved; it and those after keep their old ones.
        save();
        throw;
    }
    save();
}

void TForm1::check_password(int n)
{
    QLabel* refused = label(pname(n, "ftp_pass_error"));
    if (unreadable_passwords_.contains(pname(n, "ftp_pass"))) {
        refused->setText(QStringLiteral("保存されているパスワードを読み込めません。入力し直してください"));
    } else if (!storable_password(edit(pname(n, "ftp_pass"))->text())) {
        refused->setText(QStringLiteral("このパスワードは保存できない文字を含みます"));
    } else {
        refused->hide();
        return;
    }
    refused->show();
}

void TForm1::ini1Click()
{
    add_log(ReportKind::information, QStringLiteral("iniファイル保存"));
    set_status(QStringLiteral("iniファイル保存 ") + timestamp_text());
    save_ini();
}

}  // namespace picwell
