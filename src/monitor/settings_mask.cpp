#include "monitor/settings_mask.h"

#include "monitor/status.h"
#include "settings_mask_script.h"

namespace picwell {

QByteArray settings_mask_script()
{
    return QByteArray::fromRawData(settings_mask_script_text, sizeof(settings_mask_script_text) - 1);
}

QString settings_mask_html(const CameraPage& page, int n)
{
    // The still is an output: turned as that output is, which the editor undoes.
    const int size = still_size(page);
    const bool turn90 = size == 4 && page.size4_turn90;
    return QStringLiteral("<div class=\"f mask\" id=\"mask-PAGE%1\" data-field=\"PAGE%1.MASK\" "
                          "data-still=\"/still/%1.jpg\" data-turn180=\"%2\" data-turn90=\"%3\" hidden></div>\n")
        .arg(n)
        .arg(page.turn180 ? 1 : 0)
        .arg(turn90 ? 1 : 0);
}

QString settings_mask_script_html()
{
    return QStringLiteral("<script src=\"%1\" defer></script>\n").arg(QLatin1String(settings_mask_script_path));
}

} // namespace picwell
