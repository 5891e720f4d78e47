#pragma once

#include <QString>

#include <functional>

namespace picwell {

// Where the settings file is: the path given on the command line wins; otherwise
// "imgrelay.ini" beside the executable when that file exists or its folder may be
// written (portable use); otherwise $XDG_CONFIG_HOME/picwell/imgrelay.ini (~/.config
// when unset), whose folder is made 0700 if missing. `writable` is the check of the
// executable's folder (tests replace it: a root process may write anywhere).
QString settings_path(const QString& given, const QString& exe_dir,
                      const std::function<bool(const QString& dir)>& writable = {});

}  // namespace picwell
