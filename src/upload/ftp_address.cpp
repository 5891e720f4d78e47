#include "upload/ftp_address.h"

#include <QRegularExpression>

#include <arpa/inet.h>

namespace picwell {

namespace {

bool is_host_name(const QString& host)
{
    // Labels of letters, digits, "-" and "_", separated by single dots; this takes
    // dotted IPv4 addresses as well. Anchored to the whole text: "$" would also match
    // before a final line break.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Za-z0-9_](?:[A-Za-z0-9_-]*)(?:\\.[A-Za-z0-9_](?:[A-Za-z0-9_-]*))*\\.?")));
    return host.size() <= 253 && re.match(host).hasMatch();
}

bool is_bracketed_ipv6(const QString& host)
{
    if (host.size() < 3 || !host.startsWith(QLatin1Char('[')) || !host.endsWith(QLatin1Char(']'))) {
        return false;
    }
    const QByteArray inner = host.mid(1, host.size() - 2).toLatin1();
    in6_addr addr{};
    return inet_pton(AF_INET6, inner.constData(), &addr) == 1;
}

std::optional<int> parse_port(const QString& digits)
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,5}")));
    if (!re.match(digits).hasMatch()) {
        return std::nullopt;
    }
    const int port = digits.toInt();
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

}  // namespace

std::optional<FtpServerAddress> parse_ftp_server(const QString& text, int default_port)
{
    // A NUL would cut the text short on its way to libcurl and inet_pton.
    if (text.contains(QChar(u'\0'))) {
        return std::nullopt;
    }
    QString host = text;
    int port = default_port;
    // The port follows the last ":" that is not inside the brackets of an IPv6 address.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    const qsizetype bracket = text.lastIndexOf(QLatin1Char(']'));
    if (colon >= 0 && colon > bracket) {
        const std::optional<int> p = parse_port(text.mid(colon + 1));
        if (!p) {
            return std::nullopt;
        }
        port = *p;
        host = text.left(colon);
    }
    if (!is_host_name(host) && !is_bracketed_ipv6(host)) {
        return std::nullopt;
    }
    return FtpServerAddress{host.toLatin1(), port};
}

QByteArray encode_path_element(const QByteArray& bytes)
{
    return bytes.toPercentEncoding(QByteArray(), QByteArray());
}

bool breaks_command_line(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(u'\0'));
}

QByteArray encode_path(const QByteArray& bytes)
{
    QList<QByteArray> elements = bytes.split('/');
    for (QByteArray& e : elements) {
        e = encode_path_element(e);
    }
    return elements.join('/');
}

}  // namespace picwell
