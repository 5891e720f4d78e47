#pragma once

// The frames of a page's daily film and the films kept beside its stills. A capture writes
// one frame a minute into the day's folder "<page folder>/timelapse/yyyymmdd/hhmm.jpg": a
// subfolder, so no upload list (which reads the page folder alone) ever holds a frame.

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QSize>
#include <QString>
#include <QStringList>

namespace picwell {

// "<folder>/timelapse"
QString film_work_folder(const QString& folder);
// "<folder>/timelapse/yyyymmdd"
QString film_day_folder(const QString& folder, const QDate& day);

// Keeps `jpeg` as the frame of `shot_time`'s minute, written atomically; the day's folder
// is made when missing. Throws FileWriteError (or Error for a folder that cannot be made).
void write_film_frame(const QString& folder, const QDateTime& shot_time, const QByteArray& jpeg);

// The frames of a day folder in the order of their minutes: names "hhmm.jpg" of a valid
// time, regular files only. Anything else in the folder is left alone.
QStringList film_frames_of(const QString& day_folder);

// Why `name` cannot name a film in the page folder ("../x", "a/b", empty), as the log
// says it; empty when it can.
QString refused_film_name(const QString& name);

// The width and height a JPEG's frame header gives; an empty size when `jpeg` holds no
// readable header.
QSize jpeg_frame_size(const QByteArray& jpeg);

struct FilmRemoval {
    int count = 0;
    QString oldest;  // yyyymmdd of the oldest removed film
    QString newest;
};

// Removes the dated films "<name>_yyyymmdd.mp4" directly in `folder` whose day is more
// than `keep_days` days before `today`, as the year-round copies go. 0 or less keeps all.
FilmRemoval remove_old_dated_films(const QString& folder, const QString& name, const QDate& today, int keep_days);

}  // namespace picwell
