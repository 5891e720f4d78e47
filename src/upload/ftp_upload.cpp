#include "upload/ftp_upload.h"

#include "platform/atomic_file.h"
#include "platform/network_thread.h"
#include "platform/return_path.h"
#include "settings/sjis.h"
#include "shell/run_host.h"
#include "upload/file_list.h"
#include "upload/ftp_address.h"
#include "upload/ftp_reason.h"
#include "upload/upload_rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

namespace picwell {

namespace {

// libcurl's own limits stay a second line, a little behind ours: its connect limit
// covers the whole login (greeting, USER, PASS, PWD) and counts in seconds.
int seconds_after(int ms)
{
    constexpr int margin_s = 2;
    return (ms + 999) / 1000 + margin_s;
}

// A regular file, or a link to one: anything else in the list (a subfolder the wildcard
// selects, a file gone since the list was made) is not sent.
bool is_regular_file(const QString& path)
{
    return QFileInfo(path).isFile();
}

} // namespace

FtpUpload::FtpUpload(int number, const FtpTarget& settings, const CameraPage& page, UploadTarget& target, RunHost& host,
                     QObject* parent)
    : QObject(parent), number_(number), settings_(settings), page_(page), target_(target), host_(host)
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
    list_path_->close();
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

void FtpUpload::log_failure(Failure::Kind kind, const QString& text)
{
    log(ReportKind::error, text);
    failure_ = Failure{kind, tag() + text};
}

// The line right after an error line: why (" 理由: …", or a label of its own); an error
// line too.
void FtpUpload::log_reason(Failure::Kind kind, const QString& reason, const QString& label)
{
    log_failure(kind, label + reason);
}

void FtpUpload::status(ReportKind kind, const QString& text)
{
    host_.set_status(ReportSource::ftp_target(number_), kind, tag() + text + host_.timestamp_text());
}

void FtpUpload::start(OnEnd on_end)
{
    log(ReportKind::information, QStringLiteral(" 動作開始"));
    status(ReportKind::information, QStringLiteral(" 処理開始 "));
    host_.busy_on();
    if (running_) {
        // The run in progress keeps its own share of the busy state.
        log(ReportKind::information, QStringLiteral(" 前回未終了"));
        host_.busy_off();
        if (on_end) {
            on_end(RunOutcome::succeeded());
        }
        return;
    }
    running_ = true;
    on_end_ = std::move(on_end);
    error_ = false;
    failure_.reset();
    connected_ = false;
    deleted_.clear();
    listed_.clear();
    // The target's two ways of choosing and placing files, read here only, for the whole run.
    send_new_ = settings_.send_new;
    make_folders_ = settings_.make_folders;
    // The list is read once per run, on the target's thread: a large folder never holds up
    // the station's.
    build_list(page_.folder, settings_.wildcard, target_.kept_out(), send_new_);
}

// The run's list has come back: the target keeps and shows it; the run reads it from there
// entry by entry, so a rebuild meanwhile (a wildcard typed in the window) counts.
void FtpUpload::on_list(quint64 run, const UploadList& list, const QHash<QString, FileStamp>& stamps)
{
    if (!running_ || run != run_) {
        return;
    }
    target_.take_list(list);
    if (target_.list().no_match) {
        if (!target_.list().refused.isEmpty()) {
            log_failure(Failure::Kind::listing, QLatin1Char(' ') + target_.list().refused);
        }
        log(ReportKind::information, QStringLiteral(" 転送ファイル無し"));
        status(ReportKind::information, QStringLiteral(" 処理終了(該当ファイル無し) "));
        finish(false);
        return;
    }
    if (!prepare()) {
        return;
    }
    if (send_new_) {
        listed_ = list.names;
        if (!anything_new(stamps)) {
            // Nothing differs from what went up before: no connection at all.
            log(ReportKind::information, QStringLiteral(" 転送ファイル無し"));
            status(ReportKind::information, QStringLiteral(" 処理終了(該当ファイル無し) "));
            finish(false);
            return;
        }
    }
    attempt_ = 0;
    attempt_login();
}

// Some file of the list (as stamped on the target's thread) is not what was last sent.
bool FtpUpload::anything_new(const QHash<QString, FileStamp>& stamps) const
{
    const SentRecord& record = target_.sent_record();
    for (auto s = stamps.constBegin(); s != stamps.constEnd(); ++s) {
        if (!record.unchanged(number_, sent_place_, s.key(), s.value())) {
            return true;
        }
    }
    return false;
}

// Sending only what changed: the current file is the one last sent under its name (it is
// skipped without a line). Otherwise its stamp is kept for the record.
bool FtpUpload::sent_before(const QString& name)
{
    if (!send_new_) {
        return false;
    }
    stamp_ = stamp_of(local_path_);
    return target_.sent_record().unchanged(number_, sent_place_, name, stamp_);
}

// Reads the settings of the login, or ends the run when one would change what a
// command sends.
bool FtpUpload::prepare()
{
    const FtpTarget& settings = settings_;
    const FtpProtocol protocol = settings.protocol;
    folder_ = settings.folder;
    const QString server = settings.server;
    const std::optional<FtpServerAddress> address = parse_ftp_server(server, protocol == FtpProtocol::sftp ? 22 : 21);
    const QString user = settings.user;
    const QString password = settings.password.text;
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
    login_.passive = settings.passive;
    if (login_.wire == Wire::ftps && !login_.passive && !FtpSession::active_tls_works()) {
        log(ReportKind::information, QStringLiteral(" FTPSではアクティブモードを使えないためパッシブで接続します"));
        login_.passive = true;
    }
    login_.verify = settings.verify;
    login_.pin = login_.verify ? QByteArray() : settings.pin.toLatin1();
    login_.connect_s = seconds_after(timing_.connect_ms + 4 * timing_.reply_ms);
    login_.reply_s = seconds_after(timing_.reply_ms);
    charset_ = settings.charset;
    // What the server was found to refuse holds until the place or the way of storing changes.
    const bool replace = settings.replace;
    const QStringList place = learnt_place(static_cast<int>(protocol), server, user, folder_, replace);
    sent_place_ = QStringList{QString::number(static_cast<int>(protocol)), server, user, folder_};
    login_.make_folders = make_folders_;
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

// The SFTP key file, if one is set (key_file_problem says what it must be).
bool FtpUpload::prepare_key(const FtpTarget& settings)
{
    const QString path = settings.key_file;
    if (path.isEmpty()) {
        return true;
    }
    if (const std::optional<QString> problem = key_file_problem(path)) {
        fail_connection(*problem);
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
    const std::optional<QByteArray> folder = remote_bytes(folder_, utf8_);
    if (!folder) {
        fail_folder(charset_reason());
        return false;
    }
    if (login_.wire == Wire::sftp) {
        folder_path_ = sftp_folder_path(*folder);
        login_.url = base_url_ + encode_path(folder_path_);
        return true;
    }
    folder_url_ = base_url_;
    if (!folder->isEmpty()) {
        folder_url_ += encode_path_element(*folder) + '/';
    }
    return true;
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

// Connects and logs in; FTP then asks FEAT if the character set is to be learnt.
void FtpUpload::attempt_login()
{
    ++attempt_;
    ++generation_;
    reached_ = false;
    stage_ = Stage::login;
    login_.generation = generation_;
    order([order = login_](FtpSession& s) { s.login(order); });
    wait_for({FtpWaitKind::connect, {}}, timing_.connect_ms);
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
        wait_for(reply_to("CWD"), timing_.reply_ms);
        return;
    }
    if (login_.wire == Wire::sftp && event.code == CURLE_REMOTE_FILE_NOT_FOUND) {
        connected_ = true;
        if (make_folders_) {
            // The first store makes it, each level.
            begin_puts();
            return;
        }
        fail_folder(failure_reason(event.code, reply_text(event), 0, login_.password, event.detail) +
                    missing_folder_hint());
        return;
    }
    if (event.code == CURLE_LOGIN_DENIED) {
        // However late it came: a refusal, never a time-out, and said as such.
        const QString reason =
            failure_reason(event.code, reply_text(event), event.os_errno, login_.password, event.detail);
        log(ReportKind::error, QLatin1Char(' ') + reason);
        fail_connection(reason);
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
    const ServerKeyVerdict verdict = judge_server_key({login_.wire, event.code, event.host_key, event.pin, login_.pin,
                                                       login_.verify, address_.host, address_.port, event.detail});
    if (verdict.kind == ServerKeyVerdict::Kind::refuse) {
        fail_connection(verdict.reason, verdict.label);
        return false;
    }
    if (verdict.kind == ServerKeyVerdict::Kind::record) {
        login_.pin = event.pin;
        const QString seen = QString::fromLatin1(event.pin);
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
            // With "フォルダ作成" the server has refused to make it too.
            fail_folder(failure_reason(event.code, reply_text(event), 0, login_.password) +
                        (make_folders_ ? QString() : missing_folder_hint()));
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
    way_ = PutWay::temporary;
    cleaning_ = false;
    sent_file_ = FileIdentity{};
    local_path_ = page_.folder + QLatin1Char('/') + name;
    if (sent_before(name)) {
        next_entry();
        return;
    }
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
    const std::optional<QByteArray> remote = remote_bytes(name, utf8_);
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
    if (stores_temporary(replace_, way_)) {
        url = remote_url(temporary_name(name));
        after = rename_commands(login_.wire, folder_path_, name, remove_first_);
    } else if (way_ == PutWay::direct) {
        // What the refused rename left behind.
        before << remove_command(login_.wire, folder_path_, temporary_name(name));
    }
    order([generation = generation_, url, path = local_path_, before, after](FtpSession& s) {
        s.put(generation, url, path, before, after);
    });
    wait_for(login_.wire == Wire::sftp ? FtpWait{FtpWaitKind::ssh, {}} : reply_to(login_.passive ? "PASV" : "PORT"),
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
        if (way_ == PutWay::store_refused) {
            // Refused under its own name too: not the name, so no more tries this run.
            direct_store_failed_ = true;
        }
        put_failed(failure_reason(event.code, reply_text(event), event.os_errno, login_.password, event.detail),
                   stores_temporary(replace_, way_));
        return;
    }
    if (way_ == PutWay::retrying) {
        remove_first_ = true;
        learnt_remove_first_ = true;
    }
    if (way_ == PutWay::store_refused) {
        learn_direct(QStringLiteral("一時ファイル名での転送"), refusal_);
    }
    file_sent();
}

// The file went up but its rename was refused (after_refused_rename says what follows).
// False when the refusal is final for this file.
bool FtpUpload::rename_refused(const SessionEvent& event)
{
    switch (after_refused_rename(login_.wire, way_, remove_first_, replace_, connected_)) {
    case RenameRefusal::remove_then_rename: {
        way_ = PutWay::retrying;
        const QList<QByteArray> commands = rename_commands(login_.wire, folder_path_, remote_name_, true);
        order([generation = generation_, url = login_.url, commands](FtpSession& s) {
            s.commands(generation, url, commands);
        });
        wait_for({FtpWaitKind::ssh, {}}, timing_.reply_ms);
        return true;
    }
    case RenameRefusal::store_directly:
        learn_direct(QStringLiteral("一時ファイル名からの置き換え"),
                     failure_reason(event.code, reply_text(event), 0, login_.password, event.detail));
        way_ = PutWay::direct;
        put_file(remote_name_);
        return true;
    case RenameRefusal::final:
        break;
    }
    return false;
}

// FTP: the server refused the store of the temporary name outright. The file is stored
// once directly; only if that works was it the name.
bool FtpUpload::store_refused(const SessionEvent& event)
{
    if (!store_refusal_worth_direct(login_.wire, way_, replace_, connected_, direct_store_failed_, event.text)) {
        return false;
    }
    refusal_ = failure_reason(event.code, reply_text(event), 0, login_.password, event.detail);
    way_ = PutWay::store_refused;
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
    if (send_new_ && stamp_.size >= 0) {
        target_.sent_record().note(number_, sent_place_, name_, stamp_);
    }
    if (settings_.remove_sent && !error_ && sent_file_.valid() && identity_of(local_path_) == sent_file_ &&
        QFile::remove(local_path_)) {
        deleted_ << name_;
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
    log_reason(Failure::Kind::transfer, reason);
    status(ReportKind::error, QStringLiteral(" 処理終了(転送エラー) "));
    error_ = true;
    if (!remove_temporary || !connected_) {
        next_entry();
        return;
    }
    cleaning_ = true;
    const QList<QByteArray> commands{remove_command(login_.wire, folder_path_, temporary_name(remote_name_))};
    const QByteArray url = login_.wire == Wire::sftp ? login_.url : folder_url_;
    order([generation = generation_, url, commands](FtpSession& s) { s.commands(generation, url, commands); });
    wait_for(login_.wire == Wire::sftp ? FtpWait{FtpWaitKind::ssh, {}} : reply_to("DELE"), timing_.reply_ms);
}

void FtpUpload::next_entry()
{
    ++index_;
    advance_.start();
}

void FtpUpload::end_puts()
{
    if (error_) {
        // The health, the status page and the alerts keep the failed file's cause, not
        // this summary line.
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
    wait_for(reply_to("QUIT"), timing_.reply_ms);
}

void FtpUpload::fail_connection(const QString& reason, const QString& label)
{
    log(ReportKind::error, QStringLiteral(" 接続エラー"));
    log_reason(Failure::Kind::connection, reason, label);
    status(ReportKind::error, QStringLiteral(" 処理終了(接続エラー) "));
    close_then([this] { finish(false); });
}

void FtpUpload::fail_folder(const QString& reason)
{
    log(ReportKind::error, QStringLiteral(" DIR指定エラー"));
    log_reason(Failure::Kind::folder, reason);
    status(ReportKind::error, QStringLiteral(" 処理終了(DIR指定エラー) "));
    close_then([this] { finish(false); });
}

void FtpUpload::finish(bool show_left)
{
    drop_connection();
    backoff_.stop();
    advance_.stop();
    stage_ = Stage::idle;
    after_close_ = nullptr;
    if (show_left) {
        // What is left to send: the run's list less the files it removed, without reading
        // the folder again.
        target_.take_list(without_names(target_.list(), deleted_, settings_.wildcard));
    }
    save_record(false);
    running_ = false;
    host_.busy_off();
    OnEnd on_end = std::move(on_end_);
    on_end_ = nullptr;
    const RunOutcome outcome = failure_ ? RunOutcome{false, *failure_} : RunOutcome::succeeded();
    failure_.reset();
    if (on_end) {
        on_end(outcome);
    }
}

// What went up is kept for the next runs and a restart; the names gone from the folder
// are forgotten. A record that cannot be written is said once, until a write works.
void FtpUpload::save_record(bool quiet)
{
    if (!send_new_ || listed_.isEmpty()) {
        return;
    }
    SentRecord& record = target_.sent_record();
    record.keep_only(number_, listed_);
    try {
        record.save();
        record_failed_ = false;
    } catch (const FileWriteError& e) {
        if (!record_failed_ && !quiet) {
            log(ReportKind::error, QLatin1Char(' ') + e.text());
        }
        record_failed_ = true;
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
    // What the server has confirmed so far is not sent again after the restart.
    save_record(true);
    running_ = false;
}

} // namespace picwell
