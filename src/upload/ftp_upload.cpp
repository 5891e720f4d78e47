#include "upload/ftp_upload.h"

#include "platform/curl_multi.h"
#include "shell/run_host.h"
#include "upload/file_list.h"
#include "upload/ftp_address.h"

#include <optional>

#include <sys/socket.h>

namespace picwell {

namespace {

constexpr int nudge_ms = 50;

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

// Failures worth another connection attempt: the server was not reached at all.
bool worth_retry(CURLcode code)
{
    return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
           code == CURLE_OPERATION_TIMEDOUT;
}

}  // namespace

FtpUpload::FtpUpload(int number, UploadTarget& target, RunHost& host, CurlMulti& curl, int& running,
                     QObject* parent)
    : QObject(parent), number_(number), target_(target), host_(host), curl_(curl), running_(running)
{
    backoff_.setSingleShot(true);
    advance_.setSingleShot(true);
    advance_.setInterval(0);
    watchdog_.setSingleShot(true);
    connect(&backoff_, &QTimer::timeout, this, &FtpUpload::attempt_login);
    connect(&advance_, &QTimer::timeout, this, &FtpUpload::next_file);
    connect(&watchdog_, &QTimer::timeout, this, &FtpUpload::on_stalled);
    nudge_.setSingleShot(true);
    connect(&nudge_, &QTimer::timeout, this, &FtpUpload::nudge);
}

FtpUpload::~FtpUpload()
{
    abandon();
}

QString FtpUpload::tag() const
{
    return QStringLiteral("[%1]FTP").arg(number_);
}

void FtpUpload::status(const QString& text)
{
    host_.set_status(tag() + text + host_.timestamp_text());
}

void FtpUpload::start(std::function<void()> on_end)
{
    host_.add_log(tag() + QStringLiteral(" 動作開始"));
    status(QStringLiteral(" 処理開始 "));
    host_.busy_on();
    if (running_ != 0 || in_progress()) {
        // The run in progress keeps its flag and its own share of the busy state.
        host_.add_log(tag() + QStringLiteral(" 前回未終了"));
        host_.busy_off();
        if (on_end) {
            on_end();
        }
        return;
    }
    running_ = 1;
    on_end_ = std::move(on_end);
    error_ = false;
    connected_ = false;
    target_.rebuild_list();
    if (target_.list_size() > 0 && target_.list_entry(0) == no_match_line()) {
        host_.add_log(tag() + QStringLiteral(" 転送ファイル無し"));
        status(QStringLiteral(" 処理終了(該当ファイル無し) "));
        finish(false);
        return;
    }
    if (!set_up_handle()) {
        return;
    }
    attempt_ = 0;
    attempt_login();
}

// Prepares the run's handle, or ends the run when a setting would change what a
// command sends.
bool FtpUpload::set_up_handle()
{
    const QString folder = target_.remote_folder();
    const std::optional<FtpServerAddress> address = parse_ftp_server(target_.server());
    const QString user = target_.user();
    const QString password = target_.password();
    if (!address || breaks_command_line(user) || breaks_command_line(password)) {
        fail_connection();
        return false;
    }
    if (breaks_command_line(folder)) {
        fail_folder();
        return false;
    }
    base_url_ = "ftp://" + address->host + ':' + QByteArray::number(address->port) + '/';
    folder_url_ = base_url_;
    if (!folder.isEmpty()) {
        folder_url_ += encode_path_element(folder.toUtf8()) + '/';
    }
    user_ = user.toUtf8();
    password_ = password.toUtf8();

    easy_ = curl_easy_init();
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_easy_setopt(easy_, CURLOPT_SHARE, share_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(easy_, CURLOPT_USERNAME, user_.constData());
    curl_easy_setopt(easy_, CURLOPT_PASSWORD, password_.constData());
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timing_.connect_ms));
    curl_easy_setopt(easy_, CURLOPT_SERVER_RESPONSE_TIMEOUT, timing_.reply_s);
    curl_easy_setopt(easy_, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(timing_.connect_ms));
    curl_easy_setopt(easy_, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy_, CURLOPT_FTP_USE_EPSV, 0L);
    if (!target_.passive()) {
        curl_easy_setopt(easy_, CURLOPT_FTPPORT, "-");
        curl_easy_setopt(easy_, CURLOPT_FTP_USE_EPRT, 0L);
    }
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &FtpUpload::header_cb);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &FtpUpload::read_cb);
    curl_easy_setopt(easy_, CURLOPT_READDATA, this);
    return true;
}

