#include "monitor/settings_form.h"

#include "settings/setting_input.h"

#include <QHash>

#include <variant>

namespace picwell {

namespace {

// Where the password of a URL's user information lies: [start, end) in the text; none
// when the URL has no "user:password@".
struct PasswordSpan {
    qsizetype start = -1;
    qsizetype end = -1;
    bool found() const { return start >= 0; }
};

PasswordSpan password_span(const QString& url)
{
    const qsizetype scheme = url.indexOf(QStringLiteral("://"));
    if (scheme < 0) {
        return {};
    }
    const qsizetype from = scheme + 3;
    qsizetype authority_end = url.indexOf(QLatin1Char('/'), from);
    if (authority_end < 0) {
        authority_end = url.size();
    }
    // The last '@' of the authority ends the user information (a password may hold '@').
    const qsizetype at = url.lastIndexOf(QLatin1Char('@'), authority_end - 1);
    if (at < from) {
        return {};
    }
    const qsizetype colon = url.indexOf(QLatin1Char(':'), from);
    if (colon < 0 || colon > at) {
        return {};
    }
    return {colon + 1, at};
}

const QString& mask()
{
    static const QString text = QString::fromUtf16(url_password_mask);
    return text;
}

}  // namespace

QString form_field_name(const SettingValue& value)
{
    return value.section + QLatin1Char('.') + value.key;
}

bool on_settings_page(const SettingValue& value)
{
    return value.section != u"WINDOW";
}

QString masked_url(const QString& url)
{
    const PasswordSpan span = password_span(url);
    if (!span.found() || span.end == span.start) {
        return url;
    }
    return url.left(span.start) + mask() + url.mid(span.end);
}

QString unmasked_url(const QString& typed, const QString& stored)
{
    const PasswordSpan span = password_span(typed);
    if (!span.found() || typed.mid(span.start, span.end - span.start) != mask()) {
        return typed;
    }
    const PasswordSpan kept = password_span(stored);
    const QString password = kept.found() ? stored.mid(kept.start, kept.end - kept.start) : QString();
    return typed.left(span.start) + password + typed.mid(span.end);
}

SettingsFormResult apply_settings_form(const Settings& current, const FormFields& fields)
{
    // The last text of each name: a check box comes after its hidden "0".
    QHash<QString, QString> given;
    for (const auto& [name, text] : fields) {
        given.insert(name, text);
    }
    SettingsFormResult result{current, {}, {}};
    for (const SettingValue& v : settings_values()) {
        if (!on_settings_page(v)) {
            continue;
        }
        const QString name = form_field_name(v);
        const auto found = given.constFind(name);
        if (found == given.cend()) {
            continue;
        }
        QString text = *found;
        if (v.form == StoredForm::Password) {
            // Empty keeps the stored one; the same password again keeps its stored form too.
            const auto& stored = *std::get<StoredPassword*>(v.ref(result.settings));
            if (text.isEmpty() || (!stored.unreadable && text == stored.text)) {
                continue;
            }
            if (const std::optional<QString> error = set_password_text(result.settings, v, text)) {
                result.errors[name] = *error;
            } else {
                result.changed << name;
            }
            continue;
        }
        if (v.section.startsWith(u"PAGE") && !v.section.contains(u'_') && v.key == u"URL") {
            text = unmasked_url(text, value_text(current, v));
        }
        if (text == value_text(result.settings, v)) {
            continue;
        }
        if (const std::optional<QString> error = set_value_text(result.settings, v, text)) {
            result.errors[name] = *error;
        } else if (value_text(result.settings, v) != value_text(current, v)) {
            result.changed << name;
        }
    }
    return result;
}

}  // namespace picwell
