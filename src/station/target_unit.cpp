#include "station/target_unit.h"

#include "station/settings_location.h"

namespace picwell {

TargetUnit::TargetUnit(int target, const Settings& settings, RunHost& host, SentRecord& record,
                       const QString& settings_file, ShowList show_list, RememberPin remember_pin)
    : n_(target), settings_(settings), host_(host), record_(record), settings_file_(settings_file),
      show_list_(std::move(show_list)), remember_pin_(std::move(remember_pin))
{}

TargetUnit::~TargetUnit() = default;

bool TargetUnit::upload_in_progress() const
{
    return run_ && run_->in_progress();
}

void TargetUnit::upload(FtpUpload::OnEnd on_end)
{
    if (!run_) {
        UploadTarget& keeper = *this;
        run_ = std::make_unique<FtpUpload>(n_, settings_.target(n_), settings_.page(n_), keeper, host_);
        run_->set_timing(timing_);
    }
    run_->start(std::move(on_end));
}

void TargetUnit::refresh_list()
{
    take_list(upload_file_list(settings_.page(n_).folder, settings_.target(n_).wildcard, kept_out()));
}

void TargetUnit::list_after_capture(bool upload_follows)
{
    if (!upload_follows || upload_in_progress()) {
        refresh_list();
    }
}

// Read anew at each list: a file made since (the status page's key) is caught by its path.
QSet<QString> TargetUnit::kept_out() const
{
    return settings_owned_files(settings_file_);
}

void TargetUnit::take_list(const UploadList& list)
{
    list_ = list;
    show_list_(list_);
}

void TargetUnit::set_timing(const FtpUpload::Timing& timing)
{
    timing_ = timing;
    if (run_) {
        run_->set_timing(timing);
    }
}

void TargetUnit::abandon()
{
    if (run_) {
        run_->abandon();
    }
}

} // namespace picwell
