#pragma once

// A station view that shows nothing: the station tests that look only at the log derive
// their recording view from it and keep what they need.

#include "station/station_view.h"

namespace picwell::test {

class QuietView : public StationView {
public:
    void log_line(const Report&) override {}
    void status(const Report&) override {}
    void status_line(const QString&) override {}
    void clock(const QString&) override {}
    void next_minute(int, const QString&) override {}
    void still(int, const QImage&, const QString&) override {}
    void busy(bool) override {}
    void upload_list(int, const UploadList&) override {}
    void error(const QString&) override {}
};

}  // namespace picwell::test
