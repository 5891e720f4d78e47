#include "settings/setting_input.h"

#include "platform/entry_name.h"
#include "platform/errors.h"
#include "platform/number.h"
#include "settings/password.h"
#include "settings/value_forms.h"

#include <QStringList>

#include <type_traits>

namespace picwell {

namespace {

constexpr int last_base_second = 59;

QString meanings_text(const SettingValue& v)
{
    QStringList parts;
    for (const ValueMeaning& m : v.meanings) {
        parts << (m.value.isEmpty() ? QStringLiteral("空欄") : m.value) + QLatin1Char('=') + m.caption;
    }
    return parts.join(QStringLiteral(", "));
}

QString range_text(int min, int max)
{
    return QStringLiteral("%1～%2").arg(min).arg(max);
}

// A whole number as the window reads its fields; the text of ConversionError otherwise.
std::optional<QString> whole_number(const QString& text, int& out)
{
    try {
        out = field_to_int(text);
    } catch (const ConversionError& e) {
        return e.text();
    }
    return std::nullopt;
}

QString out_of_range(const QString& text, const SettingValue& v)
{
    return QStringLiteral("'%1' は範囲外です (%2)").arg(text, allowed_values_text(v));
}

}  // namespace

const SettingValue* find_setting_value(const QString& section, const QString& key)
{
    for (const SettingValue& v : settings_values()) {
        if (v.section.compare(section, Qt::CaseInsensitive) == 0 && v.key.compare(key, Qt::CaseInsensitive) == 0) {
            return &v;
        }
    }
    return nullptr;
}

std::optional<QString> degrees_refusal(const SettingValue& v, const QString& text)
{
    if (v.degrees == 0 || text.trimmed().isEmpty() || degrees_value(text, v.degrees)) {
        return std::nullopt;
    }
    // The examples are the place the descriptions give (Tokyo).
    const QString example = v.degrees == 90 ? QStringLiteral("35.6812") : QStringLiteral("139.7671");
    return QStringLiteral("%1は -%2～%2 の数で入力してください (例 %3)").arg(v.label).arg(v.degrees).arg(example);
}

QString value_text(const Settings& settings, const SettingValue& v)
{
    // The table's references are to a model it may write; this only reads through them.
    const ValueRef ref = v.ref(const_cast<Settings&>(settings));
    switch (v.form) {
    case StoredForm::Integer:
    case StoredForm::Clamped:
        return QString::number(*std::get<int*>(ref));
    case StoredForm::Choice:
        return QString::number(choice_of(ref));
    case StoredForm::Flag:
        return *std::get<bool*>(ref) ? QStringLiteral("1") : QStringLiteral("0");
    case StoredForm::Text:
    case StoredForm::NumberText:
        return *std::get<QString*>(ref);
    case StoredForm::BaseSecond: {
        const int index = *std::get<int*>(ref);
        return index < 0 ? QString() : QStringLiteral("%1").arg(index, 2, 10, QLatin1Char('0'));
    }
    case StoredForm::Interval: {
        const UploadInterval& interval = *std::get<UploadInterval*>(ref);
        return interval.after_capture ? QStringLiteral("0") : interval.minutes;
    }
    case StoredForm::Password:
        return {};
    }
    return {};
}

std::optional<QString> set_value_text(Settings& settings, const SettingValue& v, const QString& text)
{
    const ValueRef ref = v.ref(settings);
    int number = 0;
    switch (v.form) {
    case StoredForm::Integer:
        if (auto error = whole_number(text, number)) {
            return error;
        }
        *std::get<int*>(ref) = number;
        return std::nullopt;
    case StoredForm::Clamped:
    case StoredForm::NumberText:
        if (auto error = whole_number(text, number)) {
            return error;
        }
        if (number < v.min || number > v.max) {
            return out_of_range(text, v);
        }
        if (v.form == StoredForm::Clamped) {
            *std::get<int*>(ref) = number;
        } else {
            *std::get<QString*>(ref) = QString::number(number);
        }
        return std::nullopt;
    case StoredForm::Choice:
        if (whole_number(text, number) || number < 0 || number > v.max) {
            return QStringLiteral("'%1' は選択肢にありません (%2)").arg(text, allowed_values_text(v));
        }
        set_choice(ref, number);
        return std::nullopt;
    case StoredForm::Flag:
        if (whole_number(text, number) || (number != 0 && number != 1)) {
            return QStringLiteral("'%1' は 0 か 1 で指定してください (%2)").arg(text, allowed_values_text(v));
        }
        *std::get<bool*>(ref) = number == 1;
        return std::nullopt;
    case StoredForm::Text:
        // A value is one line of the file: a line break would be cut off there.
        if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) || text.contains(QChar(u'\0'))) {
            return QStringLiteral("改行は使えません");
        }
        if (v.entry_name && !names_entry_in_folder(text)) {
            return QStringLiteral("'%1' は使えません (\"/\" を含む名前や \".\" \"..\" はフォルダの外を指します)").arg(text);
        }
        if (auto refusal = degrees_refusal(v, text)) {
            return refusal;
        }
        *std::get<QString*>(ref) = text;
        return std::nullopt;
    case StoredForm::BaseSecond:
        // The window's list: "00" to "59". No item selected is no value to give: the
        // empty text it is saved as reads back as "00".
        if (auto error = whole_number(text, number)) {
            return error;
        }
        if (number < 0 || number > last_base_second) {
            return out_of_range(text, v);
        }
        *std::get<int*>(ref) = number;
        return std::nullopt;
    case StoredForm::Interval: {
        if (auto error = whole_number(text, number)) {
            return error;
        }
        UploadInterval& interval = *std::get<UploadInterval*>(ref);
        if (number == 0) {
            interval.after_capture = true;  // the minutes field keeps what it shows
            return std::nullopt;
        }
        if (number < v.min || number > v.max) {
            return out_of_range(text, v);
        }
        interval = {false, QString::number(number)};
        return std::nullopt;
    }
    case StoredForm::Password:
        return QStringLiteral("パスワードは --set-password %1.%2 で設定します").arg(v.section, v.key);
    }
    return QStringLiteral("この設定は変更できません");
}

