#pragma once

#include "platform/errors.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace picwell {

// A failed write of one file: "<path> に書き込めません (<reason>)", with the system's
// reason also apart, for callers that name the folder instead.
class FileWriteError : public Error {
public:
    FileWriteError(const QString& path, const QString& reason);
    QString reason() const { return reason_; }

private:
    QString reason_;
};

struct AtomicWriteOptions {
    // Mode of a file that does not exist yet, less the process's umask (as for any
    // program's new files); an existing file keeps its own mode.
    mode_t new_file_mode = 0666;
    // fsync the data before the rename and the folder after it (the settings file), so a
    // crash right after the save leaves neither an empty file nor the old name behind.
    bool sync = false;
    // The settings file, which users arrange by hand: a symbolic link is written through to
    // its target and stays a link; an existing file keeps its owner and group where the
    // process may set them; a writable file in a folder that takes no new files is
    // rewritten in place (truncated, written, synced), which is not atomic but better than
    // refusing the save.
    bool follow_links = false;
    bool keep_owner = false;
    bool in_place_fallback = false;
};

// Replaces `path` with `data` so that a reader sees either the old or the new file,
// never a part of one: the bytes go into a temporary file in the same folder, which is
// then renamed over the target. The folder is not created. On failure the old file is
// left whole, the temporary file is removed, and FileWriteError carries the path and
// the system's reason.
void write_file_atomically(const QString& path, const QByteArray& data, const AtomicWriteOptions& options = {});

}  // namespace picwell
