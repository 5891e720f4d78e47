#include "capture/capture_job.h"

#include "capture/capture_run.h"
#include "camera/failure_reasons.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/entry_name.h"
#include "platform/errors.h"
#include "platform/number.h"
#include "timelapse/film_frames.h"

#include <QFile>

#include <algorithm>

namespace picwell {

namespace {

// The run no longer wants the job's result (it waited for memory meanwhile).
struct Dropped {};

// The size's numbers, or the error that fails the run at this size's turn.
OutputRequest size_request(const CameraPage& page, int k, CaptureJob::Size& size)
{
    OutputRequest out;
    out.size_index = k;
    out.turn90 = k == 4 && page.size4_turn90;
    try {
        out.width = field_to_int(page.size(k).width);
        out.height = field_to_int(page.size(k).height);
        size.quality = field_to_int(page.size(k).quality);
    } catch (const Error& e) {
        out.error = e.text();
    }
    return out;
}

// The page's privacy mask: the one place its settings are read.
StillMask page_mask(const CameraPage& page)
{
    return parse_mask(page.mask, page.mask_style);
}

// The film's frame of this minute. A frame that cannot be written costs the film one
// minute, never the stills: the run goes on, and the log says why.
void keep_frame(const CaptureJob& job, const QByteArray& jpeg, const JobSink& sink)
{
    try {
        write_film_frame(job.folder, job.shot_time, jpeg);
    } catch (const Error& e) {
        sink.note(QStringLiteral("タイムラプスのコマを保存できません: ") + e.text());
    }
}

void make_size(const CaptureJob& job, OutputCanvas& out, bool copies, bool frame, const JobSink& sink)
{
    if (!out.ok()) {
        throw Error(out.error);
    }
    const CaptureJob::Size& size = job.sizes[out.size_index - 1];
    draw_overlay(out.image, job.timestamp, size.caption);
    const QByteArray jpeg = encode_jpeg(out.image, size.quality);
    out.image = QImage();  // each canvas goes as soon as its files are made
    try {
        const auto write = [&] {
            write_size_files(jpeg, job.folder, size.name, job.shot_time, copies && job.hourly, copies && job.yearly);
        };
        if (job.gate) {
            job.gate->capture_writes(write);
        } else {
            write();
        }
    } catch (const FileWriteError& e) {
        throw Error(folder_reason(job.folder, e.reason()));
    }
    if (frame && out.size_index == job.film_size) {
        keep_frame(job, jpeg, sink);
    }
}

bool on_the_hour(const CaptureJob& job)
{
    return job.shot_time.time().minute() == 0;
}

// Whether this run writes its hourly and year-round copies: the main files always replace
// files of their own size, the copies only add to the disk.
bool copies_fit(const CaptureJob& job, const JobSink& sink)
{
    if (!on_the_hour(job) || !(job.hourly || job.yearly)) {
        return true;
    }
    if (!short_of_space(job.folder, job.min_free_mb, job.free_space)) {
        return true;
    }
    sink.note(QStringLiteral("空き容量不足のため毎正時/通年ファイルを作成しませんでした"));
    return false;
}

// Whether this run keeps the film's frame. Short of space, the frames stop with the copies;
// said once an hour, with the copies' line, not every minute.
bool frame_fits(const CaptureJob& job, const JobSink& sink)
{
    if (job.film_size == 0) {
        return false;
    }
    if (!short_of_space(job.folder, job.min_free_mb, job.free_space)) {
        return true;
    }
    if (on_the_hour(job)) {
        sink.note(QStringLiteral("空き容量不足のためタイムラプスのコマを保存しませんでした"));
    }
    return false;
}

void remove_old_copies(const CaptureJob& job, const JobSink& sink)
{
    if (!on_the_hour(job) || !job.yearly || job.keep_days <= 0) {
        return;
    }
    const ArchiveRemoval removed = remove_old_year_round(job.folder, job.archive_names, job.shot_time, job.keep_days);
    if (removed.count > 0) {
        sink.note(QStringLiteral("通年ファイル削除 %1個 (%2〜%3)").arg(removed.count).arg(removed.oldest, removed.newest));
    }
}

// The still's memory from the shared budget; waits its turn when other stills hold it.
MemoryGrant take_memory(const CaptureJob& job, const JobSink& sink, const StillMemory& need)
{
    const auto waiting = [&] {
        sink.note(QStringLiteral("画像処理のメモリの空きを待っています (必要 %1、上限 %2 MB)")
                      .arg(megabytes_text(need.total()))
                      .arg(job.memory_limit / (1024 * 1024)));
    };
    MemoryGrant grant = job.budget->acquire(need.total(), job.memory_limit, waiting, sink.dropped);
    if (grant.bytes() == 0) {
        throw Dropped();
    }
    return grant;
}

// What the decoded still holds until its files are written: its canvases and one size's
// encoded data.
qint64 still_memory_left(const StillResult& still)
{
    qint64 bytes = still.preview.sizeInBytes();
    qint64 largest = 0;
    for (const OutputCanvas& out : still.outputs) {
        bytes += out.image.sizeInBytes();
        largest = std::max(largest, static_cast<qint64>(out.image.sizeInBytes()));
    }
    return bytes + largest;
}

// The downloaded still as it is kept for the offline mark; empty when too large.
QByteArray kept_still(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kept_still_limit) {
        return {};
    }
    return file.readAll();
}

// A decoded frame (an RTSP camera's) is kept for the offline mark as a JPEG of its own:
// the frame itself is many times the size of a still. Empty when it cannot be read or
// the JPEG is too large; never a failure of the capture itself.
QByteArray kept_frame(const QString& path, const StillMask& mask)
{
    try {
        QImage frame(path, "PPM");
        if (frame.isNull() || !mask.error.isEmpty()) {
            return {};
        }
        if (frame.format() != QImage::Format_RGB888) {
            frame.convertTo(QImage::Format_RGB888);
        }
        // Masked as the outputs are: the kept copy holds no masked pixel either.
        if (!mask.empty()) {
            RowMask rows(mask, frame.width(), frame.height(), 3);
            for (int y = 0; y < frame.height(); ++y) {
                rows.apply(y, frame.scanLine(y));
            }
        }
        QByteArray jpeg = encode_jpeg(frame, 90);
        return jpeg.size() > kept_still_limit ? QByteArray() : jpeg;
    } catch (const std::exception&) {
        return {};
    }
}

// A decoded frame (an RTSP camera's) is many times the size of a still: its file goes as
// soon as it has been read, before the run hears of anything, so a later run of the page
// never finds its own new file removed. The JPEG kept for the offline mark is made first,
// so that the frame is never held twice at once.
StillResult take_frame(const QString& path, const StillRequest& request, QByteArray* kept)
{
    try {
        if (kept) {
            *kept = kept_frame(path, request.mask);
        }
        StillResult still = process_frame_file(path, request);
        QFile::remove(path);
        return still;
    } catch (...) {
        QFile::remove(path);
        throw;
    }
}

}  // namespace

