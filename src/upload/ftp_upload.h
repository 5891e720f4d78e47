#pragma once

#include "upload/upload_target.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <curl/curl.h>

#include <functional>

namespace picwell {

class CurlMulti;
class RunHost;

// The upload run of one FTP target: logs in once, changes to the remote folder,
// stores every entry of the target's list in binary type, deletes each sent file if
// so set, and reports every phase to the host. It advances on the event loop (libcurl
// multi through CurlMulti) and never blocks it.
class FtpUpload final : public QObject {
    Q_OBJECT
public:
    struct Timing {
        int connect_ms = 3000;        // TCP connect
        long reply_s = 3;             // each server reply
        int stall_ms = 3000;          // a data transfer without progress
        int attempts = 3;             // connection attempts
        int backoff_ms = 2000;        // pause between them
    };

    // `number`: 1-3, the "[N]" of the messages. `running`: the target's run flag,
    // 1 while a run is in progress (the window shows it).
    FtpUpload(int number, UploadTarget& target, RunHost& host, CurlMulti& curl, int& running,
              QObject* parent = nullptr);
    ~FtpUpload() override;
    FtpUpload(const FtpUpload&) = delete;
    FtpUpload& operator=(const FtpUpload&) = delete;

    // Starts a run; `on_end` runs once when it has ended, whatever the outcome, a
    // refused start included (then before start() returns).
    void start(std::function<void()> on_end = {});
    // Drops the run in progress without reporting (the window is closing).
    void abandon();
    bool in_progress() const { return easy_ != nullptr; }

    void set_timing(const Timing& t) { timing_ = t; }

private:
    enum class Phase { login, put, close };

    QString tag() const;
    void status(const QString& text);
    bool set_up_handle();
    void attempt_login();
    void on_login_done(CURLcode code);
    void begin_puts();
    void next_file();
    void start_put(const QString& name, const QString& local_path);
    void on_put_done(CURLcode code);
    void on_stalled();
    void nudge();
    void put_failed();
    void end_puts();
    void close_then(std::function<void()> next);
    void fail_connection();
    void fail_folder();
    void finish(bool rebuild);
    void release();

    static size_t header_cb(char* data, size_t size, size_t count, void* self);
    static size_t read_cb(char* buffer, size_t size, size_t count, void* self);

    const int number_;
    UploadTarget& target_;
    RunHost& host_;
    CurlMulti& curl_;
    int& running_;
    Timing timing_;

    // One run at a time; everything below belongs to it.
    CURL* easy_ = nullptr;
    CURLSH* share_ = nullptr;  // the run's own connection cache, closed with the run
    std::function<void()> on_end_;
    Phase phase_ = Phase::login;
    QByteArray base_url_;      // ftp://host:port/
    QByteArray folder_url_;    // base_url_ + the encoded folder + "/", or base_url_
    QByteArray user_;
    QByteArray password_;
    QByteArray last_reply_;
    bool connected_ = false;   // a logged-in control connection is left open
    int attempt_ = 0;
    int count_ = 0;
    int index_ = 0;
    bool error_ = false;
    QString local_path_;
    QFile file_;
    QTimer backoff_;
    QTimer advance_;
    QTimer watchdog_;
    QTimer nudge_;
};

}  // namespace picwell
