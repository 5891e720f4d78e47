#pragma once

#include "schedule/tick.h"

#include <array>
#include <functional>
#include <memory>

namespace picwell {

class TForm1;
class CameraFetch;
class CapturePage;
class CaptureRun;

// The window's side of the tick and the capture runs: reads the page controls and
// drives the runs of src/capture and src/schedule. Each camera page has its own
// download client (a child of the window named "NMHTTP1" … "NMHTTP5"), its own
// settings reader and at most one run at a time.
class CaptureRunner final : public TickHost {
public:
    explicit CaptureRunner(TForm1& form);
    ~CaptureRunner() override;
    CaptureRunner(const CaptureRunner&) = delete;
    CaptureRunner& operator=(const CaptureRunner&) = delete;

    void start(int page, std::function<void()> on_end);
    bool in_progress(int page) const;
    void abandon_all();

    // --- TickHost ------------------------------------------------------------
    int next_minute(int target) const override;
    void set_next_minute(int target, int minute) override;
    void show_next_minute(int target, const QString& text) override;
    void show_clock(const QString& stamp) override;
    bool page_enabled(int page) const override;
    QString base_second(int page) const override;
    UploadState upload_state(int target) const override;
    QString interval_text(int target) const override;
    bool page_running(int page) const override;
    void add_log(const QString& message) override;
    void capture(int page, std::function<void()> on_end) override;
    void refresh_list(int target) override;
    void upload(int target, std::function<void()> on_end) override;
    bool guarded(const std::function<void()>& step) override;

private:
    struct Page {
        CameraFetch* fetch = nullptr;  // owned here, parented to the window for lookup
        std::unique_ptr<CapturePage> settings;
        std::unique_ptr<CaptureRun> run;
        std::unique_ptr<CaptureRun> retired;  // the run before, already ended
    };
    Page& page_at(int page) { return pages_.at(static_cast<std::size_t>(page - 1)); }
    const Page& page_at(int page) const { return pages_.at(static_cast<std::size_t>(page - 1)); }

    TForm1& form_;
    std::array<Page, scheduled_pages> pages_;
};

}  // namespace picwell
