#pragma once

#include "settings/profile_file.h"

#include <QString>

namespace picwell {

// The settings file as read for use: its content, or why it cannot serve as settings.
struct SettingsSource {
    enum class State {
        Read,     // `file` holds the content
        Missing,  // nothing at the path
        Unusable, // `reason` says why, in Japanese
    };
    State state = State::Missing;
    ProfileFile file;
    QString reason;
};

// Reads the settings file at `path` for use. Unusable: a folder or anything else that is
// not a regular file, a file that cannot be read or is far larger than any settings file,
// bytes that are not text (a NUL, or bytes that are neither Shift-JIS nor UTF-8; after the
// UTF-8 mark they must be UTF-8), or text without a single section the program knows. A file
// cut short that still holds a known section is read as it is.
SettingsSource read_settings_source(const QString& path);

}  // namespace picwell
