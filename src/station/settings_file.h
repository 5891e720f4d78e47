#pragma once

#include "settings/loaded_values.h"
#include "station/settings_reader.h"

#include <QString>

namespace picwell {

// The settings of a settings file as plain values, read the way the window's load puts
// them into its controls (defaults for absent or damaged values, the stored form of the
// passwords decoded). An absent file gives the defaults. For the service mode, which
// runs the station on these values and never writes the file.
PlainSettings load_plain_settings(const QString& path);

// The same from the values of a file already read.
PlainSettings plain_settings(const LoadedValues& values);

}  // namespace picwell
