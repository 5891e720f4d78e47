#pragma once

#include "camera/fetch.h"
#include "platform/report.h"
#include "platform/run_outcome.h"
#include "settings/settings_model.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>

namespace picwell {

class OutputGate;
class ReturnPath;
class RunHost;

// The name of page N's download file inside private_dir(), e.g. "p1_temp.jpg"; "p1_temp.ppm"
// for the decoded frame of an RTSP camera.
QString temp_file_name(int page, bool frame = false);

// One capture run of camera page N: start messages, the download through the page's
// CameraFetch (which lives on a network thread: the run talks to it only through queued
// calls), then the image work (decoding, preview, outputs, files) on a worker thread
// with a settings snapshot taken when the download ended, and the end messages. All
// messages, the preview and `on_end` come on the thread that owns the run. The run
// handles every failure of its work itself with one pair of texts and always ends with
// busy_off and `on_end`, which is handed the run's outcome.
class CaptureRun final : public QObject {
    Q_OBJECT
public:
    // `settings` and `storage`: the page's and the program's, read at the moment of use on
    // the run's thread only: the URL when the run starts, everything else once, as a
    // snapshot, when the download has ended (the image work runs on a worker).
    CaptureRun(int page, RunHost& host, const CameraPage& settings, const StorageLimits& storage, CameraFetch& fetch,
               QObject* parent = nullptr);
    ~CaptureRun() override;
    CaptureRun(const CaptureRun&) = delete;
    CaptureRun& operator=(const CaptureRun&) = delete;

    using OnEnd = std::function<void(const RunOutcome&)>;
    // `on_end` runs once when the run has ended, after busy_off, always from the event
    // loop (never inside start()).
    void start(OnEnd on_end);
    bool in_progress() const;
    // Drops the download in flight (the program is closing, or gave up waiting): no
    // further messages, no `on_end`. Never waits: image work already under way goes on
    // on its worker and its result is dropped.
    void abandon();
    // The page's gate for its main files, shared with its offline mark.
    void set_output_gate(std::shared_ptr<OutputGate> gate) { gate_ = std::move(gate); }
    // After a run that ended well: its downloaded still (empty when too large to keep) and
    // its capture time, what the page's offline mark is drawn from.
    const QByteArray& good_still() const { return kept_still_; }
    const QDateTime& shot_time() const { return shot_time_; }

private:

    void begin_download();
    void on_fetched(const FetchResult& result);
    void start_image_work();
    void on_decoded(const QImage& preview, int width, int height);
    void on_worked(bool ok, const QString& reason, bool not_jpeg);
    void succeed();
    void fail(Failure::Kind kind, const QString& reason);
    void refuse(const QString& setting);
    void end(const RunOutcome& outcome);
    void close_mailbox();
    QString tag() const;
    ReportSource source() const;

    int page_;
    RunHost& host_;
    const CameraPage& settings_;
    const StorageLimits& storage_;
    CameraFetch& fetch_;  // lives on its network thread: queued calls only
    OnEnd on_end_;
    // The way back from the network thread and the worker; closed when the run ends or is
    // abandoned, so nothing reaches a run that has gone on or gone.
    std::shared_ptr<ReturnPath> mailbox_;
    QDateTime shot_time_;
    QString temp_path_;
    QString password_;          // the camera's, kept out of every reason line
    FetchResult fetched_;       // the download's answer, named when the body is no JPEG
    QByteArray kept_still_;     // the still of a good capture, for the page's offline mark
    std::shared_ptr<OutputGate> gate_;
    bool turn_logged_ = false;  // page 1 with the 180-degree turn
    bool downloading_ = false;
    bool writes_nothing_ = false;  // no size ticked: the run shows its preview and writes no file
    QElapsedTimer clock_;
    qint64 fetched_ms_ = 0;
};

}  // namespace picwell
