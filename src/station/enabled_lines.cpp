#include "station/enabled_lines.h"

#include "camera/camera_url.h"
#include "settings/settings_model.h"

namespace picwell {

namespace {

QString camera_line(int n, const CameraPage& page)
{
    QStringList sizes;
    for (int k = 1; k <= image_sizes; ++k) {
        if (page.size(k).enabled) {
            sizes << QString::number(k);
        }
    }
    const QString second = page.base_second < 0 ? QStringLiteral("--")
                                                : QStringLiteral("%1").arg(page.base_second, 2, 10, QLatin1Char('0'));
    return QStringLiteral("[%1]カメラ: %2 基準秒 %3 → %4 (%5)")
        .arg(QString::number(n), split_camera_url(page.url).url, second,
             page.folder.isEmpty() ? QStringLiteral("フォルダなし") : page.folder,
             sizes.isEmpty() ? QStringLiteral("サイズなし") : QStringLiteral("サイズ ") + sizes.join(u','));
}

QString protocol_name(FtpProtocol protocol)
{
    switch (protocol) {
    case FtpProtocol::ftps:
        return QStringLiteral("FTPS");
    case FtpProtocol::sftp:
        return QStringLiteral("SFTP");
    case FtpProtocol::ftp:
        break;
    }
    return QStringLiteral("FTP");
}

QString target_line(int n, const FtpTarget& target)
{
    const QString when = target.interval.after_capture ? QStringLiteral("画像取得直後")
                                                       : target.interval.minutes.trimmed() + QStringLiteral("分毎");
    return QStringLiteral("[%1]FTP: %2 %3 %4 (%5)")
        .arg(QString::number(n), protocol_name(target.protocol), target.server, target.folder, when);
}

} // namespace

QStringList enabled_lines(const Settings& settings)
{
    QStringList lines;
    for (int n = 1; n <= camera_pages; ++n) {
        if (settings.page(n).enabled) {
            lines << camera_line(n, settings.page(n));
        }
    }
    if (lines.isEmpty()) {
        lines << QStringLiteral("有効なカメラがありません");
    }
    for (int n = 1; n <= ftp_targets; ++n) {
        if (settings.target(n).enabled) {
            lines << target_line(n, settings.target(n));
        }
    }
    return lines;
}

} // namespace picwell
