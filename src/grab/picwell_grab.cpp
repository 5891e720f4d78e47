// picwell-grab: one still from an RTSP camera, for Picwell's capture run.
//
// Picwell runs this program for every capture of an rtsp:// camera and ends it at the
// capture's deadline, so that a demuxer or decoder that crashes or hangs on what a camera
// sends takes only this process with it. It connects over TCP (RTP interleaved in the RTSP
// connection), waits for the first key frame of the video, decodes that one frame and
// writes it to standard output as a binary PPM ("P6", 8-bit RGB): no lossy step between
// the camera's frame and Picwell's image work.
//
// Standard input: three fields, each its length in decimal digits, ':' and its bytes: the URL
// without credentials, the user name, the password (length 0: none). Nothing in them is
// read as a line end, so no byte of a user name can shift the fields; a control character
// in any of them is refused all the same (it would reach an RTSP request line or header
// raw). They never travel on the command line, where other users could read them in /proc,
// and this program logs nothing of them.
//
// Command line: --connect-ms N --stall-ms N --frame-ms N --whole-ms N --max-pixels N
//               [--pin P] [--ca-file F]
//   connect: the TCP connection (and TLS handshake) and the RTSP exchange up to PLAY;
//   stall:   the longest wait for any byte from the camera;
//   frame:   from PLAY to the first decoded key frame;
//   whole:   everything; Picwell kills the process shortly after this anyway.
//   pin:     rtsps:// only: how the camera was trusted before, "sha256//<base64>" (its
//            public key must be that one) or "ca-verified" (its certificate must verify
//            through the CAs and name the host); none: the first meeting, see below;
//   ca-file: the CA certificates (PEM) that verify cameras instead of the system's.
//
// Memory: whatever a camera sends, this process stays small (see cap_memory): libav's
// allocations are capped one by one, the address space as a whole from the start.
//
// rtsps://: libavformat's own TLS checks no certificate, so this program makes the TLS
// connection itself (OpenSSL) and checks the camera before a byte of RTSP, credentials
// included, goes out. libavformat then speaks plain RTSP to a relay on 127.0.0.1 inside
// this process that carries it through the checked connection, and carries only a
// connection that this process made itself (see open_tls_relay). At the first meeting (no
// pin) a certificate that verifies is recorded as "ca-verified", one that does not is taken
// on trust and its key recorded: the line "trust <pin>" on standard error says which, before
// anything else, for Picwell to record whatever comes after.
//
// On failure the exit code is 1 and standard error holds one line "<code> [<detail>]":
//   auth, notrtsp (the peer's reply is no RTSP), connect <detail>, connect-time, stall,
//   keyframe, damaged <n>, whole, ended, status <n>,
//   novideo, decoder <detail>, toolarge <w>x<h>, output <detail>, usage <detail>,
//   tls <detail> (no TLS connection), untrusted <detail> (a "ca-verified" camera that no
//   longer verifies), pin <met> (another key than the recorded one), redirect (an rtsps://
//   camera that sent libavformat elsewhere: not followed), memory (a cap on this process's
//   memory was reached: the camera sent more than any frame needs).
// The details are libav's, OpenSSL's and the system's words, never the URL or the credentials.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Set when libav was refused memory: libavformat turns some refusals into an error of its
// own (a reply body it could not allocate becomes "invalid data"), so the refusal is noted
// where it happens and named as such.
std::atomic<bool> allocation_refused{false};

using Allocate = void* (*)(size_t);
using Reallocate = void* (*)(void*, size_t);

// libavutil's own function of that name (the next definition after this program's).
template <typename Function>
Function libavutil(const char* name)
{
    Function f = nullptr;
    void* found = ::dlsym(RTLD_NEXT, name);
    static_assert(sizeof(f) == sizeof(found));
    std::memcpy(&f, &found, sizeof(f));
    return f;
}

}  // namespace

// libavformat and libavcodec ask libavutil for memory through these. This program's
// definitions come first in the symbol lookup, so their calls pass through here: each is
// handed on unchanged, and a refusal (over av_max_alloc or the address-space limit) is
// noted. libavutil's calls among its own functions stay inside it (it is linked
// -Bsymbolic); the caps hold for them alike, only the naming of a refusal may be lost.
extern "C" void* av_malloc(size_t size)
{
    static const Allocate real = libavutil<Allocate>("av_malloc");
    void* p = real(size);
    if (p == nullptr && size > 0) {
        allocation_refused = true;
    }
    return p;
}

