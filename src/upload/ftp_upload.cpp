#include "upload/ftp_upload.h"

#include "platform/network_thread.h"
#include "shell/run_host.h"
#include "upload/file_list.h"
#include "upload/ftp_address.h"
#include "upload/ftp_reason.h"
#include "settings/sjis.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace picwell {

namespace {

// libcurl's own limits stay a second line, a little behind ours: its connect limit
// covers the whole login (greeting, USER, PASS, PWD) and counts in seconds.
int seconds_after(int ms)
{
    constexpr int margin_s = 2;
    return (ms + 999) / 1000 + margin_s;
}

// Failures after which libcurl keeps the control connection open and logged in.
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

// Failures worth another connection attempt: the server was not reached at all. Once it
// has answered, a failure is final for the run: a refused login tried again would count
// as several bad logins on the server (and trip its lock-out).
bool worth_retry(CURLcode code, bool reached)
{
    return !reached &&
           (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_OPERATION_TIMEDOUT);
}

// A regular file, or a link to one: anything else in the list (a subfolder the wildcard
// selects, a file gone since the list was made) is not sent.
bool is_regular_file(const QString& path)
{
    return QFileInfo(path).isFile();
}

} // namespace

FtpUpload::FtpUpload(int number, UploadTarget& target, RunHost& host, QObject* parent)
    : QObject(parent), number_(number), target_(target), host_(host)
{
    backoff_.setSingleShot(true);
    advance_.setSingleShot(true);
    advance_.setInterval(0);
    deadline_.setSingleShot(true);
    connect(&backoff_, &QTimer::timeout, this, &FtpUpload::attempt_login);
    connect(&advance_, &QTimer::timeout, this, &FtpUpload::next_file);
    connect(&deadline_, &QTimer::timeout, this, &FtpUpload::on_limit);
    start_thread();
}

FtpUpload::~FtpUpload()
{
    abandon();
    link_->detach();
    link_->cut();
    // Waits for the thread only as long as NetworkThread allows; the cut has freed it.
    thread_.reset();
}

bool FtpUpload::in_progress() const
{
    return running_;
}

void FtpUpload::set_timing(const Timing& t)
{
    timing_ = t;
}

QString FtpUpload::tag() const
{
    return QStringLiteral("[%1]FTP").arg(number_);
}

void FtpUpload::log(ReportKind kind, const QString& text)
{
    host_.add_log(ReportSource::ftp_target(number_), kind, tag() + text);
}

// The line right after an error line: why (" 理由: …", or a label of its own); an error
// line too.
void FtpUpload::log_reason(const QString& reason, const QString& label)
{
    log(ReportKind::error, label + reason);
}

void FtpUpload::status(ReportKind kind, const QString& text)
{
    host_.set_status(ReportSource::ftp_target(number_), kind, tag() + text + host_.timestamp_text());
}

void FtpUpload::start(std::function<void()> on_end)
{
    log(ReportKind::information, QStringLiteral(" 動作開始"));
    status(ReportKind::information, QStringLiteral(" 処理開始 "));
    host_.busy_on();
    if (running_) {
        // The run in progress keeps its own share of the busy state.
        log(ReportKind::information, QStringLiteral(" 前回未終了"));
        host_.busy_off();
        if (on_end) {
            on_end();
        }
        return;
    }
    running_ = true;
    on_end_ = std::move(on_end);
    error_ = false;
    connected_ = false;
    target_.rebuild_list();
    if (target_.list().no_match) {
        if (!target_.list().refused.isEmpty()) {
            log(ReportKind::error, QLatin1Char(' ') + target_.list().refused);
        }
        log(ReportKind::information, QStringLiteral(" 転送ファイル無し"));
        status(ReportKind::information, QStringLiteral(" 処理終了(該当ファイル無し) "));
        finish(false);
        return;
    }
    if (!prepare()) {
        return;
    }
    attempt_ = 0;
    attempt_login();
}

