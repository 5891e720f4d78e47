#include "settings/value_forms.h"

#include <QLocale>

#include <cmath>
#include <cstdint>
#include <limits>

namespace picwell {

namespace {

int hex_digit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (u >= u'a' && u <= u'f') {
        return u - u'a' + 10;
    }
    if (u >= u'A' && u <= u'F') {
        return u - u'A' + 10;
    }
    return -1;
}

}  // namespace

int profile_int(const QString& text, int fallback)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    bool negative = false;
    if (i < n && (text.at(i) == u'-' || text.at(i) == u'+')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text.at(i) == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text.at(i) == u'0' && (text.at(i + 1) == u'x' || text.at(i + 1) == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == n) {
        return fallback;
    }
    const unsigned long long limit = base == 16 ? 0xffffffffULL : 1ULL + std::numeric_limits<int>::max();
    unsigned long long value = 0;
    for (; i < n; ++i) {
        const int d = hex_digit(text.at(i));
        if (d < 0 || d >= base) {
            return fallback;
        }
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (value > limit) {
            return fallback;
        }
    }
    if (base == 16) {
        // A hexadecimal value names 32 bits: "$FFFFFFFF" is -1.
        auto bits = static_cast<std::uint32_t>(value);
        if (negative) {
            bits = 0u - bits;
        }
        return static_cast<std::int32_t>(bits);
    }
    if (!negative && value > static_cast<unsigned long long>(std::numeric_limits<int>::max())) {
        return fallback;
    }
    const long long signed_value = negative ? -static_cast<long long>(value) : static_cast<long long>(value);
    return static_cast<int>(signed_value);
}

int base_second_index(const QString& text)
{
    const QString s = text.left(2);
    qsizetype i = 0;
    while (i < s.size() && (s.at(i) == u' ' || s.at(i) == u'\t')) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s.at(i) == u'-' || s.at(i) == u'+')) {
        negative = s.at(i) == u'-';
        ++i;
    }
    int value = 0;
    for (; i < s.size() && s.at(i) >= u'0' && s.at(i) <= u'9'; ++i) {
        value = value * 10 + (s.at(i).unicode() - u'0');
    }
    return negative ? -value : value;
}

}  // namespace picwell

namespace picwell {

std::optional<double> degrees_value(const QString& text, double limit)
{
    // "35,68" is a slip, not 3568: no group separators.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = c.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value) || value < -limit || value > limit) {
        return std::nullopt;
    }
    return value;
}

}  // namespace picwell
