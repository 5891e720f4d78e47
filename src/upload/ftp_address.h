#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace picwell {

// Where an FTP target connects: a host name, an IPv4 address or a bracketed IPv6
// address, as it goes into a URL, and the control port.
struct FtpServerAddress {
    QByteArray host;  // "cam.example.org", "192.0.2.7", "[2001:db8::1]"
    int port = 21;
};

// The server text of a target: a host name or address, optionally followed by
// ":port". Anything else (a scheme, a path, credentials, blanks) is refused, so the
// text can never change what the connection does.
std::optional<FtpServerAddress> parse_ftp_server(const QString& text, int default_port = 21);

// Percent-encodes every byte except the unreserved ones (letters, digits, "-._~"),
// so that the bytes reach the server as one path element, "/" included.
QByteArray encode_path_element(const QByteArray& bytes);

// The same for a path: every element encoded, the "/" between them kept.
QByteArray encode_path(const QByteArray& bytes);

// True when `text` holds a CR, LF or NUL, which would end or split an FTP command.
bool breaks_command_line(const QString& text);

}  // namespace picwell
