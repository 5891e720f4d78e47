#pragma once

namespace picwell {

// Tells the service manager (systemd, Type=notify) how the service is doing. Each is a
// no-op when the process was not started by one.
void notify_ready();
void notify_stopping();
// The tick is healthy: systemd restarts a service whose watchdog pings stop.
void notify_watchdog();

}  // namespace picwell
