#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

namespace picwell {

// The stored form of an FTP password: per byte of the password (Shift-JIS) a filler digit
// that carries nothing, then the byte's value as three octal digits. Not a secret
// keeping; it only keeps the password from being read at a glance.

// Gives a filler digit 0-9; the default draws them at random.
using FillerDigits = std::function<int()>;

QByteArray encode_pass_bytes(QByteArrayView password, const FillerDigits& filler = {});

// Reads any text without error: a digit counts as its value (8 and 9 included), any other
// character as 0; a group of value 0 adds nothing; an incomplete last group counts its
// missing positions as 0.
QByteArray decode_pass_bytes(QByteArrayView stored);

// The same on the text of the password field and of the settings file (both Shift-JIS).
QString encode_pass(const QString& password, const FillerDigits& filler = {});
QString decode_pass(const QString& stored);

// Whether the field's text has a stored form that reads back as the same text: every
// character in Shift-JIS and none that reads back as another one ("€" has no form; "〜"
// would come back as "～"). Other text is refused where it is typed, never stored changed.
bool storable_password(const QString& password);

// The password of a stored form, or nothing when its bytes are not Shift-JIS text that a
// save would store again as the same bytes (a byte that starts no valid character, say):
// such a password is not used changed, and the stored form is kept as it is.
std::optional<QString> decode_pass_exactly(const QString& stored);

// Whether a value of the file is a stored form: whole groups of four decimal digits (none for
// an empty password). Any other value was written by hand and is the password itself.
bool in_stored_form(const QString& value);

}  // namespace picwell
