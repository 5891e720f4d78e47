#include "schedule/daylight.h"

#include "schedule/almanac.h"

#include <QTimeZone>

namespace picwell {

namespace {

constexpr int searched_days = 370; // a polar night ends within the year

QDateTime in_zone_of(const QDateTime& t, const QDateTime& now)
{
    switch (now.timeSpec()) {
    case Qt::UTC:
        return t.toUTC();
    case Qt::TimeZone:
        return t.toTimeZone(now.timeZone());
    case Qt::OffsetFromUTC:
        return t.toOffsetFromUtc(now.offsetFromUtc());
    default:
        return t.toLocalTime();
    }
}

QDateTime start_of(const QDate& day, const QDateTime& now)
{
    QDateTime t = now;
    t.setDate(day);
    t.setTime(QTime(0, 0));
    return t;
}

} // namespace

Daylight daylight_at(const Site& site, int before, int after, const QDateTime& now)
{
    Daylight d;
    d.open = false;
    const QDate today = now.date();
    // A window reaches into the day before (a late sunset, SUN_AFTER) or starts the day
    // before the next (SUN_BEFORE): the three days around today decide.
    for (int offset = -1; offset <= 1 && !d.open; ++offset) {
        const QDate day = today.addDays(offset);
        const SunDay sun = sun_day(site.latitude, site.longitude, day);
        if (sun.kind == SunDay::Kind::always_up) {
            d.open = start_of(day, now) <= now && now < start_of(day.addDays(1), now);
        } else if (sun.kind == SunDay::Kind::normal) {
            d.open = sun.rise.addSecs(-60LL * before) <= now && now <= sun.set.addSecs(60LL * after);
        }
    }
    d.next_sunrise = next_sun(site, now).sunrise;
    return d;
}

NextSun next_sun(const Site& site, const QDateTime& now)
{
    NextSun next;
    for (int offset = -1; offset <= searched_days && !(next.sunrise.isValid() && next.sunset.isValid()); ++offset) {
        const SunDay sun = sun_day(site.latitude, site.longitude, now.date().addDays(offset));
        if (sun.kind != SunDay::Kind::normal) {
            continue;
        }
        if (!next.sunrise.isValid() && sun.rise > now) {
            next.sunrise = in_zone_of(sun.rise, now);
        }
        if (!next.sunset.isValid() && sun.set > now) {
            next.sunset = in_zone_of(sun.set, now);
        }
    }
    return next;
}

QString sun_time_text(const QDateTime& time, const QDateTime& now)
{
    if (!time.isValid()) {
        return QStringLiteral("-");
    }
    // To the nearest minute, as the tables give it.
    const QDateTime minute = time.addSecs(30);
    if (now.secsTo(time) < 24 * 3600) {
        return minute.toString(QStringLiteral("HH:mm"));
    }
    return minute.toString(QStringLiteral("M/d HH:mm"));
}

} // namespace picwell
