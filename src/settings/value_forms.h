#pragma once

#include <QString>

#include <optional>

namespace picwell {

// How the settings file's values are read back into numbers.

// An integer value: decimal with an optional sign, or hexadecimal after "0x", "0X" or "$"
// (up to 32 bits, taken as a signed 32-bit value). Empty text or any other text, and a
// decimal beyond the int range, give `fallback`.
int profile_int(const QString& text, int fallback);

// The base second as stored: its first two characters, leading blanks skipped, an optional
// sign and the digits after it up to the first other character; no digits give 0.
// The result is the position of the list item to select ("00" is 0); other numbers select
// nothing.
int base_second_index(const QString& text);

// [SITE] LAT or LON: decimal degrees with a "." ("35.6812", "-21.94"), within
// [-limit, limit]. Empty text, or text that is not such a number: nullopt.
std::optional<double> degrees_value(const QString& text, double limit);

}  // namespace picwell