// Reads the settings of the login, or ends the run when one would change what a
// command sends.
bool FtpUpload::prepare()
{
    const FtpTargetSettings& settings = target_.settings();
    const FtpProtocol protocol = settings.protocol();
    folder_ = settings.remote_folder();
    const QString server = settings.server();
    const std::optional<FtpServerAddress> address = parse_ftp_server(server, protocol == FtpProtocol::sftp ? 22 : 21);
    const QString user = settings.user();
    const QString password = settings.password();
    if (!address) {
        fail_connection(server_text_reason());
        return false;
    }
    if (breaks_command_line(user) || breaks_command_line(password)) {
        fail_connection(login_text_reason());
        return false;
    }
    if (breaks_command_line(folder_)) {
        fail_folder(folder_text_reason());
        return false;
    }
    address_ = *address;
    login_ = LoginOrder{};
    login_.wire = protocol == FtpProtocol::sftp ? Wire::sftp : protocol == FtpProtocol::ftps ? Wire::ftps : Wire::ftp;
    // An empty ID logs in as "anonymous", as the Windows FTP client library does.
    login_.user = user.isEmpty() && login_.wire != Wire::sftp ? QByteArray("anonymous") : user.toUtf8();
    login_.password = password.toUtf8();
    login_.passive = settings.passive();
    if (login_.wire == Wire::ftps && !login_.passive && !FtpSession::active_tls_works()) {
        log(ReportKind::information, QStringLiteral(" FTPSではアクティブモードを使えないためパッシブで接続します"));
        login_.passive = true;
    }
    login_.verify = settings.verify();
    login_.pin = login_.verify ? QByteArray() : settings.pin().toLatin1();
    login_.connect_s = seconds_after(timing_.connect_ms + 4 * timing_.reply_ms);
    login_.reply_s = seconds_after(timing_.reply_ms);
    charset_ = settings.charset();
    // What the server was found to refuse holds until the place or the way of storing changes.
    const bool replace = settings.replace();
    const QStringList place{QString::number(static_cast<int>(protocol)), server, user, folder_,
                            replace ? QStringLiteral("1") : QStringLiteral("0")};
    if (place != learnt_for_) {
        learnt_for_ = place;
        learnt_direct_ = false;
        learnt_remove_first_ = false;
    }
    replace_ = replace && !learnt_direct_;
    remove_first_ = learnt_remove_first_;
    direct_store_failed_ = false;
    if (login_.wire == Wire::sftp) {
        login_.known_hosts = QFile::encodeName(QDir::homePath() + QStringLiteral("/.ssh/known_hosts"));
        base_url_ = "sftp://" + address_.host + ':' + QByteArray::number(address_.port);
        // SFTP has no FEAT: names are UTF-8 unless Shift_JIS is set.
        return prepare_key(settings) && set_folder(charset_ != FtpCharset::shift_jis);
    }
    base_url_ = "ftp://" + address_.host + ':' + QByteArray::number(address_.port) + '/';
    folder_url_ = base_url_;
    login_.url = base_url_;
    login_.ask_features = charset_ == FtpCharset::automatic;
    if (login_.ask_features) {
        return true;
    }
    // A set character set: the login goes on to the folder at once.
    if (!set_folder(charset_ == FtpCharset::utf8)) {
        return false;
    }
    login_.url = folder_url_;
    return true;
}

// The SFTP key file must be there, readable, and readable by its owner alone, as ssh
// itself insists.
bool FtpUpload::prepare_key(const FtpTargetSettings& settings)
{
    const QString path = settings.key_file();
    if (path.isEmpty()) {
        return true;
    }
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        fail_connection(key_unreadable_reason(
            path, S_ISDIR(st.st_mode) ? QStringLiteral("フォルダです") : QString::fromLocal8Bit(std::strerror(error))));
        return false;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        fail_connection(key_exposed_reason(path));
        return false;
    }
    QFile key(path);
    if (!key.open(QIODevice::ReadOnly)) {
        fail_connection(key_unreadable_reason(path, key.errorString()));
        return false;
    }
    login_.key_file = QFile::encodeName(path);
    return true;
}

// Where the files go, in the server's character set; false (the run ended) when the
// folder has no form in it.
bool FtpUpload::set_folder(bool utf8)
{
    utf8_ = utf8;
    const std::optional<QByteArray> folder = remote_bytes(folder_);
    if (!folder) {
        fail_folder(charset_reason());
        return false;
    }
    if (login_.wire == Wire::sftp) {
        // Relative to the login folder ("/~/" in libcurl's paths), or absolute as given.
        QByteArray path = folder->startsWith('/') ? *folder : QByteArray("/~/") + *folder;
        if (!path.endsWith('/')) {
            path += '/';
        }
        folder_path_ = path;
        login_.url = base_url_ + encode_path(folder_path_);
        return true;
    }
    folder_url_ = base_url_;
    if (!folder->isEmpty()) {
        folder_url_ += encode_path_element(*folder) + '/';
    }
    return true;
}

