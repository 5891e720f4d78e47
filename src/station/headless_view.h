#pragma once

#include "station/station_view.h"

namespace picwell {

// The station's view when no window is shown: every activity-log line goes to stderr
// (or the journal, with its report's kind as the priority); an error that ended a step of
// the tick too, as an error. Each tick tells the
// service manager that the clock is healthy. Previews, lists and the status bar have
// nobody to show them to.
class HeadlessView final : public StationView {
public:
    void log_line(const Report& report) override;
    void status(const Report& report) override;
    void status_line(const QString& text) override;
    void clock(const QString& stamp) override;
    void next_minute(int target, const QString& text) override;
    void still(int page, const QImage& preview, const QString& info) override;
    void busy(bool on) override;
    void upload_list(int target, const UploadList& list) override;
    void error(const QString& message) override;
};

}  // namespace picwell
