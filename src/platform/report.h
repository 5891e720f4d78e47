#pragma once

#include <QDateTime>
#include <QString>

namespace picwell {

// Whether a report says that something failed (an error line, the reason line after it, a
// time limit that passed) or only tells what happens. The journal's priority comes from
// it, never from the words of the text.
enum class ReportKind { information, error };

// What a report is about: the program itself, camera page N (1-5) or FTP target N (1-3).
struct ReportSource {
    enum class Of { program, camera_page, ftp_target };
    Of of = Of::program;
    int number = 0;  // the page or target; 0 for the program

    static ReportSource program() { return {}; }
    static ReportSource camera_page(int n) { return {Of::camera_page, n}; }
    static ReportSource ftp_target(int n) { return {Of::ftp_target, n}; }
    friend bool operator==(const ReportSource&, const ReportSource&) = default;
};

// One activity-log line or status-bar text as it leaves the station (or the window): its
// time, its source, its kind and its text as shown. A log line's text is the message
// without the timestamp ("[1]処理開始", outside text in it escaped by log_text); a status
// text is whole, with the time its caller appended where it shows one.
struct Report {
    QDateTime time;
    ReportSource source;
    ReportKind kind = ReportKind::information;
    QString text;
};

// The report of one activity-log message at `time`: its text is `message` as log_text shows it.
Report log_report(const QDateTime& time, ReportSource source, ReportKind kind, const QString& message);

// The activity-log line of a report, as the window, stderr and the journal show it:
// "yyyy/mm/dd hh:nn:ss <text>".
QString log_line_text(const Report& report);

}  // namespace picwell
