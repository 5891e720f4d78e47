#include "upload/ftp_upload.h"

#include "platform/network_thread.h"
#include "shell/run_host.h"
#include "upload/file_list.h"
#include "upload/ftp_address.h"
#include "upload/ftp_reason.h"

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

// Failures after which libcurl keeps the control connection open and logged in.
bool keeps_connection(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_PARTIAL_FILE:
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

void FtpUpload::log(const QString& text)
{
    host_.add_log(tag() + text);
}

// The line right after an error line: why.
void FtpUpload::log_reason(const QString& reason)
{
    log(QStringLiteral(" 理由: ") + reason);
}

void FtpUpload::status(const QString& text)
{
    host_.set_status(tag() + text + host_.timestamp_text());
}

void FtpUpload::start(std::function<void()> on_end)
{
    log(QStringLiteral(" 動作開始"));
    status(QStringLiteral(" 処理開始 "));
    host_.busy_on();
    if (running_) {
        // The run in progress keeps its own share of the busy state.
        log(QStringLiteral(" 前回未終了"));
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
        log(QStringLiteral(" 転送ファイル無し"));
        status(QStringLiteral(" 処理終了(該当ファイル無し) "));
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
    const QString folder = settings.remote_folder();
    const std::optional<FtpServerAddress> address = parse_ftp_server(settings.server());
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
    if (breaks_command_line(folder)) {
        fail_folder(folder_text_reason());
        return false;
    }
    base_url_ = "ftp://" + address->host + ':' + QByteArray::number(address->port) + '/';
    folder_url_ = base_url_;
    if (!folder.isEmpty()) {
        folder_url_ += encode_path_element(folder.toUtf8()) + '/';
    }
    login_ = LoginOrder{};
    // An empty ID logs in as "anonymous", as the Windows FTP client library does.
    login_.user = user.isEmpty() ? QByteArray("anonymous") : user.toUtf8();
    login_.password = password.toUtf8();
    login_.passive = settings.passive();
    login_.connect_s = seconds_after(timing_.connect_ms + 4 * timing_.reply_ms);
    login_.reply_s = seconds_after(timing_.reply_ms);
    return true;
}

// Connects, logs in and changes to the remote folder; nothing else is sent.
void FtpUpload::attempt_login()
{
    ++attempt_;
    ++generation_;
    reached_ = false;
    stage_ = Stage::login;
    login_.generation = generation_;
    login_.url = folder_url_;
    order([order = login_](FtpSession& s) { s.login(order); });
    wait_for(QStringLiteral("接続"), timing_.connect_ms);
}

void FtpUpload::on_login_done(const SessionEvent& event)
{
    if (event.code == CURLE_OK) {
        connected_ = true;
        begin_puts();
        return;
    }
    if (event.code == CURLE_REMOTE_ACCESS_DENIED) {
        connected_ = true;
        // The connection stays where the login left it; libcurl steps back there
        // ("CWD" to the login folder) before its next request on it.
        folder_url_ = base_url_;
        if (event.text.startsWith("550")) {
            fail_folder(failure_reason(event.code, event.text, 0, login_.password));
            return;
        }
        // Another refusal of the folder: the files go to the login folder.
        begin_puts();
        return;
    }
    if (worth_retry(event.code, reached_) && attempt_ < timing_.attempts) {
        drop_connection();
        backoff_.start(timing_.backoff_ms);
        return;
    }
    fail_connection(failure_reason(event.code, event.text, event.os_errno, login_.password));
}

void FtpUpload::begin_puts()
{
    count_ = static_cast<int>(target_.list().names.size());
    log(QStringLiteral(" ファイル転送開始"));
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
    local_path_ = target_.settings().local_folder() + QLatin1Char('/') + name;
    host_.set_status(QStringLiteral("[%1]FTP転送中 (%2/%3 [%4])")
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
    const QByteArray url = folder_url_ + encode_path_element(QFile::encodeName(name));
    order([generation = generation_, url, path = local_path_](FtpSession& s) { s.put(generation, url, path); });
    wait_for(login_.passive ? QStringLiteral("PASV応答") : QStringLiteral("PORT応答"), timing_.reply_ms);
}

void FtpUpload::on_put_done(const SessionEvent& event)
{
    connected_ = event.opened ? keeps_connection(event.code) : connected_;
    if (!event.opened && !is_regular_file(local_path_)) {
        skip_file(name_);
        return;
    }
    if (!event.opened) {
        put_failed(unreadable_reason(QString::fromUtf8(event.text)));
        return;
    }
    if (event.code != CURLE_OK) {
        put_failed(failure_reason(event.code, event.text, event.os_errno, login_.password));
        return;
    }
    if (target_.settings().delete_sent() && !error_) {
        QFile::remove(local_path_);
    }
    ++index_;
    advance_.start();
}

// Not a transfer error: the run goes on, deletions included.
void FtpUpload::skip_file(const QString& name)
{
    log(QStringLiteral(" 転送対象外 ") + name);
    ++index_;
    advance_.start();
}

void FtpUpload::put_failed(const QString& reason)
{
    log(QStringLiteral(" 転送エラー"));
    log_reason(reason);
    status(QStringLiteral(" 処理終了(転送エラー) "));
    error_ = true;
    ++index_;
    advance_.start();
}

void FtpUpload::end_puts()
{
    if (error_) {
        log(QStringLiteral(" 転送エラー発生"));
        status(QStringLiteral(" 転送エラー発生 "));
    } else {
        log(QStringLiteral(" %1個のファイル転送完了").arg(count_));
        status(QStringLiteral(" 転送完了 "));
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

void FtpUpload::fail_connection(const QString& reason)
{
    log(QStringLiteral(" 接続エラー"));
    log_reason(reason);
    status(QStringLiteral(" 処理終了(接続エラー) "));
    close_then([this] { finish(false); });
}

void FtpUpload::fail_folder(const QString& reason)
{
    log(QStringLiteral(" DIR指定エラー"));
    log_reason(reason);
    status(QStringLiteral(" 処理終了(DIR指定エラー) "));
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
