#pragma once

// The words of the system and of libcurl where a user meets them (a reason line, an alert's
// failure), in Japanese, each with its code kept for a search: "接続を拒否されました
// [ECONNREFUSED]", "時間切れ [curl 28]". A code without a translation keeps the library's
// own words beside it.

#include <QString>

#include <curl/curl.h>

namespace picwell {

QString system_words(int error_number);
QString curl_words(CURLcode code);

} // namespace picwell
