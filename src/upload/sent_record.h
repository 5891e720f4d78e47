#pragma once

#include "upload/file_identity.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <map>

namespace picwell {

// What each FTP target last sent under each name (the file's size and modification time),
// for the targets set to send only what changed ("変更分のみ"). A target's record holds for
// one place (protocol, server, ID, folder): a target sent somewhere else starts afresh.
// Kept across restarts in a small file beside the settings file, replaced atomically.
class SentRecord {
public:
    SentRecord() = default;
    // Reads `path`; a file that is absent or cannot be read is a record of nothing sent.
    // An empty path keeps the record in memory only.
    explicit SentRecord(const QString& path);

    // The file under `name` is the one the target last sent there.
    bool unchanged(int target, const QStringList& place, const QString& name, const FileStamp& stamp) const;
    void note(int target, const QStringList& place, const QString& name, const FileStamp& stamp);
    // Forgets the target's names not in `names` (files no longer in its folder), so the
    // record stays as small as the folder.
    void keep_only(int target, const QStringList& names);
    // Writes the file when the record has changed since it was read or last written;
    // throws FileWriteError, and then tries again at the next save.
    void save();

private:
    struct Target {
        QStringList place;
        QHash<QString, FileStamp> files;
    };

    QString path_;
    std::map<int, Target> targets_;
    bool changed_ = false;
};

// The record's file of the settings file at `settings_path`: beside it, named after it.
QString sent_record_path(const QString& settings_path);

} // namespace picwell
