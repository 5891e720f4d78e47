#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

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

}  // namespace picwell
