#pragma once

#include "platform/report.h"
#include "platform/run_outcome.h"
#include "upload/file_identity.h"
#include "upload/ftp_address.h"
#include "upload/ftp_reason.h"
#include "upload/ftp_session.h"
#include "upload/upload_rules.h"
#include "upload/upload_target.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace picwell {

class NetworkThread;
class ReturnPath;
class RunHost;

// The upload run of one FTP target: lists the files to send (once, on the target's
// network thread), logs in once, changes to the remote folder,
// stores every entry of the target's list that is a regular file in binary type,
// deletes each sent file if so set, and reports every phase to the host, each error
// line followed by its reason. What the target's server refuses of the store under a
// temporary name is learnt once and kept by the object for the target's later runs. The
// run's steps, messages and settings reads happen on the thread that owns it (the
// station's); the libcurl transfers run on the target's own network thread, so nothing
// libcurl does (an FTP transfer's final reply, QUIT, connection cleanup) ever blocks the
// owner's thread, and a slow server holds up only its own target. Every wait has a limit of ours, timed on the owner's
// thread: a run that exceeds one ends with the message of its phase and its connection
// dropped.
class FtpUpload final : public QObject {
    Q_OBJECT
public:
    struct Timing {
        int connect_ms = 3000; // TCP connect
        // Each server reply (greeting, USER, PASS, CWD, PASV/PORT, STOR completion, QUIT): a
        // server behind a mobile link, or one that holds back its 530 against guessing, may
        // take seconds.
        int reply_ms = 30000;
        int stall_ms = 3000;   // a data transfer without progress
        int attempts = 3;      // connection attempts
        int backoff_ms = 2000; // pause between them
    };

    // `number`: 1-3, the "[N]" of the messages. `settings`: the target's, `page`: its camera
    // page's (whose folder it sends), each value read at the moment the run needs it, so a
    // change made during a run counts from the next use on.
    FtpUpload(int number, const FtpTarget& settings, const CameraPage& page, UploadTarget& target, RunHost& host,
              QObject* parent = nullptr);
    // Never waits for the network: a connection still open is dropped.
    ~FtpUpload() override;
    FtpUpload(const FtpUpload&) = delete;
    FtpUpload& operator=(const FtpUpload&) = delete;

    using OnEnd = std::function<void(const RunOutcome&)>;
    // Starts a run; `on_end` runs once with its outcome when it has ended, a refused start
    // ("前回未終了", while a run of this target is in progress) included (then before
    // start() returns, as a run that tells nothing of the target: ok).
    void start(OnEnd on_end = {});
    // Drops the run in progress without reporting and without waiting (the program is
    // closing): its connection is cut, `on_end` is not called.
    void abandon();
    bool in_progress() const;

    void set_timing(const Timing& t);

private:
    enum class Stage { idle, login, put, close };

    // The run's steps (ftp_upload.cpp).
    QString tag() const;
    void log(ReportKind kind, const QString& text);
    // An error line that may end the run: the run's failure is of `kind`, for this reason.
    void log_failure(Failure::Kind kind, const QString& text);
    void log_reason(Failure::Kind kind, const QString& reason, const QString& label = QStringLiteral(" 理由: "));
    void status(ReportKind kind, const QString& text);
    void on_list(quint64 run, const UploadList& list, const QHash<QString, FileStamp>& stamps);
    bool anything_new(const QHash<QString, FileStamp>& stamps) const;
    bool sent_before(const QString& name);
    bool prepare();
    void attempt_login();
    bool prepare_key(const FtpTarget& settings);
    bool set_folder(bool utf8);
    QByteArray remote_url(const QByteArray& name) const;
    QByteArray reply_text(const SessionEvent& event) const;
    void on_login_done(const SessionEvent& event);
    bool check_key(const SessionEvent& event);
    void on_folder_done(const SessionEvent& event);
    void begin_puts();
    void next_file();
    void put_file(const QByteArray& name);
    void on_put_done(const SessionEvent& event);
    bool rename_refused(const SessionEvent& event);
    bool store_refused(const SessionEvent& event);
    void learn_direct(const QString& what, const QString& reason);
    void file_sent();
    void skip_file(const QString& name);
    void put_failed(const QString& reason, bool remove_temporary = false);
    void next_entry();
    void end_puts();
    void close_then(std::function<void()> next);
    void fail_connection(const QString& reason, const QString& label = QStringLiteral(" 理由: "));
    void fail_folder(const QString& reason);
    void finish(bool show_left); // show_left: hand back the list less the files deleted
    void save_record(bool quiet); // quiet: the run is being dropped, nothing is said

