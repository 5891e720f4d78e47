#include "settings/password.h"

#include "settings/sjis.h"

#include <QRandomGenerator>

#include <algorithm>

namespace picwell {

namespace {

int digit_value(QByteArrayView stored, qsizetype at)
{
    if (at >= stored.size()) {
        return 0;
    }
    const char c = stored.at(at);
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

}  // namespace

QByteArray encode_pass_bytes(QByteArrayView password, const FillerDigits& filler)
{
    QByteArray stored;
    stored.reserve(password.size() * 4);
    for (const char c : password) {
        const int digit = filler ? filler() : static_cast<int>(QRandomGenerator::global()->bounded(10));
        const auto byte = static_cast<unsigned char>(c);
        stored += static_cast<char>('0' + (digit % 10 + 10) % 10);
        stored += static_cast<char>('0' + (byte >> 6));
        stored += static_cast<char>('0' + ((byte >> 3) & 7));
        stored += static_cast<char>('0' + (byte & 7));
    }
    return stored;
}

QByteArray decode_pass_bytes(QByteArrayView stored)
{
    QByteArray password;
    for (qsizetype p = 0; p < stored.size(); p += 4) {
        const int v = 64 * digit_value(stored, p + 1) + 8 * digit_value(stored, p + 2) + digit_value(stored, p + 3);
        const int byte = v % 256;
        if (byte != 0) {
            password += static_cast<char>(byte);
        }
    }
    return password;
}

QString encode_pass(const QString& password, const FillerDigits& filler)
{
    return QString::fromLatin1(encode_pass_bytes(to_sjis(password), filler));
}

QString decode_pass(const QString& stored)
{
    return from_sjis(decode_pass_bytes(to_sjis(stored)));
}

bool storable_password(const QString& password)
{
    // A byte of value 0 has no stored form: its group would read as nothing.
    return !password.contains(QChar(u'\0')) && sjis_round_trips(password);
}

std::optional<QString> decode_pass_exactly(const QString& stored)
{
    const QByteArray bytes = decode_pass_bytes(to_sjis(stored));
    QString password = from_sjis(bytes);
    if (to_sjis(password) != bytes) {
        return std::nullopt;
    }
    return password;
}

bool in_stored_form(const QString& value)
{
    if (value.size() % 4 != 0) {
        return false;
    }
    return std::all_of(value.begin(), value.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace picwell
