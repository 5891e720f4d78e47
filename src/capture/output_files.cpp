#include "capture/image_pipeline.h"

namespace picwell {

QStringList write_size_files(const QByteArray&, const QString&, const QString&, const QString&, bool, bool)
{
    return {};
}

}  // namespace picwell
