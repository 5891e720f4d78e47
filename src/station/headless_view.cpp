#include "station/headless_view.h"

#include "platform/log_stream.h"
#include "platform/service_notify.h"

namespace picwell {

void HeadlessView::log_line(const QString& line)
{
    write_log_line(line, is_error_message(line));
}

void HeadlessView::status(const QString&) {}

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
    write_log_line(QStringLiteral("エラー: ") + message, true);
}

}  // namespace picwell
