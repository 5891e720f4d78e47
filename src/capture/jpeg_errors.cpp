#include "capture/jpeg_errors.h"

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

void on_message(j_common_ptr cinfo, int level)
{
    if (level >= 0) {
        return; // trace messages
    }
    // libjpeg goes on after a data error and pads the rest of the image with grey.
    // A half image must never be published, so these warnings end the decoding.
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC) {
        trap_of(cinfo).truncated = true;
        on_error(cinfo);
    }
    // Other warnings (stray bytes between markers and the like) leave the image whole.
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
