#include "capture/image_pipeline.h"

namespace picwell {

int effective_quality(int field_value)
{
    const int q = static_cast<unsigned char>(field_value);
    return q < 1 ? 1 : (q > 100 ? 100 : q);
}

QByteArray encode_jpeg(const QImage&, int)
{
    return {};
}

}  // namespace picwell