extern "C" void* av_mallocz(size_t size)
{
    static const Allocate real = libavutil<Allocate>("av_mallocz");
    void* p = real(size);
    if (p == nullptr && size > 0) {
        allocation_refused = true;
    }
    return p;
}

extern "C" void* av_realloc(void* ptr, size_t size)
{
    static const Reallocate real = libavutil<Reallocate>("av_realloc");
    void* p = real(ptr, size);
    if (p == nullptr && size > 0) {
        allocation_refused = true;
    }
    return p;
}

namespace {

struct Limits {
    int64_t connect_ms = 10000;
    int64_t stall_ms = 10000;
    int64_t frame_ms = 10000;
    int64_t whole_ms = 30000;
    int64_t max_pixels = int64_t{8192} * 4320;
    std::string pin;      // rtsps://: the recorded trust, empty: none yet
    std::string ca_file;  // rtsps://: CAs instead of the system's
};

// The failure that ended the grab, as the one line Picwell reads.
[[noreturn]] void fail(const std::string& code, const std::string& detail = {})
{
    std::string line = code;
    if (!detail.empty()) {
        line += ' ' + detail;
    }
    line += '\n';
    // Nothing else goes to standard error: the line is the whole report.
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    (void)written;
    std::_Exit(1);
}

// The system's error as its number, which Picwell words in Japanese.
std::string errno_detail(int e)
{
    return "errno " + std::to_string(e);
}

std::string av_text(int err)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof(text));
    return text;
}

// AddressSanitizer reserves terabytes of address space for its shadow: an address-space
// limit cannot be used in such a build (the allocation cap still is).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

constexpr size_t mib = size_t{1} << 20;
// The largest frame taken: 8192 × 4320, as a decoder allocates it (lines of 4352, the
// height rounded up to whole 64-line blocks).
constexpr size_t largest_width = 8192;
constexpr size_t largest_coded_height = 4352;
// The largest single allocation libav makes for it: one plane at 16 bits a sample, with
// alignment and padding. A camera's reply body, a packet or a parser's buffer larger than
// that is refused.
constexpr size_t largest_allocation = largest_width * largest_coded_height * 2 + 8 * mib;
// The address space the grab may add to what the process holds at its start: the decoded
// picture and the next one the decoder starts before it gives the first out (8-bit 4:2:0),
// the picture's RGB copy for the PPM, and packets, the decoder's tables and conversion lines.
constexpr size_t grab_headroom = 2 * (largest_width * largest_coded_height * 3 / 2) +
                                 largest_width * 4320 * 3 + 48 * mib;

// The process's address space now (/proc/self/statm: pages), 0 if it cannot be read.
size_t address_space_now()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) {
        return 0;
    }
    unsigned long pages = 0;
    const int read = std::fscanf(f, "%lu", &pages);
    std::fclose(f);
    return read == 1 ? pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Caps this process's memory before a byte of the camera's is read: a camera that announces
// a 2 GB reply body and streams it, or any other way of making libav grow, meets a cap and
// the grab ends with "memory"; the resident peak stays under 300 MiB with the libraries and
// the largest frame. The caps: libav's allocations one by one (av_max_alloc), the address
// space as a whole (RLIMIT_AS: what the process holds now and the grab's headroom), one
// malloc arena for all threads (a thread's own arena reserves 64 MiB of address space), and
// C++ allocations that fail end the grab the same way.
void cap_memory()
{
    av_max_alloc(largest_allocation);
    mallopt(M_ARENA_MAX, 1);
    std::set_new_handler([] { fail("memory"); });
    if (!address_sanitizer) {
        if (const size_t now = address_space_now(); now > 0) {
            const rlimit limit{now + grab_headroom, now + grab_headroom};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) {
                fail("usage", std::string("address-space limit: ") + std::strerror(errno));
            }
        }
    }
}

bool out_of_memory(int err)
{
    return err == AVERROR(ENOMEM) || allocation_refused;
}

// What the interrupt callback watches: every blocking call of libavformat polls it, so
// the grab ends on its own at its limits even when the camera stops answering.
struct Watch {
    enum class Phase { open, frame, done };
    Phase phase = Phase::open;
    int64_t open_deadline = 0;
    int64_t frame_deadline = 0;
    int64_t whole_deadline = 0;
    const char* why = nullptr;  // the limit that interrupted, or null
    int64_t phase_start = 0;
    int64_t stall_us = 0;
    int damaged = 0;  // key frames decoded with parts missing (concealed), never given out
    // rtsps://: the input and the relay's URL it must keep. libavformat follows an RTSP
    // redirect by changing the input's URL and connecting anew, past the checked TLS
    // connection, with the camera's credentials; the change is caught here, before it
    // connects, so the grab ends instead.
    const AVFormatContext* input = nullptr;
    std::string relay_url;
};

