#pragma once

#include <QString>

namespace picwell {

// Whether a file name or wildcard of the settings can only mean entries directly in its
// folder: no "/" (which would reach into another folder, "../x" out of it), no NUL (which
// would cut the path short where the system reads it), and not "." or "..".
bool names_entry_in_folder(const QString& name);

}  // namespace picwell
