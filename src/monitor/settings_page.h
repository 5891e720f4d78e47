#pragma once

// The settings page of the status page's server: what /settings shows, and the form
// fields a save posts.

#include "settings/settings_model.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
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

// One showing of the settings page with the values of the model.
struct SettingsPageView {
    Settings settings;  // what the fields show (passwords never)
    QString token;
    QString notice;  // a line above the form (text)
    bool notice_error = false;
    std::map<QString, QString> errors;  // field name ("PAGE1.URL") → why, shown beside it
    std::map<QString, QString> typed;   // the texts as posted, shown again in fields with errors
    QString fingerprint;                // the TLS certificate's, on the section 監視
    QString sun = {};                   // the site's next sunrise and sunset, on the section 場所
};

// The page made from the settings table: one section per tab of the window (カメラ1–5,
// FTP1–3, 保存, 監視) and 場所, a select box for each choice with the window's captions, number
// fields with their ranges, check boxes for flags, password fields always empty.
QByteArray settings_page_html(const SettingsPageView& view);

// The result of a test run started from the page ("取得テスト", "FTPテスト"): its log
// lines and the preview; it reloads itself while the run goes on.
struct SettingsTestView {
    QString name;   // "camera1" … "ftp3"
    QString title;  // "カメラ1 取得テスト"
    bool running = false;
    QStringList lines;
    bool preview = false;  // the preview is at /settings/test/<name>.jpg
    QString preview_info;
    int generation = 0;  // changes with each run, so that a browser never shows an older preview
};
QByteArray settings_test_html(const SettingsTestView& view);

enum class SettingsRefusal {
    no_password, // the page needs STATUS_PASS
    needs_tls,   // an address other than loopback without TLS
};

// The page /settings answers (403) when it is not offered, saying why and what to do.
QByteArray settings_refused_html(SettingsRefusal why);

} // namespace picwell
