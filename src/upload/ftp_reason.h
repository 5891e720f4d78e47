#pragma once

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

namespace picwell {

// The texts of the line "[N]FTP 理由: ..." that follows each FTP error line: in Japanese,
// with the technical detail in brackets. They never hold the password.

// A failure of libcurl's: the server's final error reply (4xx, 5xx) when one came, as
// it came (cut by cut_outside_text); otherwise what happened to the connection. `os_errno`: the system's error
// of the connection, 0 when none. Any copy of `password` in the reply is masked.
// `detail`: libcurl's own words for the failure, when it gave any.
QString failure_reason(CURLcode code, const QByteArray& last_reply, int os_errno, const QByteArray& password,
                       const QByteArray& detail = {});

// Appended to the reason of a remote folder the server does not have, when the target does
// not make missing folders.
QString missing_folder_hint();

// The server showed another key than the one recorded at its first connection.
QString server_key_mismatch_reason(const QString& recorded, const QString& seen);
// An SFTP server whose host key ~/.ssh/known_hosts lacks, or holds another one for.
QString unknown_host_reason(const QByteArray& host, int port, const QString& pin);
QString changed_host_reason(const QString& pin);
// The SFTP key file cannot be read, or others than its owner may read it.
QString key_unreadable_reason(const QString& path, const QString& detail);
QString key_exposed_reason(const QString& path);
// A folder or file name without a Shift_JIS form.
QString charset_reason();

// What an upload run waits for under one of our limits: the TCP connect, the server's
// greeting, a step of the SSH conversation, the reply to a command, the file's data (no
// progress), the final reply to its store.
enum class FtpWaitKind { connect, greeting, ssh, reply, data, completion };
struct FtpWait {
    FtpWaitKind kind = FtpWaitKind::connect;
    QByteArray command; // reply: the command's verb ("CWD", "PASV", "QUIT" ...)

    friend bool operator==(const FtpWait&, const FtpWait&) = default;
};
inline FtpWait reply_to(const QByteArray& command)
{
    return {FtpWaitKind::reply, command};
}
// The wait as the messages name it: "接続", "接続応答", "SSH応答", "USER応答", "データ転送",
// "転送完了応答".
QString wait_text(const FtpWait& wait);

// One of our own limits passed while waiting for `what`.
QString limit_reason(const FtpWait& what, int ms);

// The local file could not be read; `detail`: the system's words for it.
QString unreadable_reason(const QString& detail);

// Texts of the target that would change what a command sends, or a server text that
// is not a host with an optional port.
QString server_text_reason();
QString login_text_reason();
QString folder_text_reason();
QString name_text_reason();

} // namespace picwell
