#pragma once

#include "upload/file_list.h"

#include <QString>

namespace picwell {

// The settings of one FTP target, each read at the moment the run needs it, so a
// change made during a run counts from the next use on. The window implements it over
// its controls; tests and the service mode over plain values. Called on the thread
// that runs the upload run's steps (the window's), never on a network thread.
class FtpTargetSettings {
public:
    virtual ~FtpTargetSettings() = default;
    virtual QString server() const = 0;         // host or address, optionally ":port"
    virtual QString user() const = 0;
    virtual QString password() const = 0;
    virtual QString remote_folder() const = 0;  // empty: stay in the login folder
    virtual bool passive() const = 0;
    virtual bool delete_sent() const = 0;
    virtual QString local_folder() const = 0;   // the folder of the camera page
};

// Plain values of a target; for tests, tools and the service mode.
struct FtpTargetValues final : FtpTargetSettings {
    QString server_text;
    QString user_name;
    QString pass;
    QString folder;
    bool pasv = true;
    bool remove = false;
    QString local;

    QString server() const override { return server_text; }
    QString user() const override { return user_name; }
    QString password() const override { return pass; }
    QString remote_folder() const override { return folder; }
    bool passive() const override { return pasv; }
    bool delete_sent() const override { return remove; }
    QString local_folder() const override { return local; }
};

// What an upload run reads: the target's settings and its upload list, which the run
// rebuilds at its start and end and reads entry by entry; others may rebuild it while
// a run is in progress.
class UploadTarget {
public:
    virtual ~UploadTarget() = default;
    virtual const FtpTargetSettings& settings() const = 0;
    virtual void rebuild_list() = 0;
    virtual const UploadList& list() const = 0;
};

}  // namespace picwell
