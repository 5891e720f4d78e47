#pragma once

#include "platform/return_path.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <curl/curl.h>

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
        login_done, // `code`; `text`: the last reply line
        put_done,   // `code`; `opened`: the local file could be read (else `text`: why not)
        close_done,
    };
    Kind kind = Kind::reply;
    quint64 generation = 0;
    QByteArray text;
    CURLcode code = CURLE_OK;
    bool opened = true;
    int os_errno = 0; // login_done, put_done: the system's error of the connection, 0 when none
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
    QByteArray url; // the folder's URL, "/"-terminated
    QByteArray user;
    QByteArray password;
    bool passive = true;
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

    // Connects, logs in and changes to the folder of `order.url`, on fresh handles.
    void login(const LoginOrder& order);
    // Stores the file at `local_path` as `url` on the connection of the login.
    void put(quint64 generation, const QByteArray& url, const QString& local_path);
    // Says QUIT with one more request on `url`, the folder the connection is in.
    void quit(quint64 generation, const QByteArray& url);
    // Drops the handles and whatever connection they hold.
    void reset();

private:
    enum class Phase { idle, login, put, close };

    void set_up(const LoginOrder& order);
    void start(Phase phase, const QByteArray& url, bool upload);
    void done(CURLcode code);
    void post(SessionEvent::Kind kind, const QByteArray& text = {});
    void nudge();

    static int debug_cb(CURL* easy, curl_infotype type, char* data, size_t size, void* self);
    static size_t read_cb(char* buffer, size_t size, size_t count, void* self);
    static curl_socket_t open_cb(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int close_cb(void* self, curl_socket_t s);

    CurlMulti& multi_;
    std::shared_ptr<SessionLink> link_;
    CURL* easy_ = nullptr;
    CURLSH* share_ = nullptr; // the run's own connection cache, dropped with it
    Phase phase_ = Phase::idle;
    quint64 generation_ = 0;
    QByteArray last_reply_;
    QFile file_;
    bool file_ended_ = false;
    QElapsedTimer data_posted_;
    QTimer nudge_;
};

} // namespace picwell
