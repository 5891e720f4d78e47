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

class RunHost;

// The upload run of one FTP target: logs in once, changes to the remote folder,
// stores every entry of the target's list in binary type, deletes each sent file if
// so set, and reports every phase to the host. The run's steps, messages and settings
// reads happen on the thread that owns it (the station's); the libcurl transfers run on
// the target's own network thread, so nothing libcurl does (an FTP transfer's final
// reply, QUIT, connection cleanup) ever blocks the owner's thread, and a slow server
// holds up only its own target. Every wait has a limit of ours, timed on the owner's
// thread: a run that exceeds one ends with the message of its phase and its connection
// dropped.
class FtpUpload final : public QObject {
    Q_OBJECT
public:
    struct Timing {
        int connect_ms = 3000;  // TCP connect
        int reply_ms = 3000;    // each server reply (greeting, USER, PASS, CWD, PASV/PORT, STOR completion, QUIT)
        int stall_ms = 3000;    // a data transfer without progress
        int attempts = 3;       // connection attempts
        int backoff_ms = 2000;  // pause between them
    };

    // `number`: 1-3, the "[N]" of the messages.
    FtpUpload(int number, UploadTarget& target, RunHost& host, QObject* parent = nullptr);
    // Never waits for the network: a connection still open is dropped.
    ~FtpUpload() override;
    FtpUpload(const FtpUpload&) = delete;
    FtpUpload& operator=(const FtpUpload&) = delete;

    // Starts a run; `on_end` runs once when it has ended, whatever the outcome, a
    // refused start ("前回未終了", while a run of this target is in progress) included
    // (then before start() returns).
    void start(std::function<void()> on_end = {});
    // Drops the run in progress without reporting and without waiting (the program is
    // closing): its connection is cut, `on_end` is not called.
    void abandon();
    bool in_progress() const;

    void set_timing(const Timing& t);

private:
    // (the implementation's own state)
};

}  // namespace picwell
