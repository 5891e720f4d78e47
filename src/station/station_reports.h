#pragma once

#include "platform/clock.h"
#include "platform/report.h"
#include "settings/settings_model.h"
#include "shell/busy.h"
#include "shell/run_host.h"

#include <functional>

namespace picwell {

class StationView;

// The station's one report channel: every line and status text of the runs, the units and
// the program, with its time, source and kind, to the view (the window's widgets, the
// service's stderr or journal, a test's recorder) and to the publishers (the status page's
// log, the settings page's test runs, which see the previews too); the busy count; what a
// capture learns of its camera's trust.
class StationReports final : public RunHost {
public:
    using Published = std::function<void(const Report& report)>;
    using PublishedStill = std::function<void(int page, const QImage& preview, const QString& info)>;
    using LearntPin = std::function<void(int page, const QString& pin)>;

    StationReports(const Clock& clock, StationView& view, Published published, PublishedStill published_still,
                   LearntPin learnt_pin);

    void add_log(ReportSource source, ReportKind kind, const QString& message) override;
    void set_status(ReportSource source, ReportKind kind, const QString& text) override;
    void busy_on() override { busy_.on(); }
    void busy_off() override { busy_.off(); }
    QDateTime now() const override { return clock_.now(); }
    void show_still(int page, const QImage& preview, const QString& info) override;
    void remember_cert_pin(int page, const QString& pin) override { learnt_pin_(page, pin); }

    int busy_count() const { return busy_.count(); }
    // The status line of the enable boxes ("動作状況　取得：[1]○ …").
    void status_line(const Settings& settings);
    // The clock has jumped (from the ticker): a line of the program.
    void clock_jumped(const QDateTime& from, const QDateTime& to);

private:
    const Clock& clock_;
    StationView& view_;
    Published published_;
    PublishedStill published_still_;
    LearntPin learnt_pin_;
    BusyCount busy_;
};

} // namespace picwell