std::optional<QString> set_password_text(Settings& settings, const SettingValue& v, const QString& password)
{
    if (v.form != StoredForm::Password) {
        return QStringLiteral("%1.%2 はパスワードではありません").arg(v.section, v.key);
    }
    if (!storable_password(password)) {
        return QStringLiteral("このパスワードは保存できない文字を含みます");
    }
    *std::get<StoredPassword*>(v.ref(settings)) = {password, false};
    return std::nullopt;
}

QString allowed_values_text(const SettingValue& v)
{
    const QString meanings = meanings_text(v);
    const auto with_meanings = [&meanings](const QString& range) {
        return meanings.isEmpty() ? range : range + QStringLiteral(" (") + meanings + QLatin1Char(')');
    };
    switch (v.form) {
    case StoredForm::Integer:
        return with_meanings(QStringLiteral("整数"));
    case StoredForm::Clamped:
    case StoredForm::NumberText:
        return with_meanings(range_text(v.min, v.max));
    case StoredForm::Choice:
    case StoredForm::Interval:
        return meanings;
    case StoredForm::Flag:
        return meanings.isEmpty() ? QStringLiteral("0/1") : meanings;
    case StoredForm::Text:
        if (v.degrees != 0) {
            return with_meanings(QStringLiteral("-%1～%1 (小数可, 空欄=未設定)").arg(v.degrees));
        }
        return with_meanings(v.entry_name ? QStringLiteral("フォルダ内の名前 (\"/\" なし)") : QStringLiteral("文字列"));
    case StoredForm::BaseSecond:
        return with_meanings(QStringLiteral("00～%1").arg(last_base_second));
    case StoredForm::Password:
        return QStringLiteral("パスワード (--set-password で設定)");
    }
    return {};
}

}  // namespace picwell
