#pragma once

#include <QString>
#include <QStringList>

namespace picwell {

// The one line of a list whose folder holds nothing the wildcard selects.
inline QString no_match_line()
{
    return QStringLiteral("<該当ファイル無し>");
}

// The upload list of one FTP target: the names of the entries of `folder` that
// `wildcard` selects ("*" and "?", case-sensitive), every kind of entry except "."
// and "..", in the order the folder is read. A folder that cannot be read, or a
// wildcard that selects nothing, gives the single no_match_line(); a wildcard that
// selects only "." and ".." gives no lines at all.
//
// The search pattern is `folder` + "/" + `wildcard`, the separator always inserted;
// its last component is the wildcard and everything before it the folder searched.
QStringList upload_file_list(const QString& folder, const QString& wildcard);

}  // namespace picwell
