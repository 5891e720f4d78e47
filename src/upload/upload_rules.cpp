#include "upload/upload_rules.h"

#include "settings/sjis.h"
#include "platform/library_words.h"
#include "upload/ftp_reason.h"

#include <QFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace picwell {

namespace {

// A path in libcurl's SFTP commands: in double quotes, with '"' and '\' escaped.
QByteArray quoted(const QByteArray& path)
{
    QByteArray out = "\"";
    for (const char c : path) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + '"';
}

// SFTP commands name paths as the server takes them: "/~/" (libcurl's login folder in
// URLs) is a relative path there.
QByteArray command_path(const QByteArray& folder_path, const QByteArray& name)
{
    const QByteArray path = folder_path + name;
    return quoted(path.startsWith("/~/") ? path.mid(3) : path);
}

} // namespace

QByteArray temporary_name(const QByteArray& name)
{
    return '.' + name + ".part";
}

std::optional<QByteArray> remote_bytes(const QString& text, bool utf8)
{
    if (utf8) {
        return text.toUtf8();
    }
    if (!fits_sjis(text)) {
        return std::nullopt;
    }
    return to_sjis(text);
}

QByteArray sftp_folder_path(const QByteArray& folder)
{
    QByteArray path = folder.startsWith('/') ? folder : QByteArray("/~/") + folder;
    if (!path.endsWith('/')) {
        path += '/';
    }
    return path;
}

QList<QByteArray> rename_commands(Wire wire, const QByteArray& folder_path, const QByteArray& name, bool remove_first)
{
    const QByteArray temporary = temporary_name(name);
    if (wire != Wire::sftp) {
        return {"RNFR " + temporary, "RNTO " + name};
    }
    QList<QByteArray> commands;
    if (remove_first) {
        commands << remove_command(wire, folder_path, name);
    }
    return commands << "rename " + command_path(folder_path, temporary) + ' ' + command_path(folder_path, name);
}

QByteArray remove_command(Wire wire, const QByteArray& folder_path, const QByteArray& name)
{
    if (wire == Wire::sftp) {
        return "*rm " + command_path(folder_path, name);
    }
    return "*DELE " + name;
}

bool stores_temporary(bool replace, PutWay way)
{
    return replace && (way == PutWay::temporary || way == PutWay::retrying);
}

// SFTP servers of protocol version 3 (OpenSSH's) rename only onto a free name: remove the
// published file, then rename. Any other refusal: the target stores its files directly.
RenameRefusal after_refused_rename(Wire wire, PutWay way, bool remove_first, bool replace, bool connected)
{
    if (wire == Wire::sftp && way == PutWay::temporary && !remove_first) {
        return RenameRefusal::remove_then_rename;
    }
    if (way == PutWay::direct || !replace || !connected) {
        return RenameRefusal::final;
    }
    return RenameRefusal::store_directly;
}

bool store_refusal_worth_direct(Wire wire, PutWay way, bool replace, bool connected, bool direct_store_failed,
                                const QByteArray& reply)
{
    return wire != Wire::sftp && way == PutWay::temporary && replace && connected && !direct_store_failed &&
           reply.startsWith('5');
}

QStringList learnt_place(int protocol, const QString& server, const QString& user, const QString& folder, bool replace)
{
    return {QString::number(protocol), server, user, folder, replace ? QStringLiteral("1") : QStringLiteral("0")};
}

bool keeps_connection(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_PARTIAL_FILE:
    case CURLE_REMOTE_DISK_FULL: // 552 after the data
    case CURLE_QUOTE_ERROR:
        return true;
    default:
        return false;
    }
}

bool worth_retry(CURLcode code, bool reached)
{
    return !reached &&
           (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_OPERATION_TIMEDOUT);
}

std::optional<QString> key_file_problem(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        return key_unreadable_reason(path, S_ISDIR(st.st_mode) ? QStringLiteral("フォルダです")
                                                               : system_words(error));
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return key_exposed_reason(path);
    }
    QFile key(path);
    if (!key.open(QIODevice::ReadOnly)) {
        return key_unreadable_reason(path, key.errorString());
    }
    return std::nullopt;
}

ServerKeyVerdict judge_server_key(const ServerKeyFacts& facts)
{
    const QString seen = QString::fromLatin1(facts.seen);
    const auto refuse = [](const QString& reason, const QString& label = QStringLiteral(" 理由: ")) {
        return ServerKeyVerdict{ServerKeyVerdict::Kind::refuse, reason, label};
    };
    if (facts.host_key == HostKeyMatch::unknown) {
        return refuse(unknown_host_reason(facts.host, facts.port, seen));
    }
    if (facts.host_key == HostKeyMatch::changed) {
        return refuse(changed_host_reason(seen));
    }
    if (facts.code == CURLE_SSL_PINNEDPUBKEYNOTMATCH ||
        (facts.wire == Wire::sftp && !facts.recorded.isEmpty() && !seen.isEmpty() && facts.seen != facts.recorded)) {
        return refuse(server_key_mismatch_reason(QString::fromLatin1(facts.recorded),
                                                 seen.isEmpty() ? QStringLiteral("?") : seen));
    }
    if (facts.code == CURLE_PEER_FAILED_VERIFICATION && facts.wire == Wire::ftps) {
        return refuse(QString::fromUtf8(facts.detail), QStringLiteral(" 証明書を確認できません: "));
    }
    const bool logged_in =
        facts.code == CURLE_OK || facts.code == CURLE_REMOTE_ACCESS_DENIED || facts.code == CURLE_REMOTE_FILE_NOT_FOUND;
    if (logged_in && !facts.verify && facts.recorded.isEmpty() && !seen.isEmpty()) {
        return {ServerKeyVerdict::Kind::record, {}, {}};
    }
    return {};
}

} // namespace picwell
