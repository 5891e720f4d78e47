#include "station/site_sun.h"

#include "settings/value_forms.h"

namespace picwell {

std::optional<Site> site_place(const SiteSettings& site)
{
    const std::optional<double> latitude = degrees_value(site.latitude, 90);
    const std::optional<double> longitude = degrees_value(site.longitude, 180);
    if (!latitude || !longitude) {
        return std::nullopt;
    }
    return Site{*latitude, *longitude};
}

QString site_sun_text(const SiteSettings& site, const QDateTime& now)
{
    if (site.latitude.trimmed().isEmpty() && site.longitude.trimmed().isEmpty()) {
        return QStringLiteral("日の出・日の入り: 緯度・経度が未設定です");
    }
    const std::optional<Site> place = site_place(site);
    if (!place) {
        return QStringLiteral("日の出・日の入り: 緯度・経度が正しくありません");
    }
    const NextSun next = next_sun(*place, now);
    return QStringLiteral("次の日の出 %1 / 日の入り %2")
        .arg(sun_time_text(next.sunrise, now), sun_time_text(next.sunset, now));
}

} // namespace picwell
