#include "station/headless_service.h"

#include "picwell_version.h"
#include "platform/errors.h"
#include "platform/service_notify.h"
#include "settings/settings_model.h"
#include "settings/settings_source.h"
#include "station/enabled_lines.h"
#include "station/station.h"

namespace picwell {

namespace {

// A note about a password names its FTP target, or none (the monitoring ones).
ReportSource note_source(const SettingsNote& note)
{
    return note.target > 0 ? ReportSource::ftp_target(note.target) : ReportSource::program();
}

ReportKind note_kind(const SettingsNote& note)
{
    return note.information ? ReportKind::information : ReportKind::error;
}

}  // namespace

HeadlessService::HeadlessService(const Clock& clock, QString settings_path, QObject* parent)
    : QObject(parent), clock_(clock), path_(std::move(settings_path))
{
    // Without a usable file the service runs on the defaults (every page off) and says so.
    const SettingsSource source = read_settings_source(path_);
    if (source.state == SettingsSource::State::Missing) {
        start_notes_.append(
            {{}, {}, ReportKind::information, QStringLiteral("設定ファイルがありません: %1 (既定値で動作します)").arg(path_)});
    } else if (source.state == SettingsSource::State::Unusable) {
        start_notes_.append(
            {{}, {}, ReportKind::error,
             QStringLiteral("設定ファイルを読み込めません: %1 (%2) 既定値で動作します").arg(path_, source.reason)});
    }
    QList<SettingsNote> notes;
    Settings settings =
        read_settings(source.state == SettingsSource::State::Read ? source.file : ProfileFile(), &notes);
    // The load's notes: stored values it could not use (a password) are errors of their target.
    for (const SettingsNote& note : std::as_const(notes)) {
        start_notes_.append({{}, note_source(note), note_kind(note), note.text});
    }
    station_ = std::make_unique<Station>(clock_, std::move(settings), view_);
    // The only values the service writes: the keys it learns on first use. Without them in
    // the file, a restart would trust whatever key it meets next.
    station_->set_settings_file(path_);
    station_->set_learnt_store([this](const QString& section, const QString& key, const QString& value) {
        try {
            store_learnt_value(path_, section, key, value);
        } catch (const Error& e) {
            station_->log(ReportKind::error, e.text());
        }
    });
}

const Settings& HeadlessService::settings() const
{
    return station_->settings();
}

HeadlessService::~HeadlessService() = default;

void HeadlessService::start()
{
    station_->log(ReportKind::information, QStringLiteral("起動 Ver" PICWELL_VERSION "(" PICWELL_RELEASE_DATE ")"));
    station_->log(ReportKind::information, QStringLiteral("設定ファイル: ") + path_);
    for (const Report& note : std::as_const(start_notes_)) {
        station_->log(note.kind, note.text, note.source);
    }
    start_notes_.clear();
    log_enabled();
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
    QList<SettingsNote> notes;
    station_->replace_settings(read_settings(source.file, &notes));
    station_->refresh_status_line();
    station_->log(ReportKind::information, QStringLiteral("設定ファイルを読み直しました: ") + path_);
    for (const SettingsNote& note : std::as_const(notes)) {
        station_->log(note_kind(note), note.text, note_source(note));
    }
    log_enabled();
    station_->follow_status_settings();
}

void HeadlessService::log_enabled()
{
    for (const QString& line : enabled_lines(station_->settings())) {
        station_->log(ReportKind::information, line);
    }
}

void HeadlessService::stop()
{
    if (stopping_) {
        return;
    }
    stopping_ = true;
    notify_stopping();
    station_->stop_tick();
    // The end line is the last one: after the lines of the runs that end meanwhile.
    station_->finish_runs([this] {
        station_->log(ReportKind::information, QStringLiteral("終了"));
        emit finished();
    });
}

}  // namespace picwell
