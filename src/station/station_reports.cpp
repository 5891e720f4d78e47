#include "station/station_reports.h"

#include "shell/status_line.h"
#include "station/station_view.h"

namespace picwell {

StationReports::StationReports(const Clock& clock, StationView& view, Published published,
                               PublishedStill published_still, LearntPin learnt_pin)
    : clock_(clock), view_(view), published_(std::move(published)), published_still_(std::move(published_still)),
      learnt_pin_(std::move(learnt_pin)),
      busy_([this](bool enabled) { view_.busy(!enabled); })
{}

void StationReports::add_log(ReportSource source, ReportKind kind, const QString& message)
{
    // Outside text in the message (replies, headers, file names) is shown escaped, in the
    // window as on stderr and in the journal.
    const Report report = log_report(clock_.now(), source, kind, message);
    view_.log_line(report);
    published_(report);
}

void StationReports::set_status(ReportSource source, ReportKind kind, const QString& text)
{
    view_.status(Report{clock_.now(), source, kind, text});
}

void StationReports::show_still(int page, const QImage& preview, const QString& info)
{
    view_.still(page, preview, info);
    published_still_(page, preview, info);
}

void StationReports::status_line(const Settings& settings)
{
    std::array<bool, camera_pages> pages{};
    std::array<bool, ftp_targets> targets{};
    for (int n = 1; n <= camera_pages; ++n) {
        pages[static_cast<std::size_t>(n - 1)] = settings.page(n).enabled;
    }
    for (int n = 1; n <= ftp_targets; ++n) {
        targets[static_cast<std::size_t>(n - 1)] = settings.target(n).enabled;
    }
    view_.status_line(status_line_text(pages, targets));
}

void StationReports::clock_jumped(const QDateTime& from, const QDateTime& to)
{
    const qint64 seconds = from.secsTo(to);
    add_log(ReportSource::program(), ReportKind::information,
            seconds >= 0 ? QStringLiteral("時計が %1 秒進みました。その間の取得と転送は行いません").arg(seconds)
                         : QStringLiteral("時計が %1 秒戻りました").arg(-seconds));
}

} // namespace picwell
