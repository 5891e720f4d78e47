#include "station/headless_view.h"

#include "platform/log_stream.h"
#include "platform/service_notify.h"

namespace picwell {

void HeadlessView::log_line(const Report& report)
{
    write_log_line(report);
}

void HeadlessView::status(const Report&) {}

void HeadlessView::status_line(const QString&) {}

void HeadlessView::clock(const QString&)
{
    notify_watchdog();
}

void HeadlessView::next_minute(int, const QString&) {}

void HeadlessView::still(int, const QImage&, const QString&) {}

void HeadlessView::busy(bool) {}

void HeadlessView::upload_list(int, const UploadList&) {}

void HeadlessView::error(const QString& message)
{
    write_log_line(QStringLiteral("エラー: ") + message, ReportKind::error);
}

}  // namespace picwell
