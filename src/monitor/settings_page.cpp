#include "monitor/settings_page.h"

#include "monitor/site_page.h"

#include <QList>

namespace picwell {

namespace {

QString decoded(QByteArray part)
{
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

} // namespace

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
