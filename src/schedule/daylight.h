#pragma once

#include <QDateTime>
#include <QString>

namespace picwell {

// The daylight schedule of a camera page, as pure functions of the site, the page's
// minutes and the tick's time (schedule/almanac.h gives the sun).

struct Site {
    double latitude = 0;  // north positive
    double longitude = 0; // east positive
};

// Whether a page with the daylight schedule captures at `now`: from `before` minutes before
// sunrise to `after` minutes after sunset of a local day, all of a day with polar day,
// never in polar night. `next_sunrise` is the first sunrise after `now`, in `now`'s
// time zone (invalid: none within a year).
struct Daylight {
    bool open = true;
    QDateTime next_sunrise;
};
Daylight daylight_at(const Site& site, int before, int after, const QDateTime& now);

// The next sunrise and the next sunset after `now`, in `now`'s time zone (invalid: none
// within a year), for the window and the settings page.
struct NextSun {
    QDateTime sunrise;
    QDateTime sunset;
};
NextSun next_sun(const Site& site, const QDateTime& now);

// A sun time as people read it beside `now`: "06:42" within the next day, "1/20 11:12" later
// (the end of a polar night), "-" for none.
QString sun_time_text(const QDateTime& time, const QDateTime& now);

} // namespace picwell
