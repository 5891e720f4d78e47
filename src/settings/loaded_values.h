#pragma once

#include "settings/profile_file.h"

#include <QHash>
#include <QString>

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
};

LoadedValues load_values(const ProfileFile& ini);

// The key of a value without a control in LoadedValues::number.
QString plain_value_id(const QString& section, const QString& key);

}  // namespace picwell