int on_interrupt(void* opaque)
{
    auto* w = static_cast<Watch*>(opaque);
    const int64_t now = av_gettime_relative();
    if (w->input != nullptr && w->input->url != nullptr && w->relay_url != w->input->url) {
        w->why = "redirect";
    } else if (now >= w->whole_deadline) {
        w->why = "whole";
    } else if (w->phase == Watch::Phase::open && now >= w->open_deadline) {
        w->why = "connect-time";
    } else if (w->phase == Watch::Phase::frame && now >= w->frame_deadline) {
        w->why = "keyframe";
    }
    return w->why != nullptr ? 1 : 0;
}

int64_t number_after(int argc, char** argv, int& i)
{
    if (i + 1 >= argc) {
        fail("usage", std::string("missing value for ") + argv[i]);
    }
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(argv[++i], &end, 10);
    if (errno != 0 || end == argv[i] || *end != '\0' || v <= 0) {
        fail("usage", std::string("bad value ") + argv[i]);
    }
    return v;
}

Limits parse_limits(int argc, char** argv)
{
    Limits l;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--connect-ms") {
            l.connect_ms = number_after(argc, argv, i);
        } else if (a == "--stall-ms") {
            l.stall_ms = number_after(argc, argv, i);
        } else if (a == "--frame-ms") {
            l.frame_ms = number_after(argc, argv, i);
        } else if (a == "--whole-ms") {
            l.whole_ms = number_after(argc, argv, i);
        } else if (a == "--max-pixels") {
            l.max_pixels = number_after(argc, argv, i);
        } else if ((a == "--pin" || a == "--ca-file") && i + 1 < argc) {
            (a == "--pin" ? l.pin : l.ca_file) = argv[++i];
        } else {
            fail("usage", "unknown option " + a);
        }
    }
    return l;
}

// userinfo as libavformat reads it back (it percent-decodes the user name and password).
std::string percent_encoded(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The camera as the three fields of standard input name it.
struct Target {
    bool tls = false;       // rtsps://
    std::string authority;  // "host[:port]" as typed
    std::string rest;       // the path and query, from the first '/' or '?' on
    std::string userinfo;   // percent-encoded "user[:password]", empty: none
    std::string host;       // rtsps://: the host name or address, without brackets
    std::string port;       // rtsps://: the port, 322 (RTSP over TLS) when none is named
};

// Standard input whole, as Picwell closes it after the three fields.
std::string read_input()
{
    constexpr size_t most = 64 * 1024;  // a URL and two credentials, with room to spare
    std::string input;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail("usage", std::string("standard input: ") + std::strerror(errno));
        }
        if (n == 0) {
            return input;
        }
        input.append(chunk, static_cast<size_t>(n));
        if (input.size() > most) {
            fail("usage", "standard input too long");
        }
    }
}

// The next "<length>:<bytes>" field of `input` from `at`.
std::string next_field(const std::string& input, size_t& at)
{
    const size_t colon = input.find(':', at);
    if (colon == std::string::npos || colon == at || colon - at > 5) {
        fail("usage", "bad field on standard input");
    }
    size_t length = 0;
    for (size_t i = at; i < colon; ++i) {
        if (input[i] < '0' || input[i] > '9') {
            fail("usage", "bad field on standard input");
        }
        length = length * 10 + static_cast<size_t>(input[i] - '0');
    }
    if (length > input.size() - colon - 1) {
        fail("usage", "bad field on standard input");
    }
    at = colon + 1 + length;
    return input.substr(colon + 1, length);
}

