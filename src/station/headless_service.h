#pragma once

#include "platform/clock.h"
#include "platform/report.h"
#include "station/headless_view.h"
#include "settings/settings_model.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

namespace picwell {

class Station;

// The station without a window: the settings file read at start (and again on
// request), the log on stderr or the journal, the service manager told when it is
// ready, alive and stopping. It writes into the settings file only the server keys it
// learns on first use; nothing else is edited.
class HeadlessService final : public QObject {
    Q_OBJECT
public:
    HeadlessService(const Clock& clock, QString settings_path, QObject* parent = nullptr);
    ~HeadlessService() override;

    // The start-up: the start line, the settings file's path, the next upload minutes,
    // the tick; then the service manager hears READY=1.
    void start();
    // Reads the settings file again; runs in progress read each value at its moment of
    // use, as with edits in the window. A file that cannot be read as settings leaves the
    // running settings as they are and is logged with the reason.
    void reload();
    // Stops the tick, lets runs in progress end for a while, logs "終了" (the last line) and
    // then emits finished().
    void stop();
    Station& station() { return *station_; }
    // The settings the station runs on.
    const Settings& settings() const;

signals:
    void finished();

private:
    // Which camera pages and FTP targets the settings turn on, a line each.
    void log_enabled();

    const Clock& clock_;
    const QString path_;
    // What reading the file at start found, logged by start().
    QList<Report> start_notes_;
    HeadlessView view_;
    std::unique_ptr<Station> station_;
    bool stopping_ = false;
};

}  // namespace picwell