std::optional<QByteArray> FtpUpload::remote_bytes(const QString& text) const
{
    if (utf8_) {
        return text.toUtf8();
    }
    if (!fits_sjis(text)) {
        return std::nullopt;
    }
    return to_sjis(text);
}

// A server that takes Shift_JIS names answers in it too; the log is UTF-8.
QByteArray FtpUpload::reply_text(const SessionEvent& event) const
{
    return utf8_ ? event.text : from_sjis(event.text).toUtf8();
}

QByteArray FtpUpload::remote_url(const QByteArray& name) const
{
    if (login_.wire == Wire::sftp) {
        return base_url_ + encode_path(folder_path_ + name);
    }
    return folder_url_ + encode_path_element(name);
}

namespace {

// Where a file goes up before it is renamed over its published name: hidden from most
// listings, and never taken for a picture.
QByteArray temporary_name(const QByteArray& name)
{
    return '.' + name + ".part";
}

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

} // namespace

// SFTP commands name paths as the server takes them: "/~/" (libcurl's login folder in
// URLs) is a relative path there.
QByteArray FtpUpload::command_path(const QByteArray& name) const
{
    const QByteArray path = folder_path_ + name;
    return quoted(path.startsWith("/~/") ? path.mid(3) : path);
}

// Renames the current file's temporary name over `name`; on SFTP after removing `name`
// first if so asked (a server that renames only onto a free name).
QList<QByteArray> FtpUpload::rename_commands(const QByteArray& name, bool remove_first) const
{
    const QByteArray temporary = temporary_name(name);
    if (login_.wire != Wire::sftp) {
        return {"RNFR " + temporary, "RNTO " + name};
    }
    QList<QByteArray> commands;
    if (remove_first) {
        commands << remove_command(name);
    }
    return commands << "rename " + command_path(temporary) + ' ' + command_path(name);
}

// Removes `name` in the target's folder; a name not there is no failure.
QByteArray FtpUpload::remove_command(const QByteArray& name) const
{
    if (login_.wire == Wire::sftp) {
        return "*rm " + command_path(name);
    }
    return "*DELE " + name;
}

// Connects and logs in; FTP then asks FEAT if the character set is to be learnt.
void FtpUpload::attempt_login()
{
    ++attempt_;
    ++generation_;
    reached_ = false;
    stage_ = Stage::login;
    login_.generation = generation_;
    order([order = login_](FtpSession& s) { s.login(order); });
    wait_for(QStringLiteral("接続"), timing_.connect_ms);
}

void FtpUpload::on_login_done(const SessionEvent& event)
{
    if (!check_key(event)) {
        return;
    }
    if (event.code == CURLE_OK || event.code == CURLE_REMOTE_ACCESS_DENIED) {
        connected_ = true;
        if (login_.wire == Wire::sftp) {
            // A folder that may not be listed may still take files (a drop folder).
            begin_puts();
            return;
        }
        if (!login_.ask_features) {
            on_folder_done(event);
            return;
        }
        if (!set_folder(event.utf8)) {
            return;
        }
        QList<QByteArray> commands;
        if (charset_ == FtpCharset::automatic && utf8_) {
            commands << QByteArrayLiteral("*OPTS UTF8 ON");
        }
        order([generation = generation_, url = folder_url_, commands](FtpSession& s) {
            s.change_folder(generation, url, commands);
        });
        wait_for(QStringLiteral("CWD応答"), timing_.reply_ms);
        return;
    }
    if (login_.wire == Wire::sftp && event.code == CURLE_REMOTE_FILE_NOT_FOUND) {
        connected_ = true;
        fail_folder(failure_reason(event.code, reply_text(event), 0, login_.password, event.detail));
        return;
    }
    if (worth_retry(event.code, reached_) && attempt_ < timing_.attempts) {
        drop_connection();
        backoff_.start(timing_.backoff_ms);
        return;
    }
    fail_connection(failure_reason(event.code, reply_text(event), event.os_errno, login_.password, event.detail));
}

