#include "capture/image_pipeline.h"

#include "capture/image_sampler.h"
#include "capture/jpeg_errors.h"
#include "platform/errors.h"

#include <QFile>

#include <jerror.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

namespace picwell {

namespace {

// Feeds libjpeg from an open file through one small buffer, so a run never holds the
// whole camera file in memory.
struct FileSource {
    jpeg_source_mgr pub{};
    int fd = -1;
    bool at_start = true;
    JOCTET buffer[64 * 1024];
};

FileSource& source_of(j_decompress_ptr cinfo)
{
    // `pub` is the first member, so the manager's address is the source's.
    return *reinterpret_cast<FileSource*>(cinfo->src);
}

void source_init(j_decompress_ptr cinfo)
{
    source_of(cinfo).at_start = true;
}

boolean source_fill(j_decompress_ptr cinfo)
{
    FileSource& s = source_of(cinfo);
    ssize_t n;
    do {
        n = ::read(s.fd, s.buffer, sizeof s.buffer);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        ERREXIT(cinfo, JERR_FILE_READ);
    }
    if (n == 0) {
        if (s.at_start) {
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        }
        // As libjpeg's own sources do: warn (which ends our decoding) and end the data.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        s.buffer[0] = 0xFF;
        s.buffer[1] = JPEG_EOI;
        n = 2;
    }
    s.pub.next_input_byte = s.buffer;
    s.pub.bytes_in_buffer = static_cast<size_t>(n);
    s.at_start = false;
    return TRUE;
}

void source_skip(j_decompress_ptr cinfo, long count)
{
    jpeg_source_mgr& pub = source_of(cinfo).pub;
    while (count > static_cast<long>(pub.bytes_in_buffer)) {
        count -= static_cast<long>(pub.bytes_in_buffer);
        source_fill(cinfo);
    }
    if (count > 0) {
        pub.next_input_byte += count;
        pub.bytes_in_buffer -= static_cast<size_t>(count);
    }
}

void source_term(j_decompress_ptr) {}

// Everything the decoding touches lives here, on the heap, so that a longjmp out of
// libjpeg finds it intact and the destructor releases it on every path.
struct DecodeJob {
    JpegErrorTrap trap;
    jpeg_decompress_struct cinfo{};
    bool created = false;
    const StillRequest* request = nullptr;
    StillResult result;
    std::optional<CanvasSampler> sampler;
    std::vector<JSAMPLE> row; // one decoded scanline
    std::unique_ptr<FileSource> file;

    ~DecodeJob()
    {
        if (created) {
            jpeg_destroy_decompress(&cinfo);
        }
        if (file && file->fd >= 0) {
            ::close(file->fd);
        }
    }
};

QString range_error(const OutputRequest& o)
{
    return QStringLiteral("出力サイズ%1 の大きさ %2×%3 は 1〜%4 ピクセルの範囲外です")
        .arg(o.size_index)
        .arg(o.width)
        .arg(o.height)
        .arg(max_output_side);
}

QImage make_canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    if (image.isNull()) {
        throw Error(QStringLiteral("%1×%2 の画像を確保できません").arg(w).arg(h));
    }
    return image;
}

// Allocates the preview and the outputs once the still's size is known.
void prepare_canvases(DecodeJob& job, int w, int h)
{
    const StillRequest& req = *job.request;
    job.result.width = w;
    job.result.height = h;
    job.sampler.emplace(w, h);
    if (!req.preview_size.isEmpty()) {
        job.result.preview = make_canvas(req.preview_size.width(), req.preview_size.height());
    }
    job.result.outputs.reserve(req.outputs.size());
    for (const OutputRequest& o : req.outputs) {
        OutputCanvas c;
        c.size_index = o.size_index;
        c.error = o.error;
        if (c.error.isEmpty() &&
            (o.width < 1 || o.width > max_output_side || o.height < 1 || o.height > max_output_side)) {
            c.error = range_error(o);
        }
        if (c.error.isEmpty()) {
            c.image = make_canvas(o.width, o.height);
        }
        job.result.outputs.push_back(std::move(c));
    }
    // Canvases are registered only now: the vector above no longer moves its images.
    if (!job.result.preview.isNull()) {
        job.sampler->add(&job.result.preview, req.rot180, false);
    }
    for (size_t i = 0; i < job.result.outputs.size(); ++i) {
        OutputCanvas& c = job.result.outputs[i];
        if (c.ok()) {
            job.sampler->add(&c.image, req.rot180, req.outputs[i].turn90);
        }
    }
}

// libjpeg converts each row to RGB (or CMYK) with its SIMD code; rows no canvas takes are
// skipped, which spares their colour conversion, and whole iMCU rows their inverse DCT.
void decode_scanlines(DecodeJob& job)
{
    jpeg_decompress_struct& c = job.cinfo;
    const bool cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
    c.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&c);
    const int h = static_cast<int>(c.output_height);
    job.row.resize(static_cast<size_t>(c.output_width) * static_cast<size_t>(c.output_components));
    JSAMPROW row = job.row.data();
    while (static_cast<int>(c.output_scanline) < h) {
        const int y = static_cast<int>(c.output_scanline);
        // The last row is always decoded, so a still cut short is noticed even when no
        // canvas samples its end.
        if (!job.sampler->needed(y) && y != h - 1) {
            int skip = 1;
            while (y + skip < h - 1 && !job.sampler->needed(y + skip)) {
                ++skip;
            }
            jpeg_skip_scanlines(&c, static_cast<JDIMENSION>(skip));
            continue;
        }
        if (jpeg_read_scanlines(&c, &row, 1) != 1) {
            throw Error(QStringLiteral("JPEG 画像のデータが不完全です"));
        }
        if (cmyk) {
            // Adobe writes CMYK JPEGs inverted; the usual conversion of that form.
            job.sampler->offer(y, [row](int x, uchar* out) {
                const JSAMPLE* p = row + 4 * x;
                const int k = p[3];
                out[0] = static_cast<uchar>(p[0] * k / 255);
                out[1] = static_cast<uchar>(p[1] * k / 255);
                out[2] = static_cast<uchar>(p[2] * k / 255);
            });
        } else {
            job.sampler->offer(y, [row](int x, uchar* out) { std::memcpy(out, row + 3 * x, 3); });
        }
    }
}

