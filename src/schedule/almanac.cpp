#include "schedule/almanac.h"

#include <QTimeZone>

#include <cmath>
#include <numbers>

namespace picwell {

namespace {

constexpr double zenith = 90.833; // the upper limb at the horizon, with standard refraction

double radians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

double degrees(double radians)
{
    return radians * 180.0 / std::numbers::pi;
}

// The sun's declination (degrees) and the equation of time (minutes) at Julian century `t`.
struct SolarPosition {
    double declination = 0;
    double equation_of_time = 0;
};

SolarPosition solar_position(double t)
{
    const double mean_longitude = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
    const double anomaly = 357.52911 + t * (35999.05029 - 0.0001537 * t);
    const double eccentricity = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
    const double m = radians(anomaly);
    const double centre = std::sin(m) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
                          std::sin(2 * m) * (0.019993 - 0.000101 * t) + std::sin(3 * m) * 0.000289;
    const double omega = radians(125.04 - 1934.136 * t);
    const double apparent_longitude = mean_longitude + centre - 0.00569 - 0.00478 * std::sin(omega);
    const double seconds = 21.448 - t * (46.8150 + t * (0.00059 - t * 0.001813));
    const double mean_obliquity = 23.0 + (26.0 + seconds / 60.0) / 60.0;
    const double obliquity = radians(mean_obliquity + 0.00256 * std::cos(omega));

    SolarPosition p;
    p.declination = degrees(std::asin(std::sin(obliquity) * std::sin(radians(apparent_longitude))));
    const double y = std::pow(std::tan(obliquity / 2), 2);
    const double l0 = radians(mean_longitude);
    const double e = eccentricity;
    const double eq = y * std::sin(2 * l0) - 2 * e * std::sin(m) + 4 * e * y * std::sin(m) * std::cos(2 * l0) -
                      0.5 * y * y * std::sin(4 * l0) - 1.25 * e * e * std::sin(2 * m);
    p.equation_of_time = degrees(eq) * 4.0;
    return p;
}

// Julian centuries since J2000.0 of the Julian day `jd`.
double julian_century(double jd)
{
    return (jd - 2451545.0) / 36525.0;
}

// The cosine of the hour angle at which the sun's limb meets the horizon; beyond [-1, 1]
// it never does that day.
double horizon_hour_cos(double latitude, double declination)
{
    const double lat = radians(latitude);
    const double dec = radians(declination);
    return std::cos(radians(zenith)) / (std::cos(lat) * std::cos(dec)) - std::tan(lat) * std::tan(dec);
}

// Minutes after 0h UTC of the day starting at Julian day `jd0` of the rise (`sign` +1) or
// the set (-1), with the sun's position taken at `at_minutes`; NaN when it does not happen.
double event_minutes(double jd0, double latitude, double longitude, int sign, double at_minutes)
{
    const SolarPosition p = solar_position(julian_century(jd0 + at_minutes / 1440.0));
    const double c = horizon_hour_cos(latitude, p.declination);
    if (c < -1.0 || c > 1.0) {
        return std::nan("");
    }
    const double hour_angle = degrees(std::acos(c));
    return 720.0 - 4.0 * (longitude + sign * hour_angle) - p.equation_of_time;
}

} // namespace

SunDay sun_day(double latitude, double longitude, const QDate& date)
{
    const double jd0 = static_cast<double>(date.toJulianDay()) - 0.5;
    const double noon = 720.0 - 4.0 * longitude;
    SunDay day;
    // Polar day or night: decided at the day's solar noon.
    const SolarPosition at_noon = solar_position(julian_century(jd0 + noon / 1440.0));
    const double c = horizon_hour_cos(latitude, at_noon.declination);
    if (c < -1.0) {
        day.kind = SunDay::Kind::always_up;
        return day;
    }
    if (c > 1.0) {
        day.kind = SunDay::Kind::always_down;
        return day;
    }
    // Each event again with the sun where it is at that moment rather than at noon.
    const auto refined = [&](int sign) {
        const double first = event_minutes(jd0, latitude, longitude, sign, noon);
        const double second = event_minutes(jd0, latitude, longitude, sign, first);
        return std::isnan(second) ? first : second;
    };
    const QDateTime midnight(date, QTime(0, 0), QTimeZone::utc());
    day.rise = midnight.addSecs(std::llround(refined(+1) * 60.0));
    day.set = midnight.addSecs(std::llround(refined(-1) * 60.0));
    return day;
}

} // namespace picwell
