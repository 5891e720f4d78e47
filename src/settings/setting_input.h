#pragma once

// Values typed as text (on the command line, in a form) checked as the window checks its
// fields and put into the settings model. One set of rules for every place that edits the
// settings outside the window; the table of settings_values() says what each value is.

#include "settings/settings_model.h"

#include <QString>

#include <optional>

namespace picwell {

// The value stored under section/key, letter case ignored as the settings file ignores it;
// nullptr: none.
const SettingValue* find_setting_value(const QString& section, const QString& key);

// The value as text, the form set_value_text() takes back: a flag "0"/"1", a choice or
// number as its number, a base second "00".."59" (empty: none selected), an upload interval "0"
// (after each capture) or its minutes. A password gives the empty text: it is never shown.
QString value_text(const Settings& settings, const SettingValue& value);

// Puts `text` into `settings` as the value, or says in Japanese why it cannot be and
// leaves `settings` as it is. Whole numbers as the window reads them ("'%s' は整数ではありません"),
// within the value's range, a choice among its items, a flag 0 or 1, a base second 00-59,
// file names that stay in their folder, no line break in a text, degrees within their limit. A password is
// refused here: it is given through set_password_text() (from a shell: --set-password).
std::optional<QString> set_value_text(Settings& settings, const SettingValue& value, const QString& text);

// Why `text` cannot be the value of `value`, a place in decimal degrees ([SITE] LAT, LON),
// as every place that sets it refuses it ("緯度は -90～90 の数で入力してください (例 35.6812)");
// nullopt: it can (empty, blanks only, a value not in degrees).
std::optional<QString> degrees_refusal(const SettingValue& value, const QString& text);

// Puts a typed password into `settings` (a Password value), or says why it cannot be kept:
// a character without an exact Shift-JIS form, as the window refuses it.
std::optional<QString> set_password_text(Settings& settings, const SettingValue& value, const QString& password);

// What the value may be, in words: "0～3650 (0=無期限)", "0=FTP, 1=FTPS (明示的TLS), 2=SFTP".
QString allowed_values_text(const SettingValue& value);

}  // namespace picwell
