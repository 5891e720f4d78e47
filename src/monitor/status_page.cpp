#include "monitor/status_page.h"

#include "monitor/site_page.h"

#include <QSysInfo>

namespace picwell {

namespace {

QString time_text(const QDateTime& t)
{
    return t.isValid() ? t.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")) : QStringLiteral("-");
}

// A time near `now`: its clock time alone on the same day.
QString near_time_text(const QDateTime& t, const QDateTime& now)
{
    return t.isValid() && t.date() == now.date() ? t.toString(QStringLiteral("HH:mm:ss")) : time_text(t);
}

// "1分未満", "5分前", "2時間3分前", "3日前": how long before `now` `t` was.
QString age_text(const QDateTime& t, const QDateTime& now)
{
    const qint64 minutes = std::max<qint64>(0, t.secsTo(now)) / 60;
    if (minutes == 0) {
        return QStringLiteral("1分未満");
    }
    if (minutes < 60) {
        return QStringLiteral("%1分前").arg(minutes);
    }
    if (minutes < 48 * 60) {
        return QStringLiteral("%1時間%2分前").arg(minutes / 60).arg(minutes % 60);
    }
    return QStringLiteral("%1日前").arg(minutes / (24 * 60));
}

// "2026/12/17 10:29:15 (5分前)", the age kept on one line.
QString timed_text(const QDateTime& t, const QDateTime& now)
{
    return QStringLiteral("%1 <span class=\"age\">(%2)</span>").arg(time_text(t), age_text(t, now));
}

QString state_span(HealthState state)
{
    return QStringLiteral("<span class=\"state %1\">%2</span>")
        .arg(QString::fromLatin1(state_name(state)), state_label(state));
}

// A camera's state as its card shows it: a page resting at night names the next sunrise.
QString camera_state_span(const HealthRow& camera)
{
    const HealthState state = camera.state();
    if (state != HealthState::resting) {
        return state_span(state);
    }
    return QStringLiteral("<span class=\"state %1\">%2</span>")
        .arg(QString::fromLatin1(state_name(state)),
             QStringLiteral("夜間休止 (日の出 %1)").arg(camera.health.sunrise.toHtmlEscaped()));
}

QString field(const QString& name, const QString& value, const char* cls = nullptr)
{
    return QStringLiteral("<dt>%1</dt><dd%2>%3</dd>")
        .arg(name, cls ? QStringLiteral(" class=\"%1\"").arg(QLatin1String(cls)) : QString(), value);
}

// The reason of a row whose last run failed, else nothing: a success makes it history.
QString own_reason(const Health& health)
{
    return health.last_run() == LastRun::failed ? health.reason : QString();
}

QString camera_card(const StatusSnapshot& status, std::size_t i)
{
    const int n = static_cast<int>(i + 1);
    const HealthRow& camera = status.cameras[i];
    const Health& h = camera.health;
    QString card = QStringLiteral("<article class=\"card\" id=\"camera%1\"><h3>カメラ%1 %2</h3>\n")
                       .arg(QString::number(n), camera_state_span(camera));
    // The thumbnail is the smallest output; its links go to the largest (the same one while
    // that is not written yet).
    const QString full = status.full_stills[i].isEmpty() ? QStringLiteral("/still/%1.jpg").arg(n)
                                                         : QStringLiteral("/still/%1-full.jpg").arg(n);
    if (status.stills[i].isEmpty()) {
        card += QStringLiteral("<div class=\"still\">画像なし</div>\n");
    } else {
        const bool stale = status.still_stale(i);
        card += QStringLiteral("<div class=\"still\"><a href=\"%3\"><img src=\"/still/%1.jpg\" "
                               "alt=\"カメラ%1\"%2></a>")
                    .arg(QString::number(n), stale ? QStringLiteral(" class=\"stale\"") : QString(), full);
        if (stale) {
            card += QStringLiteral("<span class=\"stale-mark\">古い画像 (%1)</span>")
                        .arg(age_text(status.still_times[i], status.time));
        }
        card += QStringLiteral("</div>\n");
    }
    card += QStringLiteral("<dl>");
    card += field(QStringLiteral("最終取得"),
                  h.last_good.isValid() ? timed_text(h.last_good, status.time) : QStringLiteral("-"));
    card += field(QStringLiteral("次回取得"), near_time_text(status.next_captures[i], status.time));
    if (const QString reason = own_reason(h); !reason.isEmpty()) {
        card += field(QStringLiteral("理由"), reason.toHtmlEscaped(), "reason");
    }
    card += QStringLiteral("</dl>\n<p class=\"links\">");
    if (!status.stills[i].isEmpty()) {
        card += QStringLiteral("<a href=\"%1\">画像</a> ").arg(full);
    }
    if (!status.films[i].isEmpty()) {
        card += QStringLiteral("<a href=\"/film/%1.mp4\">タイムラプス</a>").arg(n);
    }
    return card + QStringLiteral("</p></article>\n");
}

template <std::size_t N> QStringList disabled_numbers(const std::array<HealthRow, N>& rows)
{
    QStringList numbers;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].enabled) {
            numbers << QString::number(i + 1);
        }
    }
    return numbers;
}

} // namespace

