#pragma once

// The making of one daily film: the day's frames, one at a time, into the ffmpeg tool (a
// helper process at low priority with one encoder thread), the film checked by reading
// its frames back with ffprobe, and only then published in the page folder (with its dated
// copy) and the frames removed. Runs on a thread of its own; never on the station's.

#include "timelapse/film_frames.h"

#include <QDate>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace picwell {

struct FilmJob {
    QString folder;  // the page folder
    QString name;    // the film's name without ".mp4"
    QDate day;       // whose frames
    QDate today;     // dated films older than keep_days before it go
    int fps = 24;
    int keep_days = 0;
    QString ffmpeg = QStringLiteral("ffmpeg");  // a name looked up on PATH, or a path
    QString ffprobe = QStringLiteral("ffprobe");
    // How long ffmpeg may take no byte of a frame, and how long the end of the encoding or
    // the check may take, before the film counts as failed.
    int stall_ms = 60000;
    int finish_ms = 600000;
};

struct FilmResult {
    enum class Outcome {
        built,      // published, frames removed
        no_day,     // no frames folder for the day: nothing to do
        too_few,    // fewer than 2 frames: nothing made, the frames stay
        failed,     // `reason` says why; nothing published, the frames stay
        cancelled,  // the program is closing: the encoder ended, nothing published
    };
    Outcome outcome = Outcome::no_day;
    int frames = 0;  // frames in the film (or found, for too_few)
    QSize size;      // the film's picture
    QString film;    // "<name>.mp4"
    QString reason;
    qint64 ms = 0;   // from the start line to the end
    FilmRemoval removed;  // dated films past keep_days
};

// Makes the film of `job` and waits for it; `started` hears the number of frames just
// before the encoder starts. `cancel` is polled at least every 200 ms: once set, the
// encoder is ended (SIGTERM, then SIGKILL after 3 s) and its half film removed. Throws
// nothing. Needs a thread with a Qt event dispatcher (a QThread) for its helper processes.
FilmResult make_film(const FilmJob& job, const std::atomic<bool>& cancel, const std::function<void(int frames)>& started);

// make_film on a thread of its own. The callbacks come on that thread.
class FilmBuild {
public:
    FilmBuild(FilmJob job, std::function<void(int frames)> started, std::function<void(const FilmResult&)> ended);
    // Cancels and waits for the thread (a few seconds at most).
    ~FilmBuild();
    FilmBuild(const FilmBuild&) = delete;
    FilmBuild& operator=(const FilmBuild&) = delete;

    void cancel() { cancel_ = true; }
    bool finished() const { return finished_; }
    // Waits at most `ms` for the thread to end; true when it has.
    bool wait(int ms);

private:
    std::atomic<bool> cancel_{false};
    std::atomic<bool> finished_{false};
    std::unique_ptr<QThread> thread_;
};

}  // namespace picwell
