#pragma once

#include "platform/report.h"
#include "upload/file_list.h"

#include <QString>

class QImage;

namespace picwell {

// Where the station reports: the window shows it in its widgets, the service mode writes
// it to stderr or the journal, tests record it. Called on the station's thread.
class StationView {
public:
    virtual ~StationView() = default;
    // One activity-log line: its time, source, kind and message, shown as
    // "yyyy/mm/dd hh:nn:ss message" (log_line_text); newest last in call order.
    virtual void log_line(const Report& report) = 0;
    // The status bar's one text, replaced whole (report.text).
    virtual void status(const Report& report) = 0;
    // Which pages and targets are enabled ("動作状況　取得：[1]○ …").
    virtual void status_line(const QString& text) = 0;
    // The tick's clock text and the next upload minute of target n ("00" … "59").
    virtual void clock(const QString& stamp) = 0;
    virtual void next_minute(int target, const QString& text) = 0;
    // The latest still of camera page n: its small preview and "W×H\nyyyy/mm/dd hh:nn:ss".
    virtual void still(int page, const QImage& preview, const QString& info) = 0;
    // Runs are in progress (true) or the last one has ended (false).
    virtual void busy(bool on) = 0;
    // The upload list of target n as the next upload will send it.
    virtual void upload_list(int target, const UploadList& list) = 0;
    // An error that ended a step of the tick (e.g. an interval that is not a whole number).
    virtual void error(const QString& message) = 0;
    // The health in one line ("カメラ 4/5 正常, FTP 3/3 正常"), when it changes.
    virtual void health_summary(const QString& line) { static_cast<void>(line); }
    // The SHA-256 fingerprint of the status page's TLS certificate ("AB:CD:…"), "" when the
    // page runs without TLS or not at all.
    virtual void status_certificate(const QString& fingerprint) { static_cast<void>(fingerprint); }
    // The station's settings were replaced as a whole (the settings page saved, the file
    // read again): views of them show the new values.
    virtual void settings_replaced() {}
};

}  // namespace picwell