CaptureJob snapshot_job(const CameraPage& page, const StorageLimits& storage, const QString& still_path,
                        const QDateTime& shot_time)
{
    CaptureJob job;
    job.still_path = still_path;
    job.shot_time = shot_time;
    job.request.rot180 = page.turn180;
    job.request.mask = page_mask(page);
    for (int k = 1; k <= 4; ++k) {
        job.archive_names << page.size(k).name;
        if (!page.size(k).enabled) {
            continue;
        }
        CaptureJob::Size& size = job.sizes[k - 1];
        job.request.outputs.push_back(size_request(page, k, size));
        size.name = page.size(k).name;
        size.caption = (k == 2 || k == 3) && page.caption_on ? page.caption : QString();
    }
    job.timestamp = page.timestamp ? timestamp_text(shot_time) : QString();
    job.folder = page.folder;
    // No folder (and so no ticked size): no copies, no frames, and no old copies to look for.
    const bool folder = !job.folder.isEmpty();
    job.hourly = folder && page.hourly;
    job.yearly = folder && page.yearly;
    job.keep_days = folder ? page.keep_days : 0;
    job.film_size = folder && page.timelapse ? page.film_size : 0;
    job.min_free_mb = storage.min_free_mb;
    job.memory_limit = image_memory_bytes(storage.image_memory_mb);
    return job;
}

