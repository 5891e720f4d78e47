// What the station reports, shown in the window's widgets.

#include "main/activity_log.h"
#include "main/camera_tab.h"
#include "main/ftp_tab.h"
#include "main/monitor_tab.h"
#include "main/tform1.h"
#include "station/site_sun.h"
#include "station/station.h"

#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QStatusBar>

namespace picwell {


void TForm1::log_line(const Report& report)
{
    log_->add(log_line_text(report));
    if (hooks_.log_echo) {
        hooks_.log_echo(report);
    }
}

void TForm1::status(const Report& report)
{
    statusBar()->showMessage(report.text);
}

void TForm1::status_line(const QString& text)
{
    status_line_->setText(text);
}

void TForm1::clock(const QString& stamp)
{
    clock_label_->setText(stamp);
}

void TForm1::next_minute(int target, const QString& text)
{
    ftp_tab(target).show_next_minute(text);
}

void TForm1::still(int page, const QImage& preview, const QString& info)
{
    camera_tab(page).show_still(preview, info);
}

void TForm1::busy(bool on)
{
    set_busy_controls(!on);
}

// The whole list goes into the control in one call: appending line by line is far too
// slow for a folder of many thousand files.
void TForm1::upload_list(int target, const UploadList& list)
{
    ftp_tab(target).show_list(list.no_match ? no_match_line() : list.names.join(QLatin1Char('\n')));
}

void TForm1::error(const QString& message)
{
    hooks_.show_error(this, message);
}

void TForm1::health_summary(const QString& line)
{
    monitor_tab_->show_summary(line);
    show_site_sun();
}

void TForm1::show_site_sun()
{
    monitor_tab_->show_sun(site_sun_text(station_->settings().site, station_->now()));
}

void TForm1::status_certificate(const QString& fingerprint)
{
    monitor_tab_->show_certificate(fingerprint);
}

// --- the window's own messages ------------------------------------------------------------

void TForm1::add_log(ReportKind kind, const QString& message, ReportSource source)
{
    log_line(log_report(clock_.now(), source, kind, message));
}

void TForm1::set_status(const QString& text)
{
    status(Report{clock_.now(), ReportSource::program(), ReportKind::information, text});
}

QString TForm1::timestamp_text() const
{
    return picwell::timestamp_text(clock_.now());
}

int TForm1::busy_count() const
{
    return station_->busy_count();
}

}  // namespace picwell
