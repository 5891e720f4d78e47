#include "camera/camera_url.h"

#include <QByteArray>
#include <QStringView>

#include <algorithm>

namespace picwell {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes "%HH" escapes (as UTF-8); a "%" not followed by two hex digits is a plain
// character of a password typed that way.
QString percent_decoded(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const int hi = i + 2 < utf8.size() && utf8[i] == '%' ? hex_value(utf8[i + 1]) : -1;
        const int lo = hi >= 0 ? hex_value(utf8[i + 2]) : -1;
        if (lo >= 0) {
            out.append(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.append(utf8[i]);
        }
    }
    return QString::fromUtf8(out);
}

// Whether `text` is a host with an optional port: nothing but digits after its last
// ":", or an IPv6 address in brackets.
bool is_host_and_port(QStringView text)
{
    if (text.endsWith(QLatin1Char(']'))) {
        return true;
    }
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) {
        return true;
    }
    const QStringView port = text.mid(colon + 1);
    return !port.isEmpty() && std::all_of(port.begin(), port.end(), [](QChar c) { return c.isDigit(); });
}

// The position of the "@" that ends the userinfo in `rest` (the URL after "://"), or -1.
// The host ends at the first "/" after the first "@"; the userinfo ends at the last "@"
// before that "/". When a "/" comes before every "@", it lies in the password only if
// what precedes it is no host and port ("user:pa/ss@host"); otherwise the "@" is part
// of the path ("host:8080/a@b.jpg").
qsizetype userinfo_end(QStringView rest)
{
    const qsizetype first_at = rest.indexOf(QLatin1Char('@'));
    if (first_at < 0) {
        return -1;
    }
    const qsizetype first_slash = rest.indexOf(QLatin1Char('/'));
    if (first_slash >= 0 && first_slash < first_at && is_host_and_port(rest.left(first_slash))) {
        return -1;
    }
    qsizetype host_end = rest.indexOf(QLatin1Char('/'), first_at);
    if (host_end < 0) {
        host_end = rest.size();
    }
    return rest.left(host_end).lastIndexOf(QLatin1Char('@'));
}

bool has_control(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

}  // namespace

bool CameraUrl::has_control_characters() const
{
    return has_control(user) || has_control(password);
}

CameraUrl split_camera_url(const QString& url)
{
    CameraUrl out{url, {}, {}};
    const qsizetype scheme_end = url.indexOf(QLatin1String("://"));
    if (scheme_end < 0) {
        return out;
    }
    const qsizetype authority_begin = scheme_end + 3;
    const qsizetype at_in_rest = userinfo_end(QStringView(url).mid(authority_begin));
    if (at_in_rest < 0) {
        return out;
    }
    const qsizetype at = authority_begin + at_in_rest;
    const QString userinfo = url.mid(authority_begin, at - authority_begin);
    out.url = url.left(authority_begin) + url.mid(at + 1);
    const qsizetype colon = userinfo.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        out.user = percent_decoded(userinfo);
    } else {
        out.user = percent_decoded(userinfo.left(colon));
        out.password = percent_decoded(userinfo.mid(colon + 1));
    }
    return out;
}

}  // namespace picwell
