#pragma once

#include "settings/settings_model.h"
#include "upload/file_list.h"
#include "upload/ftp_upload.h"
#include "upload/upload_target.h"

#include <functional>
#include <memory>

namespace picwell {

class RunHost;

// One FTP target: its upload list and its upload run. It reads the target's settings and
// its camera page's folder through const references into the station's settings, at the
// moment of use. The list is shown through `show_list`; a server key learnt at the first
// connection goes to `remember_pin`.
class TargetUnit final : private UploadTarget {
public:
    using ShowList = std::function<void(const UploadList& list)>;
    using RememberPin = std::function<void(const QString& pin)>;

    // `record`: what the targets set to send only what changed have sent (the station's).
    // `settings_file`: the station's settings file (empty when it has none), whose own
    // files the list never holds.
    TargetUnit(int target, const Settings& settings, RunHost& host, SentRecord& record, const QString& settings_file,
               ShowList show_list, RememberPin remember_pin);
    ~TargetUnit() override;
    TargetUnit(const TargetUnit&) = delete;
    TargetUnit& operator=(const TargetUnit&) = delete;

    bool upload_in_progress() const;
    // Starts the upload run; `on_end` gets its outcome (a start refused while a run is in
    // progress ends at once).
    void upload(FtpUpload::OnEnd on_end);
    // Rebuilds the list from the page's folder and the wildcard, and shows it.
    void refresh_list();
    // After a capture: an upload about to start (`upload_follows`) lists the folder itself,
    // on its thread; one that will be refused (its run still works) or none lists it here.
    void list_after_capture(bool upload_follows);
    const UploadList& upload_list() const { return list_; }

    void set_timing(const FtpUpload::Timing& timing);
    // Drops the run in progress without reports and without waiting.
    void abandon();
    void close() { run_.reset(); }

private:
    void take_list(const UploadList& list) override;
    const UploadList& list() const override { return list_; }
    void remember_pin(const QString& pin) override { remember_pin_(pin); }
    SentRecord& sent_record() override { return record_; }
    QSet<QString> kept_out() const override;

    const int n_;
    const Settings& settings_;
    RunHost& host_;
    SentRecord& record_;
    const QString& settings_file_;
    ShowList show_list_;
    RememberPin remember_pin_;
    FtpUpload::Timing timing_;
    UploadList list_;
    std::unique_ptr<FtpUpload> run_; // made at the first upload; it keeps what it learnt of the server
};

} // namespace picwell
