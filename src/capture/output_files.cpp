#include "image/image_pipeline.h"

#include "capture/archive.h"
#include "platform/atomic_file.h"

namespace picwell {

QStringList write_size_files(const QByteArray& jpeg, const QString& dir, const QString& name,
                             const QDateTime& shot_time, bool hourly, bool yearly)
{
    const bool on_the_hour = shot_time.time().minute() == 0;
    const QString stem = dir + QLatin1Char('/') + name;
    const QString ext = QStringLiteral(".jpg");
    QStringList paths{stem + ext};
    if (on_the_hour && hourly) {
        paths << stem + shot_time.toString(QStringLiteral("HH")) + ext;
    }
    if (on_the_hour && yearly) {
        paths << stem + year_round_stamp(shot_time) + ext;
    }
    for (const QString& path : paths) {
        write_file_atomically(path, jpeg);
    }
    return paths;
}

} // namespace picwell
