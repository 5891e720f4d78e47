#pragma once

// The mask editor of the settings page: beside each camera page's field MASK, a canvas over
// the page's last still (/still/N.jpg) where rectangles are drawn, moved and removed, kept in
// step with the field. It is a script of its own, served as a fixed file (the page's
// Content-Security-Policy allows scripts of this server only, none inline); without it, or
// without a still, the text field alone sets the mask.

#include "settings/settings_model.h"

#include <QByteArray>
#include <QString>

namespace picwell {

// Where the page loads the script from; nothing of a request is part of it.
inline constexpr char settings_mask_script_path[] = "/settings/mask.js";

// The script, as it stands in src/monitor/settings_mask.js.
QByteArray settings_mask_script();

// The editor's place beside page n's field MASK: hidden until the script fills it, with the
// still's path and the turns the still was made with.
QString settings_mask_html(const CameraPage& page, int n);

// The <script> element that loads the editor.
QString settings_mask_script_html();

} // namespace picwell