// The server's key: refused with a reason that says what was met, or, met for the first
// time without verification, recorded. False when the run has ended.
bool FtpUpload::check_key(const SessionEvent& event)
{
    const QString seen = QString::fromLatin1(event.pin);
    if (event.host_key == SessionEvent::HostKey::unknown) {
        fail_connection(unknown_host_reason(address_.host, address_.port, seen));
        return false;
    }
    if (event.host_key == SessionEvent::HostKey::changed) {
        fail_connection(changed_host_reason(seen));
        return false;
    }
    if (event.code == CURLE_SSL_PINNEDPUBKEYNOTMATCH ||
        (login_.wire == Wire::sftp && !login_.pin.isEmpty() && !seen.isEmpty() && event.pin != login_.pin)) {
        fail_connection(server_key_mismatch_reason(QString::fromLatin1(login_.pin), seen.isEmpty() ? QStringLiteral("?") : seen));
        return false;
    }
    if (event.code == CURLE_PEER_FAILED_VERIFICATION && login_.wire == Wire::ftps) {
        fail_connection(QString::fromUtf8(event.detail), QStringLiteral(" 証明書を確認できません: "));
        return false;
    }
    const bool logged_in = event.code == CURLE_OK || event.code == CURLE_REMOTE_ACCESS_DENIED ||
                           event.code == CURLE_REMOTE_FILE_NOT_FOUND;
    if (logged_in && !login_.verify && login_.pin.isEmpty() && !seen.isEmpty()) {
        login_.pin = event.pin;
        target_.remember_pin(seen);
        log(ReportKind::information, QStringLiteral(" サーバーの鍵を記録しました ") + seen);
    }
    return true;
}

// FTP: the answer to the folder change.
void FtpUpload::on_folder_done(const SessionEvent& event)
{
    if (event.code == CURLE_OK) {
        begin_puts();
        return;
    }
    if (event.code == CURLE_REMOTE_ACCESS_DENIED) {
        // The connection stays where the login left it; libcurl steps back there
        // ("CWD" to the login folder) before its next request on it.
        folder_url_ = base_url_;
        if (event.text.startsWith("550")) {
            fail_folder(failure_reason(event.code, reply_text(event), 0, login_.password));
            return;
        }
        // Another refusal of the folder: the files go to the login folder.
        begin_puts();
        return;
    }
    connected_ = keeps_connection(event.code) && connected_;
    fail_connection(failure_reason(event.code, reply_text(event), event.os_errno, login_.password, event.detail));
}

void FtpUpload::begin_puts()
{
    count_ = static_cast<int>(target_.list().names.size());
    sent_ = 0;
    log(ReportKind::information, QStringLiteral(" ファイル転送開始"));
    index_ = 0;
    stage_ = Stage::put;
    advance_.start();
}

// One entry of the list as it is now: the list may have been rebuilt meanwhile.
void FtpUpload::next_file()
{
    const QStringList& names = target_.list().names;
    if (index_ >= names.size()) {
        end_puts();
        return;
    }
    const QString name = names[index_];
    name_ = name;
    rename_ = Rename::none;
    cleaning_ = false;
    sent_file_ = FileIdentity{};
    local_path_ = target_.settings().local_folder() + QLatin1Char('/') + name;
    host_.set_status(ReportSource::ftp_target(number_), ReportKind::information,
                     QStringLiteral("[%1]FTP転送中 (%2/%3 [%4])")
                             .arg(QString::number(number_), QString::number(index_), QString::number(count_), name) +
                         host_.timestamp_text());
    if (name.isEmpty() || breaks_command_line(name)) {
        put_failed(name_text_reason());
        return;
    }
    if (!is_regular_file(local_path_)) {
        skip_file(name);
        return;
    }
    const std::optional<QByteArray> remote = remote_bytes(name);
    if (!remote) {
        put_failed(charset_reason());
        return;
    }
    remote_name_ = *remote;
    put_file(remote_name_);
}