// Connects, logs in and changes to the remote folder; nothing else is sent.
void FtpUpload::attempt_login()
{
    ++attempt_;
    phase_ = Phase::login;
    last_reply_.clear();
    curl_easy_setopt(easy_, CURLOPT_URL, folder_url_.constData());
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy_, CURLOPT_UPLOAD, 0L);
    curl_.add(easy_, [this](CURLcode code) { on_login_done(code); });
}

void FtpUpload::on_login_done(CURLcode code)
{
    if (code == CURLE_OK) {
        connected_ = true;
        begin_puts();
        return;
    }
    if (code == CURLE_REMOTE_ACCESS_DENIED) {
        connected_ = true;
        // The connection stays where the login left it; libcurl steps back there
        // ("CWD" to the login folder) before its next request on it.
        folder_url_ = base_url_;
        if (last_reply_.startsWith("550")) {
            fail_folder();
            return;
        }
        // Another refusal of the folder: the files go to the login folder.
        begin_puts();
        return;
    }
    if (worth_retry(code) && attempt_ < timing_.attempts) {
        backoff_.start(timing_.backoff_ms);
        return;
    }
    fail_connection();
}

void FtpUpload::begin_puts()
{
    count_ = target_.list_size();
    host_.add_log(tag() + QStringLiteral(" ファイル転送開始"));
    index_ = 0;
    advance_.start();
}

// One entry of the list as it is now: the list may have been rebuilt meanwhile.
void FtpUpload::next_file()
{
    if (index_ >= target_.list_size()) {
        end_puts();
        return;
    }
    const QString name = target_.list_entry(index_);
    local_path_ = target_.local_folder() + QLatin1Char('/') + name;
    host_.set_status(QStringLiteral("[%1]FTP転送中 (%2/%3 [%4])")
                         .arg(QString::number(number_), QString::number(index_), QString::number(count_), name) +
                     host_.timestamp_text());
    start_put(name, local_path_);
}

