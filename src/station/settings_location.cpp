#include "station/settings_location.h"

#include "upload/file_list.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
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

namespace picwell {

QString settings_lock_path(const QString& settings_path)
{
    return settings_path + QLatin1String(settings_lock_suffix);
}

SettingsLock::SettingsLock(const QString& settings_path)
{
    const QString path = settings_lock_path(settings_path);
    const QByteArray name = QFile::encodeName(path);
    fd_ = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0 && (errno == EACCES || errno == EROFS)) {
        // A folder that may not be written can still hold the lock file of an earlier start.
        fd_ = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    }
    if (fd_ < 0) {
        problem_ = QStringLiteral("%1 (%2)").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        return;
    }
    if (errno == EWOULDBLOCK) {
        taken_ = true;
    } else {
        problem_ = QStringLiteral("%1 (%2)").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    ::close(fd_);
    fd_ = -1;
}

SettingsLock::~SettingsLock()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

QString settings_in_use_message(const QString& settings_path)
{
    return QStringLiteral("この設定ファイルは別のPicwellが使用中です: ") + settings_path;
}

}  // namespace picwell
