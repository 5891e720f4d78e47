#include "monitor/status.h"

#include <QFileInfo>
#include <QSysInfo>

namespace picwell {

namespace {

QByteArray json_time(const QDateTime& t)
{
    return t.isValid() ? json_string(iso_time(t)) : QByteArray("null");
}

QByteArray row_json(const char* number_key, int number, const char* last_key, const HealthRow& row)
{
    const Health& h = row.health;
    return QByteArray("{\"") + number_key + "\": " + QByteArray::number(number) +
           ", \"enabled\": " + (row.enabled ? "true" : "false") + ", \"state\": \"" + state_name(row.state()) +
           "\", \"" + last_key + "\": " + json_time(h.last_good) +
           ", \"failing_since\": " + json_time(h.failing_since) +
           ", \"failed_minutes\": " + QByteArray::number(h.failed_minutes) +
           ", \"reason\": " + (h.reason.isEmpty() ? QByteArray("null") : json_string(h.reason)) + '}';
}

template <std::size_t N> int count_ok(const std::array<HealthRow, N>& rows, int* enabled)
{
    int ok = 0;
    *enabled = 0;
    for (const HealthRow& r : rows) {
        if (r.enabled) {
            ++*enabled;
            // A page resting at night is as it should be.
            ok += r.state() == HealthState::ok || r.state() == HealthState::resting ? 1 : 0;
        }
    }
    return ok;
}

} // namespace

QByteArray json_string(const QString& text)
{
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (u < 0x20) {
            out += "\\u00" + QByteArray::number(u, 16).rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    return out + '"';
}

QString iso_time(const QDateTime& t)
{
    // With the offset written out, whatever time zone the reader is in.
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

bool StatusSnapshot::healthy() const
{
    int cameras_on = 0;
    int targets_on = 0;
    return count_ok(cameras, &cameras_on) == cameras_on && count_ok(targets, &targets_on) == targets_on;
}

QString StatusSnapshot::summary() const
{
    int cameras_on = 0;
    int targets_on = 0;
    const int cameras_ok = count_ok(cameras, &cameras_on);
    const int targets_ok = count_ok(targets, &targets_on);
    return QStringLiteral("カメラ %1/%2 正常, FTP %3/%4 正常")
        .arg(cameras_ok)
        .arg(cameras_on)
        .arg(targets_ok)
        .arg(targets_on);
}

QString instance_name(const QString& configured, const QString& settings_path)
{
    if (!configured.trimmed().isEmpty()) {
        return configured.trimmed();
    }
    const QString file = QFileInfo(settings_path).fileName();
    const QString host = QSysInfo::machineHostName();
    return file.isEmpty() || file == u"imgrelay.ini" ? host : host + QLatin1Char('/') + file;
}

QByteArray status_json(const StatusSnapshot& status)
{
    QByteArray out =
        "{\"time\": " + json_time(status.time) + ", \"version\": " + json_string(status.version) +
        ", \"instance\": " + json_string(status.instance) + ", \"cameras\": [";
    for (std::size_t i = 0; i < status.cameras.size(); ++i) {
        out += (i ? ", " : "") + row_json("page", static_cast<int>(i + 1), "last_capture", status.cameras[i]);
    }
    out += "], \"targets\": [";
    for (std::size_t i = 0; i < status.targets.size(); ++i) {
        out += (i ? ", " : "") + row_json("target", static_cast<int>(i + 1), "last_upload", status.targets[i]);
    }
    return out + "]}\n";
}

void StatusBoard::publish(const StatusSnapshot& status)
{
    const std::lock_guard lock(mutex_);
    status_ = status;
}

void StatusBoard::add_log_line(const QString& line)
{
    const std::lock_guard lock(mutex_);
    lines_.prepend(line);
    while (lines_.size() > kept_lines) {
        lines_.removeLast();
    }
}

StatusSnapshot StatusBoard::status() const
{
    const std::lock_guard lock(mutex_);
    return status_;
}

QStringList StatusBoard::log_lines() const
{
    const std::lock_guard lock(mutex_);
    return lines_;
}

} // namespace picwell
