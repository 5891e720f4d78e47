#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace picwell {

// The text a view shows for a list in the no-match state.
inline QString no_match_line()
{
    return QStringLiteral("<該当ファイル無し>");
}

// How the program's lock files end (one beside each settings file in use): no upload
// list ever holds one, whatever the wildcard.
inline constexpr char settings_lock_suffix[] = ".picwell-lock";

// The upload list of one FTP target, as data.
struct UploadList {
    QStringList names;
    // The folder could not be read or the wildcard selected nothing: nothing to send, and
    // no connection is made. (A wildcard that selects only "." and ".." gives an empty
    // list that is not in this state.)
    bool no_match = false;
    // Why the settings were not searched at all, naming the setting (an empty folder, a
    // wildcard reaching out of the folder); empty when they were. Such a list is no-match.
    QString refused;

    friend bool operator==(const UploadList&, const UploadList&) = default;
};

// The upload list of one FTP target: the names of the entries of `folder` that
// `wildcard` selects ("*" and "?", without regard to case), every kind of entry except "."
// and "..", in the order the folder is read, and never a lock file of the program. A folder that cannot be read, or a
// wildcard that selects nothing, gives the no-match state; a wildcard that selects
// only "." and ".." gives no names at all.
//
// An empty folder (which would search "/") and a wildcard that does not stay in the folder
// ("../*.jpg", a "/" anywhere, "." or "..") are refused: no-match, with `refused` saying
// why, since the upload sends and deletes the listed names from `folder` itself.
//
// Nor does a list ever hold a file of `kept_out` (canonical paths: the program's own files
// beside its settings file), by whatever name or link in `folder` it is reached, or the
// temporary file a save of one writes (".<name>.XXXXXX" beside it): they count as the lock
// files do, as if they were not there.
UploadList upload_file_list(const QString& folder, const QString& wildcard, const QSet<QString>& kept_out = {});

// `list` less the names in `removed` (files deleted since it was read), as
// upload_file_list would find the folder if nothing else changed: with no name left it is
// no-match, unless `wildcard` selects "." or "..".
UploadList without_names(const UploadList& list, const QStringList& removed, const QString& wildcard);

}  // namespace picwell
