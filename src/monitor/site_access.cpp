#include "monitor/site_access.h"

#include "monitor/status_server.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSysInfo>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace picwell {

namespace {

QString normal_name(QString name)
{
    name = name.toLower();
    while (name.endsWith(u'.')) {
        name.chop(1);
    }
    return name;
}

// The host part of a Host header: "[::1]:8089" → "::1", "box:8089" → "box".
QString host_part(const QByteArray& header)
{
    const QString host = QString::fromLatin1(header.trimmed());
    if (host.startsWith(u'[')) {
        const qsizetype end = host.indexOf(u']');
        return end < 0 ? QString() : host.mid(1, end - 1);
    }
    const qsizetype colon = host.indexOf(u':');
    return colon < 0 ? host : host.left(colon);
}

// An IPv4 or IPv6 address; an IPv4-mapped IPv6 address is its IPv4 one.
struct IpAddress {
    int family = 0;
    std::array<unsigned char, 16> bytes{};

    bool loopback() const
    {
        static constexpr std::array<unsigned char, 16> v6_loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return family == AF_INET ? bytes[0] == 127 : bytes == v6_loopback;
    }
    bool operator==(const IpAddress&) const = default;
};

IpAddress unmapped(IpAddress address)
{
    static constexpr std::array<unsigned char, 12> prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (address.family == AF_INET6 && std::equal(prefix.begin(), prefix.end(), address.bytes.begin())) {
        IpAddress v4;
        v4.family = AF_INET;
        std::copy_n(address.bytes.begin() + 12, 4, v4.bytes.begin());
        return v4;
    }
    return address;
}

bool parse_address(const QString& text, IpAddress* out)
{
    const QByteArray latin = text.section(u'%', 0, 0).toLatin1(); // a scope ("%eth0") is not part of it
    *out = {};
    if (inet_pton(AF_INET, latin.constData(), out->bytes.data()) == 1) {
        out->family = AF_INET;
        return true;
    }
    if (inet_pton(AF_INET6, latin.constData(), out->bytes.data()) == 1) {
        out->family = AF_INET6;
        *out = unmapped(*out);
        return true;
    }
    return false;
}

bool from_socket_address(const sockaddr* address, IpAddress* out)
{
    *out = {};
    if (!address) {
        return false;
    }
    if (address->sa_family == AF_INET) {
        out->family = AF_INET;
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        std::memcpy(out->bytes.data(), &v4->sin_addr, 4);
        return true;
    }
    if (address->sa_family == AF_INET6) {
        out->family = AF_INET6;
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        std::memcpy(out->bytes.data(), &v6->sin6_addr, 16);
        *out = unmapped(*out);
        return true;
    }
    return false;
}

const QByteArray& process_secret()
{
    static const QByteArray secret = [] {
        QByteArray bytes(32, '\0');
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        return bytes;
    }();
    return secret;
}

} // namespace

HostNames HostNames::of_this_box(const QString& hosts_file)
{
    QStringList names{QStringLiteral("localhost")};
    if (const QString host = normal_name(QSysInfo::machineHostName()); !host.isEmpty()) {
        names << host << host + QStringLiteral(".local");
    }
    QFile hosts(hosts_file);
    if (hosts.open(QIODevice::ReadOnly)) {
        while (!hosts.atEnd()) {
            QString line = QString::fromUtf8(hosts.readLine());
            line = line.left(line.indexOf(u'#'));
            const QStringList fields = line.simplified().split(u' ', Qt::SkipEmptyParts);
            if (fields.size() >= 2 && own_address(fields.first())) {
                for (qsizetype i = 1; i < fields.size(); ++i) {
                    names << normal_name(fields[i]);
                }
            }
        }
    }
    names.removeDuplicates();
    return HostNames(names);
}

bool HostNames::allowed(const QByteArray& host) const
{
    const QString part = normal_name(host_part(host));
    if (part.isEmpty()) {
        return false;
    }
    IpAddress address;
    if (!parse_address(part, &address)) {
        return names_.contains(part);
    }
    return own_address(part);
}

bool own_address(const QString& text)
{
    IpAddress address;
    if (!parse_address(text, &address)) {
        return false;
    }
    if (address.loopback()) {
        return true;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    for (const ifaddrs* i = list; i && !found; i = i->ifa_next) {
        IpAddress own;
        found = from_socket_address(i->ifa_addr, &own) && own == address;
    }
    freeifaddrs(list);
    return found;
}

QString form_token(const QByteArray& login)
{
    return QString::fromLatin1(QMessageAuthenticationCode::hash("picwell settings form\n" + login, process_secret(),
                                                                QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool form_token_matches(const QByteArray& given, const QByteArray& login)
{
    return same_secret(given, form_token(login).toLatin1());
}

void LoginThrottle::forget_old(Clock::time_point now)
{
    for (auto i = records_.begin(); i != records_.end();) {
        if (now - i->second.first >= window && now >= i->second.shut_until) {
            i = records_.erase(i);
        } else {
            ++i;
        }
    }
}

bool LoginThrottle::shut_out(const QString& address, Clock::time_point now)
{
    const std::lock_guard lock(mutex_);
    const auto i = records_.find(address);
    return i != records_.end() && now < i->second.shut_until;
}

bool LoginThrottle::failed(const QString& address, Clock::time_point now)
{
    const std::lock_guard lock(mutex_);
    forget_old(now);
    Record& record = records_[address];
    if (record.failures == 0 || now - record.first >= window) {
        record.first = now;
        record.failures = 0;
    }
    if (++record.failures < failures_allowed || now < record.shut_until) {
        return false;
    }
    record.shut_until = now + window;
    record.failures = 0;
    return true;
}

QString address_text(const sockaddr* address)
{
    IpAddress ip;
    if (!from_socket_address(address, &ip)) {
        return {};
    }
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(ip.family, ip.bytes.data(), text, sizeof(text));
    return QString::fromLatin1(text);
}

} // namespace picwell
