#pragma once

// The status page's server on libmicrohttpd's own thread: GET / (the page in Japanese),
// /status.json, /health (200 when everything enabled is ok, else 503, both with the
// JSON), /still/N.jpg, /film/N.mp4 (page N's latest film), from what the station last published on a StatusBoard, and
// /settings (behind the password, over TLS unless on loopback, every change a POST with
// the page's token from the page's own origin).

#include "monitor/settings_page.h"
#include "monitor/site_access.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct MHD_Daemon;
struct MHD_Connection;

namespace picwell {

class StatusBoard;

// Why the status page may not listen on `address` with `password` ("" when it may): any
// address but a loopback one needs a password.
QString status_page_refusal(const QString& address, const QString& password);

// Whether `given` equals `expected`, in a time that does not depend on where they differ.
bool same_secret(const QByteArray& given, const QByteArray& expected);

struct StatusServerPlace {
    QString address;
    int port = 0;
    QString password;         // "" asks none (loopback only)
    bool tls = false;         // HTTPS with the certificate made beside the settings file
    QString certificate_base; // the settings file's path: "<it>.status-cert.pem", "<it>.status-key.pem"
    // How long a connection may take to send a whole request (head and body), counted from
    // its start or from the end of its previous answer, not restarted by each byte (tests
    // shorten it).
    int request_ms = 10000;
};

class StatusServer {
public:
    // What a request of the settings page answers: the status and the page (`type`: HTML
    // when empty); `after` runs once the answer has been sent (or the client has gone), on
    // the server's thread: a restart of the server must not cut its own answer.
    struct SettingsReply {
        unsigned status = 200;
        QByteArray html;
        std::function<void()> after = {};
        QByteArray type = {};
    };
    // Takes the fields of a settings form that passed every check (the token field left
    // out) and the token to put into the next form. Called on the server's thread.
    using SettingsHandler = std::function<SettingsReply(const FormFields& fields, const QString& token)>;
    // Answers a GET of /settings or of a path below it ("/settings/test/camera1"), with the
    // token for the page's forms. Called on the server's thread.
    using SettingsPageHandler = std::function<SettingsReply(const QByteArray& path, const QString& token)>;
    // One log line from the server's thread (a client shut out after wrong passwords).
    using LogSink = std::function<void(const QString& line)>;

    explicit StatusServer(const StatusBoard& board);
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    void set_settings_handler(SettingsHandler handler);
    void set_settings_page_handler(SettingsPageHandler handler);
    void set_log(LogSink log);

    // Listens on the place; throws picwell::Error with the line to log when the address
    // is refused, the certificate cannot be had or nothing can listen there.
    void start(const StatusServerPlace& place);
    void stop();
    bool running() const { return daemon_ != nullptr; }
    // The certificate's SHA-256 fingerprint ("AB:CD:…"), "" without TLS.
    QString fingerprint() const { return fingerprint_; }

    // One request as the server saw it (public for the request callback).
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray host; // the Host header; empty when there was none
        bool has_host = false;
        QByteArray origin; // the Origin header
        bool has_origin = false;
        QByteArray authorization; // the Authorization header
        QByteArray content_type;
        QByteArray body;
        QString client; // the client's address
    };
    struct Answer {
        unsigned status = 200;
        QByteArray type;
        QByteArray body;
        bool ask_password = false;
        std::function<void()> after = {}; // once the answer has been sent
        QString file = {};                // a file sent as the body from the disk, read as it goes out
    };
    // What a request gets as soon as its head is complete; nothing: read on, and answer
    // it once it is complete.
    std::optional<Answer> early_answer(const Request& request, qint64 content_length) const;
    Answer answer(const Request& request) const;

    // The per-connection deadline (public for libmicrohttpd's callbacks).
    struct Connection;
    void connection_started(MHD_Connection* connection, void** context);
    void connection_closed(void** context);
    static void request_answered(void* context);
    void request_ended(void* context);

    static constexpr qint64 form_limit = 64 * 1024; // bytes of a posted form

private:
    bool logged_in(const Request& request) const;
    std::optional<SettingsRefusal> settings_refusal() const;
    Answer settings_answer(const Request& request) const;
    void watch_deadlines();

    const StatusBoard& board_;
    SettingsHandler settings_handler_;
    SettingsPageHandler settings_page_handler_;
    LogSink log_;
    StatusServerPlace place_;
    bool loopback_ = false;
    QByteArray password_;
    QByteArray certificate_pem_;
    QByteArray key_pem_;
    QString fingerprint_;
    std::optional<HostNames> names_;
    mutable LoginThrottle throttle_;
    MHD_Daemon* daemon_ = nullptr;

    std::mutex watch_mutex_;
    std::condition_variable watch_wake_;
    std::map<Connection*, std::unique_ptr<Connection>> connections_;
    bool watching_ = false;
    std::thread watcher_;
};

} // namespace picwell
