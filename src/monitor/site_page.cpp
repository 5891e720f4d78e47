#include "monitor/site_page.h"

#include <QSysInfo>

namespace picwell {

namespace {

// Narrow screens: each table row becomes a block, each cell a line led by its column's
// name, so a phone never scrolls sideways.
QString narrow_table_labels(const char* table, std::initializer_list<const char*> columns)
{
    QString css;
    int n = 1;
    for (const char* column : columns) {
        css += QStringLiteral("#%1 td:nth-child(%2)::before{content:\"%3: \";color:#555}")
                   .arg(QLatin1String(table))
                   .arg(n++)
                   .arg(QString::fromUtf8(column));
    }
    return css;
}

QString style()
{
    return QStringLiteral(
               "*{box-sizing:border-box}"
               "body{font-family:sans-serif;margin:0;line-height:1.4;overflow-wrap:anywhere}"
               "header{background:#24425f;color:#fff;padding:6px 10px;display:flex;flex-wrap:wrap;"
               "gap:2px 14px;align-items:baseline}"
               "header a{color:#fff}header .host{color:#cfe0f0}header .here{font-weight:bold;text-decoration:none}"
               "nav{display:flex;flex-wrap:wrap;gap:2px 12px}"
               "main{padding:4px 10px 12px;max-width:72em}"
               "h1{font-size:1.3em}h2{font-size:1.1em}"
               "table{border-collapse:collapse;margin-bottom:10px}"
               "td,th{border:1px solid #999;padding:2px 6px;vertical-align:top}"
               // A long reason (a key's fingerprint) wraps in its own cell; the others keep their width.
               "th,td{white-space:nowrap}td.reason{white-space:normal;width:100%}"
               ".failing{color:#c00000;font-weight:bold}.ok{color:#17702f}.off{color:#777}.error{color:#c00000}"
               "img{max-width:160px;height:auto}"
               ".cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,19em),1fr));gap:10px;"
               "margin-bottom:10px}"
               ".card{border:1px solid #999;padding:6px 8px;min-width:0}.card h3{margin:0 0 4px;font-size:1.05em}"
               ".card dl{display:grid;grid-template-columns:auto minmax(0,1fr);gap:0 8px;margin:4px 0}"
               ".card dt{color:#555;white-space:nowrap}.card dd{margin:0;min-width:0}"
               ".still img{display:block}.still img.stale{filter:grayscale(1);opacity:.55}"
               ".age{white-space:nowrap}.stale-mark{display:block;color:#8a5a00;font-weight:bold}"
               ".links{display:flex;flex-wrap:wrap;gap:2px 12px}"
               "pre{white-space:pre-wrap;overflow-wrap:anywhere;font-size:.85em}"
               "input,select,button{font-size:1em;max-width:100%}"
               "section{border-top:2px solid #24425f;margin-top:14px}.tabs{display:flex;flex-wrap:wrap;gap:2px 10px}"
               ".f{margin:8px 0}.f label{display:block;font-weight:bold}.f small{display:block;color:#555}"
               ".f input[type=text],.f input[type=password]{width:100%;max-width:40em}"
               ".f .error{display:block;font-weight:bold}.enter{position:absolute;left:-10000px}"
               "@media (max-width:600px){table,tbody,tr,td{display:block}"
               "tr:first-child{display:none}tr{border:1px solid #999;margin-bottom:6px}td{border:0;white-space:normal}") +
           narrow_table_labels("targets", {"FTP", "状態", "最終転送", "理由"}) + QStringLiteral("}");
}

QString link(const char* path, const QString& text, bool here)
{
    return QStringLiteral("<a href=\"%1\"%2>%3</a>")
        .arg(QLatin1String(path), here ? QStringLiteral(" class=\"here\"") : QString(), text);
}

} // namespace

QByteArray site_page_html(const SitePage& page)
{
    QString html = QStringLiteral("<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\">"
                                  "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">");
    if (page.refresh_seconds > 0) {
        html += QStringLiteral("<meta http-equiv=\"refresh\" content=\"%1%2\">")
                    .arg(page.refresh_seconds)
                    .arg(page.refresh_to.isEmpty() ? QString() : QStringLiteral(";url=") + page.refresh_to.toHtmlEscaped());
    }
    html += QStringLiteral("<title>Picwell %1</title><style>%2</style></head><body>\n")
                .arg(page.title.toHtmlEscaped(), style());
    html += QStringLiteral("<header><b>Picwell</b><span class=\"host\">%1</span><nav>%2 %3 %4 %5</nav></header>\n")
                .arg(QSysInfo::machineHostName().toHtmlEscaped(),
                     link("/", QStringLiteral("状態"), page.section == SiteSection::status),
                     link("/settings", QStringLiteral("設定"), page.section == SiteSection::settings),
                     link("/health", QStringLiteral("/health"), false),
                     link("/status.json", QStringLiteral("/status.json"), false));
    html += QStringLiteral("<main>\n") + page.body + QStringLiteral("</main>\n</body></html>\n");
    return html.toUtf8();
}

} // namespace picwell
