#pragma once

// Station views for the tests that look only at the log: one that shows nothing, to derive
// a recording view from, and one that keeps the lines.

#include "station/station_view.h"

#include <QStringList>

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

// A view that keeps the log lines and errors as shown, without their timestamps.
class LogView final : public QuietView {
public:
    void log_line(const Report& report) override { lines << report.text; }
    void error(const QString& message) override { lines << message; }

    int count(const QString& line) const { return static_cast<int>(lines.count(line)); }

    QStringList lines;
};

}  // namespace picwell::test
