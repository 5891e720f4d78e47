#include "shell/status_line.h"

namespace picwell {

namespace {

QString mark(bool on)
{
    return on ? QStringLiteral("○ ") : QStringLiteral("× ");
}

}  // namespace

QString status_line_text(const std::array<bool, camera_pages>& pages, const std::array<bool, ftp_targets>& targets)
{
    QString line = QStringLiteral("動作状況　");
    for (int i = 0; i < camera_pages; ++i) {
        if (i == 0) {
            line += QStringLiteral("取得：");
        }
        line += QStringLiteral("[%1]").arg(i + 1) + mark(pages[static_cast<std::size_t>(i)]);
    }
    for (int i = 0; i < ftp_targets; ++i) {
        if (i == 0) {
            line += QStringLiteral(" FTP：");
        }
        line += QStringLiteral("[%1]").arg(i + 1) + mark(targets[static_cast<std::size_t>(i)]);
    }
    return line;
}

}  // namespace picwell
