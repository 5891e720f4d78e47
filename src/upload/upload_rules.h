#pragma once

// The rules of the upload run that need no server: the names and commands a file goes up
// with, when a refused store or rename makes the target store directly, which failures
// are worth another connection, the SFTP key file and the server's key. No network, no
// QObject: the run's state machine (ftp_upload.cpp) asks, the rules answer.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <curl/curl.h>

#include <optional>

namespace picwell {

enum class Wire { ftp, ftps, sftp };

// What the known_hosts check of an SFTP server found.
enum class HostKeyMatch { unchecked, known, unknown, changed };

// --- remote names --------------------------------------------------------------------

// Where a file goes up before it is renamed over its published name: hidden from most
// listings, and never taken for a picture.
QByteArray temporary_name(const QByteArray& name);

// The text in the server's character set: UTF-8, or Shift_JIS when `utf8` is off; nullopt
// when the text has no Shift_JIS form.
std::optional<QByteArray> remote_bytes(const QString& text, bool utf8);

// SFTP: the remote folder as a libcurl path, "/"-terminated: relative to the login folder
// ("/~/folder/") or absolute as given.
QByteArray sftp_folder_path(const QByteArray& folder);

// The commands that rename the temporary name over `name` after its store: FTP "RNFR"/"RNTO";
// SFTP "rename", after removing `name` first when `remove_first` (a server that renames
// only onto a free name). `folder_path`: the SFTP folder path (sftp_folder_path).
QList<QByteArray> rename_commands(Wire wire, const QByteArray& folder_path, const QByteArray& name, bool remove_first);
// Removes `name` in the target's folder; a name not there is no failure ("*").
QByteArray remove_command(Wire wire, const QByteArray& folder_path, const QByteArray& name);

// --- the way a file goes up --------------------------------------------------------------

// The current file's way up: under the temporary name; SFTP: renamed again after removing
// the published name; stored directly after a refused rename, or after a refused store of
// the temporary name.
enum class PutWay { temporary, retrying, direct, store_refused };

// The current file goes up under the temporary name (and has not been stored directly).
bool stores_temporary(bool replace, PutWay way);

// What follows a refused rename of the temporary name.
enum class RenameRefusal {
    remove_then_rename, // SFTP: remove the published file, then rename again
    store_directly,     // store the file under its own name; the target does so from now on
    final,              // a failure of this file
};
RenameRefusal after_refused_rename(Wire wire, PutWay way, bool remove_first, bool replace, bool connected);

// A failed store of the temporary name that is worth one direct store of the same file:
// FTP, a 5xx reply (servers that block dot files or unknown extensions), the connection
// still open, and no direct store refused too in this run.
bool store_refusal_worth_direct(Wire wire, PutWay way, bool replace, bool connected, bool direct_store_failed,
                                const QByteArray& reply);

// What the server was found to refuse holds while these settings stay the same: the
// protocol, server, ID, remote folder and the replace box.
QStringList learnt_place(int protocol, const QString& server, const QString& user, const QString& folder, bool replace);

// --- failures ------------------------------------------------------------------------

// Failures after which libcurl keeps the control connection open and logged in.
bool keeps_connection(CURLcode code);

// Failures worth another connection attempt: the server was not reached at all. Once it
// has answered, a failure is final for the run: a refused login tried again would count
// as several bad logins on the server (and trip its lock-out).
bool worth_retry(CURLcode code, bool reached);

// --- keys ----------------------------------------------------------------------------

// The SFTP key file must be there, a file, readable, and readable by its owner alone, as
// ssh itself insists: nullopt when it is, else the reason line's text.
std::optional<QString> key_file_problem(const QString& path);

// What the login met of the server's key, and what is recorded.
struct ServerKeyFacts {
    Wire wire = Wire::ftp;
    CURLcode code = CURLE_OK;
    HostKeyMatch host_key = HostKeyMatch::unchecked;
    QByteArray seen;     // the key as met, empty when not seen
    QByteArray recorded; // the pin required (with verification off), empty: none yet
    bool verify = true;
    QByteArray host; // for the known_hosts advice
    int port = 0;
    QByteArray detail; // libcurl's words for a failed certificate check
};

// The server-key rule: a key that does not match ends the run with a reason saying what
// was met; a key met for the first time without verification, on a login that worked, is
// recorded from now on.
struct ServerKeyVerdict {
    enum class Kind { accept, record, refuse } kind = Kind::accept;
    QString reason; // refuse: the reason line's text
    QString label;  // refuse: the label before it, " 理由: " unless the check names itself
};
ServerKeyVerdict judge_server_key(const ServerKeyFacts& facts);

} // namespace picwell