bool has_control(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

Target read_target()
{
    std::string input = read_input();
    size_t at = 0;
    const std::string url = next_field(input, at);
    const std::string user = next_field(input, at);
    std::string password = next_field(input, at);
    std::fill(input.begin(), input.end(), '\0');
    if (at != input.size()) {
        fail("usage", "bad field on standard input");
    }
    // libavformat writes the URL into request lines and the credentials into a header
    // raw: a line break in either would end it early.
    if (has_control(url)) {
        fail("usage", "control character in the URL");
    }
    if (has_control(user) || has_control(password)) {
        std::fill(password.begin(), password.end(), '\0');
        fail("usage", "control character in the user name or password");
    }
    Target t;
    std::string after;
    if (url.rfind("rtsp://", 0) == 0) {
        after = url.substr(7);
    } else if (url.rfind("rtsps://", 0) == 0) {
        t.tls = true;
        after = url.substr(8);
    } else {
        fail("usage", "not an rtsp:// or rtsps:// URL");
    }
    const size_t end = after.find_first_of("/?#");
    t.authority = after.substr(0, end);
    t.rest = end == std::string::npos ? std::string() : after.substr(end);
    if (!user.empty()) {
        t.userinfo = percent_encoded(user);
        if (!password.empty()) {
            t.userinfo += ':' + percent_encoded(password);
        }
    }
    std::fill(password.begin(), password.end(), '\0');
    if (t.tls) {
        if (t.authority.find('@') != std::string::npos) {
            fail("usage", "credentials in the URL");
        }
        size_t port_at = std::string::npos;
        if (!t.authority.empty() && t.authority[0] == '[') {
            const size_t close = t.authority.find(']');
            if (close == std::string::npos) {
                fail("usage", "bad address");
            }
            t.host = t.authority.substr(1, close - 1);
            port_at = t.authority.size() > close + 1 && t.authority[close + 1] == ':' ? close + 1 : std::string::npos;
        } else {
            port_at = t.authority.rfind(':');
            t.host = t.authority.substr(0, port_at);
        }
        t.port = port_at == std::string::npos ? std::string() : t.authority.substr(port_at + 1);
        if (t.port.empty()) {
            t.port = "322";
        }
        if (t.host.empty()) {
            fail("usage", "no host");
        }
    }
    return t;
}

// The URL libavformat opens: the camera's, or for rtsps:// the relay's `authority`.
std::string libav_url(const Target& t, const std::string& authority)
{
    return "rtsp://" + (t.userinfo.empty() ? std::string() : t.userinfo + '@') + authority + t.rest;
}

// What the peer's first reply line was: 0 none yet, 1 an RTSP status line, 2 anything else
// (a web server's "HTTP/1.1 400", an SSH banner). libavformat reads any line as a status
// line and then waits or fails with words of its own; the line itself tells.
std::atomic<int> first_reply{0};

// libav's messages are never written (they may quote the URL, credentials and all); only
// the RTSP demuxer's trace of each reply line is looked at, for the first one.
void on_libav_message(void*, int level, const char* format, va_list args)
{
    if (level != AV_LOG_TRACE || format == nullptr || std::strcmp(format, "line='%s'\n") != 0 ||
        first_reply.load() != 0) {
        return;
    }
    va_list copy;
    va_copy(copy, args);
    const char* line = va_arg(copy, const char*);
    va_end(copy);
    if (line != nullptr) {
        first_reply.store(std::strncmp(line, "RTSP/", 5) == 0 ? 1 : 2);
    }
}

// An error of avformat_open_input or av_read_frame as the code line.
[[noreturn]] void fail_on(int err, const Watch& watch)
{
    if (out_of_memory(err)) {
        fail("memory");
    }
    if (watch.phase == Watch::Phase::open && first_reply.load() == 2 &&
        (watch.why == nullptr || std::string(watch.why) != "redirect")) {
        fail("notrtsp");
    }
    if (watch.why != nullptr) {
        // Key frames came, but none whole: the stream loses data on its way.
        if (std::string(watch.why) == "keyframe" && watch.damaged > 0) {
            fail("damaged", std::to_string(watch.damaged));
        }
        fail(watch.why);
    }
    if (err == AVERROR_HTTP_UNAUTHORIZED) {
        fail("auth");
    }
    if (err == AVERROR_HTTP_BAD_REQUEST) {
        fail("status", "400");
    }
    if (err == AVERROR_HTTP_FORBIDDEN) {
        fail("status", "403");
    }
    if (err == AVERROR_HTTP_NOT_FOUND) {
        fail("status", "404");
    }
    if (err == AVERROR_HTTP_OTHER_4XX) {
        fail("status", "4xx");
    }
    if (err == AVERROR_HTTP_SERVER_ERROR) {
        fail("status", "5xx");
    }
    if (err == AVERROR(ETIMEDOUT)) {
        fail("stall");
    }
    if (err == AVERROR_EOF) {
        fail("ended");
    }
    // libavformat reports a socket wait that ran out while it read a reply as bad data.
    if (av_gettime_relative() - watch.phase_start >= watch.stall_us) {
        fail("stall");
    }
    if (watch.phase == Watch::Phase::open) {
        // libav's network errors are the system's (AVERROR(errno)); its own are tags.
        fail("connect", err < 0 && err > -4096 ? errno_detail(-err) : av_text(err));
    }
    fail("ended", av_text(err));
}

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Whether a key packet starts a picture: its first slice is the picture's first (H.264:
// first_mb_in_slice 0, the ue(v) "1" bit; H.265: first_slice_segment_in_pic_flag). A camera
// that sends the slices of one picture in packets of their own may be joined between them;
// a picture decoded from its later slices alone would be half concealed, and so would
// everything predicted from it. Other codecs: every key packet starts a picture.
bool starts_picture(AVCodecID codec, const uint8_t* data, int size)
{
    if (codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC) {
        return true;
    }
    for (int i = 0; i + 4 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
            continue;
        }
        const int nal = i + 3;
        if (codec == AV_CODEC_ID_H264) {
            const int type = data[nal] & 0x1f;
            if (type >= 1 && type <= 5) {
                return (data[nal + 1] & 0x80) != 0;
            }
        } else {
            const int type = (data[nal] >> 1) & 0x3f;
            if (type < 32 && nal + 2 < size) {
                return (data[nal + 2] & 0x80) != 0;
            }
        }
        i = nal - 1;
    }
    return false;
}

