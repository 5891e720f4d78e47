#include "platform/service_notify.h"

#include <systemd/sd-daemon.h>

namespace picwell {

void notify_ready()
{
    sd_notify(0, "READY=1");
}

void notify_stopping()
{
    sd_notify(0, "STOPPING=1");
}

void notify_watchdog()
{
    sd_notify(0, "WATCHDOG=1");
}

void notify_status(const QString& line)
{
    // One line: a line break would end the message early.
    QString text = line;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    sd_notify(0, (QByteArrayLiteral("STATUS=") + text.toUtf8()).constData());
}

}  // namespace picwell
