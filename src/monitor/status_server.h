#pragma once

// The status page: read-only HTTP on libmicrohttpd's own thread. GET / (the page in
// Japanese), /status.json, /health (200 when everything enabled is ok, else 503, both with
// the JSON) and /still/N.jpg, from what the station last published on a StatusBoard.

#include <QByteArray>
#include <QString>

struct MHD_Daemon;

namespace picwell {

class StatusBoard;

// Why the status page may not listen on `address` with `password` ("" when it may): any
// address but a loopback one needs a password.
QString status_page_refusal(const QString& address, const QString& password);

// Whether `given` equals `expected`, in a time that does not depend on where they differ.
bool same_secret(const QByteArray& given, const QByteArray& expected);

class StatusServer {
public:
    explicit StatusServer(const StatusBoard& board);
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // Listens on address:port; an empty password asks none. Throws picwell::Error with
    // the line to log when the address is refused or cannot be listened on.
    void start(const QString& address, int port, const QString& password);
    void stop();
    bool running() const { return daemon_ != nullptr; }

    // The answer to one request (public for the request callback).
    struct Answer {
        unsigned status = 200;
        QByteArray type;
        QByteArray body;
        bool ask_password = false;
    };
    Answer answer(const QByteArray& path, const QByteArray& user, const QByteArray& password, bool has_auth) const;

private:
    const StatusBoard& board_;
    QByteArray password_;
    MHD_Daemon* daemon_ = nullptr;
};

} // namespace picwell
