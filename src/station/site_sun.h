#pragma once

#include "schedule/daylight.h"
#include "settings/settings_model.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace picwell {

// The site's place from its settings; none while LAT or LON is not a number of degrees.
std::optional<Site> site_place(const SiteSettings& site);

// The site's next sunrise and sunset as the window and the settings page show them
// ("次の日の出 06:42 / 日の入り 16:31"), or what keeps them from being known.
QString site_sun_text(const SiteSettings& site, const QDateTime& now);

} // namespace picwell
