#pragma once

#include <QDate>
#include <QDateTime>

namespace picwell {

// Sunrise and sunset on the box, with no network: the solar position of the national
// almanacs (NOAA's formulation of Meeus), the sun's upper limb at the horizon with standard
// refraction (a zenith of 90.833 degrees), at sea level. Within a minute of the published
// tables away from the polar circles, within two near them.

// The sun of one day at a place: the day is the one around the solar noon of `date` at the
// place's longitude, so a local day's sunset after midnight (Reykjavík in June) is still
// that day's.
struct SunDay {
    enum class Kind { normal, always_up, always_down };
    Kind kind = Kind::normal;
    QDateTime rise; // UTC; valid only for a normal day
    QDateTime set;  // UTC; valid only for a normal day
};

// `latitude` north positive, `longitude` east positive, in decimal degrees.
SunDay sun_day(double latitude, double longitude, const QDate& date);

} // namespace picwell