// The full-range ("J") formats under their plain names; the range goes to swscale apart.
AVPixelFormat plain_format(AVPixelFormat f, bool& full_range)
{
    switch (f) {
    case AV_PIX_FMT_YUVJ420P:
        full_range = true;
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        full_range = true;
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        full_range = true;
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        full_range = true;
        return AV_PIX_FMT_YUV440P;
    default:
        return f;
    }
}

void write_all(const void* data, size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("output", std::strerror(errno));
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
}

// The frame as a binary PPM on standard output, converted to RGB at its own size.
void write_ppm(const AVFrame& frame)
{
    bool full_range = frame.color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source = plain_format(static_cast<AVPixelFormat>(frame.format), full_range);
    const int w = frame.width;
    const int h = frame.height;
    std::unique_ptr<SwsContext, SwsFree> sws(sws_getContext(w, h, source, w, h, AV_PIX_FMT_RGB24,
                                                            SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                                            nullptr, nullptr, nullptr));
    if (!sws) {
        if (allocation_refused) {
            fail("memory");
        }
        fail("decoder", std::string("no conversion from ") + (av_get_pix_fmt_name(source) ? av_get_pix_fmt_name(source) : "?"));
    }
    // The camera's colour matrix when it names one; BT.601 (swscale's default) otherwise.
    const int matrix = frame.colorspace == AVCOL_SPC_UNSPECIFIED || frame.colorspace == AVCOL_SPC_RGB
                           ? SWS_CS_DEFAULT
                           : static_cast<int>(frame.colorspace);
    const int* coefficients = sws_getCoefficients(matrix);
    sws_setColorspaceDetails(sws.get(), coefficients, full_range ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
    const size_t stride = static_cast<size_t>(w) * 3;
    const std::string header = "P6\n" + std::to_string(w) + ' ' + std::to_string(h) + "\n255\n";
    write_all(header.data(), header.size());
    std::vector<uint8_t> whole(stride * static_cast<size_t>(h));
    uint8_t* dst[4] = {whole.data(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {static_cast<int>(stride), 0, 0, 0};
    if (sws_scale(sws.get(), frame.data, frame.linesize, 0, h, dst, dst_stride) != h) {
        fail("decoder", "conversion failed");
    }
    write_all(whole.data(), whole.size());
}

// rtsps://: the TLS connection to the camera, checked before anything goes through it.

// Waits until `fd` is ready for `events` while the connection is made; a wait that runs out
// ends the grab with the limit that ran out.
void wait_ready(int fd, short events, const Watch& w)
{
    for (;;) {
        const int64_t now = av_gettime_relative();
        const int64_t until = std::min({w.whole_deadline, w.open_deadline, now + w.stall_us});
        const int timeout_ms = static_cast<int>(std::max<int64_t>(0, (until - now + 999) / 1000));
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, timeout_ms);
        if (n > 0) {
            return;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail("connect", errno_detail(errno));
        }
        const int64_t after = av_gettime_relative();
        if (after >= w.whole_deadline) {
            fail("whole");
        }
        if (after >= w.open_deadline) {
            fail("connect-time");
        }
        if (after - now >= w.stall_us) {
            fail("stall");
        }
    }
}

// A non-blocking TCP connection to the camera, to the first of its addresses that answers.
int connect_tcp(const Target& t, const Watch& w)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int err = ::getaddrinfo(t.host.c_str(), t.port.c_str(), &hints, &found); err != 0) {
        fail("connect", ::gai_strerror(err));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    int last = ECONNREFUSED;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            last = errno;
            continue;
        }
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            return fd;
        }
        last = errno;
        if (last == EINPROGRESS) {
            wait_ready(fd, POLLOUT, w);
            socklen_t size = sizeof(last);
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &last, &size) != 0) {
                last = errno;
            }
            if (last == 0) {
                return fd;
            }
        }
        ::close(fd);
    }
    fail("connect", errno_detail(last));
}

