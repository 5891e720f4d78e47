#pragma once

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

    friend bool operator==(const UploadList&, const UploadList&) = default;
};

// The upload list of one FTP target: the names of the entries of `folder` that
// `wildcard` selects ("*" and "?", without regard to case), every kind of entry except "."
// and "..", in the order the folder is read, and never a lock file of the program. A folder that cannot be read, or a
// wildcard that selects nothing, gives the no-match state; a wildcard that selects
// only "." and ".." gives no names at all.
//
// The search pattern is `folder` + "/" + `wildcard`, the separator always inserted;
// its last component is the wildcard and everything before it the folder searched.
UploadList upload_file_list(const QString& folder, const QString& wildcard);

}  // namespace picwell
