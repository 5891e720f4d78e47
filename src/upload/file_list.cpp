#include "upload/file_list.h"

#include "platform/entry_name.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

// The entry `name` of the folder whose canonical path is `canonical_folder` is one of
// `kept_out`: as itself, through a link, or as the temporary file of a save of one.
bool is_kept_out(const QSet<QString>& kept_out, const QString& canonical_folder, const QString& name, bool link)
{
    const QString path = canonical_folder + QLatin1Char('/') + name;
    if (kept_out.contains(path)) {
        return true;
    }
    if (link) {
        const QString target = QFileInfo(path).canonicalFilePath();
        if (!target.isEmpty() && kept_out.contains(target)) {
            return true;
        }
    }
    constexpr qsizetype random_part = 7; // ".XXXXXX"
    return name.startsWith(QLatin1Char('.')) && name.size() > random_part + 1 &&
           name[name.size() - random_part] == QLatin1Char('.') &&
           kept_out.contains(canonical_folder + QLatin1Char('/') + name.mid(1, name.size() - random_part - 1));
}

} // namespace

UploadList upload_file_list(const QString& folder, const QString& wildcard, const QSet<QString>& kept_out)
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
    // Only a folder that resolves can hold a kept-out file by its path.
    const QString canonical_folder = kept_out.isEmpty() ? QString() : QDir(folder).canonicalPath();
    bool found = false;
    // A read error ends the search like its end does: what was found so far stays.
    while (const dirent* entry = readdir(dir.get())) {
        // Case-blind, as the file systems the settings come from are: "*.JPG" selects "image1s.jpg".
        if (fnmatch(name_pattern.constData(), entry->d_name, FNM_CASEFOLD) != 0 || is_lock_file(entry->d_name)) {
            continue;
        }
        const bool dots = std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0;
        const QString name = QFile::decodeName(entry->d_name);
        if (!dots && !canonical_folder.isEmpty() &&
            is_kept_out(kept_out, canonical_folder, name, entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)) {
            continue;
        }
        found = true;
        if (dots) {
            continue;
        }
        list.names.append(name);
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
