#pragma once

#include "station/station_view.h"

namespace picwell {

// The station's view when no window is shown: every activity-log line goes to stderr
// (or the journal); an error that ended a step of the tick too. Each tick tells the
// service manager that the clock is healthy. Previews, lists and the status bar have
// nobody to show them to.
class HeadlessView final : public StationView {
public:
    void log_line(const QString& line) override;
    void status(const QString& text) override;
    void status_line(const QString& text) override;
    void clock(const QString& stamp) override;
    void next_minute(int target, const QString& text) override;
    void still(int page, const QImage& preview, const QString& info) override;
    void busy(bool on) override;
    void upload_list(int target, const UploadList& list) override;
    void error(const QString& message) override;
};

}  // namespace picwell
