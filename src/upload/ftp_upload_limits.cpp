// The upload run's side of its session: the network thread, the events that come
// back from it, and our limits on every wait. The limits are timed here, on the
// owner's thread, because the session's thread may sit inside a blocking libcurl call.
#include "platform/network_thread.h"
#include "platform/return_path.h"
#include "upload/file_list.h"
#include "upload/ftp_reason.h"
#include "upload/ftp_upload.h"

#include <QFileInfo>

#include <cctype>

namespace picwell {

namespace {

// A final reply line: three digits and a blank ("226 Transfer complete").
bool is_final_reply(const QByteArray& line)
{
    return line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) != 0 && line[3] == ' ';
}

} // namespace

void FtpUpload::start_thread()
{
    link_ = std::make_shared<SessionLink>(this, [this](const SessionEvent& event) { on_event(event); });
    thread_ = std::make_unique<NetworkThread>(QStringLiteral("ftp%1").arg(number_));
    thread_->call([this] { session_ = new FtpSession(thread_->multi(), link_, thread_->context()); });
    list_path_ = ReturnPath::to(this);
}

// Reads the folder on the target's thread and hands the list back to this run, with the
// stamp of each file when the target sends only what changed.
void FtpUpload::build_list(const QString& folder, const QString& wildcard, const QSet<QString>& kept_out, bool stamps)
{
    thread_->post([path = list_path_, run = ++run_, folder, wildcard, kept_out, stamps, self = this] {
        const UploadList list = upload_file_list(folder, wildcard, kept_out);
        QHash<QString, FileStamp> found;
        if (stamps && !list.no_match) {
            // Only files: a subfolder the wildcard selects is never sent, so it is no reason to connect.
            for (const QString& name : list.names) {
                const QString path = folder + QLatin1Char('/') + name;
                if (QFileInfo(path).isFile()) {
                    found.insert(name, stamp_of(path));
                }
            }
        }
        path->post([self, run, list, found] { self->on_list(run, list, found); });
    });
}

// Hands `f` the session on its thread, later; never waits.
void FtpUpload::order(std::function<void(FtpSession&)> f)
{
    thread_->post([session = session_, f = std::move(f)] { f(*session); });
}

void FtpUpload::on_event(const SessionEvent& event)
{
    if (!running_ || event.generation != generation_) {
        return;
    }
    switch (event.kind) {
    case SessionEvent::Kind::login_done:
        deadline_.stop();
        on_login_done(event);
        break;
    case SessionEvent::Kind::folder_done:
        deadline_.stop();
        on_folder_done(event);
        break;
    case SessionEvent::Kind::put_done:
        deadline_.stop();
        on_put_done(event);
        break;
    case SessionEvent::Kind::close_done:
        deadline_.stop();
        if (after_close_) {
            std::function<void()> next = std::move(after_close_);
            after_close_ = nullptr;
            next();
        }
        break;
    default:
        on_activity(event);
        break;
    }
}

// Each step of the conversation restarts the limit of what is awaited next.
void FtpUpload::on_activity(const SessionEvent& event)
{
    switch (event.kind) {
    case SessionEvent::Kind::connected:
        if (stage_ == Stage::login) {
            reached_ = true;
            wait_for({login_.wire == Wire::sftp ? FtpWaitKind::ssh : FtpWaitKind::greeting, {}}, timing_.reply_ms);
        }
        break;
    case SessionEvent::Kind::command:
        wait_for(reply_to(event.text), timing_.reply_ms);
        break;
    case SessionEvent::Kind::reply:
        // A preliminary reply to STOR: the data goes now.
        if (stage_ == Stage::put && is_final_reply(event.text) && event.text.startsWith('1')) {
            wait_for({FtpWaitKind::data, {}}, timing_.stall_ms);
        } else {
            wait_for(waiting_, waiting_ms_);
        }
        break;
    case SessionEvent::Kind::data:
        wait_for({FtpWaitKind::data, {}}, timing_.stall_ms);
        break;
    case SessionEvent::Kind::progress:
        wait_for(waiting_, waiting_ms_);
        break;
    case SessionEvent::Kind::data_end:
        wait_for({FtpWaitKind::completion, {}}, timing_.reply_ms);
        break;
    default:
        break;
    }
}

void FtpUpload::wait_for(const FtpWait& what, int ms)
{
    waiting_ = what;
    waiting_ms_ = ms;
    deadline_.start(ms);
}

void FtpUpload::on_limit()
{
    if (!running_) {
        return;
    }
    const FtpWait what = waiting_;
    switch (stage_) {
    case Stage::login:
        drop_connection();
        // A server not reached is tried again; one that answered and fell silent is not.
        if (what.kind == FtpWaitKind::connect && attempt_ < timing_.attempts) {
            backoff_.start(timing_.backoff_ms);
            return;
        }
        log(ReportKind::error, QStringLiteral(" 時間切れ (%1)").arg(wait_text(what)));
        fail_connection(limit_reason(what, waiting_ms_));
        break;
    case Stage::put:
        on_put_limit();
        break;
    case Stage::close:
        drop_connection();
        if (after_close_) {
            std::function<void()> next = std::move(after_close_);
            after_close_ = nullptr;
            next();
        }
        break;
    case Stage::idle:
        break;
    }
}

// A put that exceeds a limit ends the run: its connection is gone, and the remaining
// files wait for the next run.
void FtpUpload::on_put_limit()
{
    drop_connection();
    log(ReportKind::error, QStringLiteral(" 時間切れ (%1)").arg(wait_text(waiting_)));
    log(ReportKind::error, QStringLiteral(" 転送エラー"));
    log_reason(Failure::Kind::transfer, limit_reason(waiting_, waiting_ms_));
    status(ReportKind::error, QStringLiteral(" 処理終了(転送エラー) "));
    error_ = true;
    end_puts();
}

// Cuts the connection at once (a libcurl call blocked on it returns), has the session
// drop its handles, and ignores whatever it still reports.
void FtpUpload::drop_connection()
{
    ++generation_;
    deadline_.stop();
    connected_ = false;
    link_->cut();
    order([](FtpSession& s) { s.reset(); });
}

} // namespace picwell