// Stores the current file: under a temporary name renamed over the published one, or
// directly once the server has refused the temporary name's store or its rename. A reader
// of the published name sees the old file or the new one, never a part.
void FtpUpload::put_file(const QByteArray& name)
{
    QList<QByteArray> before;
    QList<QByteArray> after;
    QByteArray url = remote_url(name);
    if (temporary_stored()) {
        url = remote_url(temporary_name(name));
        after = rename_commands(name, remove_first_);
    } else if (rename_ == Rename::direct) {
        // What the refused rename left behind.
        before << remove_command(temporary_name(name));
    }
    order([generation = generation_, url, path = local_path_, before, after](FtpSession& s) {
        s.put(generation, url, path, before, after);
    });
    wait_for(login_.wire == Wire::sftp ? QStringLiteral("SSH応答")
             : login_.passive          ? QStringLiteral("PASV応答")
                                       : QStringLiteral("PORT応答"),
             timing_.reply_ms);
}

void FtpUpload::on_put_done(const SessionEvent& event)
{
    connected_ = event.opened ? keeps_connection(event.code) : connected_;
    if (cleaning_) {
        // Whatever the removal's answer: the failure has been reported.
        cleaning_ = false;
        next_entry();
        return;
    }
    if (!event.opened && !is_regular_file(local_path_)) {
        skip_file(name_);
        return;
    }
    if (!event.opened) {
        put_failed(unreadable_reason(QString::fromUtf8(event.text)));
        return;
    }
    if (event.file.valid()) {
        sent_file_ = event.file;
    }
    if (event.code == CURLE_QUOTE_ERROR && rename_refused(event)) {
        return;
    }
    if (event.code == CURLE_UPLOAD_FAILED && store_refused(event)) {
        return;
    }
    if (event.code != CURLE_OK) {
        if (rename_ == Rename::store_refused) {
            // Refused under its own name too: not the name, so no more tries this run.
            direct_store_failed_ = true;
        }
        put_failed(failure_reason(event.code, reply_text(event), event.os_errno, login_.password, event.detail),
                   temporary_stored());
        return;
    }
    if (rename_ == Rename::retrying) {
        remove_first_ = true;
        learnt_remove_first_ = true;
    }
    if (rename_ == Rename::store_refused) {
        learn_direct(QStringLiteral("一時ファイル名での転送"), refusal_);
    }
    file_sent();
}

// The current file goes up under the temporary name (and has not been stored directly).
bool FtpUpload::temporary_stored() const
{
    return replace_ && (rename_ == Rename::none || rename_ == Rename::retrying);
}

// The file went up but its rename was refused. SFTP servers of protocol version 3
// (OpenSSH's) rename only onto a free name: remove the published file, then rename. Any
// other refusal: the target stores its files directly from now on. False when the refusal
// is final for this file.
bool FtpUpload::rename_refused(const SessionEvent& event)
{
    if (login_.wire == Wire::sftp && rename_ == Rename::none && !remove_first_) {
        rename_ = Rename::retrying;
        const QList<QByteArray> commands = rename_commands(remote_name_, true);
        order([generation = generation_, url = login_.url, commands](FtpSession& s) {
            s.commands(generation, url, commands);
        });
        wait_for(QStringLiteral("SSH応答"), timing_.reply_ms);
        return true;
    }
    if (rename_ == Rename::direct || !replace_ || !connected_) {
        return false;
    }
    learn_direct(QStringLiteral("一時ファイル名からの置き換え"),
                 failure_reason(event.code, reply_text(event), 0, login_.password, event.detail));
    rename_ = Rename::direct;
    put_file(remote_name_);
    return true;
}

// FTP: the server refused the store of the temporary name outright (a 5xx reply to STOR:
// servers that block dot files or unknown extensions). The file is stored once directly;
// only if that works was it the name.
bool FtpUpload::store_refused(const SessionEvent& event)
{
    if (login_.wire == Wire::sftp || rename_ != Rename::none || !replace_ || !connected_ || direct_store_failed_ ||
        !event.text.startsWith('5')) {
        return false;
    }
    refusal_ = failure_reason(event.code, reply_text(event), 0, login_.password, event.detail);
    rename_ = Rename::store_refused;
    put_file(remote_name_);
    return true;
}

// From now on the target stores directly, until its settings change or the program
// restarts. Said once, as information: a server that works this way is no failure, and a
// line of error priority every minute would hide real ones.
void FtpUpload::learn_direct(const QString& what, const QString& reason)
{
    replace_ = false;
    learnt_direct_ = true;
    log(ReportKind::information,
        QStringLiteral(" サーバーが%1を受け付けないため、以後は直接転送します (%2)").arg(what, reason));
}

