#pragma once

#include "capture/archive.h"
#include "capture/image_pipeline.h"
#include "capture/memory_budget.h"

#include <QDateTime>
#include <QImage>
#include <QString>

#include <functional>

namespace picwell {

class CapturePage;

// The image work of one capture run as plain values: everything the worker needs, copied
// from the page on the run's thread when the download has ended, so the worker never
// reads the page (whose controls the user may be changing meanwhile).
struct CaptureJob {
    struct Size {
        int quality = 0;
        QString name;
        QString caption;  // empty: none on this size
    };
    QString still_path;
    QDateTime shot_time;
    StillRequest request;  // an enabled size with a field that is not a whole number carries its error
    Size sizes[4];         // by size index 1..4
    QString timestamp;     // empty: no timestamp on the outputs
    QString folder;
    bool hourly = false;
    bool yearly = false;
    QStringList archive_names;  // the page's four size names, ticked or not: whose old copies go
    int keep_days = 0;          // 0: year-round copies are kept forever
    int film_size = 0;          // the size whose JPEG is also the daily film's frame; 0: none
    int min_free_mb = 0;        // 0: no free-space guard
    FreeSpaceProbe free_space = folder_free_bytes;
    // The memory all image work may hold at once, and the budget shared with the other pages.
    qint64 memory_limit = image_memory_bytes(default_image_memory_mb);
    MemoryBudget* budget = &image_memory_budget();
};

CaptureJob snapshot_job(const CapturePage& page, const QString& still_path, const QDateTime& shot_time);

// Why the page's files cannot be written where they belong, naming the setting: an empty
// folder (the files would go to "/"), or the name of an enabled size that would leave the
// folder ("../x"). Empty when the run may write.
QString refused_output_setting(const CapturePage& page);

struct DecodedStill {
    QImage preview;
    int width = 0;
    int height = 0;
};

// Where a job reports, called on the worker's thread.
struct JobSink {
    std::function<void(const DecodedStill&)> decoded;  // once, only when the still decoded
    // `not_jpeg`: the body was no JPEG at all (NotJpegError).
    std::function<void(bool ok, const QString& reason, bool not_jpeg)> ended;
    // A line for the run's log, without the page's "[N]"; before `ended`.
    std::function<void(const QString& line)> note;
    // True once nobody wants the result: the job stops before its next size's files.
    std::function<bool()> dropped;
};

// Decodes the still, makes and writes every size in order; the first failure ends the
// job. The memory the still needs is taken from the budget before it is decoded (a still
// that needs more than the whole budget fails; otherwise the job waits its turn) and the
// decoder's share is given back once the preview is out. At minute 00 the hourly and year-round copies are held back when the folder is
// short of space, and after a successful run the page's old year-round copies are
// removed. The daily film's size is also kept as the minute's frame (not when the folder is
// short of space: a frame only adds to the disk). Throws nothing: every failure goes to `ended`.
void run_capture_job(const CaptureJob& job, const JobSink& sink);

}  // namespace picwell