std::string openssl_text()
{
    const unsigned long e = ERR_get_error();
    if (e == 0) {
        return "the camera closed the connection";
    }
    if (const char* reason = ERR_reason_error_string(e); reason != nullptr) {
        return reason;
    }
    char text[256] = {};
    ERR_error_string_n(e, text, sizeof(text));
    return text;
}

// The public-key pin as Picwell records it for HTTPS cameras too: "sha256//" + base64 of
// the SHA-256 of the DER SubjectPublicKeyInfo.
std::string key_pin(X509* cert)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
    if (length <= 0) {
        return {};
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der, static_cast<size_t>(length), digest);
    OPENSSL_free(der);
    unsigned char text[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1] = {};
    EVP_EncodeBlock(text, digest, SHA256_DIGEST_LENGTH);
    return std::string("sha256//") + reinterpret_cast<const char*>(text);
}

bool is_address(const std::string& host)
{
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// The TLS handshake on `fd`. The chain and the host name are checked during it, but the
// outcome is read afterwards (check_trust): a camera met for the first time may still be
// taken on trust, and a pinned one is judged by its key alone.
SSL* tls_connect(int fd, const Target& t, const Limits& l, const Watch& w)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        fail("tls", openssl_text());
    }
    const int loaded = l.ca_file.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                                         : SSL_CTX_load_verify_locations(ctx, l.ca_file.c_str(), nullptr);
    if (loaded != 1) {
        fail("tls", "cannot read the CA certificates");
    }
    SSL* ssl = SSL_new(ctx);
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
        fail("tls", openssl_text());
    }
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (is_address(t.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, t.host.c_str());
    } else {
        X509_VERIFY_PARAM_set1_host(param, t.host.c_str(), 0);
        // SSL_set_tlsext_host_name, without its C cast.
        SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(t.host.c_str()));
    }
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int done = SSL_connect(ssl);
        if (done == 1) {
            return ssl;
        }
        const int e = SSL_get_error(ssl, done);
        if (e == SSL_ERROR_WANT_READ) {
            wait_ready(fd, POLLIN, w);
        } else if (e == SSL_ERROR_WANT_WRITE) {
            wait_ready(fd, POLLOUT, w);
        } else if (e == SSL_ERROR_SYSCALL && errno != 0 && ERR_peek_error() == 0) {
            fail("tls", std::strerror(errno));
        } else {
            fail("tls", openssl_text());
        }
    }
}

// Whether the camera is the one recorded; at the first meeting, what to record.
void check_trust(SSL* ssl, const Limits& l)
{
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (cert == nullptr) {
        fail("tls", "no certificate");
    }
    const std::string met = key_pin(cert);
    X509_free(cert);
    const long verified = SSL_get_verify_result(ssl);
    if (l.pin.empty()) {
        const std::string line = "trust " + (verified == X509_V_OK ? std::string("ca-verified") : met) + '\n';
        const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        (void)written;
    } else if (l.pin == "ca-verified") {
        if (verified != X509_V_OK) {
            fail("untrusted", X509_verify_cert_error_string(verified));
        }
    } else if (met.empty() || met != l.pin) {
        fail("pin", met);
    }
}

bool write_fd(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Carries bytes between libavformat's plain connection and the camera's TLS connection
// until either side ends. A side that ends closes the other: libavformat then sees the
// camera's end as its own, and its limits and reasons apply unchanged.
void pump(int plain, int tls_fd, SSL* ssl, int listener)
{
    char up[16384];
    char down[16384];
    size_t up_size = 0;        // read from libavformat, not yet taken by SSL_write
    bool write_waits = false;  // SSL_write needs the socket writable
    for (;;) {
        for (;;) {
            const int n = SSL_read(ssl, down, sizeof(down));
            if (n > 0) {
                if (!write_fd(plain, down, static_cast<size_t>(n))) {
                    return;
                }
                continue;
            }
            const int e = SSL_get_error(ssl, n);
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                break;
            }
            return;  // the camera closed or the connection failed
        }
        write_waits = false;
        if (up_size > 0) {
            const int n = SSL_write(ssl, up, static_cast<int>(up_size));
            if (n > 0) {
                up_size = 0;  // without partial writes, all of it
            } else {
                const int e = SSL_get_error(ssl, n);
                if (e == SSL_ERROR_WANT_WRITE) {
                    write_waits = true;
                } else if (e != SSL_ERROR_WANT_READ) {
                    return;
                }
            }
        }
        // libavformat's side is read only when what came from it before has gone out (-1:
        // poll leaves it out, a hang-up included).
        pollfd p[3] = {{tls_fd, static_cast<short>(POLLIN | (write_waits ? POLLOUT : 0)), 0},
                       {up_size == 0 ? plain : -1, POLLIN, 0},
                       {listener, POLLIN, 0}};
        if (::poll(p, 3, -1) < 0 && errno != EINTR) {
            return;
        }
        if ((p[2].revents & POLLIN) != 0) {
            // The relay's port stays taken; whoever else connects to it is closed at once.
            if (const int other = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); other >= 0) {
                ::close(other);
            }
        }
        if (up_size == 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::read(plain, up, sizeof(up));
            if (n <= 0 && !(n < 0 && errno == EINTR)) {
                return;  // libavformat is done
            }
            up_size = n > 0 ? static_cast<size_t>(n) : 0;
        }
    }
}

