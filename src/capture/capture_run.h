#pragma once

#include "capture/fetch.h"
#include "platform/report.h"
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

// The settings of one camera page as the capture run needs them, read at the moment of
// use (the station reads its current settings; tests hand in plain values).
// Read on the run's owner thread only: the URL when the run starts, everything else
// once, as a snapshot, when the download has ended (the image work runs on a worker).
class CapturePage {
public:
    virtual ~CapturePage() = default;
    virtual QString url() const = 0;
    virtual bool turn180() const = 0;
    virtual bool size_enabled(int k) const = 0;  // k = 1..4
    virtual QString size_width(int k) const = 0;
    virtual QString size_height(int k) const = 0;
    virtual QString size_quality(int k) const = 0;
    virtual QString size_name(int k) const = 0;
    virtual bool size4_turn90() const = 0;
    virtual QString folder() const = 0;
    virtual bool hourly_copies() const = 0;
    virtual bool yearly_copies() const = 0;
    virtual bool timestamp_on() const = 0;
    virtual bool caption_on() const = 0;
    virtual QString caption() const = 0;
    // Days the year-round copies are kept, judged by the date in their names; 0: forever.
    virtual int keep_days() const { return 0; }
    // The daily film: whether this page keeps a frame of each capture, and of which size.
    virtual bool timelapse() const { return false; }
    virtual int film_size() const { return 2; }
    // MiB the folder must have free for the hourly and year-round copies; 0: no guard.
    virtual int min_free_mb() const { return 100; }
    // MiB all image work of the program may hold at once (IMAGE_MEMORY_MB); kept within 64..16384.
    virtual int image_memory_mb() const { return 512; }
    // The HTTPS camera's trust recorded at its first handshake: its public-key pin ("sha256//" +
    // base64), or ca_verified_pin when its certificate verified through the CAs; empty: none yet.
    virtual QString cert_pin() const { return {}; }
    // The privacy mask (MASK, "x,y,w,h;…" in percent of the camera's picture) and its style
    // (MASK_STYLE: 0 black, 1 mosaic); read only through page_mask().
    virtual QString mask() const { return {}; }
    virtual int mask_style() const { return 0; }
};

// Plain values of a page; for tests and tools.
class SettingsPage final : public CapturePage {
public:
    CameraPage s;
    StorageLimits storage = Settings::defaults().storage;

    QString url() const override { return s.url; }
    bool turn180() const override { return s.turn180; }
    bool size_enabled(int k) const override { return size(k).enabled; }
    QString size_width(int k) const override { return size(k).width; }
    QString size_height(int k) const override { return size(k).height; }
    QString size_quality(int k) const override { return size(k).quality; }
    QString size_name(int k) const override { return size(k).name; }
    bool size4_turn90() const override { return s.size4_turn90; }
    QString folder() const override { return s.folder; }
    bool hourly_copies() const override { return s.hourly; }
    bool yearly_copies() const override { return s.yearly; }
    bool timestamp_on() const override { return s.timestamp; }
    bool caption_on() const override { return s.caption_on; }
    QString caption() const override { return s.caption; }
    int keep_days() const override { return s.keep_days; }
    bool timelapse() const override { return s.timelapse; }
    int film_size() const override { return s.film_size; }
    QString cert_pin() const override { return s.cert_pin; }
    QString mask() const override { return s.mask; }
    int mask_style() const override { return s.mask_style; }
    int min_free_mb() const override { return storage.min_free_mb; }
    int image_memory_mb() const override { return storage.image_memory_mb; }

private:
    const ImageSize& size(int k) const { return s.size(k); }
};

// The name of page N's download file inside private_dir(), e.g. "p1_temp.jpg"; "p1_temp.ppm"
// for the decoded frame of an RTSP camera.
QString temp_file_name(int page, bool frame = false);

// One capture run of camera page N: start messages, the download through the page's
// CameraFetch (which lives on a network thread: the run talks to it only through queued
// calls), then the image work (decoding, preview, outputs, files) on a worker thread
// with a settings snapshot taken when the download ended, and the end messages. All
// messages, the preview and `on_end` come on the thread that owns the run. The run
// handles every failure of its work itself with one pair of texts and always ends with
// busy_off and `on_end`.
class CaptureRun final : public QObject {
    Q_OBJECT
public:
    CaptureRun(int page, RunHost& host, const CapturePage& settings, CameraFetch& fetch, QObject* parent = nullptr);
    ~CaptureRun() override;
    CaptureRun(const CaptureRun&) = delete;
    CaptureRun& operator=(const CaptureRun&) = delete;

    // `on_end` runs once when the run has ended, after busy_off, always from the event
    // loop (never inside start()).
    void start(std::function<void()> on_end);
    bool in_progress() const;
    // Drops the download in flight (the program is closing, or gave up waiting): no
    // further messages, no `on_end`. Never waits: image work already under way goes on
    // on its worker and its result is dropped.
    void abandon();
    // The page's gate for its main files, shared with its offline mark.
    void set_output_gate(std::shared_ptr<OutputGate> gate) { gate_ = std::move(gate); }

private:

    void begin_download();
    void on_fetched(const FetchResult& result);
    void start_image_work();
    void on_decoded(const QImage& preview, int width, int height);
    void on_worked(bool ok, const QString& reason, bool not_jpeg);
    void succeed();
    void fail(const QString& reason);
    void refuse(const QString& setting);
    void end();
    void close_mailbox();
    QString tag() const;
    ReportSource source() const;

    int page_;
    RunHost& host_;
    const CapturePage& settings_;
    CameraFetch& fetch_;  // lives on its network thread: queued calls only
    std::function<void()> on_end_;
    // Where the fetch and the worker post their results; closed when the run ends or is
    // abandoned, so anything still on its way is dropped.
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
