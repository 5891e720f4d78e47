#include "timelapse/film_frames.h"


#include "platform/atomic_file.h"
#include "platform/entry_name.h"
#include "platform/library_words.h"

#include <QDir>
#include <QFile>
#include <QTime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace picwell {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

bool is_regular(int dir_fd, const dirent* entry)
{
    if (entry->d_type != DT_UNKNOWN) {
        return entry->d_type == DT_REG;
    }
    struct stat st {};
    return ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool all_digits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Calls `each` with the name of every regular file of `dir`.
template <typename F>
void for_each_file(const QString& dir, F each)
{
    std::unique_ptr<DIR, DirCloser> d(::opendir(QFile::encodeName(dir).constData()));
    if (!d) {
        return;
    }
    const int fd = ::dirfd(d.get());
    while (const dirent* entry = ::readdir(d.get())) {
        if (is_regular(fd, entry)) {
            each(fd, entry->d_name);
        }
    }
}

}  // namespace

QString film_work_folder(const QString& folder)
{
    return folder + QStringLiteral("/timelapse");
}

QString film_day_folder(const QString& folder, const QDate& day)
{
    return film_work_folder(folder) + QLatin1Char('/') + day.toString(QStringLiteral("yyyyMMdd"));
}

void write_film_frame(const QString& folder, const QDateTime& shot_time, const QByteArray& jpeg)
{
    const QString day = film_day_folder(folder, shot_time.date());
    if (!QDir().mkpath(day)) {
        throw FileWriteError(day, system_words(errno));
    }
    write_file_atomically(day + QLatin1Char('/') + shot_time.toString(QStringLiteral("HHmm")) + QStringLiteral(".jpg"),
                          jpeg);
}

QStringList film_frames_of(const QString& day_folder)
{
    QStringList frames;
    for_each_file(day_folder, [&](int, const char* raw) {
        const QString name = QFile::decodeName(raw);
        if (name.size() != 8 || !name.endsWith(QStringLiteral(".jpg"))) {
            return;
        }
        const QStringView digits = QStringView(name).first(4);
        if (all_digits(digits) && QTime::isValid(digits.first(2).toInt(), digits.last(2).toInt(), 0)) {
            frames << name;
        }
    });
    // The names sort as the minutes they hold.
    frames.sort();
    return frames;
}

QString refused_film_name(const QString& name)
{
    if (name.isEmpty() || !names_entry_in_folder(name) || name.contains(QStringLiteral(".."))) {
        return QStringLiteral("タイムラプスのファイル名の設定が正しくありません: ") + name;
    }
    return {};
}

QSize jpeg_frame_size(const QByteArray& jpeg)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(jpeg.at(i)); };
    if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) {
        return {};
    }
    qsizetype i = 2;
    while (i + 4 <= jpeg.size()) {
        if (byte(i) != 0xFF) {
            return {};
        }
        const unsigned char marker = byte(i + 1);
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        const int length = (byte(i + 2) << 8) | byte(i + 3);
        // The frame headers (SOF0..SOF15 less DHT, JPG and DAC) carry the size.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (i + 9 > jpeg.size()) {
                return {};
            }
            const int height = (byte(i + 5) << 8) | byte(i + 6);
            const int width = (byte(i + 7) << 8) | byte(i + 8);
            return width > 0 && height > 0 ? QSize(width, height) : QSize();
        }
        if (marker == 0xDA || length < 2) {
            return {};
        }
        i += 2 + length;
    }
    return {};
}

FilmRemoval remove_old_dated_films(const QString& folder, const QString& name, const QDate& today, int keep_days)
{
    FilmRemoval removed;
    if (keep_days <= 0 || !refused_film_name(name).isEmpty()) {
        return removed;
    }
    const QString prefix = name + QLatin1Char('_');
    const QString ext = QStringLiteral(".mp4");
    // yyyymmdd sorts as the days it names: one text comparison per file.
    const QString cutoff = today.addDays(-keep_days).toString(QStringLiteral("yyyyMMdd"));
    QList<QByteArray> doomed;
    for_each_file(folder, [&](int, const char* raw) {
        const QString file = QFile::decodeName(raw);
        if (!file.startsWith(prefix) || !file.endsWith(ext) || file.size() != prefix.size() + 8 + ext.size()) {
            return;
        }
        const QString day = file.mid(prefix.size(), 8);
        if (!all_digits(day) || !QDate::fromString(day, QStringLiteral("yyyyMMdd")).isValid() || day >= cutoff) {
            return;
        }
        doomed << QByteArray(raw);
        removed.oldest = removed.oldest.isEmpty() ? day : std::min(removed.oldest, day);
        removed.newest = std::max(removed.newest, day);
    });
    const QByteArray dir = QFile::encodeName(folder);
    for (const QByteArray& file : doomed) {
        if (::unlink((dir + '/' + file).constData()) == 0) {
            ++removed.count;
        }
    }
    if (removed.count == 0) {
        removed = {};
    }
    return removed;
}

}  // namespace picwell
