#pragma once

#include <QString>

namespace picwell {

// The text of a number field as a decimal integer, read at the moment of use.
// Leading blanks and an optional sign are allowed; anything else (an empty text,
// letters, trailing characters, a value outside int) throws ConversionError.
int field_to_int(const QString& text);

}  // namespace picwell
