#pragma once

#include "settings/profile_file.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace picwell {

// Every value of a settings file as loading gives it to its control, with the defaults
// for absent or damaged values and the passwords decoded: the window puts them into its
// controls, the service mode into plain values, so both read a file alike.
struct LoadedValues {
    // Text fields by control name; a base-second list's text is "00" … "59", or empty
    // when the stored value selects nothing.
    QHash<QString, QString> text;
    // Check boxes and radio buttons by control name.
    QHash<QString, bool> ticked;
    // Spin boxes by control name; values without a control by "SECTION/KEY".
    QHash<QString, int> number;
    // Controls whose stored value cannot be used as stored (a password that does not read
    // back exactly): their text is empty, and a save keeps the stored value as it is until
    // the user gives a new one.
    QSet<QString> unreadable;
    // What the activity log says about them ("[1]FTP パスワードを読み込めません").
    QStringList notes;
};

LoadedValues load_values(const ProfileFile& ini);

// Writes the text value of `control` (a text field's objectName, such as "p1_ftp_pin") into
// the settings file at `path` and saves it, every other line byte for byte and the file in
// its character set (a UTF-8 file stays UTF-8): for a value the program learns by itself,
// such as a server's key. Throws picwell::Error as a save does.
void store_text_value(const QString& path, const QString& control, const QString& value);

// The key of a value without a control in LoadedValues::number.
QString plain_value_id(const QString& section, const QString& key);

}  // namespace picwell
