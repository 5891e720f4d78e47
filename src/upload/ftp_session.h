#pragma once

#include "platform/return_path.h"
#include "upload/file_identity.h"
#include "upload/upload_rules.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <curl/curl.h>

struct ssl_session_st;
struct ssl_st;

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace picwell {

class CurlMulti;

// What the session tells the upload run, stamped with the generation of the order it
// belongs to, so the run can drop what comes late.
struct SessionEvent {
    enum class Kind {
        connected,  // the control connection's TCP connect succeeded
        command,    // a command went out; `text`: its verb
        reply,      // a reply line came; `text`: the line
        data,       // data of the file went out (throttled)
        data_end,   // the whole file has been handed over; its final reply is due
        progress,   // SFTP: a step of the SSH conversation
        login_done, // `code`; `text`: the last reply line; `utf8`, `pin`, `host_key`
        folder_done, // `code`; `text`: the last reply line
        put_done,   // `code`; `opened`: the local file could be read (else `text`: why not)
        close_done,
    };
    // What the known_hosts check of an SFTP server found.
    using HostKey = HostKeyMatch;
    Kind kind = Kind::login_done;
    quint64 generation = 0;
    QByteArray text;
    CURLcode code = CURLE_OK;
    bool opened = true;
    int os_errno = 0; // login_done, put_done: the system's error of the connection, 0 when none
    QByteArray detail; // libcurl's own words for a failure
    bool utf8 = false; // login_done: the server listed UTF8 in its FEAT reply
    QByteArray pin;    // login_done: the server's key as met (FTPS, SFTP), empty when not seen
    HostKey host_key = HostKey::unchecked;
    FileIdentity file; // put_done: the local file as the put opened it
};

// The wire between an upload run and its session, shared by both threads: events go
// to the run as queued calls while it is attached, and the sockets the session has
// open can be cut from any thread (shutdown(2)), so a libcurl call blocked on one of
// them returns.
class SessionLink final {
public:
    using Handler = std::function<void(const SessionEvent&)>;

    // `handler` runs on `receiver`'s thread, only until detach().
    SessionLink(QObject* receiver, Handler handler);

    void post(const SessionEvent& event);
    // From now on nothing reaches the run (it is going).
    void detach();

    void opened(curl_socket_t s);
    // Closes `s` under the lock, so a cut never meets a number already reused.
    void close(curl_socket_t s);
    void cut();

private:
    const std::shared_ptr<ReturnPath> path_;
    const Handler handler_;
    std::mutex mutex_;  // the sockets
    std::vector<curl_socket_t> sockets_;
};

// A login order: everything the session needs, read by the run at the moment of use.
struct LoginOrder {
    quint64 generation = 0;
    Wire wire = Wire::ftp;
    QByteArray url; // FTP: the login folder's URL; SFTP: the remote folder's; "/"-terminated
    QByteArray user;
    QByteArray password; // SFTP with a key: the key's passphrase
    bool passive = true;
    bool ask_features = false; // FTP, FTPS: FEAT after the login, to learn the character set
    bool verify = true;        // FTPS: the system's CAs; SFTP: ~/.ssh/known_hosts
    QByteArray pin;            // with verify off: the key required; empty: any, and it is reported
    QByteArray known_hosts;    // SFTP with verify on
    QByteArray key_file;       // SFTP: private key; empty: password login
    // A missing remote folder is made before the first store: FTP changes folder one level
    // at a time and makes (MKD) a level it cannot enter; SFTP makes each level (mkdir) when
    // the store's open finds no folder.
    bool make_folders = false;
    int connect_s = 5; // libcurl's own limits, a second line behind the run's
    int reply_s = 5;
};

// The FTP connection of one target, living on the target's network thread: owns the
// easy handle and its connection share and performs the login, each put and the
// close on that thread's CurlMulti. Its libcurl calls may block (a STOR's final reply,
// QUIT); the run times them and cuts the connection through the link.
class FtpSession final : public QObject {
    Q_OBJECT
public:
    FtpSession(CurlMulti& multi, std::shared_ptr<SessionLink> link, QObject* parent);
    ~FtpSession() override;
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    // Connects and logs in on fresh handles (FTP: to the login folder, asking FEAT if so
    // ordered; SFTP: lists the folder of `order.url`, which proves it is there).
    void login(const LoginOrder& order);
    // FTP: sends `commands` (failures ignored) and changes to the folder of `url`.
    void change_folder(quint64 generation, const QByteArray& url, const QList<QByteArray>& commands);
    // Stores the file at `local_path` as `url` on the connection of the login, then sends
    // `after` (a rename); `before` goes first, its failures ignored.
    void put(quint64 generation, const QByteArray& url, const QString& local_path, const QList<QByteArray>& before,
             const QList<QByteArray>& after);
    // Sends `commands` in the folder of `url` (SFTP: the remove and rename after a refused
    // rename over an existing file).
    void commands(quint64 generation, const QByteArray& url, const QList<QByteArray>& commands);
    // Says QUIT with one more request on `url`, the folder the connection is in.
    void quit(quint64 generation, const QByteArray& url);
    // Drops the handles and whatever connection they hold.
    void reset();

    // This libcurl can protect an active-mode (PORT) data connection with TLS.
    static bool active_tls_works();

private:
    enum class Phase { idle, login, folder, put, commands, close };

    void set_up(const LoginOrder& order);
    long folder_method() const;
    void set_up_tls(const LoginOrder& order);
    void set_up_ssh(const LoginOrder& order);
    void set_quotes(const QList<QByteArray>& before, const QList<QByteArray>& after);
    void free_quotes();
    void start(Phase phase, const QByteArray& url, bool upload);
    void request(Phase phase, quint64 generation, const QByteArray& url, const QList<QByteArray>& commands);
    static SessionEvent::Kind done_kind(Phase phase);
    void done(CURLcode code);
    void post(SessionEvent::Kind kind, const QByteArray& text = {});
    void nudge();

    static int debug_cb(CURL* easy, curl_infotype type, char* data, size_t size, void* self);
    static size_t read_cb(char* buffer, size_t size, size_t count, void* self);
    static size_t write_cb(char* data, size_t size, size_t count, void* self);
    static curl_socket_t open_cb(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int close_cb(void* self, curl_socket_t s);
    static CURLcode tls_context_cb(CURL* easy, void* context, void* self);
    static int control_session_cb(ssl_st* ssl, ssl_session_st* tls);
    static void data_handshake_cb(const ssl_st* ssl, int where, int ret);
    static int host_key_cb(void* self, int type, const char* key, size_t length);
    static int known_hosts_cb(CURL* easy, const curl_khkey* known, const curl_khkey* found, curl_khmatch match,
                              void* self);

    CurlMulti& multi_;
    std::shared_ptr<SessionLink> link_;
    CURL* easy_ = nullptr;
    CURLSH* share_ = nullptr; // the run's own connection cache, dropped with it
    Phase phase_ = Phase::idle;
    quint64 generation_ = 0;
    QByteArray last_reply_;
    Wire wire_ = Wire::ftp;
    bool make_folders_ = false;
    QByteArray required_pin_;
    QByteArray seen_pin_;
    SessionEvent::HostKey host_key_ = SessionEvent::HostKey::unchecked;
    bool utf8_listed_ = false;
    bool control_tls_next_ = false;      // AUTH went out: the next handshake is the control's
    ssl_session_st* control_tls_ = nullptr; // FTPS: the control connection's latest session
    curl_slist* before_ = nullptr;
    curl_slist* after_ = nullptr;
    char error_[CURL_ERROR_SIZE] = {};
    QFile file_;
    FileIdentity file_identity_; // of file_, taken when it was opened
    bool file_ended_ = false;
    QElapsedTimer data_posted_;
    QTimer nudge_;
};

} // namespace picwell
