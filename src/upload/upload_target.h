#pragma once

#include "settings/settings_model.h"
#include "upload/file_list.h"
#include "upload/sent_record.h"

#include <QString>

namespace picwell {

// The settings of one FTP target, each read at the moment the run needs it, so a
// change made during a run counts from the next use on. The station implements it over
// its current settings; tests over plain values. Called on the thread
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
    virtual FtpProtocol protocol() const = 0;
    // On: the server's certificate (FTPS) or host key (SFTP) must verify against the system's
    // CAs or ~/.ssh/known_hosts. Off: the key recorded in pin() at the first connection.
    virtual bool verify() const = 0;
    // FTPS: "sha256//" + base64 of the SHA-256 of the public key; SFTP: base64 SHA-256 of the
    // host key; empty: nothing recorded yet.
    virtual QString pin() const = 0;
    virtual QString key_file() const = 0;  // SFTP private key; empty: password login
    // Each file goes up under a temporary name and is then renamed over its published name.
    virtual bool replace() const = 0;
    virtual FtpCharset charset() const = 0;
    // A file goes up only when it differs from what the target last sent under its name.
    virtual bool send_new() const = 0;
    // A missing remote folder is made, each level, before the first store.
    virtual bool make_folders() const = 0;
};

// Plain values of a target; for tests and tools.
struct FtpTargetValues final : FtpTargetSettings {
    QString server_text;
    QString user_name;
    QString pass;
    QString folder;
    bool pasv = true;
    bool remove = false;
    QString local;
    FtpProtocol proto = FtpProtocol::ftp;
    bool check_key = true;
    QString key_pin;
    QString key_path;
    bool temp_then_rename = true;
    FtpCharset names = FtpCharset::automatic;
    bool only_changed = false;
    bool make_dirs = false;

    QString server() const override { return server_text; }
    QString user() const override { return user_name; }
    QString password() const override { return pass; }
    QString remote_folder() const override { return folder; }
    bool passive() const override { return pasv; }
    bool delete_sent() const override { return remove; }
    QString local_folder() const override { return local; }
    FtpProtocol protocol() const override { return proto; }
    bool verify() const override { return check_key; }
    QString pin() const override { return key_pin; }
    QString key_file() const override { return key_path; }
    bool replace() const override { return temp_then_rename; }
    FtpCharset charset() const override { return names; }
    bool send_new() const override { return only_changed; }
    bool make_folders() const override { return make_dirs; }
};

// What an upload run reads: the target's settings and its upload list. The run builds the
// list once, at its start (off the owner's thread), hands it here to be kept and shown,
// and reads it entry by entry; others may rebuild it while a run is in progress. At its
// end the run hands back what is left (the list less the files it deleted).
class UploadTarget {
public:
    virtual ~UploadTarget() = default;
    virtual const FtpTargetSettings& settings() const = 0;
    // The wildcard of the target's list, read when a run starts.
    virtual QString list_wildcard() const = 0;
    // Keeps `list` as the target's list and shows it.
    virtual void take_list(const UploadList& list) = 0;
    virtual const UploadList& list() const = 0;
    // The server key met at the first connection without verification: from now on the
    // target requires it (kept with the settings).
    virtual void remember_pin(const QString& pin) = 0;
    // What the targets last sent, for the targets that send only what changed.
    virtual SentRecord& sent_record() = 0;
};

}  // namespace picwell
