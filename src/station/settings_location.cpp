#include "station/settings_location.h"

#include "monitor/status_certificate.h"
#include "upload/file_list.h"
#include "upload/sent_record.h"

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

QString canonical_settings_path(const QString& settings_path)
{
    QString file = QFileInfo(settings_path).absoluteFilePath();
    constexpr int max_hops = 40;  // as the kernel's own limit
    for (int hop = 0; hop < max_hops; ++hop) {
        const QFileInfo info(file);
        const QString target = info.isSymLink() ? info.symLinkTarget() : QString();
        if (target.isEmpty()) {
            break;
        }
        file = target;
    }
    const QFileInfo info(file);
    const QString folder = QDir(info.absolutePath()).canonicalPath();
    return folder.isEmpty() ? file : folder + QLatin1Char('/') + info.fileName();
}

QString status_file_path(const QString& settings_path)
{
    return QFileInfo(settings_path).absolutePath() + QStringLiteral("/status.json");
}

QSet<QString> settings_owned_files(const QString& settings_path)
{
    QSet<QString> owned;
    if (settings_path.isEmpty()) {
        return owned;
    }
    // Most companions are named after the path as given (beside a link, when the settings
    // file is one), the lock file after the file it leads to: both places count.
    const QString given = QFileInfo(settings_path).absoluteFilePath();
    for (const QString& base : {given, canonical_settings_path(given)}) {
        const QString files[] = {base,
                                 settings_lock_path(base),
                                 sent_record_path(base),
                                 status_file_path(base),
                                 status_certificate_path(base),
                                 status_key_path(base)};
        for (const QString& file : files) {
            // Most need not exist yet: their folder's canonical path with their name.
            const QFileInfo info(file);
            const QString folder = QDir(info.absolutePath()).canonicalPath();
            if (!folder.isEmpty()) {
                owned.insert(folder + QLatin1Char('/') + info.fileName());
            }
            // One that is a link: the file it leads to, too.
            if (const QString target = info.canonicalFilePath(); !target.isEmpty()) {
                owned.insert(target);
            }
        }
    }
    return owned;
}

SettingsLock::SettingsLock(const QString& settings_path)
{
    // Two locks, so that any two paths of one settings file meet at one of them. The lock
    // file belongs to the file's canonical path: every symbolic link (to the file or to a
    // folder on the way) leads to it, and a folder mounted at a second place (a bind mount)
    // shows that very lock file there too. A second hard link (or a bind mount of the file
    // alone) has a canonical path of its own: the flock on the settings file itself, on its
    // device and inode, meets it. That one alone would not do: each save replaces the file,
    // and a start after it finds a new inode (the hard link, from then on, another file).
    const QString canonical = canonical_settings_path(settings_path);
    // Not there yet (a first start), or not readable: the lock file alone.
    const int file_fd = ::open(QFile::encodeName(canonical).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file_fd >= 0) {
        struct stat st {};
        const bool regular = ::fstat(file_fd, &st) == 0 && S_ISREG(st.st_mode);
        if (regular && ::flock(file_fd, LOCK_EX | LOCK_NB) == 0) {
            file_fd_ = file_fd;
        } else {
            const bool held = regular && errno == EWOULDBLOCK;
            ::close(file_fd);
            if (held) {
                taken_ = true;
                return;
            }
        }
    }
    const QString path = settings_lock_path(canonical);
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
    if (file_fd_ >= 0) {
        ::close(file_fd_);
    }
}

QString settings_in_use_message(const QString& settings_path)
{
    return QStringLiteral("この設定ファイルは別のPicwellが使用中です: ") + settings_path;
}

}  // namespace picwell
