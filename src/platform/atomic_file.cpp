#include "platform/atomic_file.h"

#include "platform/errors.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace picwell {

namespace {

[[noreturn]] void fail(const QString& path, int err)
{
    throw FileWriteError(path, QString::fromLocal8Bit(std::strerror(err)));
}

class TempFile {
public:
    explicit TempFile(QByteArray pattern) : name_(std::move(pattern)) {}
    ~TempFile()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!committed_) {
            ::unlink(name_.constData());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates the file under a fresh name in place of the pattern's trailing "XXXXXX",
    // with `mode` less the process's umask, as the system creates any new file.
    int open(mode_t mode)
    {
        const qsizetype stem = name_.size() - 6;
        for (int attempt = 0; attempt < 100; ++attempt) {
            name_.truncate(stem);
            const quint32 r = QRandomGenerator::global()->generate();
            name_.append(QByteArray::number(r, 36).rightJustified(6, '0').right(6));
            fd_ = ::open(name_.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd_ >= 0 || errno != EEXIST) {
                return fd_;
            }
        }
        return fd_;
    }
    int fd() const { return fd_; }
    const QByteArray& name() const { return name_; }
    int close()
    {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    void commit() { committed_ = true; }

private:
    QByteArray name_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace

FileWriteError::FileWriteError(const QString& path, const QString& reason)
    : Error(QStringLiteral("%1 に書き込めません (%2)").arg(path, reason)), reason_(reason)
{}

void write_file_atomically(const QString& path, const QByteArray& data, const AtomicWriteOptions& options)
{
    const QByteArray target = QFile::encodeName(path);
    const QFileInfo info(path);
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    const QByteArray base = QFile::encodeName(info.fileName());

    bool replacing = false;
    mode_t old_mode = 0;
    struct stat st {};
    if (::stat(target.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            fail(path, EISDIR);
        }
        replacing = true;
        old_mode = st.st_mode & 07777;
    }

    // A leading dot keeps half-written files out of the upload wildcard "*.jpg".
    TempFile tmp(dir + "/." + base + ".XXXXXX");
    if (tmp.open(options.new_file_mode) < 0) {
        fail(path, errno);
    }
    if (replacing && ::fchmod(tmp.fd(), old_mode) != 0) {
        fail(path, errno);
    }
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(tmp.fd(), p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(path, errno);
        }
        p += n;
        left -= n;
    }
    if (options.sync && ::fsync(tmp.fd()) != 0) {
        fail(path, errno);
    }
    if (tmp.close() != 0) {
        fail(path, errno);
    }
    if (::rename(tmp.name().constData(), target.constData()) != 0) {
        fail(path, errno);
    }
    tmp.commit();
}

}  // namespace picwell
