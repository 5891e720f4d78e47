#include "station/headless_service.h"

#include "platform/errors.h"
#include "platform/service_notify.h"
#include "settings/loaded_values.h"
#include "station/settings_file.h"
#include "station/station.h"

namespace picwell {

HeadlessService::HeadlessService(const Clock& clock, QString settings_path, QObject* parent)
    : QObject(parent), clock_(clock), path_(std::move(settings_path)), settings_(load_plain_settings(path_))
{
    station_ = std::make_unique<Station>(clock_, settings_, view_);
    keep_pins();
}

// The only values the service writes: the keys it learns on first use. Without them in the
// file, a restart would trust whatever key it meets next.
void HeadlessService::keep_pins()
{
    settings_.on_pin = [this](const QString& control, const QString& pin) {
        try {
            store_text_value(path_, control, pin);
        } catch (const Error& e) {
            station_->log(e.text());
        }
    };
}

HeadlessService::~HeadlessService() = default;

void HeadlessService::start()
{
    station_->log(QStringLiteral("起動 Ver1.04(2006/05/15)"));
    station_->log(QStringLiteral("設定ファイル: ") + path_);
    station_->set_next_minutes_from_clock();
    station_->start_tick();
    notify_ready();
}

void HeadlessService::reload()
{
    if (stopping_) {
        return;
    }
    settings_ = load_plain_settings(path_);
    keep_pins();
    station_->refresh_status_line();
    station_->log(QStringLiteral("設定ファイルを読み直しました: ") + path_);
}

void HeadlessService::stop()
{
    if (stopping_) {
        return;
    }
    stopping_ = true;
    notify_stopping();
    station_->log(QStringLiteral("終了"));
    station_->stop_tick();
    station_->finish_runs([this] { emit finished(); });
}

}  // namespace picwell
