#include "monitor/settings_page.h"

#include "monitor/settings_form.h"
#include "monitor/settings_mask.h"
#include "monitor/site_page.h"
#include "settings/setting_input.h"

#include <QList>

namespace picwell {

namespace {

QString decoded(QByteArray part)
{
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// The tab of the window a value belongs to: "camera1" … "camera5", "ftp1" … "ftp3",
// "storage", "monitor".
QString tab_of(const SettingValue& v)
{
    if (v.section == u"STORAGE") {
        return QStringLiteral("storage");
    }
    if (v.section == u"MONITOR") {
        return QStringLiteral("monitor");
    }
    if (v.section == u"SITE") {
        return QStringLiteral("site");
    }
    const QString n = v.section.mid(4, 1);
    return (v.section.endsWith(u"_FTP") ? QStringLiteral("ftp") : QStringLiteral("camera")) + n;
}

QString tab_title(const QString& tab)
{
    if (tab == u"storage") {
        return QStringLiteral("保存");
    }
    if (tab == u"monitor") {
        return QStringLiteral("監視");
    }
    if (tab == u"site") {
        return QStringLiteral("場所");
    }
    if (tab.startsWith(u"ftp")) {
        return QStringLiteral("FTP") + tab.mid(3);
    }
    return QStringLiteral("カメラ") + tab.mid(6);
}

QStringList tabs()
{
    QStringList list;
    for (int n = 1; n <= camera_pages; ++n) {
        list << QStringLiteral("camera%1").arg(n);
    }
    for (int n = 1; n <= ftp_targets; ++n) {
        list << QStringLiteral("ftp%1").arg(n);
    }
    list << QStringLiteral("storage") << QStringLiteral("monitor") << QStringLiteral("site");
    return list;
}

// The caption shown for a value: an output size's fields carry their size's number.
QString caption_of(const SettingValue& v)
{
    const qsizetype size = v.section.indexOf(QStringLiteral("_I"));
    return size > 0 ? QStringLiteral("サイズ%1 %2").arg(v.section.mid(size + 2), v.label) : v.label;
}

// The page whose field MASK this is; 0: another value.
int mask_page(const SettingValue& v)
{
    const bool mask = v.key == u"MASK" && v.section.startsWith(u"PAGE") && !v.section.contains(u'_');
    return mask ? v.section.mid(4).toInt() : 0;
}

bool is_camera_url(const SettingValue& v)
{
    return v.key == u"URL" && v.section.startsWith(u"PAGE") && !v.section.contains(u'_');
}

QString option(const QString& value, const QString& caption, const QString& current)
{
    return QStringLiteral("<option value=\"%1\"%2>%3</option>")
        .arg(escaped(value), value == current ? QStringLiteral(" selected") : QString(), escaped(caption));
}

// The control of one value, with `text` in it.
QString control(const SettingValue& v, const QString& name, const QString& text)
{
    const QString id = escaped(name);
    switch (v.form) {
    case StoredForm::Flag:
        if (v.meanings.size() == 2) {
            return QStringLiteral("<select id=\"%1\" name=\"%1\">%2%3</select>")
                .arg(id, option(QStringLiteral("0"), v.meanings[0].caption, text),
                     option(QStringLiteral("1"), v.meanings[1].caption, text));
        }
        // The hidden "0" before the box: an unticked box sends nothing.
        return QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"0\">"
                              "<input type=\"checkbox\" id=\"%1\" name=\"%1\" value=\"1\"%2>")
            .arg(id, text == u"1" ? QStringLiteral(" checked") : QString());
    case StoredForm::Choice: {
        QString options;
        for (qsizetype i = 0; i < v.meanings.size(); ++i) {
            options += option(QString::number(i), v.meanings[i].caption, text);
        }
        return QStringLiteral("<select id=\"%1\" name=\"%1\">%2</select>").arg(id, options);
    }
    case StoredForm::BaseSecond: {
        QString options = option(QString(), QStringLiteral("(なし)"), text);
        for (int second = 0; second < 60; ++second) {
            const QString t = QStringLiteral("%1").arg(second, 2, 10, QLatin1Char('0'));
            options += option(t, t, text);
        }
        return QStringLiteral("<select id=\"%1\" name=\"%1\">%2</select>").arg(id, options);
    }
    case StoredForm::Clamped:
    case StoredForm::NumberText:
        return QStringLiteral("<input type=\"number\" id=\"%1\" name=\"%1\" value=\"%2\" min=\"%3\" max=\"%4\">")
            .arg(id, escaped(text))
            .arg(v.min)
            .arg(v.max);
    case StoredForm::Interval:
        return QStringLiteral("<input type=\"number\" id=\"%1\" name=\"%1\" value=\"%2\" min=\"0\" max=\"%3\">")
            .arg(id, escaped(text))
            .arg(v.max);
    case StoredForm::Integer:
        return QStringLiteral("<input type=\"number\" id=\"%1\" name=\"%1\" value=\"%2\">").arg(id, escaped(text));
    case StoredForm::Password:
        return QStringLiteral("<input type=\"password\" id=\"%1\" name=\"%1\" value=\"\" autocomplete=\"new-password\">")
            .arg(id);
    case StoredForm::Text:
        break;
    }
    return QStringLiteral("<input type=\"text\" id=\"%1\" name=\"%1\" value=\"%2\">").arg(id, escaped(text));
}

// What the value may be, shown under the field.
QString hint(const SettingValue& v)
{
    if (v.form == StoredForm::Password) {
        return QStringLiteral("変更しない場合は空欄");
    }
    if (v.form == StoredForm::Flag || v.form == StoredForm::Choice || v.form == StoredForm::BaseSecond ||
        (v.form == StoredForm::Text && !v.entry_name && v.degrees == 0)) {
        return v.description;
    }
    return v.description + QStringLiteral(" — ") + allowed_values_text(v);
}

QString field_html(const SettingsPageView& view, const SettingValue& v)
{
    const QString name = form_field_name(v);
    const auto error = view.errors.find(name);
    const auto typed = view.typed.find(name);
    QString text;
    if (error != view.errors.end() && typed != view.typed.end() && v.form != StoredForm::Password) {
        text = typed->second;
    } else {
        text = value_text(view.settings, v);
        if (is_camera_url(v)) {
            text = masked_url(text);
        }
    }
    QString html = QStringLiteral("<div class=\"f\"><label for=\"%1\">%2</label>%3<small>%4</small>")
                       .arg(escaped(name), escaped(caption_of(v)), control(v, name, text), escaped(hint(v)));
    if (error != view.errors.end()) {
        html += QStringLiteral("<span class=\"error\" id=\"error-%1\">%2</span>").arg(escaped(name), escaped(error->second));
    }
    return html + QStringLiteral("</div>\n");
}

} // namespace

QByteArray settings_page_html(const SettingsPageView& view)
{
    std::map<QString, QString> sections;
    for (const SettingValue& v : settings_values()) {
        if (on_settings_page(v)) {
            sections[tab_of(v)] += field_html(view, v);
            if (const int n = mask_page(v)) {
                sections[tab_of(v)] += settings_mask_html(view.settings.page(n), n);
            }
        }
    }
    QString body = QStringLiteral("<h1>設定</h1>\n<nav class=\"tabs\">");
    for (const QString& tab : tabs()) {
        body += QStringLiteral("<a href=\"#%1\">%2</a> ").arg(tab, tab_title(tab));
    }
    body += QStringLiteral("</nav>\n");
    if (!view.notice.isEmpty()) {
        body += QStringLiteral("<p id=\"notice\"%1>%2</p>\n")
                    .arg(view.notice_error ? QStringLiteral(" class=\"error\"") : QString(), escaped(view.notice));
    }
    body += QStringLiteral("<form id=\"settings\" method=\"post\" action=\"/settings\">"
                           "<input type=\"hidden\" name=\"token\" value=\"%1\">"
                           // Enter in a field submits with the form's first button: make that one 保存,
                           // not camera 1's 取得テスト.
                           "<button type=\"submit\" class=\"enter\" tabindex=\"-1\" aria-hidden=\"true\">保存</button>\n")
                .arg(escaped(view.token));
    for (const QString& tab : tabs()) {
        body += QStringLiteral("<section id=\"%1\"><h2>%2</h2>\n").arg(tab, tab_title(tab)) + sections[tab];
        if (tab.startsWith(u"camera")) {
            body += QStringLiteral("<button name=\"test\" value=\"%1\" formnovalidate>取得テスト</button>\n").arg(tab);
        } else if (tab.startsWith(u"ftp")) {
            body += QStringLiteral("<button name=\"test\" value=\"%1\" formnovalidate>FTPテスト</button>\n").arg(tab);
        } else if (tab == u"site") {
            // The sun at the site as saved, for the page's daylight schedule.
            body += QStringLiteral("<p id=\"sun\">%1</p>\n").arg(escaped(view.sun));
        } else if (tab == u"monitor" && !view.fingerprint.isEmpty()) {
            body += QStringLiteral("<p>証明書 SHA-256: <code id=\"fingerprint\">%1</code></p>\n").arg(escaped(view.fingerprint));
        }
        body += QStringLiteral("</section>\n");
    }
    body += QStringLiteral("<p><button type=\"submit\" id=\"save\">保存</button></p></form>\n");
    body += settings_mask_script_html();
    return site_page_html({QStringLiteral("設定"), SiteSection::settings, body, 0});
}

QByteArray settings_test_html(const SettingsTestView& view)
{
    QString body = QStringLiteral("<h1>%1</h1>\n<p id=\"state\">%2</p>\n")
                       .arg(escaped(view.title), view.running ? QStringLiteral("実行中…") : QStringLiteral("終了しました"));
    if (view.preview) {
        body += QStringLiteral("<p><img id=\"preview\" src=\"/settings/test/%1.jpg?%2\" alt=\"プレビュー\"><br>%3</p>\n")
                    .arg(view.name)
                    .arg(view.generation)
                    .arg(escaped(view.preview_info).replace(u'\n', QStringLiteral(" ")));
    }
    body += QStringLiteral("<pre id=\"lines\">");
    for (const QString& line : view.lines) {
        body += escaped(line) + u'\n';
    }
    body += QStringLiteral("</pre>\n<p><a href=\"/settings#%1\">設定に戻る</a></p>\n").arg(view.name);
    // The reload asks for this page by its own path: the first showing answers the post.
    return site_page_html({view.title, SiteSection::settings, body, view.running ? 1 : 0,
                           QStringLiteral("/settings/test/") + view.name});
}

FormFields parse_form(const QByteArray& body)
{
    FormFields fields;
    for (const QByteArray& pair : body.split('&')) {
        if (pair.isEmpty()) {
            continue;
        }
        const qsizetype equals = pair.indexOf('=');
        fields.emplace_back(decoded(equals < 0 ? pair : pair.left(equals)),
                            equals < 0 ? QString() : decoded(pair.mid(equals + 1)));
    }
    return fields;
}

QByteArray settings_page_html(const QString& token, const QString& notice)
{
    QString body = QStringLiteral("<h1>設定</h1>\n");
    if (!notice.isEmpty()) {
        body += QStringLiteral("<p id=\"notice\">%1</p>\n").arg(notice);
    }
    body += QStringLiteral("<form id=\"settings\" method=\"post\" action=\"/settings\">"
                           "<input type=\"hidden\" name=\"token\" value=\"%1\">"
                           "<p>設定の項目はまだありません。</p>"
                           "<button type=\"submit\">保存</button></form>\n")
                .arg(token.toHtmlEscaped());
    return site_page_html({QStringLiteral("設定"), SiteSection::settings, body, 0});
}

QByteArray settings_refused_html(SettingsRefusal why)
{
    QString body = QStringLiteral("<h1>設定</h1>\n<p id=\"refused\" class=\"error\">");
    switch (why) {
    case SettingsRefusal::no_password:
        body += QStringLiteral(
            "設定ページは監視ページのパスワードを設定したときだけ使えます。</p>\n"
            "<p>ウィンドウのタブ「監視」の「パスワード」に入力するか、端末で "
            "<code>picwell --set-status-password</code> を実行してください (ユーザー名は picwell)。</p>\n");
        break;
    case SettingsRefusal::needs_tls:
        body +=
            QStringLiteral("設定ページはTLSなしではローカル以外に公開できません</p>\n"
                           "<p>ウィンドウのタブ「監視」の「TLS (https)」をオンにする (設定ファイルでは [MONITOR] の "
                           "<code>STATUS_TLS=1</code>) か、アドレスを 127.0.0.1 にしてください。</p>\n");
        break;
    }
    return site_page_html({QStringLiteral("設定"), SiteSection::settings, body, 0});
}

} // namespace picwell
