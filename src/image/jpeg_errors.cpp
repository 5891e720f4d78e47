#include "image/jpeg_errors.h"

#include <jerror.h>

namespace picwell {

namespace {

JpegErrorTrap& trap_of(j_common_ptr cinfo)
{
    // `mgr` is the first member, so the error manager's address is the trap's.
    return *reinterpret_cast<JpegErrorTrap*>(cinfo->err);
}

[[noreturn]] void on_error(j_common_ptr cinfo)
{
    JpegErrorTrap& trap = trap_of(cinfo);
    (*cinfo->err->format_message)(cinfo, trap.message);
    std::longjmp(trap.jump, 1);
}

// A few stray bytes right before the end marker. A progressive still is then checked for
// missing scans by the caller, as after any end of its data.
bool camera_padding(j_common_ptr cinfo)
{
    const int* parm = cinfo->err->msg_parm.i;
    return parm[1] == JPEG_EOI && parm[0] <= max_stray_before_end;
}

void on_message(j_common_ptr cinfo, int level)
{
    if (level >= 0) {
        return; // trace messages
    }
    // libjpeg goes on after a data error and pads or guesses the rest of the image.
    // A damaged image must never be published, so these warnings end the decoding.
    JpegErrorTrap& trap = trap_of(cinfo);
    switch (cinfo->err->msg_code) {
    case JWRN_HIT_MARKER:
        trap.truncated = true;
        on_error(cinfo);
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
        trap.damaged = true;
        on_error(cinfo);
    case JWRN_JPEG_EOF:
        // The source supplies an end marker; rows still lacking data then report
        // JWRN_HIT_MARKER, so the end alone leaves a complete image whole.
        trap.data_ended = true;
        break;
    case JWRN_EXTRANEOUS_DATA:
        // Stray bytes between header segments are harmless; after the header they are
        // scan data the decoder did not use, unless they are a camera's padding.
        if (trap.header_read && !camera_padding(cinfo)) {
            trap.damaged = true;
            on_error(cinfo);
        }
        break;
    default:
        break; // unknown JFIF revisions, bad ICC markers and the like
    }
    cinfo->err->num_warnings++;
}

} // namespace

jpeg_error_mgr* install_error_trap(JpegErrorTrap& trap)
{
    static_assert(offsetof(JpegErrorTrap, mgr) == 0);
    jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = on_error;
    trap.mgr.emit_message = on_message;
    return &trap.mgr;
}

} // namespace picwell