QString refused_output_setting(const CameraPage& page)
{
    // Nothing is captured until the mask reads: a page never shows or publishes unmasked,
    // not even the preview of a run that writes nothing.
    if (const StillMask mask = page_mask(page); !mask.error.isEmpty()) {
        return QStringLiteral("マスクの設定が正しくありません: ") + mask.error;
    }
    // Without a ticked size nothing is written: such a run only shows its preview.
    if (page.folder.isEmpty()) {
        for (int k = 1; k <= 4; ++k) {
            if (page.size(k).enabled) {
                return QStringLiteral("フォルダが指定されていません");
            }
        }
        return {};
    }
    for (int k = 1; k <= 4; ++k) {
        if (page.size(k).enabled && !names_entry_in_folder(page.size(k).name)) {
            return QStringLiteral("ファイル名の設定が正しくありません: ") + page.size(k).name;
        }
    }
    return {};
}

void run_capture_job(const CaptureJob& job, const JobSink& sink)
{
    try {
        if (sink.dropped()) {
            return;
        }
        MemoryGrant memory;
        StillRequest request = job.request;
        request.reserve = [&](const StillMemory& need) { memory = take_memory(job, sink, need); };
        QByteArray kept;
        StillResult still = job.frame ? take_frame(job.still_path, request, sink.kept ? &kept : nullptr)
                                      : process_still_file(job.still_path, request);
        sink.decoded(DecodedStill{still.preview, still.width, still.height});
        memory.shrink_to(still_memory_left(still));
        const bool copies = copies_fit(job, sink);
        const bool frame = frame_fits(job, sink);
        for (OutputCanvas& out : still.outputs) {
            if (sink.dropped()) {
                return;
            }
            make_size(job, out, copies, frame, sink);
        }
        if (sink.dropped()) {
            return;
        }
        remove_old_copies(job, sink);
        memory.release(); // all given back before the run hears of the end
        if (sink.kept) {
            sink.kept(job.frame ? kept : kept_still(job.still_path));
        }
        sink.ended(true, QString(), false);
    } catch (const Dropped&) {
        return;
    } catch (const NotJpegError& e) {
        sink.ended(false, e.text(), true);
    } catch (const std::exception& e) {
        sink.ended(false, QString::fromUtf8(e.what()), false);
    } catch (...) {
        sink.ended(false, QStringLiteral("不明なエラー"), false);
    }
}

QString offline_band_text(const QDateTime& last_good_shot)
{
    return QStringLiteral("オフライン %1 から").arg(last_good_shot.toString(QStringLiteral("HH:mm")));
}

void run_offline_mark(const OfflineMarkJob& job, const std::function<bool()>& dropped,
                      const std::function<void(MarkEnd end, const QString& reason)>& ended)
{
    const CaptureJob& capture = job.capture;
    try {
        if (dropped()) {
            return;
        }
        // The same budget as the captures: a mark waits its turn like one.
        JobSink sink;
        sink.note = [](const QString&) {};
        sink.dropped = dropped;
        MemoryGrant memory;
        StillRequest request = capture.request;
        request.preview_size = QSize();
        request.reserve = [&](const StillMemory& need) { memory = take_memory(capture, sink, need); };
        StillResult still = process_still_bytes(job.still, request);
        // Every size is made before anything is written, so that the files change together.
        QList<std::pair<QString, QByteArray>> files;
        for (OutputCanvas& out : still.outputs) {
            if (!out.ok()) {
                throw Error(out.error);
            }
            if (dropped()) {
                return;
            }
            const CaptureJob::Size& size = capture.sizes[out.size_index - 1];
            draw_offline_band(out.image, job.band);
            draw_overlay(out.image, capture.timestamp, size.caption);
            files.append({size.name, encode_jpeg(out.image, size.quality)});
            out.image = QImage();
        }
        memory.release();
        if (dropped()) {
            return;
        }
        const auto write = [&] {
            for (const auto& [name, jpeg] : std::as_const(files)) {
                try {
                    write_size_files(jpeg, capture.folder, name, capture.shot_time, false, false);
                } catch (const FileWriteError& e) {
                    throw Error(folder_reason(capture.folder, e.reason()));
                }
            }
        };
        const bool written = capture.gate ? capture.gate->mark_writes(job.decided_at, write) : (write(), true);
        ended(written ? MarkEnd::written : MarkEnd::stale, QString());
    } catch (const Dropped&) {
        return;
    } catch (const std::exception& e) {
        ended(MarkEnd::failed, QString::fromUtf8(e.what()));
    } catch (...) {
        ended(MarkEnd::failed, QStringLiteral("不明なエラー"));
    }
}

}  // namespace picwell
