#include "station/headless_service.h"

#include "platform/errors.h"
#include "platform/service_notify.h"
#include "settings/loaded_values.h"
#include "settings/settings_source.h"
#include "station/settings_file.h"
#include "station/station.h"

namespace picwell {

HeadlessService::HeadlessService(const Clock& clock, QString settings_path, QObject* parent)
    : QObject(parent), clock_(clock), path_(std::move(settings_path))
{
    // Without a usable file the service runs on the defaults (every page off) and says so.
    const SettingsSource source = read_settings_source(path_);
    if (source.state == SettingsSource::State::Missing) {
        start_notes_.append(
            {ReportKind::information, QStringLiteral("設定ファイルがありません: %1 (既定値で動作します)").arg(path_)});
    } else if (source.state == SettingsSource::State::Unusable) {
        start_notes_.append(
            {ReportKind::error,
             QStringLiteral("設定ファイルを読み込めません: %1 (%2) 既定値で動作します").arg(path_, source.reason)});
    }
    const LoadedValues values = load_values(source.state == SettingsSource::State::Read ? source.file : ProfileFile());
    settings_ = plain_settings(values);
    // The load notes only stored values it could not read (a password): errors.
    for (const QString& note : values.notes) {
        start_notes_.append({ReportKind::error, note});
    }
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
            station_->log(ReportKind::error, e.text());
        }
    };
}

HeadlessService::~HeadlessService() = default;

void HeadlessService::start()
{
    station_->log(ReportKind::information, QStringLiteral("起動 Ver1.04(2006/05/15)"));
    station_->log(ReportKind::information, QStringLiteral("設定ファイル: ") + path_);
    for (const auto& [kind, note] : std::as_const(start_notes_)) {
        station_->log(kind, note);
    }
    start_notes_.clear();
    station_->set_next_minutes_from_clock();
    station_->start_tick();
    notify_ready();
}

void HeadlessService::reload()
{
    if (stopping_) {
        return;
    }
    // A file that cannot serve as settings (replaced by a folder, half written by an editor,
    // random bytes) would turn every page off: the running settings stay.
    const SettingsSource source = read_settings_source(path_);
    if (source.state != SettingsSource::State::Read) {
        const QString reason =
            source.state == SettingsSource::State::Missing ? QStringLiteral("ファイルがありません") : source.reason;
        station_->log(ReportKind::error, QStringLiteral("設定ファイルを読み直せません: %1 (%2)").arg(path_, reason));
        return;
    }
    const LoadedValues values = load_values(source.file);
    settings_ = plain_settings(values);
    keep_pins();
    station_->refresh_status_line();
    station_->log(ReportKind::information, QStringLiteral("設定ファイルを読み直しました: ") + path_);
    for (const QString& note : values.notes) {
        station_->log(ReportKind::error, note);
    }
}

void HeadlessService::stop()
{
    if (stopping_) {
        return;
    }
    stopping_ = true;
    notify_stopping();
    station_->log(ReportKind::information, QStringLiteral("終了"));
    station_->stop_tick();
    station_->finish_runs([this] { emit finished(); });
}

}  // namespace picwell
