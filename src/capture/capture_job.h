#pragma once

#include "capture/archive.h"
#include "image/image_pipeline.h"
#include "image/memory_budget.h"
#include "capture/output_gate.h"
#include "settings/settings_model.h"

#include <QDateTime>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>

namespace picwell {

// The image work of one capture run as plain values: everything the worker needs, copied
// from the page's settings on the run's thread when the download has ended, so the worker
// never reads the settings (which the user may be editing meanwhile).
struct CaptureJob {
    struct Size {
        int quality = 0;
        QString name;
        QString caption;  // empty: none on this size
    };
    QString still_path;
    bool frame = false;  // still_path holds a decoded frame (PPM, an RTSP camera's), not a JPEG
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
    // The page's gate for its main files, shared with its offline mark; none: written freely.
    std::shared_ptr<OutputGate> gate;
};

// The largest downloaded still a page keeps after a good capture for its offline mark; a
// larger one is not kept, and the page is then not marked until a good capture of a
// smaller one.
inline constexpr qint64 kept_still_limit = 16 * 1024 * 1024;

// The job of camera page `page` as its settings and the storage limits stand now.
CaptureJob snapshot_job(const CameraPage& page, const StorageLimits& storage, const QString& still_path,
                        const QDateTime& shot_time);

// Why the page's files cannot be written where they belong, naming the setting: an empty
// folder while a size is ticked (the files would go to "/"), a privacy mask that cannot be
// read, or the name of an enabled size that would leave the folder ("../x"). Empty when the
// run may go on; with no size ticked it writes nothing, folder or not.
QString refused_output_setting(const CameraPage& page);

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
    // When set: after every file is written, the downloaded still's bytes (empty when it is
    // larger than kept_still_limit or cannot be read again), before `ended`.
    std::function<void(const QByteArray&)> kept;
};

// Decodes the still, makes and writes every size in order; the first failure ends the
// job. The memory the still needs is taken from the budget before it is decoded (a still
// that needs more than the whole budget fails; otherwise the job waits its turn) and the
// decoder's share is given back once the preview is out. At minute 00 the hourly and year-round copies are held back when the folder is
// short of space, and after a successful run the page's old year-round copies are
// removed. The daily film's size is also kept as the minute's frame (not when the folder is
// short of space: a frame only adds to the disk). Throws nothing: every failure goes to `ended`.
void run_capture_job(const CaptureJob& job, const JobSink& sink);

// The offline mark of one page: the last good still drawn again as that capture drew it
// (sizes, names, turns, timestamp and caption as the page's settings give them now), with
// the band across it, into the page's main files only. Hourly and year-round copies are
// never written.
struct OfflineMarkJob {
    CaptureJob capture;  // snapshot_job of the page, with the last good capture's time
    QByteArray still;    // the last good capture's downloaded still
    QString band;        // "オフライン HH:MM から"
    quint64 decided_at = 0;  // the gate's count of capture writes when the mark was decided
};

// "オフライン HH:MM から" for the capture time of the last good still.
QString offline_band_text(const QDateTime& last_good_shot);

enum class MarkEnd { written, stale, failed };

// Makes every enabled size, then writes their main files at once through the gate, unless
// a capture wrote since the mark was decided (`stale`). `reason` for `failed`. Throws nothing.
void run_offline_mark(const OfflineMarkJob& job, const std::function<bool()>& dropped,
                      const std::function<void(MarkEnd end, const QString& reason)>& ended);

}  // namespace picwell
