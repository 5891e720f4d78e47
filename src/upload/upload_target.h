#pragma once

#include "settings/settings_model.h"
#include "upload/file_list.h"
#include "upload/sent_record.h"

#include <QString>

namespace picwell {

// Where an upload run keeps its list and what it learns. The run builds the list once, at
// its start (off the owner's thread), hands it here to be kept and shown, and reads it
// entry by entry; others may rebuild it while a run is in progress. At its end the run
// hands back what is left (the list less the files it deleted). Called on the thread that
// runs the upload run's steps, never on a network thread.
class UploadTarget {
public:
    virtual ~UploadTarget() = default;
    // Keeps `list` as the target's list and shows it.
    virtual void take_list(const UploadList& list) = 0;
    virtual const UploadList& list() const = 0;
    // The server key met at the first connection without verification: from now on the
    // target requires it (kept with the settings). FTPS: "sha256//" + base64 of the SHA-256
    // of the public key; SFTP: base64 SHA-256 of the host key.
    virtual void remember_pin(const QString& pin) = 0;
    // What the targets last sent, for the targets that send only what changed.
    virtual SentRecord& sent_record() = 0;
    // Files the list never holds, whatever the folder and wildcard (canonical paths: the
    // program's own files beside its settings file); see upload_file_list.
    virtual QSet<QString> kept_out() const { return {}; }
};

}  // namespace picwell
