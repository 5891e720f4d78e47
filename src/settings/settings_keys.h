#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace picwell {

// How one value of the settings file maps to the window's controls.
enum class SettingForm {
    WindowLeft,  // integer: the window's left screen coordinate
    WindowTop,   // integer: the window's top screen coordinate
    Flag,        // check box: "1" / "0"
    String,      // text field, unchanged
    NumberField, // text field holding a whole number, written as an integer
    BaseSecond,  // base-second list: the selected item's text, or empty
    Interval,    // upload mode and interval: controls {interval, upload1, upload2}
    Delete,      // after-upload choice: controls {delete, nodelete}; "1" when delete
    Password,    // password field, in its stored form
    SpinBox,     // spin box: its value, an integer; a stored value outside its range is clamped
    Plain,       // integer without a control: the window keeps it as loaded and saves it back
    Choice,      // drop-down list: the selected item's position; a stored value outside the list is the default
};

struct SettingKey {
    QString section;
    QString key;
    SettingForm form;
    QStringList controls; // objectNames; the first holds the value
    QString default_text; // String, Password, BaseSecond
    int default_int = 0;  // WindowLeft/Top, Flag, NumberField, Interval, Delete, SpinBox, Plain, Choice
    int choices = 0;      // Choice: the number of items
};

// Every value of the settings file, in the order a save writes them (214 values in
// 30 sections). A file the save creates therefore holds its sections in this order.
const std::vector<SettingKey>& settings_keys();

// The value whose first control is `control` (an objectName such as "p1_ftp_pin"); nullptr
// when no value has it.
const SettingKey* key_of_control(const QString& control);

}  // namespace picwell