void FtpUpload::start_put(const QString& name, const QString& local_path)
{
    if (name.isEmpty() || breaks_command_line(name)) {
        put_failed();
        return;
    }
    file_.setFileName(local_path);
    if (!file_.open(QIODevice::ReadOnly)) {
        put_failed();
        return;
    }
    phase_ = Phase::put;
    last_reply_.clear();
    const QByteArray url = folder_url_ + encode_path_element(QFile::encodeName(name));
    curl_easy_setopt(easy_, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(easy_, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(file_.size()));
    watchdog_.start(timing_.stall_ms);
    curl_.add(easy_, [this](CURLcode code) { on_put_done(code); });
    nudge_.start(nudge_ms);
}

// libcurl 7.88 can miss the start of a passive data connection when the server's
// reply to PASV is already there as the command goes out: it then waits for a
// socket event that never comes. A pause toggled from outside libcurl has it look
// at the transfer again at once; on a transfer that is merely waiting it changes
// nothing. Only once a reply has come is the transfer on its connection.
void FtpUpload::nudge()
{
    if (phase_ != Phase::put || !curl_.active(easy_) || last_reply_.isEmpty()) {
        return;
    }
    curl_easy_pause(easy_, CURLPAUSE_SEND);
    curl_easy_pause(easy_, CURLPAUSE_CONT);
    nudge_.start(nudge_ms);
}

void FtpUpload::on_put_done(CURLcode code)
{
    watchdog_.stop();
    nudge_.stop();
    file_.close();
    connected_ = keeps_connection(code);
    if (code != CURLE_OK) {
        put_failed();
        return;
    }
    if (target_.delete_sent() && !error_) {
        QFile::remove(local_path_);
    }
    ++index_;
    advance_.start();
}

// No byte and no reply for too long: the transfer is given up and its connection with it.
void FtpUpload::on_stalled()
{
    if (phase_ != Phase::put || !curl_.active(easy_)) {
        return;
    }
    curl_.remove(easy_);
    file_.close();
    connected_ = false;
    put_failed();
}

void FtpUpload::put_failed()
{
    host_.add_log(tag() + QStringLiteral(" 転送エラー"));
    status(QStringLiteral(" 処理終了(転送エラー) "));
    error_ = true;
    ++index_;
    advance_.start();
}

void FtpUpload::end_puts()
{
    if (error_) {
        host_.add_log(tag() + QStringLiteral(" 転送エラー発生"));
        status(QStringLiteral(" 転送エラー発生 "));
    } else {
        host_.add_log(tag() + QStringLiteral(" %1個のファイル転送完了").arg(count_));
        status(QStringLiteral(" 転送完了 "));
    }
    close_then([this] { finish(true); });
}

// Closes the control connection (QUIT) with one more request on it that sends nothing
// else: its folder is the one the connection is already in.
void FtpUpload::close_then(std::function<void()> next)
{
    if (!connected_) {
        next();
        return;
    }
    phase_ = Phase::close;
    connected_ = false;
    curl_easy_setopt(easy_, CURLOPT_URL, folder_url_.constData());
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy_, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
    curl_.add(easy_, [next = std::move(next)](CURLcode) { next(); });
}

void FtpUpload::fail_connection()
{
    host_.add_log(tag() + QStringLiteral(" 接続エラー"));
    status(QStringLiteral(" 処理終了(接続エラー) "));
    close_then([this] { finish(false); });
}

void FtpUpload::fail_folder()
{
    host_.add_log(tag() + QStringLiteral(" DIR指定エラー"));
    status(QStringLiteral(" 処理終了(DIR指定エラー) "));
    close_then([this] { finish(false); });
}

void FtpUpload::finish(bool rebuild)
{
    release();
    if (rebuild) {
        target_.rebuild_list();
    }
    running_ = 0;
    host_.busy_off();
    std::function<void()> on_end = std::move(on_end_);
    on_end_ = nullptr;
    if (on_end) {
        on_end();
    }
}

void FtpUpload::release()
{
    backoff_.stop();
    advance_.stop();
    watchdog_.stop();
    nudge_.stop();
    file_.close();
    if (easy_ != nullptr) {
        curl_.remove(easy_);
        curl_easy_cleanup(easy_);
        easy_ = nullptr;
    }
    if (share_ != nullptr) {
        curl_share_cleanup(share_);
        share_ = nullptr;
    }
    connected_ = false;
}

void FtpUpload::abandon()
{
    if (easy_ == nullptr && on_end_ == nullptr) {
        return;
    }
    if (easy_ != nullptr) {
        // libcurl says QUIT and waits for the answer when it drops the connection; the
        // window is closing and a server that stopped answering must not hold it up.
        curl_socket_t sock = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(easy_, CURLINFO_ACTIVESOCKET, &sock) == CURLE_OK && sock != CURL_SOCKET_BAD) {
            ::shutdown(sock, SHUT_RDWR);
        }
    }
    release();
    on_end_ = nullptr;
    running_ = 0;
}

size_t FtpUpload::header_cb(char* data, size_t size, size_t count, void* self)
{
    const size_t n = size * count;
    QByteArray line(data, static_cast<qsizetype>(n));
    while (line.endsWith('\n') || line.endsWith('\r')) {
        line.chop(1);
    }
    auto* run = static_cast<FtpUpload*>(self);
    run->last_reply_ = line;
    if (run->phase_ == Phase::put) {
        run->watchdog_.start(run->timing_.stall_ms);
        run->nudge_.start(nudge_ms);
    }
    return n;
}

size_t FtpUpload::read_cb(char* buffer, size_t size, size_t count, void* self)
{
    auto* run = static_cast<FtpUpload*>(self);
    run->watchdog_.start(run->timing_.stall_ms);
    run->nudge_.start(nudge_ms);
    const qint64 got = run->file_.read(buffer, static_cast<qint64>(size * count));
    if (got < 0) {
        return CURL_READFUNC_ABORT;
    }
    return static_cast<size_t>(got);
}

}  // namespace picwell
