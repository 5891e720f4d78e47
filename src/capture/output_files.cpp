#include "capture/image_pipeline.h"

#include "platform/atomic_file.h"

namespace picwell {

QStringList write_size_files(const QByteArray& jpeg, const QString& dir, const QString& name, const QString& shot_time,
                             bool hourly, bool yearly)
{
    // shot_time is "yyyy/mm/dd hh:nn:ss"; the parts are compared and joined as text.
    const bool on_the_hour = shot_time.mid(14, 2) == QLatin1String("00");
    const QString hour = shot_time.mid(11, 2);
    const QString hourstamp = shot_time.mid(0, 4) + shot_time.mid(5, 2) + shot_time.mid(8, 2) + hour;

    const QString stem = dir + QLatin1Char('/') + name;
    const QString ext = QStringLiteral(".jpg");
    QStringList paths{stem + ext};
    if (on_the_hour && hourly) {
        paths << stem + hour + ext;
    }
    if (on_the_hour && yearly) {
        paths << stem + hourstamp + ext;
    }
    for (const QString& path : paths) {
        write_file_atomically(path, jpeg);
    }
    return paths;
}

} // namespace picwell
