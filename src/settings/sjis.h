#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace picwell {

// The program's character set is Windows' Shift-JIS (code page 932), so that settings
// files written on Windows read exactly and Japanese captions round-trip.

// Decodes Shift-JIS bytes. A byte that does not start a valid character becomes U+FFFD
// and decoding goes on with the next byte, so one bad byte never loses the rest.
QString from_sjis(QByteArrayView bytes);

// Encodes to Shift-JIS. A character the code page lacks becomes "?".
QByteArray to_sjis(const QString& text);

// True when every character of `text` has a Shift-JIS form, so to_sjis loses nothing.
bool fits_sjis(const QString& text);

// True when `text` written in Shift-JIS reads back as the same text. Some characters have
// a form that reads back as another one: "〜" (U+301C) is written as 81 60, which reads as
// "～" (U+FF5E); "−", "—", "‖", "¢", "£", "¬", "¥" and "‾" change alike. A file that
// keeps such text must be UTF-8.
bool sjis_round_trips(const QString& text);

// True when every byte of `bytes` belongs to a valid Shift-JIS character.
bool is_sjis_text(QByteArrayView bytes);

// True for a byte that starts a double-byte character; the byte after it is its second
// half, which may look like "[", "]" or "\" and must not be taken for one.
constexpr bool is_sjis_lead_byte(unsigned char c)
{
    return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc);
}

}  // namespace picwell
