#include "capture/archive.h"

#include <QDate>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <memory>

namespace picwell {

namespace {

constexpr int stamp_length = 10;

const QString& stamp_format()
{
    static const QString format = QStringLiteral("yyyyMMddHH");
    return format;
}

bool valid_stamp(QStringView digits)
{
    for (QChar c : digits) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    const int year = digits.mid(0, 4).toInt();
    const int month = digits.mid(4, 2).toInt();
    const int day = digits.mid(6, 2).toInt();
    const int hour = digits.mid(8, 2).toInt();
    return QDate::isValid(year, month, day) && hour < 24;
}

bool usable_name(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'/');
}

bool is_regular(int dir_fd, const dirent* entry)
{
    if (entry->d_type != DT_UNKNOWN) {
        return entry->d_type == DT_REG;
    }
    struct stat st {};
    return ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

QString year_round_stamp(const QDateTime& shot_time)
{
    const QString stamp = shot_time.toString(stamp_format());
    const bool repeated = shot_time.addSecs(-3600).toString(stamp_format()) == stamp;
    return repeated ? stamp + QStringLiteral("_2") : stamp;
}

QString year_round_stamp_of(const QString& file, const QString& name)
{
    static const QString ext = QStringLiteral(".jpg");
    static const QString second = QStringLiteral("_2");
    if (!file.startsWith(name) || !file.endsWith(ext)) {
        return {};
    }
    QStringView rest = QStringView(file).mid(name.size(), file.size() - name.size() - ext.size());
    if (rest.endsWith(second)) {
        rest.chop(second.size());
    }
    if (rest.size() != stamp_length || !valid_stamp(rest)) {
        return {};
    }
    return rest.toString();
}

ArchiveRemoval remove_old_year_round(const QString& dir, const QStringList& names, const QDateTime& shot_time,
                                     int keep_days)
{
    ArchiveRemoval removed;
    QStringList usable;
    for (const QString& name : names) {
        if (usable_name(name) && !usable.contains(name)) {
            usable << name;
        }
    }
    if (keep_days <= 0 || usable.isEmpty()) {
        return removed;
    }
    // The stamps sort as the hours they name, so the cut is one text comparison per file.
    QDateTime hour = shot_time;
    hour.setTime(QTime(shot_time.time().hour(), 0));
    const QString cutoff = hour.addDays(-keep_days).toString(stamp_format());
    std::unique_ptr<DIR, DirCloser> d(::opendir(QFile::encodeName(dir).constData()));
    if (!d) {
        return removed;
    }
    const int fd = ::dirfd(d.get());
    while (const dirent* entry = ::readdir(d.get())) {
        const QString file = QFile::decodeName(entry->d_name);
        for (const QString& name : usable) {
            const QString stamp = year_round_stamp_of(file, name);
            if (stamp.isEmpty() || stamp >= cutoff || !is_regular(fd, entry)) {
                continue;
            }
            if (::unlinkat(fd, entry->d_name, 0) == 0) {
                ++removed.count;
                if (removed.oldest.isEmpty() || stamp < removed.oldest) {
                    removed.oldest = stamp;
                }
                if (stamp > removed.newest) {
                    removed.newest = stamp;
                }
            }
            break;
        }
    }
    return removed;
}

std::optional<qint64> folder_free_bytes(const QString& dir)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(dir).constData(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<qint64>(st.f_bavail) * static_cast<qint64>(st.f_frsize);
}

bool short_of_space(const QString& dir, int min_free_mb, const FreeSpaceProbe& probe)
{
    if (min_free_mb <= 0 || !probe) {
        return false;
    }
    const std::optional<qint64> free = probe(dir);
    return free && *free < static_cast<qint64>(min_free_mb) * 1024 * 1024;
}

}  // namespace picwell
