#include "upload/file_list.h"

#include "platform/entry_name.h"

#include <QFile>

#include <dirent.h>
#include <fnmatch.h>

#include <cstring>
#include <memory>

namespace picwell {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

bool is_lock_file(const char* name)
{
    const std::size_t length = std::strlen(name);
    const std::size_t suffix = std::strlen(settings_lock_suffix);
    return length > suffix && std::strcmp(name + length - suffix, settings_lock_suffix) == 0;
}

} // namespace

UploadList upload_file_list(const QString& folder, const QString& wildcard)
{
    if (folder.isEmpty() || !names_entry_in_folder(wildcard)) {
        UploadList refused;
        refused.no_match = true;
        refused.refused = folder.isEmpty() ? QStringLiteral("フォルダが指定されていません")
                                           : QStringLiteral("ワイルドカードの設定が正しくありません: ") + wildcard;
        return refused;
    }
    const QByteArray dir_path = QFile::encodeName(folder);
    const QByteArray name_pattern = QFile::encodeName(wildcard);

    UploadList list;
    const std::unique_ptr<DIR, DirCloser> dir(opendir(dir_path.constData()));
    if (!dir) {
        list.no_match = true;
        return list;
    }
    bool found = false;
    // A read error ends the search like its end does: what was found so far stays.
    while (const dirent* entry = readdir(dir.get())) {
        // Case-blind, as the file systems the settings come from are: "*.JPG" selects "image1s.jpg".
        if (fnmatch(name_pattern.constData(), entry->d_name, FNM_CASEFOLD) != 0 || is_lock_file(entry->d_name)) {
            continue;
        }
        found = true;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        list.names.append(QFile::decodeName(entry->d_name));
    }
    list.no_match = !found;
    return list;
}

UploadList without_names(const UploadList& list, const QStringList& removed, const QString& wildcard)
{
    UploadList left = list;
    for (const QString& name : removed) {
        left.names.removeAll(name);
    }
    if (left.names.isEmpty() && !list.names.isEmpty()) {
        const QByteArray pattern = QFile::encodeName(wildcard);
        left.no_match = fnmatch(pattern.constData(), ".", FNM_CASEFOLD) != 0 &&
                        fnmatch(pattern.constData(), "..", FNM_CASEFOLD) != 0;
    }
    return left;
}

} // namespace picwell
