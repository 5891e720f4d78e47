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

FileIdentity identity_of(int fd);
// Follows a link, as opening the path does.
FileIdentity identity_of(const QString& path);

} // namespace picwell
