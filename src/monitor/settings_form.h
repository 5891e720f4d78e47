#pragma once

// A posted settings form applied to the settings model: every field checked as the window
// and the command line check it (settings/setting_input), on a copy, so that nothing
// changes while a field is wrong. Passwords are never shown: an empty field keeps the
// stored one, and a camera URL is shown with its password masked.

#include "monitor/settings_page.h"
#include "settings/settings_model.h"

#include <QString>
#include <QStringList>

#include <map>

namespace picwell {

// The form's name of a value: "PAGE1.URL", "MONITOR.STATUS_PASS".
QString form_field_name(const SettingValue& value);

// Whether the settings page shows the value (every value but the window's place).
bool on_settings_page(const SettingValue& value);

// The mask that stands for a camera URL's password on the page.
inline constexpr char16_t url_password_mask[] = u"●●●●";

// A camera URL with the password of its user information replaced by the mask
// ("http://user:●●●●@host/…"); a URL without one as it stands.
QString masked_url(const QString& url);

// The URL as typed, with a masked password put back from `stored` (the URL the settings
// hold): "saving it unchanged keeps the stored password".
QString unmasked_url(const QString& typed, const QString& stored);

struct SettingsFormResult {
    Settings settings;                   // the copy with every field of the form in it
    std::map<QString, QString> errors;   // field name → why it cannot be (Japanese)
    QStringList changed;                 // field names whose values differ, in the table's order
};

// Applies the fields of a posted form to a copy of `current`. A field the form does not
// hold stays as it is; a flag is given as "0" then "1" (a hidden field before the check
// box), the last one counting. When `errors` is not empty nothing of it may be used.
SettingsFormResult apply_settings_form(const Settings& current, const FormFields& fields);

}  // namespace picwell
