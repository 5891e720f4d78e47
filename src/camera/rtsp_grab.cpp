#include "camera/rtsp_grab.h"

#include "camera/failure_reasons.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

namespace picwell {

namespace {

// What the grabber's standard error may hold: one short code line.
constexpr qint64 max_report = 4096;

bool starts_with_scheme(const QString& url, QLatin1String scheme)
{
    return url.trimmed().startsWith(scheme, Qt::CaseInsensitive);
}

// The grabber's own time limit for the whole grab: a little before the caller's, so that
// it can still say which wait ran out before it is killed.
int grabber_whole_ms(int whole_ms)
{
    return std::max(1, whole_ms - std::min(1000, whole_ms / 10));
}

}  // namespace

bool is_rtsp_url(const QString& url)
{
    return starts_with_scheme(url, QLatin1String("rtsp://")) || starts_with_scheme(url, QLatin1String("rtsps://"));
}

RtspGrab::RtspGrab(QObject* parent) : QObject(parent) {}

RtspGrab::~RtspGrab()
{
    abort();
}

QString RtspGrab::program()
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QString beside = dir + QStringLiteral("/picwell-grab");
    if (QFileInfo(beside).isExecutable()) {
        return beside;
    }
    return QFileInfo(dir + QStringLiteral("/../libexec/picwell/picwell-grab")).absoluteFilePath();
}

void RtspGrab::start(const CameraUrl& url, const QString& file_path, const FetchLimits& limits,
                     const QString& cert_pin, const QString& ca_file, Done done)
{
    abort();
    ++serial_;
    done_ = std::move(done);
    limits_ = limits;
    cert_pin_ = cert_pin;
    bytes_ = 0;
    over_cap_ = false;
    write_failed_ = false;
    max_bytes_ = 64 + max_frame_pixels * 3;  // the PPM header and the RGB of the largest frame
    file_.setFileName(file_path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        refuse(QStringLiteral("一時ファイルを作れません (%1)").arg(file_.errorString()));
        return;
    }
    process_ = new QProcess(this);
    connect(process_, &QProcess::readyReadStandardOutput, this, &RtspGrab::on_output);
    connect(process_, &QProcess::finished, this, &RtspGrab::on_finished);
    connect(process_, &QProcess::errorOccurred, this, &RtspGrab::on_error);
    const int whole = std::min(limits.whole_ms, FetchLimits::longest_whole_ms);
    QStringList args{
        QStringLiteral("--connect-ms"), QString::number(std::max(1, limits.connect_timeout_ms)),
        QStringLiteral("--stall-ms"),   QString::number(std::max(1, limits.stall_ms)),
        QStringLiteral("--frame-ms"),   QString::number(std::max(1, limits.stall_ms)),
        QStringLiteral("--whole-ms"),   QString::number(grabber_whole_ms(whole)),
        QStringLiteral("--max-pixels"), QString::number(max_frame_pixels),
    };
    // A pin is a hash of the camera's public key, no secret: the command line may hold it.
    if (!cert_pin.isEmpty()) {
        args << QStringLiteral("--pin") << cert_pin;
    }
    if (!ca_file.isEmpty()) {
        args << QStringLiteral("--ca-file") << ca_file;
    }
    process_->start(program(), args);
    if (process_ == nullptr) {
        return;  // it could not be started, and on_error has said so
    }
    // The URL (scheme in lower case) and the credentials, on standard input only, each as
    // "<length>:<bytes>": whatever bytes a user name holds, they cannot shift the fields.
    // They go as they are; the grabber refuses a control character in any of them.
    const QString typed = url.url.trimmed();
    const qsizetype colon = typed.indexOf(QLatin1Char(':'));
    const QString lower = typed.left(colon).toLower() + typed.mid(colon);
    // As for a still URL: credentials only when both are given.
    const bool credentials = url.has_credentials();
    const auto field = [](const QByteArray& bytes) { return QByteArray::number(bytes.size()) + ':' + bytes; };
    QByteArray user = credentials ? url.user.toUtf8() : QByteArray();
    QByteArray password = credentials ? url.password.toUtf8() : QByteArray();
    QByteArray input = field(lower.toUtf8()) + field(user) + field(password);
    process_->write(input);
    password.fill('\0');
    input.fill('\0');
    process_->closeWriteChannel();
}

