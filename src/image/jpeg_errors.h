#pragma once

// libjpeg's default error handler ends the process. Ours records the message and
// longjmps back to the caller's setjmp, which then throws picwell::Error. Code between
// the setjmp and the libjpeg calls it guards keeps only trivially destructible locals.

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

namespace picwell {

struct JpegErrorTrap {
    jpeg_error_mgr mgr{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    bool truncated = false; // the data ended or broke off before the image was complete
    bool damaged = false;   // the entropy-coded data is corrupt (bad code, resynchronisation)
    // The data ended without an end marker (libjpeg then supplies one): harmless after
    // complete image data, which only the caller can judge.
    bool data_ended = false;
    // Set by the caller once the header is read: from then on, bytes before a marker are
    // entropy-coded data the decoder did not use, the sign of a damaged scan.
    bool header_read = false;
};

// Stray bytes before the end marker, after the last scan, that are still taken for a
// camera's padding. The end marker comes only after the last scan's data (a scan cut short
// meets it as JWRN_HIT_MARKER), so every row has its data by then. A damaged scan that the
// decoder finishes early gives the same warning but leaves most of its data unread (the
// damaged test still: 163 of its 1091 bytes); libjpeg reads ahead up to 8 bytes and
// reports that many fewer than were put in.
inline constexpr int max_stray_before_end = 32;

// Installs the trap as `common->err` (call before jpeg_create_*).
jpeg_error_mgr* install_error_trap(JpegErrorTrap& trap);

} // namespace picwell
