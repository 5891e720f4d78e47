#pragma once

#include <QString>

namespace picwell {

// Tells the service manager (systemd, Type=notify) how the service is doing. Each is a
// no-op when the process was not started by one.
void notify_ready();
void notify_stopping();
// The tick is healthy: systemd restarts a service whose watchdog pings stop.
void notify_watchdog();
// A one-line summary of how the service is doing (`systemctl status` shows it).
void notify_status(const QString& line);

}  // namespace picwell
