#pragma once

#include "capture/fetch.h"

#include <QElapsedTimer>
#include <QImage>
#include <QString>

#include <functional>

namespace picwell {

class RunHost;

// The settings of one camera page as the capture run needs them, read at the moment of
// use (the window reads its controls; tests hand in plain values), and the page's
// preview, which the run sets once the still is decoded.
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
    // `info` is "W×H\nyyyy/mm/dd hh:nn:ss".
    virtual void show_still(const QImage& preview, const QString& info) = 0;
};

// Plain values of a page; for tests and tools.
struct CaptureSettings {
    struct Size {
        bool enabled = false;
        QString width;
        QString height;
        QString quality = QStringLiteral("80");
        QString name;
    };
    QString url;
    bool turn180 = false;
    Size sizes[4];
    bool size4_turn90 = false;
    QString folder;
    bool hourly = false;
    bool yearly = false;
    bool timestamp = false;
    bool caption_on = false;
    QString caption;
};

class SettingsPage final : public CapturePage {
public:
    CaptureSettings s;
    QImage preview;
    QString info;
    int shown = 0;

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
    void show_still(const QImage& p, const QString& i) override
    {
        preview = p;
        info = i;
        ++shown;
    }

private:
    const CaptureSettings::Size& size(int k) const { return s.sizes[k - 1]; }
};

// The name of page N's download file inside private_dir(), e.g. "p1_temp.jpg".
QString temp_file_name(int page);

// One capture run of camera page N: start messages, the download through the page's
// CameraFetch, then (synchronously) decoding, preview, outputs and files, and the end
// messages. The run handles every failure of its work itself with one pair of texts and
// always ends with busy_off and `on_end`.
class CaptureRun {
public:
    CaptureRun(int page, RunHost& host, CapturePage& settings, CameraFetch& fetch);
    CaptureRun(const CaptureRun&) = delete;
    CaptureRun& operator=(const CaptureRun&) = delete;
    ~CaptureRun();

    // `on_end` runs once when the run has ended, after busy_off: from the event loop once
    // the download has begun, or before start() returns when the run fails before it.
    void start(std::function<void()> on_end);
    bool in_progress() const { return in_progress_; }
    // Drops the transfer in flight (the program is closing): no further messages, no `on_end`.
    void abandon();

private:
    void on_fetched(const FetchResult& result);
    void make_outputs();
    void succeed();
    void fail(const QString& reason);
    void end();
    QString tag() const;

    int page_;
    RunHost& host_;
    CapturePage& settings_;
    CameraFetch& fetch_;
    std::function<void()> on_end_;
    QString shot_time_;
    QString temp_path_;
    QElapsedTimer clock_;
    qint64 fetched_ms_ = 0;
    bool in_progress_ = false;
};

}  // namespace picwell
