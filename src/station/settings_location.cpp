#include "station/settings_location.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace picwell {

namespace {

bool folder_writable(const QString& dir)
{
    return ::access(QFile::encodeName(dir).constData(), W_OK) == 0;
}

QString config_home()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) {
        return xdg;
    }
    return QDir::homePath() + QStringLiteral("/.config");
}

}  // namespace

QString settings_path(const QString& given, const QString& exe_dir,
                      const std::function<bool(const QString& dir)>& writable)
{
    if (!given.isEmpty()) {
        return QFileInfo(given).absoluteFilePath();
    }
    const QString beside = exe_dir + QStringLiteral("/imgrelay.ini");
    if (QFileInfo::exists(beside) || (writable ? writable(exe_dir) : folder_writable(exe_dir))) {
        return beside;
    }
    const QString folder = config_home() + QStringLiteral("/picwell");
    if (!QFileInfo(folder).isDir() && QDir().mkpath(folder)) {
        // Passwords live in this file: nobody else may look into its folder.
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
    return folder + QStringLiteral("/imgrelay.ini");
}

}  // namespace picwell