// Runs between setjmp and the libjpeg calls: only trivially destructible locals here.
// Without `data` the still comes from job.file.
void decode(DecodeJob& job, const unsigned char* data, size_t size)
{
    jpeg_decompress_struct& c = job.cinfo;
    c.err = install_error_trap(job.trap);
    jpeg_create_decompress(&c);
    job.created = true;
    if (data != nullptr) {
        jpeg_mem_src(&c, data, static_cast<unsigned long>(size));
    } else {
        jpeg_source_mgr& src = job.file->pub;
        src.init_source = source_init;
        src.fill_input_buffer = source_fill;
        src.skip_input_data = source_skip;
        src.resync_to_restart = jpeg_resync_to_restart;
        src.term_source = source_term;
        c.src = &src;
    }
    jpeg_read_header(&c, TRUE);
    const qint64 pixels = static_cast<qint64>(c.image_width) * c.image_height;
    if (pixels > max_still_pixels) {
        throw Error(QStringLiteral("画像が大きすぎます (%1×%2)").arg(c.image_width).arg(c.image_height));
    }
    c.dct_method = JDCT_FLOAT;
    prepare_canvases(job, static_cast<int>(c.image_width), static_cast<int>(c.image_height));
    decode_scanlines(job);
    jpeg_finish_decompress(&c);
}

[[noreturn]] void throw_decode_error(const JpegErrorTrap& trap)
{
    if (trap.truncated) {
        throw Error(
            QStringLiteral("JPEG 画像が途中で切れているか壊れています (%1)").arg(QString::fromLocal8Bit(trap.message)));
    }
    throw Error(QStringLiteral("JPEG 画像として読めません (%1)").arg(QString::fromLocal8Bit(trap.message)));
}

} // namespace

StillResult process_still_bytes(const QByteArray& jpeg, const StillRequest& request)
{
    if (jpeg.isEmpty()) {
        throw Error(QStringLiteral("画像データが空です"));
    }
    auto job = std::make_unique<DecodeJob>();
    job->request = &request;
    if (setjmp(job->trap.jump) != 0) {
        throw_decode_error(job->trap);
    }
    decode(*job, reinterpret_cast<const unsigned char*>(jpeg.constData()), static_cast<size_t>(jpeg.size()));
    return std::move(job->result);
}

StillResult process_still_file(const QString& path, const StillRequest& request)
{
    auto job = std::make_unique<DecodeJob>();
    job->request = &request;
    job->file = std::make_unique<FileSource>();
    const QByteArray name = QFile::encodeName(path);
    job->file->fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (job->file->fd < 0 || ::fstat(job->file->fd, &st) != 0) {
        throw Error(QStringLiteral("%1 を読み込めません (%2)").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (st.st_size == 0) {
        throw Error(QStringLiteral("画像データが空です (%1)").arg(path));
    }
    if (setjmp(job->trap.jump) != 0) {
        throw_decode_error(job->trap);
    }
    decode(*job, nullptr, 0);
    return std::move(job->result);
}

} // namespace picwell
