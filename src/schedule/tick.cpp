#include "schedule/tick.h"

namespace picwell {

bool page_due(bool enabled, int base_second, const QDateTime& tick)
{
    return enabled && base_second >= 0 && base_second == tick.time().second();
}

QDateTime next_page_due(bool enabled, int base_second, const QDateTime& now)
{
    if (!enabled || base_second < 0 || base_second > 59) {
        return {};
    }
    // The base second of this minute if it is still to come, else of the next one.
    QDateTime due = now.addSecs(base_second - now.time().second());
    due = due.addMSecs(-due.time().msec());
    return due > now ? due : due.addSecs(60);
}

bool upload_due(UploadMode mode, int next_minute, const QDateTime& tick)
{
    return mode.enabled && (mode.after_capture || interval_minute(mode, next_minute, tick));
}

bool interval_minute(UploadMode mode, int next_minute, const QDateTime& tick)
{
    return !mode.after_capture && tick.time().minute() == minute_of_hour(next_minute);
}

int next_upload_minute(int minute, int interval)
{
    return minute_of_hour(minute_of_hour(minute) + interval % 60);
}

int minute_of_hour(int value)
{
    return (value % 60 + 60) % 60;
}

QString next_minute_text(int next_minute)
{
    return QStringLiteral("%1").arg(minute_of_hour(next_minute), 2, 10, QLatin1Char('0'));
}

}  // namespace picwell
