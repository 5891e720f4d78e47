#pragma once

// The year-round copies of a page as an archive that never fills the disk: their names
// (with "_2" for the second occurrence of a repeated hour), the removal of the old ones
// and the free-space guard before the copies of a minute-00 run.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace picwell {

// "yyyyMMddHH" of the capture time; "yyyyMMddHH_2" when the clock went back and this local
// hour already happened an hour ago, so the first copy of the hour is not overwritten.
QString year_round_stamp(const QDateTime& shot_time);

// The ten digits of a year-round copy's name when `file` is exactly `name`, ten digits
// forming a valid date and hour, an optional "_2" and ".jpg"; empty otherwise.
QString year_round_stamp_of(const QString& file, const QString& name);

struct ArchiveRemoval {
    int count = 0;
    QString oldest;  // ten digits of the oldest removed copy
    QString newest;
};

// Removes the year-round copies of `names` directly in `dir` whose hour, by the date in the
// name, is older than `keep_days` days before the hour of `shot_time`. Only regular files;
// a file that cannot be removed is left. Names that are empty or hold a separator are skipped.
ArchiveRemoval remove_old_year_round(const QString& dir, const QStringList& names, const QDateTime& shot_time,
                                     int keep_days);

// Bytes free in the folder's file system for the program's user; none when unknown.
using FreeSpaceProbe = std::function<std::optional<qint64>(const QString& dir)>;
std::optional<qint64> folder_free_bytes(const QString& dir);

// True when the folder has less than `min_free_mb` MiB free; 0 or less, or an unknown
// figure (a missing folder fails at its write anyway), never holds the copies back.
bool short_of_space(const QString& dir, int min_free_mb, const FreeSpaceProbe& probe);

}  // namespace picwell