void RtspGrab::abort()
{
    ++serial_;  // a refusal still on its way is dropped
    done_ = nullptr;
    if (process_ != nullptr) {
        drop_process();
    }
    file_.close();
}

// Ends the grab without a process, from the event loop: `done` never runs inside start().
void RtspGrab::refuse(const QString& reason)
{
    Result r;
    r.error = reason;
    QMetaObject::invokeMethod(
        this,
        [this, r, serial = serial_] {
            if (serial == serial_) {
                finish(r);
            }
        },
        Qt::QueuedConnection);
}

// Kills the grabber (if it still runs) and reaps it before returning: no process outlives
// its capture.
void RtspGrab::drop_process()
{
    QProcess* p = process_;
    process_ = nullptr;
    p->disconnect(this);
    if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
    }
    p->deleteLater();
}

void RtspGrab::on_output()
{
    if (process_ == nullptr) {
        return;
    }
    const QByteArray data = process_->readAllStandardOutput();
    if (over_cap_ || write_failed_) {
        return;
    }
    if (bytes_ + data.size() > max_bytes_) {
        over_cap_ = true;
        process_->kill();
        return;
    }
    if (file_.write(data) != data.size()) {
        write_failed_ = true;
        process_->kill();
        return;
    }
    bytes_ += data.size();
}

void RtspGrab::on_finished(int code, QProcess::ExitStatus status)
{
    if (process_ == nullptr) {
        return;
    }
    on_output();
    const QByteArray report = process_->readAllStandardError().left(max_report);
    file_.close();
    Result r;
    r.bytes = bytes_;
    const int whole = std::min(limits_.whole_ms, FetchLimits::longest_whole_ms);
    // "trust <pin>" first when an rtsps:// camera was met for the first time; then, on a
    // failure, the code line.
    QString line;
    for (const QByteArray& raw : report.split('\n')) {
        const QString text = QString::fromUtf8(raw).trimmed();
        if (text.startsWith(QLatin1String("trust "))) {
            r.learnt_pin = text.mid(6).trimmed();
        } else if (line.isEmpty()) {
            line = text;
        }
    }
    if (over_cap_) {
        r.error = QStringLiteral("RTSP: 映像が大きすぎます (%1 バイト超)").arg(max_bytes_);
    } else if (write_failed_) {
        r.error = QStringLiteral("一時ファイルに書けません (%1)").arg(file_.errorString());
    } else if (status != QProcess::NormalExit) {
        r.error = QStringLiteral("RTSP: 取得プロセスが異常終了しました (%1)").arg(process_->errorString());
    } else if (code == 0 && bytes_ > 0) {
        r.ok = true;
    } else if (line == QLatin1String("memory")) {
        // The grabber met a cap on its own memory: the camera sent more than a frame needs.
        r.error = QStringLiteral("RTSP: カメラの応答が大きすぎます");
    } else if (line.startsWith(QLatin1String("pin "))) {
        r.error = pin_mismatch_reason(cert_pin_, line.mid(4).trimmed());
    } else if (line.startsWith(QLatin1String("untrusted "))) {
        r.error = ca_trust_lost_reason(line.mid(10).trimmed());
    } else {
        r.error = grab_reason(line, GrabLimits{limits_.connect_timeout_ms, limits_.stall_ms, limits_.stall_ms, whole});
    }
    drop_process();
    finish(r);
}

void RtspGrab::on_error(QProcess::ProcessError error)
{
    if (process_ == nullptr || error != QProcess::FailedToStart) {
        return;  // a crash or kill is reported by on_finished
    }
    const QString reason =
        QStringLiteral("RTSP: 取得プログラムを起動できません (%1: %2)").arg(program(), process_->errorString());
    file_.close();
    drop_process();
    refuse(reason);  // this may be inside start(): the end comes from the event loop
}

void RtspGrab::finish(Result result)
{
    Done done = std::move(done_);
    done_ = nullptr;
    if (done) {
        done(result);
    }
}

}  // namespace picwell
