#include "capture/image_pipeline.h"

#include "platform/errors.h"

namespace picwell {

StillResult process_still_file(const QString& path, const StillRequest&)
{
    throw Error(QStringLiteral("%1 を読み込めません").arg(path));
}

StillResult process_still_bytes(const QByteArray&, const StillRequest&)
{
    throw Error(QStringLiteral("JPEG 画像ではありません"));
}

}  // namespace picwell
