#pragma once

// The command-line commands that work on the settings file and end at once, without a
// window or the schedule: the settings reference, and changes made from a shell.

#include <QString>
#include <QStringList>

namespace picwell {

// --list-settings [--markdown]: the settings reference on stdout. Returns the exit code.
int list_settings(bool markdown);

// --set SECTION.KEY=VALUE … and --set-password SECTION.KEY (`password_key`, empty: none)
// on the settings file at `path`: every value checked before anything is written, the file
// made with the defaults when missing, then saved as the window's save writes it. Exit
// codes: 0 saved; 1 the file is in use by a running Picwell or cannot be read or written;
// 2 a wrong name or value (the file unchanged).
int change_settings(const QString& path, const QStringList& assignments, const QString& password_key);

}  // namespace picwell
