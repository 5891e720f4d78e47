#include "image/image_pipeline.h"

#include "image/image_decode_split.h"
#include "image/image_sampler.h"
#include "image/jpeg_errors.h"
#include "platform/errors.h"

#include <QFile>

#include <jerror.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace picwell {

namespace {

// Feeds libjpeg from an open file through one small buffer, so a run never holds the
// whole camera file in memory. Reads are positioned (pread), so the two decoders of a
// split still share the file descriptor, each at its own offset.
struct FileSource {
    jpeg_source_mgr pub{};
    int fd = -1;
    off_t offset = 0;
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
        n = ::pread(s.fd, s.buffer, sizeof s.buffer, s.offset);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        ERREXIT(cinfo, JERR_FILE_READ);
    }
    s.offset += n;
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

// Where the still comes from: memory, or an open file read by offset.
struct Input {
    const unsigned char* data = nullptr;
    size_t size = 0; // of the body, also when it is a file
    int fd = -1;
};

// A real still holds far more than a byte per thousand pixels; a body that claims a
// large picture on fewer bytes is refused before libjpeg allocates for that picture.
constexpr qint64 pixels_per_body_byte = 1000;

// libjpeg's memory for one decoder: enough for the coefficients of a multi-scan still of
// max_still_pixels with four full-resolution components (two bytes each), with room for
// block padding and row buffers. A header claiming more gives an error, not a huge
// allocation.
constexpr long decoder_memory_cap = static_cast<long>(max_still_pixels * 4 * 2 * 5 / 4);

// One libjpeg decompressor with what its rows need. It lives on the heap, so that a
// longjmp out of libjpeg finds it intact, and the destructor releases it on every path.
struct Decoder {
    JpegErrorTrap trap;
    jpeg_decompress_struct cinfo{};
    bool created = false;
    std::unique_ptr<FileSource> file; // set before decoding when the still is a file
    std::optional<CanvasSampler> sampler;
    std::optional<RowMask> mask; // only when the request masks something
    std::vector<JSAMPLE> row;    // one decoded scanline
    bool cmyk = false;

