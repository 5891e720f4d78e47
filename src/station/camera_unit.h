#pragma once

#include "capture/capture_run.h"
#include "platform/report.h"
#include "settings/settings_model.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>

#include <functional>
#include <memory>

class QObject;

namespace picwell {

class CameraFetch;
class FilmBuild;
struct FilmResult;
class OutputGate;
class ReturnPath;
class RunHost;

// One camera page: its capture run, its offline mark and its daily film. It reads the
// page's settings, the storage limits and the monitoring settings through const references
// into the station's settings, at the moment of use. Everything happens on the station's
// thread; the image work of the mark and the film's build run elsewhere and come back
// through return paths to `owner`.
class CameraUnit {
public:
    // A line of the page for people (the film's, the mark's, a skipped capture's): no part of any
    // run's outcome.
    using Note = std::function<void(ReportKind kind, const QString& message)>;

    CameraUnit(int page, const Settings& settings, RunHost& host, QObject& owner, Note note);
    ~CameraUnit();
    CameraUnit(const CameraUnit&) = delete;
    CameraUnit& operator=(const CameraUnit&) = delete;

    // The page's download client; it lives on the camera thread (deleted with it).
    void set_fetch(CameraFetch* fetch) { fetch_ = fetch; }
    CameraFetch* fetch() const { return fetch_; }

    bool capture_in_progress() const;
    // Starts a capture run (the caller has checked that none is in progress); `on_end` gets
    // its outcome, after a good capture's still has been kept for the offline mark.
    void capture(CaptureRun::OnEnd on_end);
    // A capture not started because the page's run before is still in progress: its line.
    void capture_skipped();

    // At the page's due second: whether the daylight schedule rests the page now, with a
    // line at each change ("[1]夜間のため取得を休止します (日の出 06:42)", "[1]取得を再開します").
    bool resting(const QDateTime& now);
    // While resting: the next sunrise as people read it ("06:42").
    const QString& sunrise_text() const { return sunrise_text_; }

    // At each new minute: the offline mark of an enabled page without a good capture for
    // OFFLINE_MINUTES minutes, once per such stretch.
    void mark_if_offline(const QDateTime& now);

    // The daily film, from minute 5 of its hour on, once a day; `ended` runs when a film
    // started here has ended.
    void start_film_if_due(const QDateTime& now, std::function<void()> ended);
    bool film_in_progress() const { return film_running_; }
    // The film's encoder ends now and takes its half film with it.
    void cancel_film();

    // Drops the run, the mark and the film in progress without reports and without waiting.
    void abandon();
    // Ends what runs of the page before the station goes: the film's encoder (its half
    // film goes), then the run.
    void close();

private:
    void write_offline_mark();
    void film_ended(const QDate& day, const FilmResult& result, const std::function<void()>& ended);
    const CameraPage& page() const { return settings_.page(n_); }

    const int n_;
    const Settings& settings_;
    RunHost& host_;
    QObject& owner_;
    Note note_;
    CameraFetch* fetch_ = nullptr;
    std::unique_ptr<CaptureRun> run_;
    // The offline mark: the last good capture's still and time, whether the mark of this
    // stretch without a good capture has been made, and the way back from its worker.
    std::shared_ptr<OutputGate> gate_;
    QByteArray good_still_;
    QDateTime good_shot_;
    bool marked_ = false;
    std::shared_ptr<ReturnPath> mark_box_;
    // The daylight schedule's last decision, and when the page last woke from resting: the
    // night counts towards no offline mark.
    enum class Rest { capturing, resting, no_site };
    Rest rest_ = Rest::capturing;
    QString sunrise_text_;
    QDateTime woke_;
    std::unique_ptr<FilmBuild> film_; // the last film's build; its destructor ends it
    std::shared_ptr<ReturnPath> film_path_;
    bool film_running_ = false;
    QDate film_started_on_; // the day whose film time has been dealt with
};

} // namespace picwell