bool same_address(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_family == AF_INET && b.sin_family == AF_INET && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// Whether the connection from `peer` to the relay at `relay` was made by this process: one
// of its own sockets (other than `except`, the accepted end) is bound to `peer` and
// connected to `relay`. A TCP connection's two addresses name it alone, so no socket of
// another process can match.
bool made_here(const sockaddr_in& peer, const sockaddr_in& relay, int except)
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == except || fd == ::dirfd(dir)) {
            continue;
        }
        sockaddr_in local{};
        sockaddr_in remote{};
        socklen_t local_size = sizeof(local);
        socklen_t remote_size = sizeof(remote);
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_size) == 0 &&
            local_size == sizeof(local) && same_address(local, peer) &&
            ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&remote), &remote_size) == 0 &&
            remote_size == sizeof(remote) && same_address(remote, relay)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

struct Relay {
    int listener = -1;
    sockaddr_in address{};
    int tls_fd = -1;
    SSL* ssl = nullptr;
};

// The relay's thread: waits for libavformat's connection, then carries it until the end.
void* run_relay(void* opaque)
{
    const Relay r = *static_cast<Relay*>(opaque);
    delete static_cast<Relay*>(opaque);
    for (;;) {
        sockaddr_in peer{};
        socklen_t size = sizeof(peer);
        const int plain = ::accept4(r.listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
        if (plain < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return nullptr;  // libavformat's connection then fails, and the grab with it
        }
        if (size == sizeof(peer) && made_here(peer, r.address, plain)) {
            pump(plain, r.tls_fd, r.ssl, r.listener);
            ::shutdown(plain, SHUT_RDWR);
            return nullptr;
        }
        ::close(plain);  // another process's: not a byte
    }
}

// The checked connection to an rtsps:// camera and the relay libavformat talks to: returns
// the relay's "127.0.0.1:<port>". The relay runs on a thread of its own until the process
// ends and carries one connection: libavformat's.
//
// Why a TCP port at all: libavformat's RTSP demuxer makes its control connection itself,
// through its "tcp" (or its unchecked "tls") protocol, to the URL's host and port; it reads
// no AVIOContext of ours and cannot reach a Unix socket. So the port is made this process's
// alone instead: it stays bound until the process ends (no one else can bind it when
// libavformat connects), and a connection is carried only when its other end is a socket
// of this process (made_here); any other is closed before a byte of the camera's, and
// libavformat's own, credentials and all, only ever meets the checked link.
std::string open_tls_relay(const Target& t, const Limits& l, const Watch& w)
{
    const int fd = connect_tcp(t, w);
    SSL* ssl = tls_connect(fd, t, l, w);
    check_trust(ssl, l);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        fail("connect", std::string("relay: ") + std::strerror(errno));
    }
    // A small stack of its own: the relay needs little, and the address space is capped.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1024 * 1024);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    const int started = ::pthread_create(&thread, &attributes, run_relay, new Relay{listener, address, fd, ssl});
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        fail(started == EAGAIN || started == ENOMEM ? "memory" : "connect",
             started == EAGAIN || started == ENOMEM ? std::string() : std::string("relay: ") + std::strerror(started));
    }
    return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    cap_memory();
    const Limits limits = parse_limits(argc, argv);
    const Target target = read_target();
    // libav's own messages may quote the URL, credentials and all: none are written.
    av_log_set_callback(on_libav_message);
    av_log_set_level(AV_LOG_TRACE);
    avformat_network_init();

    Watch watch;
    const int64_t start = av_gettime_relative();
    watch.whole_deadline = start + limits.whole_ms * 1000;
    watch.open_deadline = start + limits.connect_ms * 1000;
    watch.phase_start = start;
    watch.stall_us = limits.stall_ms * 1000;
    std::string url = libav_url(target, target.tls ? open_tls_relay(target, limits, watch) : target.authority);

    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) {
        fail("memory");
    }
    raw->interrupt_callback.callback = on_interrupt;
    raw->interrupt_callback.opaque = &watch;
    if (target.tls) {
        watch.input = raw;
        watch.relay_url = url;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rtsp_transport", "tcp", 0);
    av_dict_set(&options, "allowed_media_types", "video", 0);
    av_dict_set(&options, "timeout", std::to_string(limits.stall_ms * 1000).c_str(), 0);
    const AVInputFormat* rtsp = av_find_input_format("rtsp");
    const int opened = avformat_open_input(&raw, url.c_str(), rtsp, &options);
    av_dict_free(&options);
    std::fill(url.begin(), url.end(), '\0');
    if (opened < 0) {
        fail_on(opened, watch);  // raw is freed by libavformat on failure
    }
    // The reply lines have been seen: libav says nothing more from here on.
    av_log_set_level(AV_LOG_QUIET);
    std::unique_ptr<AVFormatContext, FormatCloser> input(raw);

    const AVCodec* codec = nullptr;
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (video < 0 || codec == nullptr) {
        fail("novideo");
    }
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (static_cast<int>(i) != video) {
            input->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    const AVCodecParameters* par = input->streams[video]->codecpar;
    if (par->width > 0 && par->height > 0 && int64_t{par->width} * par->height > limits.max_pixels) {
        fail("toolarge", std::to_string(par->width) + 'x' + std::to_string(par->height));
    }
    std::unique_ptr<AVCodecContext, CodecCloser> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), par) < 0) {
        fail("decoder", "cannot set up");
    }
    // The decoder refuses a picture over the cap before it allocates for it.
    decoder->max_pixels = limits.max_pixels;
    // One thread: one frame is decoded, and with slice threads libavcodec handed out a
    // picture before its lower half was decoded.
    decoder->thread_count = 1;
    // The slices of one picture may come in packets of their own (x264's sliced threads over
    // RTP): the decoder puts the picture together and gives it out whole, once the next
    // picture starts, instead of each packet as a picture with the other slices concealed.
    decoder->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    if (const int err = avcodec_open2(decoder.get(), codec, nullptr); err < 0) {
        fail(out_of_memory(err) ? "memory" : "decoder", out_of_memory(err) ? std::string() : av_text(err));
    }
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
    const bool intra_only = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) != 0;

    watch.phase = Watch::Phase::frame;
    watch.phase_start = av_gettime_relative();
    watch.frame_deadline = watch.phase_start + limits.frame_ms * 1000;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    bool keyed = false;
    for (;;) {
        const int got = av_read_frame(input.get(), packet.get());
        if (got < 0) {
            fail_on(got, watch);
        }
        if (packet->stream_index != video) {
            av_packet_unref(packet.get());
            continue;
        }
        // Nothing before the first key frame: a frame decoded from it would be grey or smeared.
        if (!keyed && ((!intra_only && (packet->flags & AV_PKT_FLAG_KEY) == 0) ||
                       !starts_picture(par->codec_id, packet->data, packet->size))) {
            av_packet_unref(packet.get());
            continue;
        }
        keyed = true;
        const int sent = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (out_of_memory(sent)) {
            fail("memory");
        }
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
            fail("decoder", av_text(sent));
        }
        for (;;) {
            const int received = avcodec_receive_frame(decoder.get(), frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
                break;
            }
            if (received == AVERROR(EINVAL) && decoder->width > 0 &&
                int64_t{decoder->width} * decoder->height > limits.max_pixels) {
                fail("toolarge", std::to_string(decoder->width) + 'x' + std::to_string(decoder->height));
            }
            if (out_of_memory(received)) {
                fail("memory");
            }
            if (received < 0) {
                break;  // a damaged frame: the next key frame may do
            }
            if ((frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0) {
                ++watch.damaged;
                av_frame_unref(frame.get());
                continue;
            }
            if (int64_t{frame->width} * frame->height > limits.max_pixels) {
                fail("toolarge", std::to_string(frame->width) + 'x' + std::to_string(frame->height));
            }
            watch.phase = Watch::Phase::done;
            write_ppm(*frame);
            // At once: an rtsps:// relay may still be at work on its thread.
            std::_Exit(0);
        }
    }
}
