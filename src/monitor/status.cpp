#include "monitor/status.h"

#include "settings/settings_model.h"

#include <QFileInfo>
#include <QSysInfo>

namespace picwell {

namespace {

QByteArray json_time(const QDateTime& t)
{
    return t.isValid() ? json_string(iso_time(t)) : QByteArray("null");
}

QByteArray optional_name(const char* name)
{
    return name ? QByteArray("\"") + name + '"' : QByteArray("null");
}

// `extra`: the fields after the last good time that only a camera has.
QByteArray row_json(const char* number_key, int number, const char* last_key, const HealthRow& row,
                    const QByteArray& extra = {})
{
    const Health& h = row.health;
    // A failure's time and reason belong to the run that failed: a success since makes them history.
    const bool failed = h.last_run() == LastRun::failed;
    return QByteArray("{\"") + number_key + "\": " + QByteArray::number(number) +
           ", \"enabled\": " + (row.enabled ? "true" : "false") + ", \"state\": \"" + state_name(row.state()) +
           "\", \"last_run\": " + optional_name(last_run_name(h.last_run())) + ", \"" + last_key +
           "\": " + json_time(h.last_good) + extra +
           ", \"failing_since\": " + (failed ? json_time(h.failing_since) : QByteArray("null")) +
           ", \"failed_minutes\": " + QByteArray::number(h.failed_minutes) + ", \"reason\": " +
           (!failed || h.reason.isEmpty() ? QByteArray("null") : json_string(h.reason)) + '}';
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

bool StatusSnapshot::still_stale(std::size_t i) const
{
    return offline_minutes > 0 && !stills.at(i).isEmpty() && still_times.at(i).isValid() &&
           still_times.at(i).secsTo(time) >= qint64{offline_minutes} * 60;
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

namespace {

// The enabled size of the page with the smallest (or largest) width × height; 0: none.
int size_by_area(const CameraPage& page, bool largest)
{
    int chosen = 0;
    qint64 chosen_area = 0;
    for (int k = 1; k <= image_sizes; ++k) {
        const ImageSize& size = page.size(k);
        const qint64 area = qint64{size.width.toInt()} * size.height.toInt();
        if (size.enabled && area > 0 && !page.folder.isEmpty() &&
            (chosen == 0 || (largest ? area > chosen_area : area < chosen_area))) {
            chosen_area = area;
            chosen = k;
        }
    }
    return chosen;
}

} // namespace

int still_size(const CameraPage& page)
{
    return size_by_area(page, false);
}

int full_still_size(const CameraPage& page)
{
    return size_by_area(page, true);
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
    QByteArray out = "{\"time\": " + json_time(status.time) + ", \"started\": " + json_time(status.started) +
                     ", \"version\": " + json_string(status.version) +
                     ", \"instance\": " + json_string(status.instance) + ", \"cameras\": [";
    for (std::size_t i = 0; i < status.cameras.size(); ++i) {
        out += (i ? ", " : "") + row_json("page", static_cast<int>(i + 1), "last_capture", status.cameras[i],
                                          ", \"next_capture\": " + json_time(status.next_captures[i]));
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
