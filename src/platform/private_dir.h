#pragma once

#include <QString>

namespace picwell {

// A folder only this process can enter (0700), made on first use under $TMPDIR (or
// /tmp) and removed with everything in it when the process ends normally. The camera
// downloads land here, not in the working directory, which may be unwritable or shared.
QString private_dir();

}  // namespace picwell
