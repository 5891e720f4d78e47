#pragma once

#include <QString>
#include <QtGlobal>

namespace picwell {

// Which file a path or an open descriptor is, and how long: a capture that replaces a
// file (a new file renamed over the name) gives it a new identity, one that rewrites it
// in place most often a new size.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1; // -1: no file

    bool valid() const { return size >= 0; }
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What says that a file has changed since it was sent: its size and modification time
// (nanoseconds since the epoch). A capture writes a new file, so both differ.
struct FileStamp {
    qint64 size = -1; // -1: no file
    qint64 modified_ns = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileIdentity identity_of(int fd);
// Follows a link, as opening the path does.
FileIdentity identity_of(const QString& path);
// Follows a link too.
FileStamp stamp_of(const QString& path);

} // namespace picwell