// The server has confirmed the file. It is deleted only while it is still the very file
// the put opened: one replaced or rewritten meanwhile (a capture during a slow
// confirmation) has not been sent and stays for the next run.
void FtpUpload::file_sent()
{
    ++sent_;
    if (target_.settings().delete_sent() && !error_ && sent_file_.valid() && identity_of(local_path_) == sent_file_) {
        QFile::remove(local_path_);
    }
    next_entry();
}

// Not a transfer error: the run goes on, deletions included.
void FtpUpload::skip_file(const QString& name)
{
    log(ReportKind::information, QStringLiteral(" 転送対象外 ") + name);
    next_entry();
}

// `remove_temporary`: the failed store was under the temporary name; while the server
// still answers, what it may have kept of it is removed, so no ".name.part" stays behind.
void FtpUpload::put_failed(const QString& reason, bool remove_temporary)
{
    log(ReportKind::error, QStringLiteral(" 転送エラー"));
    log_reason(reason);
    status(ReportKind::error, QStringLiteral(" 処理終了(転送エラー) "));
    error_ = true;
    if (!remove_temporary || !connected_) {
        next_entry();
        return;
    }
    cleaning_ = true;
    const QList<QByteArray> commands{remove_command(temporary_name(remote_name_))};
    const QByteArray url = login_.wire == Wire::sftp ? login_.url : folder_url_;
    order([generation = generation_, url, commands](FtpSession& s) { s.commands(generation, url, commands); });
    wait_for(login_.wire == Wire::sftp ? QStringLiteral("SSH応答") : QStringLiteral("DELE応答"), timing_.reply_ms);
}

void FtpUpload::next_entry()
{
    ++index_;
    advance_.start();
}

void FtpUpload::end_puts()
{
    if (error_) {
        log(ReportKind::error, QStringLiteral(" 転送エラー発生"));
        status(ReportKind::error, QStringLiteral(" 転送エラー発生 "));
    } else {
        log(ReportKind::information, QStringLiteral(" %1個のファイル転送完了").arg(sent_));
        status(ReportKind::information, QStringLiteral(" 転送完了 "));
    }
    close_then([this] { finish(true); });
}

// Closes the control connection (QUIT) with one more request on it that sends nothing
// else: its folder is the one the connection is already in. A QUIT left unanswered
// only drops the connection: the run's messages have been given.
void FtpUpload::close_then(std::function<void()> next)
{
    if (!connected_) {
        next();
        return;
    }
    stage_ = Stage::close;
    connected_ = false;
    after_close_ = std::move(next);
    order([generation = generation_, url = folder_url_](FtpSession& s) { s.quit(generation, url); });
    wait_for(QStringLiteral("QUIT応答"), timing_.reply_ms);
}

void FtpUpload::fail_connection(const QString& reason, const QString& label)
{
    log(ReportKind::error, QStringLiteral(" 接続エラー"));
    log_reason(reason, label);
    status(ReportKind::error, QStringLiteral(" 処理終了(接続エラー) "));
    close_then([this] { finish(false); });
}

void FtpUpload::fail_folder(const QString& reason)
{
    log(ReportKind::error, QStringLiteral(" DIR指定エラー"));
    log_reason(reason);
    status(ReportKind::error, QStringLiteral(" 処理終了(DIR指定エラー) "));
    close_then([this] { finish(false); });
}

void FtpUpload::finish(bool rebuild)
{
    drop_connection();
    backoff_.stop();
    advance_.stop();
    stage_ = Stage::idle;
    after_close_ = nullptr;
    if (rebuild) {
        target_.rebuild_list();
    }
    running_ = false;
    host_.busy_off();
    std::function<void()> on_end = std::move(on_end_);
    on_end_ = nullptr;
    if (on_end) {
        on_end();
    }
}

void FtpUpload::abandon()
{
    if (!running_) {
        return;
    }
    drop_connection();
    backoff_.stop();
    advance_.stop();
    stage_ = Stage::idle;
    after_close_ = nullptr;
    on_end_ = nullptr;
    running_ = false;
}

} // namespace picwell
