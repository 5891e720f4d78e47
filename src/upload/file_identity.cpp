#include "upload/file_identity.h"

#include <QFile>

#include <sys/stat.h>

namespace picwell {

namespace {

FileIdentity identity(const struct stat& st)
{
    return FileIdentity{static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino),
                        static_cast<qint64>(st.st_size)};
}

} // namespace

FileIdentity identity_of(int fd)
{
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 ? identity(st) : FileIdentity{};
}

FileIdentity identity_of(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? identity(st) : FileIdentity{};
}

FileStamp stamp_of(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return {};
    }
    constexpr qint64 ns_per_s = 1000000000;
    return FileStamp{static_cast<qint64>(st.st_size),
                     static_cast<qint64>(st.st_mtim.tv_sec) * ns_per_s + static_cast<qint64>(st.st_mtim.tv_nsec)};
}

} // namespace picwell
