#include "platform/atomic_file.h"

#include "platform/errors.h"
#include "platform/library_words.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <climits>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace picwell {

namespace {

[[noreturn]] void fail(const QString& path, int err)
{
    throw FileWriteError(path, system_words(err));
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

void write_all(int fd, const QByteArray& data, const QString& path)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(path, errno);
        }
        p += n;
        left -= n;
    }
}

// The file a write to `path` (absolute) lands on: symbolic links followed to the last
// target, which need not exist yet.
QByteArray resolve_links(QByteArray path, const QString& shown)
{
    constexpr int kMaxHops = 40;  // as the kernel's own limit
    for (int hop = 0; hop < kMaxHops; ++hop) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return path;
        }
        QByteArray target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.constData(), target.data(), static_cast<size_t>(target.size()));
        if (n < 0) {
            fail(shown, errno);
        }
        target.truncate(n);
        path = target.startsWith('/') ? target : path.left(path.lastIndexOf('/') + 1) + target;
    }
    fail(shown, ELOOP);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Rewrites an existing, writable file where it is; false when it cannot be opened.
bool rewrite_in_place(const QByteArray& target, const QByteArray& data, const QString& path)
{
    const Fd fd(::open(target.constData(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return false;
    }
    if (::ftruncate(fd.get(), 0) != 0) {
        fail(path, errno);
    }
    write_all(fd.get(), data, path);
    if (::fsync(fd.get()) != 0) {
        fail(path, errno);
    }
    return true;
}

void sync_folder(const QByteArray& dir)
{
    // The rename has happened; a folder that cannot be opened for reading keeps it all the same.
    const Fd fd(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0 && ::fsync(fd.get()) != 0) {
        return;  // nothing left to undo or report
    }
}

}  // namespace

FileWriteError::FileWriteError(const QString& path, const QString& reason)
    : Error(QStringLiteral("%1 に書き込めません (%2)").arg(path, reason)), reason_(reason)
{}

void write_file_atomically(const QString& path, const QByteArray& data, const AtomicWriteOptions& options)
{
    QByteArray target = QFile::encodeName(path);
    if (options.follow_links) {
        target = resolve_links(QFile::encodeName(QFileInfo(path).absoluteFilePath()), path);
    }
    const QFileInfo info(QFile::decodeName(target));
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    const QByteArray base = QFile::encodeName(info.fileName());

    mode_t mode = 0;
    struct stat st {};
    const bool exists = ::stat(target.constData(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode)) {
            fail(path, EISDIR);
        }
        mode = st.st_mode & 07777;
    }

    // A leading dot keeps half-written files out of the upload wildcard "*.jpg".
    TempFile tmp(dir + "/." + base + ".XXXXXX");
    if (tmp.open(options.new_file_mode) < 0) {
        const int err = errno;
        const bool folder_refused = err == EACCES || err == EPERM;
        if (options.in_place_fallback && exists && S_ISREG(st.st_mode) && folder_refused &&
            rewrite_in_place(target, data, path)) {
            return;
        }
        fail(path, err);
    }
    if (options.keep_owner && exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        // Only root may give a file away; anyone may set a group of their own. Neither is worth a failed save.
        if (::fchown(tmp.fd(), st.st_uid, st.st_gid) != 0 &&
            ::fchown(tmp.fd(), static_cast<uid_t>(-1), st.st_gid) != 0) {
            // the new file stays ours
        }
    }
    // A file that is replaced keeps its mode; after the owner, as a change of owner
    // clears the set-ID bits.
    if (exists && ::fchmod(tmp.fd(), mode) != 0) {
        fail(path, errno);
    }
    write_all(tmp.fd(), data, path);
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
    if (options.sync) {
        sync_folder(dir);
    }
}

}  // namespace picwell
