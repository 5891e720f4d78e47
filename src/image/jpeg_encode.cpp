#include "image/image_pipeline.h"

#include "image/jpeg_errors.h"
#include "platform/errors.h"

#include <cstdlib>
#include <memory>

namespace picwell {

namespace {

struct EncodeJob {
    JpegErrorTrap trap;
    jpeg_compress_struct cinfo{};
    bool created = false;
    unsigned char* out = nullptr; // malloc'ed by libjpeg's memory destination
    unsigned long out_size = 0;

    ~EncodeJob()
    {
        if (created) {
            jpeg_destroy_compress(&cinfo);
        }
        std::free(out);
    }
};

// Runs between setjmp and the libjpeg calls: only trivially destructible locals here.
void encode(EncodeJob& job, const QImage& canvas, int quality)
{
    jpeg_compress_struct& c = job.cinfo;
    c.err = install_error_trap(job.trap);
    jpeg_create_compress(&c);
    job.created = true;
    jpeg_mem_dest(&c, &job.out, &job.out_size);
    c.image_width = static_cast<JDIMENSION>(canvas.width());
    c.image_height = static_cast<JDIMENSION>(canvas.height());
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // libjpeg does not write through the row pointer; it only takes a non-const type.
        JSAMPROW row = const_cast<JSAMPROW>(canvas.constScanLine(static_cast<int>(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
}

} // namespace

int effective_quality(int field_value)
{
    const int q = static_cast<unsigned char>(field_value);
    return q < 1 ? 1 : (q > 100 ? 100 : q);
}

QByteArray encode_jpeg(const QImage& canvas, int quality)
{
    if (canvas.format() != QImage::Format_RGB888 || canvas.isNull()) {
        throw Error(QStringLiteral("JPEG に変換できない画像です"));
    }
    auto job = std::make_unique<EncodeJob>();
    if (setjmp(job->trap.jump) != 0) {
        throw Error(QStringLiteral("JPEG に変換できません (%1)").arg(QString::fromLocal8Bit(job->trap.message)));
    }
    // The field's integer is kept in one unsigned byte; libjpeg itself clamps 0 and >100.
    encode(*job, canvas, static_cast<unsigned char>(quality));
    return QByteArray(reinterpret_cast<const char*>(job->out), static_cast<qsizetype>(job->out_size));
}

} // namespace picwell
