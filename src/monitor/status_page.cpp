#include "monitor/status_page.h"

#include "monitor/site_page.h"

namespace picwell {

namespace {

QString state_text(HealthState state)
{
    switch (state) {
    case HealthState::ok:
        return QStringLiteral("正常");
    case HealthState::failing:
        return QStringLiteral("異常");
    case HealthState::off:
        return QStringLiteral("停止");
    case HealthState::resting:
        return QStringLiteral("夜間休止");
    }
    return {};
}

// A camera's state as its row shows it: a page resting at night names the next sunrise.
QString camera_state_text(const HealthRow& camera)
{
    const HealthState state = camera.state();
    if (state == HealthState::resting) {
        return QStringLiteral("夜間休止 (日の出 %1)").arg(camera.health.sunrise);
    }
    return state_text(state);
}

QString time_text(const QDateTime& t)
{
    return t.isValid() ? t.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")) : QStringLiteral("-");
}

} // namespace

QByteArray status_page_html(const StatusSnapshot& status, const QStringList& log_lines)
{
    QString html;
    html += QStringLiteral("<h1>状態 <span id=\"instance\">%4</span></h1>\n<p id=\"summary\">%1 (%2 Ver%3)</p>\n")
                .arg(status.summary().toHtmlEscaped(), time_text(status.time), status.version.toHtmlEscaped(),
                     status.instance.toHtmlEscaped());
    html += QStringLiteral("<table id=\"cameras\"><tr><th>カメラ</th><th>画像</th><th>状態</th><th>最終取得</th>"
                           "<th>最終転送</th><th>理由</th></tr>\n");
    for (std::size_t i = 0; i < status.cameras.size(); ++i) {
        const int n = static_cast<int>(i + 1);
        const HealthRow& camera = status.cameras[i];
        const HealthState state = camera.state();
        const QString still = status.stills[i].isEmpty()
                                  ? QStringLiteral("-")
                                  : QStringLiteral("<img src=\"/still/%1.jpg\" alt=\"カメラ%1\">").arg(n);
        const QString upload =
            i < status.targets.size() ? time_text(status.targets[i].health.last_good) : QStringLiteral("-");
        QString reason = camera.health.reason;
        if (i < status.targets.size() && status.targets[i].state() == HealthState::failing) {
            reason += (reason.isEmpty() ? QString() : QStringLiteral(" / ")) + status.targets[i].health.reason;
        }
        html += QStringLiteral("<tr id=\"camera%1\"><td>%1</td><td>%2</td><td class=\"%3\">%4</td><td>%5</td>"
                               "<td>%6</td><td>%7</td></tr>\n")
                    .arg(QString::number(n), still, QString::fromLatin1(state_name(state)), camera_state_text(camera),
                         time_text(camera.health.last_good), upload, reason.toHtmlEscaped());
    }
    html += QStringLiteral(
        "</table>\n<table id=\"targets\"><tr><th>FTP</th><th>状態</th><th>最終転送</th><th>理由</th></tr>\n");
    for (std::size_t i = 0; i < status.targets.size(); ++i) {
        const HealthRow& target = status.targets[i];
        html += QStringLiteral("<tr id=\"target%1\"><td>%1</td><td class=\"%2\">%3</td><td>%4</td><td>%5</td></tr>\n")
                    .arg(QString::number(i + 1), QString::fromLatin1(state_name(target.state())),
                         state_text(target.state()), time_text(target.health.last_good),
                         target.health.reason.toHtmlEscaped());
    }
    html += QStringLiteral("</table>\n<h2>ログ</h2>\n<pre id=\"log\">");
    for (const QString& line : log_lines) {
        html += line.toHtmlEscaped() + QLatin1Char('\n');
    }
    html += QStringLiteral("</pre>\n");
    return site_page_html({QStringLiteral("状態"), SiteSection::status, html, 30});
}

} // namespace picwell