    // The session's thread and our limits (ftp_upload_limits.cpp).
    void start_thread();
    void order(std::function<void(FtpSession&)> f);
    void build_list(const QString& folder, const QString& wildcard, const QSet<QString>& kept_out, bool stamps);
    void on_event(const SessionEvent& event);
    void on_activity(const SessionEvent& event);
    void wait_for(const FtpWait& what, int ms);
    void on_limit();
    void on_put_limit();
    void drop_connection();

    const int number_;
    const FtpTarget& settings_;
    const CameraPage& page_;
    UploadTarget& target_;
    RunHost& host_;
    Timing timing_;
    std::shared_ptr<SessionLink> link_;
    std::unique_ptr<NetworkThread> thread_;
    FtpSession* session_ = nullptr; // on thread_, deleted with it
    std::shared_ptr<ReturnPath> list_path_; // the run's list, back from thread_

    // One run at a time; everything below belongs to it. Events of an older
    // generation (an abandoned run, a dropped connection) are ignored.
    bool running_ = false;
    quint64 run_ = 0; // counts the runs: a list built for an abandoned one is dropped
    quint64 generation_ = 0;
    Stage stage_ = Stage::idle;
    OnEnd on_end_;
    std::function<void()> after_close_;
    std::optional<Failure> failure_; // the run's last failure so far
    LoginOrder login_;
    FtpServerAddress address_;
    FtpCharset charset_ = FtpCharset::automatic;
    bool utf8_ = true;       // names go to the server in UTF-8, else in Shift_JIS
    bool replace_ = true;    // this run stores under a temporary name and renames
    bool send_new_ = false;  // only what differs from what the target last sent goes up
    bool make_folders_ = false; // a missing remote folder is made
    QStringList sent_place_; // where the record of what was sent holds (protocol, server, ID, folder)
    QStringList listed_;     // the run's list as it came, for the record
    FileStamp stamp_;        // the current file as it was when it was chosen
    bool record_failed_ = false; // the record's last write failed (said once)
    bool remove_first_ = false; // SFTP: the server renames only onto a free name
    PutWay way_ = PutWay::temporary;   // the current file's way up
    QString refusal_;                  // why the temporary name's store was refused
    bool direct_store_failed_ = false; // a direct store after such a refusal failed too this run
    bool cleaning_ = false;            // the failed store's temporary file is being removed
    FileIdentity sent_file_;           // the local file as the current file's put opened it
    QString folder_;         // the remote folder as set
    QByteArray base_url_;    // ftp://host:port/ or sftp://host:port
    QByteArray folder_url_;  // FTP: base_url_ + the encoded folder + "/", or base_url_
    QByteArray folder_path_; // SFTP: "/~/folder/" or "/folder/", in the server's bytes
    QByteArray remote_name_; // the current file's name in the server's bytes
    bool connected_ = false; // a logged-in control connection is left open
    bool error_ = false;
    int attempt_ = 0;
    bool reached_ = false; // this attempt's TCP connect succeeded: the server answers
    int count_ = 0;
    int sent_ = 0; // files the server confirmed
    int index_ = 0;
    QString name_; // the entry being sent, and its path
    QString local_path_;
    QStringList deleted_; // the names this run removed locally, gone from the list it shows
    FtpWait waiting_;     // what the current limit waits for
    int waiting_ms_ = 0;
    // What the target's server refuses, kept across runs while `learnt_for_` (the settings
    // that name the server, its folder and the way of storing) stays the same.
    QStringList learnt_for_;
    bool learnt_direct_ = false;       // no temporary name: its store or its rename is refused
    bool learnt_remove_first_ = false; // SFTP: renames only onto a free name
    QTimer backoff_;
    QTimer advance_;
    QTimer deadline_;
};

} // namespace picwell
