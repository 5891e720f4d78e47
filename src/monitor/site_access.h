#pragma once

// Who may use the status page's server: the names a request may address it by (against
// DNS rebinding), the tokens of the settings page's forms (against posts from other
// pages), and the pause after repeated wrong passwords.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <mutex>

#include <sys/socket.h>

namespace picwell {

// The names and addresses a request's Host header may carry. A name counts only when the
// box itself says it is its own (its host name, "<host name>.local", "localhost" and the
// names the box's hosts file gives its own addresses): a name is never looked up in the
// DNS for this, since a rebinding domain is exactly a name whose owner makes it resolve
// to this box.
class HostNames {
public:
    // What the box calls itself now (host name, hosts file); `hosts_file` for tests.
    static HostNames of_this_box(const QString& hosts_file = QStringLiteral("/etc/hosts"));
    explicit HostNames(QStringList names) : names_(std::move(names)) {}

    // Whether a Host header (name or address, with or without a port) addresses this
    // server: a name of the box's, a loopback address, or an address of one of the box's
    // interfaces.
    bool allowed(const QByteArray& host) const;

private:
    QStringList names_; // lower case, no trailing dot
};

// Whether `address` (an IPv4 or IPv6 address as text) is a loopback address or one of an
// interface of this box.
bool own_address(const QString& address);

// The token the settings page's forms carry: an HMAC of the login under a secret made at
// the process's start, so a page elsewhere cannot make one and a restart or a new
// password ends the old ones.
QString form_token(const QByteArray& login);
bool form_token_matches(const QByteArray& given, const QByteArray& login);

// Wrong passwords per client address: the fifth within a minute shuts that address out
// for a minute (429).
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int failures_allowed = 5;
    static constexpr std::chrono::seconds window{60};

    bool shut_out(const QString& address, Clock::time_point now);
    // Counts a wrong password; true when this one shuts the address out (said once).
    bool failed(const QString& address, Clock::time_point now);

private:
    struct Record {
        Clock::time_point first; // the first failure of the current minute
        int failures = 0;
        Clock::time_point shut_until{};
    };
    void forget_old(Clock::time_point now);

    std::mutex mutex_;
    std::map<QString, Record> records_;
};

// The client's address as text, without the IPv4-mapped prefix.
QString address_text(const sockaddr* address);

} // namespace picwell
