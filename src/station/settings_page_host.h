#pragma once

// The station's side of the settings page: the status page's server asks on its own
// thread, the station's settings live on the station's thread. Each request goes to the
// station's thread as a queued call and is waited for with a limit (a server being
// stopped by the station must never wait on the station), and what it needs is handed
// back as a copy: the page reads the station's current settings at each request, and a
// save applies the form to a copy, checks every field, and only then replaces the
// station's settings and writes the settings file as the window's save writes it.

#include "platform/report.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

namespace picwell {

class Station;
class StatusServer;

class SettingsPageHost {
public:
    // `settings_path`: the file a save writes.
    SettingsPageHost(Station& station, QString settings_path);
    ~SettingsPageHost();
    SettingsPageHost(const SettingsPageHost&) = delete;
    SettingsPageHost& operator=(const SettingsPageHost&) = delete;

    // Gives the server the settings page's handlers (called on the station's thread).
    void serve_on(StatusServer& server);

    // On the station's thread: what it reports, for the page's test runs.
    void set_fingerprint(const QString& fingerprint) { fingerprint_ = fingerprint; }
    void report(const Report& report);
    void still(int page, const QImage& preview, const QString& info);

    // How long a request of the server waits for the station's thread.
    static constexpr int station_wait_ms = 3000;

private:
    // A test run started from the page: "camera1" … "camera5" (0-4), "ftp1" … "ftp3" (5-7).
    struct TestRun {
        bool tracking = false;
        bool running = false;
        int generation = 0;
        QStringList lines;
        QImage preview;
        QString preview_info;
    };
    static int test_index(const QString& name);
    TestRun* tracked(ReportSource source);

    Station& station_;
    QString settings_path_;
    QString fingerprint_;
    std::array<TestRun, 8> tests_{};
};

}  // namespace picwell