QByteArray status_page_html(const StatusSnapshot& status, const QStringList& log_lines)
{
    QString html;
    html += QStringLiteral("<h1>状態 <span id=\"instance\">%1</span></h1>\n<p id=\"summary\">%2</p>\n")
                .arg(status.instance.toHtmlEscaped(), status.summary().toHtmlEscaped());
    html += QStringLiteral("<p id=\"about\">ホスト %1 · 起動 %2 · Ver%3 · 更新 %4</p>\n")
                .arg(QSysInfo::machineHostName().toHtmlEscaped(), time_text(status.started),
                     status.version.toHtmlEscaped(), time_text(status.time));
    html += QStringLiteral("<p id=\"links\"><a href=\"/health\">/health</a> <a href=\"/status.json\">/status.json</a>"
                           "</p>\n<div class=\"cards\" id=\"cameras\">\n");
    for (std::size_t i = 0; i < status.cameras.size(); ++i) {
        if (status.cameras[i].enabled) {
            html += camera_card(status, i);
        }
    }
    html += QStringLiteral("</div>\n");
    bool any_target = false;
    for (std::size_t i = 0; i < status.targets.size(); ++i) {
        const HealthRow& target = status.targets[i];
        if (!target.enabled) {
            continue;
        }
        if (!any_target) {
            html += QStringLiteral(
                "<table id=\"targets\"><tr><th>FTP</th><th>状態</th><th>最終転送</th><th>理由</th></tr>\n");
            any_target = true;
        }
        const QDateTime& last = target.health.last_good;
        html += QStringLiteral("<tr id=\"target%1\"><td>%1</td><td>%2</td><td>%3</td><td class=\"reason\">%4</td>"
                               "</tr>\n")
                    .arg(QString::number(i + 1), state_span(target.state()),
                         last.isValid() ? timed_text(last, status.time) : QStringLiteral("-"),
                         own_reason(target.health).toHtmlEscaped());
    }
    if (any_target) {
        html += QStringLiteral("</table>\n");
    }
    // What is off takes one line, not a row each.
    const QStringList cameras_off = disabled_numbers(status.cameras);
    const QStringList targets_off = disabled_numbers(status.targets);
    if (!cameras_off.isEmpty() || !targets_off.isEmpty()) {
        QStringList parts;
        if (!cameras_off.isEmpty()) {
            parts << QStringLiteral("カメラ ") + cameras_off.join(QStringLiteral(", "));
        }
        if (!targets_off.isEmpty()) {
            parts << QStringLiteral("FTP ") + targets_off.join(QStringLiteral(", "));
        }
        html +=
            QStringLiteral("<p id=\"disabled\" class=\"off\">無効: %1</p>\n").arg(parts.join(QStringLiteral(" / ")));
    }
    html += QStringLiteral("<h2>ログ</h2>\n<pre id=\"log\">");
    for (const QString& line : log_lines) {
        html += line.toHtmlEscaped() + QLatin1Char('\n');
    }
    html += QStringLiteral("</pre>\n");
    return site_page_html({QStringLiteral("状態"), SiteSection::status, html, 30});
}

} // namespace picwell
