#pragma once

// The settings page of the status page's server: what /settings shows, and the form
// fields a save posts.

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace picwell {

// The fields of a posted form (application/x-www-form-urlencoded), in their order, as
// UTF-8 text; a name may come more than once.
using FormFields = std::vector<std::pair<QString, QString>>;

// The fields of a form body; '+' is a blank, "%XX" a byte.
FormFields parse_form(const QByteArray& body);

// The settings page; `token` goes into every form it holds (the field "token"), and
// `notice` (HTML) stands above the form, e.g. the result of a save.
QByteArray settings_page_html(const QString& token, const QString& notice = {});

enum class SettingsRefusal {
    no_password, // the page needs STATUS_PASS
    needs_tls,   // an address other than loopback without TLS
};

// The page /settings answers (403) when it is not offered, saying why and what to do.
QByteArray settings_refused_html(SettingsRefusal why);

} // namespace picwell