    explicit Decoder(const Input& in)
    {
        if (in.data == nullptr) {
            file = std::make_unique<FileSource>();
            file->fd = in.fd;
        }
    }
    ~Decoder()
    {
        if (created) {
            jpeg_destroy_decompress(&cinfo);
        }
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
};

struct DecodeJob {
    const StillRequest* request = nullptr;
    StillResult result;
    std::unique_ptr<Decoder> first;  // the only decoder, or the one of the upper rows
    std::unique_ptr<Decoder> second; // the one of the lower rows of a split still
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
void prepare_canvases(StillResult& result, std::optional<CanvasSampler>& sampler, const StillRequest& req, int w,
                      int h)
{
    result.width = w;
    result.height = h;
    sampler.emplace(w, h);
    if (!req.preview_size.isEmpty()) {
        result.preview = make_canvas(req.preview_size.width(), req.preview_size.height());
    }
    result.outputs.reserve(req.outputs.size());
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
        result.outputs.push_back(std::move(c));
    }
    // Canvases are registered only now: the vector above no longer moves its images.
    if (!result.preview.isNull()) {
        sampler->add(&result.preview, req.rot180, false);
    }
    for (size_t i = 0; i < result.outputs.size(); ++i) {
        OutputCanvas& c = result.outputs[i];
        if (c.ok()) {
            sampler->add(&c.image, req.rot180, req.outputs[i].turn90);
        }
    }
}

// Runs between setjmp and the libjpeg calls: only trivially destructible locals here.
// Reads the header and sets the decoding up: full scale, float DCT, RGB or CMYK.
void open_decoder(Decoder& d, const Input& in)
{
    jpeg_decompress_struct& c = d.cinfo;
    c.err = install_error_trap(d.trap);
    jpeg_create_decompress(&c);
    d.created = true;
    if (in.data != nullptr) {
        jpeg_mem_src(&c, in.data, static_cast<unsigned long>(in.size));
    } else {
        jpeg_source_mgr& src = d.file->pub;
        src.init_source = source_init;
        src.fill_input_buffer = source_fill;
        src.skip_input_data = source_skip;
        src.resync_to_restart = jpeg_resync_to_restart;
        src.term_source = source_term;
        c.src = &src;
    }
    c.mem->max_memory_to_use = decoder_memory_cap;
    jpeg_read_header(&c, TRUE);
    d.trap.header_read = true;
    const qint64 pixels = static_cast<qint64>(c.image_width) * c.image_height;
    if (pixels > max_still_pixels) {
        throw Error(QStringLiteral("画像が大きすぎます (%1×%2)").arg(c.image_width).arg(c.image_height));
    }
    // No camera sends arithmetic coding, and its decoder pads a cut-short scan silently.
    if (c.arith_code) {
        throw Error(QStringLiteral("算術符号化の JPEG 画像には対応していません"));
    }
    if (static_cast<qint64>(in.size) * pixels_per_body_byte < pixels) {
        throw Error(QStringLiteral("画像データが画像の大きさに比べて小さすぎます (%1 バイトで %2×%3)")
                        .arg(in.size)
                        .arg(c.image_width)
                        .arg(c.image_height));
    }
    c.dct_method = JDCT_FLOAT;
    d.cmyk = c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
    c.out_color_space = d.cmyk ? JCS_CMYK : JCS_RGB;
}

// The mask's rows too: a mosaic block's first row gives the block its value, also when
// it lies above `from` (a split inside a block).
bool wanted(const Decoder& d, int y, int from)
{
    return (y >= from && d.sampler->needed(y)) || (d.mask && d.mask->needs_row(y) && y >= d.mask->first_row_for(from));
}

// Whether a progressive still got every scan: every coefficient of every component then
// has its last bit (successive approximation down to bit 0).
bool all_scans_read(const jpeg_decompress_struct& c)
{
    if (c.coef_bits == nullptr) {
        return false;
    }
    for (int ci = 0; ci < c.num_components; ++ci) {
        for (int k = 0; k < DCTSIZE2; ++k) {
            if (c.coef_bits[ci][k] != 0) {
                return false;
            }
        }
    }
    return true;
}

qint64 canvas_bytes(int w, int h)
{
    return static_cast<qint64>((3 * w + 3) / 4 * 4) * h; // RGB888 lines are 4-byte aligned
}

// What decoding and making the outputs will hold, from the header alone. A multi-scan
// (progressive) still keeps all its coefficients, two bytes each, in blocks rounded up to
// the sampling factors as libjpeg allocates them; a single-scan one only row buffers,
// counted generously (libjpeg's context rows, upsampling and colour conversion, ours),
// twice when two decoders share the still. The preview and every valid output canvas,
// and the encoded bytes of the largest, complete it.
void add_canvas_memory(StillMemory& need, const StillRequest& req);

StillMemory still_memory(jpeg_decompress_struct& c, const StillRequest& req, bool split)
{
    constexpr qint64 fixed = 1024 * 1024; // tables, the file buffer, the scanline pointers
    qint64 coefficients = 0;
    qint64 rows = 0;
    for (int ci = 0; ci < c.num_components; ++ci) {
        const jpeg_component_info& comp = c.comp_info[ci];
        const auto round_up = [](qint64 n, qint64 m) { return (n + m - 1) / m * m; };
        const qint64 blocks =
            round_up(comp.width_in_blocks, comp.h_samp_factor) * round_up(comp.height_in_blocks, comp.v_samp_factor);
        coefficients += blocks * DCTSIZE2 * static_cast<qint64>(sizeof(JCOEF));
        rows += static_cast<qint64>(comp.width_in_blocks) * DCTSIZE * comp.v_samp_factor * DCTSIZE * 4;
    }
    rows += static_cast<qint64>(c.image_width) * c.max_v_samp_factor * DCTSIZE * c.num_components * 2;
    StillMemory need;
    need.decoding = fixed + rows;
    if (split) {
        need.decoding *= 2;
    }
    if (jpeg_has_multiple_scans(&c)) {
        need.decoding += coefficients;
    }
    add_canvas_memory(need, req);
    return need;
}

// The preview and every valid output canvas, and the encoded bytes of the largest.
void add_canvas_memory(StillMemory& need, const StillRequest& req)
{
    qint64 largest = 0;
    const auto add = [&need, &largest](int w, int h) {
        const qint64 bytes = canvas_bytes(w, h);
        need.canvases += bytes;
        largest = std::max(largest, bytes);
    };
    if (!req.preview_size.isEmpty()) {
        add(req.preview_size.width(), req.preview_size.height());
    }
    for (const OutputRequest& o : req.outputs) {
        if (o.error.isEmpty() && o.width >= 1 && o.width <= max_output_side && o.height >= 1 &&
            o.height <= max_output_side) {
            add(o.width, o.height);
        }
    }
    need.canvases += largest;
}

// Rows [y, y + count) that no canvas takes. libjpeg-turbo's skip returns shifted rows
// for some sampling layouts when it starts inside an iMCU row, so rows up to the next
// boundary are read and dropped and only whole iMCU rows onwards are skipped.
void pass_rows(Decoder& d, int y, int count)
{
    jpeg_decompress_struct& c = d.cinfo;
    const int group = c.max_v_samp_factor * c.min_DCT_scaled_size;
    const int to_boundary = std::min(count, (group - y % group) % group);
    JSAMPROW row = d.row.data();
    for (int i = 0; i < to_boundary; ++i) {
        if (jpeg_read_scanlines(&c, &row, 1) != 1) {
            throw Error(QStringLiteral("JPEG 画像のデータが不完全です"));
        }
    }
    if (count > to_boundary) {
        jpeg_skip_scanlines(&c, static_cast<JDIMENSION>(count - to_boundary));
    }
}

// Decodes rows [from, to) of the still and offers them to the decoder's sampler.
// libjpeg converts each row to RGB (or CMYK) with its SIMD code; rows no canvas takes
// (and every row above `from`) are skipped, which spares their colour conversion, and
// whole iMCU rows their inverse DCT.
void decode_rows(Decoder& d, int from, int to)
{
    jpeg_decompress_struct& c = d.cinfo;
    jpeg_start_decompress(&c);
    // A multi-scan still is all read by now. Scans left out, whether the data ended there
    // or an end marker followed, give grey or blurred rows without any other warning. The
    // scans of a sequential multi-scan still cannot be told complete, so one whose data
    // ended early counts as cut short.
    const bool scans_missing =
        c.progressive_mode ? !all_scans_read(c) : d.trap.data_ended && jpeg_has_multiple_scans(&c);
    if (scans_missing) {
        throw Error(QStringLiteral("JPEG 画像が途中で切れています (スキャンが足りません)"));
    }
    const int h = static_cast<int>(c.output_height);
    d.row.resize(static_cast<size_t>(c.output_width) * static_cast<size_t>(c.output_components));
    JSAMPROW row = d.row.data();
    while (static_cast<int>(c.output_scanline) < to) {
        const int y = static_cast<int>(c.output_scanline);
        // The last row is always decoded, so a still cut short is noticed even when no
        // canvas samples its end.
        if (!wanted(d, y, from) && y != h - 1) {
            int skip = 1;
            while (y + skip < to && y + skip != h - 1 && !wanted(d, y + skip, from)) {
                ++skip;
            }
            pass_rows(d, y, skip);
            continue;
        }
        if (jpeg_read_scanlines(&c, &row, 1) != 1) {
            throw Error(QStringLiteral("JPEG 画像のデータが不完全です"));
        }
        if (d.mask) {
            d.mask->apply(y, row);
            if (y < from) {
                continue; // read for the mosaic only; the other decoder offers it
            }
        }
        if (d.cmyk) {
            // Adobe writes CMYK JPEGs inverted; the usual conversion of that form.
            d.sampler->offer(y, [row](int x, uchar* out) {
                const JSAMPLE* p = row + 4 * x;
                const int k = p[3];
                out[0] = static_cast<uchar>(p[0] * k / 255);
                out[1] = static_cast<uchar>(p[1] * k / 255);
                out[2] = static_cast<uchar>(p[2] * k / 255);
            });
        } else {
            d.sampler->offer(y, [row](int x, uchar* out) { std::memcpy(out, row + 3 * x, 3); });
        }
    }
    // Only the decoder that reaches the last row reads the rest of the data.
    if (to == h) {
        jpeg_finish_decompress(&c);
    }
}

[[noreturn]] void throw_decode_error(const JpegErrorTrap& trap)
{
    if (trap.damaged) {
        throw Error(QStringLiteral("JPEG 画像のデータが壊れています (%1)").arg(QString::fromLocal8Bit(trap.message)));
    }
    if (trap.truncated) {
        throw Error(
            QStringLiteral("JPEG 画像が途中で切れているか壊れています (%1)").arg(QString::fromLocal8Bit(trap.message)));
    }
    const QString text = QStringLiteral("JPEG 画像として読めません (%1)").arg(QString::fromLocal8Bit(trap.message));
    if (trap.mgr.msg_code == JERR_NO_SOI || trap.mgr.msg_code == JERR_INPUT_EMPTY) {
        throw NotJpegError(text);
    }
    throw Error(text);
}

// One decoder's share of the rows, with its own setjmp: a libjpeg error longjmps only
// within the thread that runs it, and comes back as `error`, never as an exception
// leaving a thread. `open` reads the header first (the second decoder of a split).
void run_rows_guarded(Decoder& d, const Input& in, bool open, int from, int to)
{
    if (setjmp(d.trap.jump) != 0) {
        throw_decode_error(d.trap);
    }
    if (open) {
        open_decoder(d, in);
    }
    decode_rows(d, from, to);
}

void run_rows(Decoder& d, const Input& in, bool open, int from, int to, std::exception_ptr& error) noexcept
{
    try {
        run_rows_guarded(d, in, open, from, to);
    } catch (...) {
        error = std::current_exception();
    }
}

// The first row of the second decoder, or 0 when one decoder does the whole still.
int split_row(jpeg_decompress_struct& c, const DecodeSplit& policy)
{
    const int h = static_cast<int>(c.image_height);
    const qint64 pixels = static_cast<qint64>(c.image_width) * h;
    // Progressive and other multi-scan stills are whole in libjpeg's coefficient buffer
    // before the first row comes out; a second decoder would only repeat that work.
    if (pixels < policy.min_pixels || h < 2 || jpeg_has_multiple_scans(&c)) {
        return 0;
    }
    if (policy.row > 0) {
        return std::min(policy.row, h - 1);
    }
    if (std::thread::hardware_concurrency() < 2) {
        return 0;
    }
    // At an iMCU row boundary neither decoder inverse-transforms the other's blocks.
    const int imcu = c.max_v_samp_factor * DCTSIZE;
    const int s = static_cast<int>(std::lround(h * policy.share / imcu)) * imcu;
    return s > 0 && s < h ? s : 0;
}

// Why this thread, the only one the program starts itself, is safe: it is started here
// and joined before this function returns (fork-join), and nothing outside sees the job
// meanwhile. While both run, they share only what neither writes (the input bytes or the
// file descriptor, read by offset; the request; the canvases' pixel pointers, taken
// before the start) and the canvases' pixels, in which each writes just the lines fed by
// its own rows: every canvas line takes exactly one decoded row, and each row belongs to
// one decoder. Each decoder has its own libjpeg objects, error trap and jmp_buf, used
// only in its own thread; an error comes back through an exception_ptr after the join.
void decode_split(DecodeJob& job, const Input& in, int split)
{
    Decoder& first = *job.first;
    const int h = static_cast<int>(first.cinfo.image_height);
    // The first decoder stops after the last row it must offer.
    int first_to = split;
    while (first_to > 0 && !first.sampler->needed(first_to - 1)) {
        --first_to;
    }
    job.second = std::make_unique<Decoder>(in);
    job.second->sampler.emplace(*first.sampler);
    job.second->mask = first.mask;
    job.second->sampler->start_at(split);

    std::exception_ptr first_error;
    std::exception_ptr second_error;
    std::thread helper;
    try {
        helper = std::thread(run_rows, std::ref(*job.second), std::cref(in), true, split, h, std::ref(second_error));
    } catch (const std::system_error&) {
        // No thread to be had: the same two ranges, one after the other.
    }
    if (first_to > 0) {
        run_rows(first, in, false, 0, first_to, first_error);
    }
    if (helper.joinable()) {
        helper.join();
    } else {
        run_rows(*job.second, in, true, split, h, second_error);
    }
    // The upper rows' error first: a single decoder would have met it first.
    if (first_error) {
        std::rethrow_exception(first_error);
    }
    if (second_error) {
        std::rethrow_exception(second_error);
    }
}

// Reads the header with its own setjmp and returns where to split (0: no split).
int open_guarded(Decoder& d, const Input& in, const DecodeSplit& policy)
{
    if (setjmp(d.trap.jump) != 0) {
        throw_decode_error(d.trap);
    }
    open_decoder(d, in);
    return split_row(d.cinfo, policy);
}

// A mask that could not be read makes nothing: no still is ever made without its mask.
void check_mask(const StillRequest& request)
{
    if (!request.mask.error.isEmpty()) {
        throw Error(QStringLiteral("マスクの設定が正しくありません: ") + request.mask.error);
    }
}

StillResult process_still(const Input& in, const StillRequest& request, const DecodeSplit& policy)
{
    check_mask(request);
    auto job = std::make_unique<DecodeJob>();
    job->request = &request;
    job->first = std::make_unique<Decoder>(in);
    Decoder& first = *job->first;
    const int split = open_guarded(first, in, policy);
    const StillMemory need = still_memory(first.cinfo, request, split > 0);
    if (request.reserve) {
        request.reserve(need);
    }
    // libjpeg refuses to hold more than was counted (its coefficient arrays are checked
    // against this when they are made).
    first.cinfo.mem->max_memory_to_use = static_cast<long>(std::min<qint64>(need.decoding, decoder_memory_cap));
    const int h = static_cast<int>(first.cinfo.image_height);
    prepare_canvases(job->result, first.sampler, request, static_cast<int>(first.cinfo.image_width), h);
    if (!request.mask.empty()) {
        first.mask.emplace(request.mask, static_cast<int>(first.cinfo.image_width), h, first.cmyk ? 4 : 3);
    }
    if (split > 0) {
        decode_split(*job, in, split);
    } else {
        std::exception_ptr error;
        run_rows(first, in, false, 0, h, error);
        if (error) {
            std::rethrow_exception(error);
        }
    }
    return std::move(job->result);
}

} // namespace

StillResult process_still_bytes(const QByteArray& jpeg, const StillRequest& request, const DecodeSplit& split)
{
    if (jpeg.isEmpty()) {
        throw NotJpegError(QStringLiteral("画像データが空です"));
    }
    Input in;
    in.data = reinterpret_cast<const unsigned char*>(jpeg.constData());
    in.size = static_cast<size_t>(jpeg.size());
    return process_still(in, request, split);
}

StillResult process_still_bytes(const QByteArray& jpeg, const StillRequest& request)
{
    return process_still_bytes(jpeg, request, DecodeSplit{});
}

namespace {

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Opens `path` for reading into `file` and gives its size; throws when it cannot.
off_t open_for_reading(const QString& path, FileDescriptor& file)
{
    const QByteArray name = QFile::encodeName(path);
    file.fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
        throw Error(QStringLiteral("%1 を読み込めません (%2)").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    return st.st_size;
}

} // namespace

StillResult process_still_file(const QString& path, const StillRequest& request, const DecodeSplit& split)
{
    FileDescriptor file;
    const off_t size = open_for_reading(path, file);
    if (size == 0) {
        throw NotJpegError(QStringLiteral("画像データが空です (%1)").arg(path));
    }
    Input in;
    in.fd = file.fd;
    in.size = static_cast<size_t>(size);
    return process_still(in, request, split);
}

StillResult process_still_file(const QString& path, const StillRequest& request)
{
    return process_still_file(path, request, DecodeSplit{});
}

namespace {

// The header of a binary PPM ("P6 <w> <h> 255" and one blank), and where its pixels start.
struct FrameHeader {
    int width = 0;
    int height = 0;
    off_t data = 0;
};

FrameHeader read_frame_header(int fd, off_t file_size)
{
    char head[64] = {};
    const ssize_t n = ::pread(fd, head, sizeof(head) - 1, 0);
    const auto bad = [] { return Error(QStringLiteral("フレームの形式が正しくありません")); };
    if (n < 3 || head[0] != 'P' || head[1] != '6') {
        throw bad();
    }
    long long values[3] = {};
    ssize_t i = 2;
    for (long long& v : values) {
        while (i < n && (head[i] == ' ' || head[i] == '\n' || head[i] == '\r' || head[i] == '\t')) {
            ++i;
        }
        const ssize_t digits = i;
        while (i < n && head[i] >= '0' && head[i] <= '9' && i - digits < 9) {
            v = v * 10 + (head[i] - '0');
            ++i;
        }
        if (i == digits) {
            throw bad();
        }
    }
    if (i >= n || values[2] != 255 || values[0] < 1 || values[1] < 1) {
        throw bad();
    }
    FrameHeader h;
    h.width = static_cast<int>(values[0]);
    h.height = static_cast<int>(values[1]);
    h.data = static_cast<off_t>(i + 1);  // one blank after the maximum value
    if (values[0] * values[1] > max_still_pixels) {
        throw Error(QStringLiteral("フレームが大きすぎます (%1×%2)").arg(h.width).arg(h.height));
    }
    if (file_size - h.data != static_cast<off_t>(values[0] * values[1] * 3)) {
        throw Error(QStringLiteral("フレームのデータが途中で切れています (%1×%2)").arg(h.width).arg(h.height));
    }
    return h;
}

}  // namespace

StillResult process_frame_file(const QString& path, const StillRequest& request)
{
    check_mask(request);
    FileDescriptor file;
    const off_t size = open_for_reading(path, file);
    const FrameHeader h = read_frame_header(file.fd, size);
    // The frame is read row by row from the file: only one row of it is ever in memory.
    const size_t stride = static_cast<size_t>(h.width) * 3;
    constexpr qint64 fixed = 1024 * 1024;
    StillMemory need;
    need.decoding = fixed + static_cast<qint64>(stride);
    add_canvas_memory(need, request);
    if (request.reserve) {
        request.reserve(need);
    }
    StillResult result;
    std::optional<CanvasSampler> sampler;
    prepare_canvases(result, sampler, request, h.width, h.height);
    std::optional<RowMask> mask;
    if (!request.mask.empty()) {
        mask.emplace(request.mask, h.width, h.height, 3);
    }
    std::vector<uchar> row(stride);
    for (int y = 0; y < h.height; ++y) {
        if (!sampler->needed(y) && !(mask && mask->needs_row(y))) {
            continue;
        }
        const off_t at = h.data + static_cast<off_t>(stride) * y;
        size_t got = 0;
        while (got < stride) {
            const ssize_t n = ::pread(file.fd, row.data() + got, stride - got, at + static_cast<off_t>(got));
            if (n <= 0) {
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                throw Error(QStringLiteral("%1 を読み込めません (%2)")
                                .arg(path, n < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                                 : QStringLiteral("途中で終わっています")));
            }
            got += static_cast<size_t>(n);
        }
        if (mask) {
            mask->apply(y, row.data());
        }
        const uchar* pixels = row.data();
        sampler->offer(y, [pixels](int x, uchar* out) { std::memcpy(out, pixels + 3 * x, 3); });
    }
    return result;
}

} // namespace picwell
