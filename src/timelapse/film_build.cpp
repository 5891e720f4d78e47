#include "timelapse/film_build.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace picwell {

namespace {

constexpr int poll_ms = 200;
constexpr int term_grace_ms = 3000;
constexpr qsizetype kept_message = 2000;  // of the helper's error output, for the reason line
constexpr QSize max_film_size(1920, 1080);

struct Cancelled {};
struct Failed {
    QString reason;
};

// The helper runs at low priority so that the captures of every page keep their second,
// and with the signals a program expects: the station's own dispositions and blocked
// signals (a self-pipe handler) are no business of ffmpeg's.
void lower_priority()
{
    if (::nice(10) == -1) {
        // Full priority is still better than no film.
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
}

QString system_reason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The helper's last line of error output, for the reason line.
QString last_line(const QByteArray& output)
{
    const QList<QByteArray> lines = output.trimmed().split('\n');
    return lines.isEmpty() ? QString() : QString::fromLocal8Bit(lines.back().trimmed());
}

// One helper process, driven by its blocking waits on the build's thread.
class Helper {
public:
    Helper(const QString& what, const std::atomic<bool>& cancel) : what_(what), cancel_(cancel)
    {
        process_.setChildProcessModifier(lower_priority);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
    }
    ~Helper() { stop(); }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    void start(const QString& program, const QStringList& arguments, bool reads_input)
    {
        const QString found =
            program.contains(u'/') ? program : QStandardPaths::findExecutable(program);
        if (found.isEmpty()) {
            throw Failed{QStringLiteral("%1 が見つかりません").arg(what_)};
        }
        if (!reads_input) {
            process_.setStandardInputFile(QProcess::nullDevice());
        }
        // The arguments go to the program as they are: no shell sees them.
        process_.start(found, arguments, reads_input ? QIODevice::ReadWrite : QIODevice::ReadOnly);
        if (!process_.waitForStarted(10000)) {
            throw Failed{QStringLiteral("%1 を起動できません (%2)").arg(what_, process_.errorString())};
        }
    }

    // Hands `bytes` over, waiting as the helper reads them; fails when it takes nothing for
    // `stall_ms`.
    void feed(const QByteArray& bytes, int stall_ms)
    {
        process_.write(bytes);
        QDeadlineTimer stalled(stall_ms);
        while (process_.bytesToWrite() > 0) {
            check_cancel();
            if (process_.state() != QProcess::Running) {
                throw Failed{ended_text()};
            }
            const qint64 before = process_.bytesToWrite();
            process_.waitForBytesWritten(poll_ms);
            keep_errors();
            if (process_.bytesToWrite() < before) {
                stalled.setRemainingTime(stall_ms);
            } else if (stalled.hasExpired()) {
                throw Failed{QStringLiteral("%1 が %2 秒間コマを受け取りません").arg(what_).arg(stall_ms / 1000)};
            }
        }
    }

    // Waits for the helper's end; its standard output when it ended well.
    QByteArray finish(int limit_ms)
    {
        if (process_.openMode() & QIODevice::WriteOnly) {
            process_.closeWriteChannel();
        }
        QDeadlineTimer limit(limit_ms);
        while (process_.state() != QProcess::NotRunning) {
            check_cancel();
            process_.waitForFinished(poll_ms);
            output_ += process_.readAllStandardOutput();
            keep_errors();
            if (process_.state() != QProcess::NotRunning && limit.hasExpired()) {
                throw Failed{QStringLiteral("%1 が %2 秒以内に終わりません").arg(what_).arg(limit_ms / 1000)};
            }
        }
        output_ += process_.readAllStandardOutput();
        keep_errors();
        if (process_.exitStatus() != QProcess::NormalExit || process_.exitCode() != 0) {
            throw Failed{ended_text()};
        }
        return output_;
    }

    // Ends the helper if it still runs: SIGTERM, SIGKILL after a grace period.
    void stop()
    {
        if (process_.state() == QProcess::NotRunning) {
            return;
        }
        process_.terminate();
        if (!process_.waitForFinished(term_grace_ms)) {
            process_.kill();
            process_.waitForFinished(term_grace_ms);
        }
    }

private:
    void check_cancel()
    {
        if (cancel_) {
            stop();
            throw Cancelled{};
        }
    }

    void keep_errors()
    {
        errors_ += process_.readAllStandardError();
        if (errors_.size() > kept_message) {
            errors_ = errors_.right(kept_message);
        }
    }

    QString ended_text()
    {
        process_.waitForFinished(poll_ms);
        keep_errors();
        const QString line = last_line(errors_);
        const QString how = process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::NormalExit
                                ? QStringLiteral("終了コード %1").arg(process_.exitCode())
                                : QStringLiteral("異常終了");
        return line.isEmpty() ? QStringLiteral("%1 が途中で終了しました (%2)").arg(what_, how)
                              : QStringLiteral("%1 が途中で終了しました (%2: %3)").arg(what_, how, line);
    }

    QString what_;
    const std::atomic<bool>& cancel_;
    QProcess process_;
    QByteArray output_;
    QByteArray errors_;
};

// The helpers take paths as "file:" URLs, so that no name is read as an option, a
// protocol or a pattern.
QString file_argument(const QString& path)
{
    return QStringLiteral("file:") + QFileInfo(path).absoluteFilePath();
}

QByteArray read_frame(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The film's picture: the first frame's, fitted into 1920x1080 (the encoder's memory grows
// with the picture) and made even for 4:2:0. Later frames of another size (the size changed
// in the day) are scaled into it and padded, never the film broken.
QSize film_size_of(QSize first)
{
    const QSize fitted = first.width() > max_film_size.width() || first.height() > max_film_size.height()
                             ? first.scaled(max_film_size, Qt::KeepAspectRatio)
                             : first;
    return {std::max(2, fitted.width() & ~1), std::max(2, fitted.height() & ~1)};
}

QStringList encoder_arguments(const FilmJob& job, QSize size, const QString& temp)
{
    const QString w = QString::number(size.width());
    const QString h = QString::number(size.height());
    const QString filter = QStringLiteral("scale=%1:%2:force_original_aspect_ratio=decrease:force_divisible_by=2,"
                                          "pad=%1:%2:(ow-iw)/2:(oh-ih)/2,setsar=1,format=yuv420p")
                               .arg(w, h);
    return {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-loglevel"),
            QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-filter_threads"), QStringLiteral("1"),
            // The frames come one JPEG after another on standard input, as the film's frames.
            QStringLiteral("-threads"), QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("image2pipe"),
            QStringLiteral("-framerate"), QString::number(job.fps), QStringLiteral("-c:v"), QStringLiteral("mjpeg"),
            QStringLiteral("-i"), QStringLiteral("pipe:0"), QStringLiteral("-vf"), filter,
            // H.264 that every browser plays, light enough for a small box.
            QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
            QStringLiteral("-crf"), QStringLiteral("23"), QStringLiteral("-threads"), QStringLiteral("1"),
            // A short look-ahead and one B-frame: a 1080p film stays near 160 MB of memory
            // (the preset's own 10 frames and 3 B-frames take about 220 MB) for a film a few
            // percent larger.
            QStringLiteral("-x264-params"), QStringLiteral("rc-lookahead=5:bframes=1"),
            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-movflags"),
            QStringLiteral("+faststart"), QStringLiteral("-an"), QStringLiteral("-f"), QStringLiteral("mp4"),
            file_argument(temp)};
}

struct ReadBack {
    int frames = -1;
    QSize size;
};

// What ffprobe finds in the film: its frames, each decoded and counted, and its picture.
ReadBack read_back(const FilmJob& job, const QString& film, const std::atomic<bool>& cancel)
{
    Helper probe(QStringLiteral("ffprobe"), cancel);
    probe.start(job.ffprobe,
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-threads"), QStringLiteral("1"),
                 QStringLiteral("-count_frames"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                 QStringLiteral("-show_entries"), QStringLiteral("stream=width,height,nb_read_frames"),
                 QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), file_argument(film)},
                false);
    ReadBack found;
    int width = 0;
    int height = 0;
    for (const QByteArray& line : probe.finish(job.finish_ms).split('\n')) {
        const QByteArray value = line.mid(line.indexOf('=') + 1).trimmed();
        if (line.startsWith("nb_read_frames=")) {
            found.frames = value.toInt();
        } else if (line.startsWith("width=")) {
            width = value.toInt();
        } else if (line.startsWith("height=")) {
            height = value.toInt();
        }
    }
    found.size = QSize(width, height);
    return found;
}

void rename_or_fail(const QString& from, const QString& to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        throw Failed{QStringLiteral("%1 に書き込めません (%2)").arg(to, system_reason())};
    }
}

void copy_or_fail(const QString& from, const QString& to)
{
    QFile::remove(to);
    QFile source(from);
    if (!source.copy(to)) {
        QFile::remove(to);
        throw Failed{QStringLiteral("%1 に書き込めません (%2)").arg(to, source.errorString())};
    }
}

}  // namespace

FilmResult make_film(const FilmJob& job, const std::atomic<bool>& cancel, const std::function<void(int)>& started)
{
    FilmResult result;
    result.film = job.name + QStringLiteral(".mp4");
    const QString day_folder = film_day_folder(job.folder, job.day);
    if (!QFileInfo(day_folder).isDir()) {
        return result;  // no_day: nothing was taken that day
    }
    const QStringList frames = film_frames_of(day_folder);
    if (frames.size() < 2) {
        result.outcome = FilmResult::Outcome::too_few;
        result.frames = static_cast<int>(frames.size());
        return result;
    }
    QElapsedTimer clock;
    clock.start();
    const QString work = film_work_folder(job.folder);
    // Hidden names in the work folder: no upload list ever holds a half film.
    const QString temp = work + QStringLiteral("/.") + result.film + QStringLiteral(".part");
    const QString dated_name = job.name + job.day.toString(QStringLiteral("_yyyyMMdd")) + QStringLiteral(".mp4");
    const QString dated_temp = work + QStringLiteral("/.") + dated_name + QStringLiteral(".part");
    const auto clean = [&] {
        QFile::remove(temp);
        QFile::remove(dated_temp);
    };
    try {
        if (const QString refused = refused_film_name(job.name); !refused.isEmpty()) {
            throw Failed{refused};
        }
        // The film's picture from the first frame that reads.
        QSize size;
        for (const QString& frame : frames) {
            if (size = jpeg_frame_size(read_frame(day_folder + u'/' + frame)); size.isValid()) {
                break;
            }
        }
        if (!size.isValid()) {
            throw Failed{QStringLiteral("コマの画像を読めません (%1)").arg(day_folder)};
        }
        result.size = film_size_of(size);
        started(static_cast<int>(frames.size()));
        {
            Helper encoder(QStringLiteral("ffmpeg"), cancel);
            encoder.start(job.ffmpeg, encoder_arguments(job, result.size, temp), true);
            // One frame at a time: memory does not grow with the day.
            for (const QString& frame : frames) {
                const QByteArray jpeg = read_frame(day_folder + u'/' + frame);
                if (!jpeg_frame_size(jpeg).isValid()) {
                    continue;  // a missing or unreadable frame is a missing minute
                }
                encoder.feed(jpeg, job.stall_ms);
                ++result.frames;
            }
            encoder.finish(job.finish_ms);
        }
        const ReadBack back = read_back(job, temp, cancel);
        if (back.frames != result.frames || back.size != result.size) {
            throw Failed{QStringLiteral("作成した動画を確認できません (コマ %1枚のはずが %2枚, %3x%4)")
                             .arg(result.frames)
                             .arg(back.frames)
                             .arg(back.size.width())
                             .arg(back.size.height())};
        }
        if (cancel) {
            throw Cancelled{};
        }
        // The dated copy first: once the film is under its name, everything is in place.
        copy_or_fail(temp, dated_temp);
        rename_or_fail(dated_temp, job.folder + u'/' + dated_name);
        rename_or_fail(temp, job.folder + u'/' + result.film);
    } catch (const Cancelled&) {
        clean();
        result.outcome = FilmResult::Outcome::cancelled;
        result.ms = clock.elapsed();
        return result;
    } catch (const Failed& f) {
        clean();
        result.outcome = FilmResult::Outcome::failed;
        result.reason = f.reason;
        result.ms = clock.elapsed();
        return result;
    }
    // The film is out: the day's frames have served.
    for (const QString& frame : frames) {
        QFile::remove(day_folder + u'/' + frame);
    }
    QDir().rmdir(day_folder);
    result.removed = remove_old_dated_films(job.folder, job.name, job.today, job.keep_days);
    result.outcome = FilmResult::Outcome::built;
    result.ms = clock.elapsed();
    return result;
}

FilmBuild::FilmBuild(FilmJob job, std::function<void(int)> started, std::function<void(const FilmResult&)> ended)
{
    thread_.reset(QThread::create([this, job = std::move(job), started = std::move(started),
                                   ended = std::move(ended)] {
        const FilmResult result = make_film(job, cancel_, started);
        ended(result);
        finished_ = true;
    }));
    thread_->setObjectName(QStringLiteral("picwell-film"));
    thread_->start(QThread::LowPriority);
}

FilmBuild::~FilmBuild()
{
    cancel();
    thread_->wait();
}

bool FilmBuild::wait(int ms)
{
    return thread_->wait(QDeadlineTimer(ms));
}

}  // namespace picwell
