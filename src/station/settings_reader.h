#pragma once

#include "capture/capture_run.h"
#include "upload/upload_target.h"

#include <QString>

#include <array>
#include <functional>

namespace picwell {

inline constexpr int camera_pages = 5;
inline constexpr int ftp_targets = 3;  // camera pages 1..3 have an FTP target of the same number

// What the station reads of the settings, at the moment it needs a value: the window
// reads its controls, the service mode and tests hand in plain values. Called on the
// station's thread only.
class SettingsReader {
public:
    virtual ~SettingsReader() = default;

    // Camera page n (1..5).
    virtual const CapturePage& page(int n) const = 0;
    virtual bool page_enabled(int n) const = 0;
    // The page's base second as its list shows it ("00" … "59"); empty: never due.
    virtual QString base_second(int n) const = 0;

    // FTP target n (1..3).
    virtual const FtpTargetSettings& ftp(int n) const = 0;
    virtual bool ftp_enabled(int n) const = 0;
    virtual bool upload_after_capture(int n) const = 0;  // mode "画像取得直後"
    virtual bool upload_at_interval(int n) const = 0;    // mode "間隔指定(分)"
    virtual QString interval_text(int n) const = 0;      // minutes, as typed
    virtual QString wildcard(int n) const = 0;

    // Trust on first use: the key a camera page's HTTPS server or an FTP target's server
    // showed at its first connection, to be required from now on and kept with the settings.
    virtual void remember_camera_pin(int n, const QString& pin) = 0;
    virtual void remember_ftp_pin(int n, const QString& pin) = 0;
};

// Plain values of every setting the station reads.
class PlainSettings final : public SettingsReader {
public:
    struct Page {
        SettingsPage capture;
        bool enabled = false;
        QString base_second = QStringLiteral("00");
    };
    struct Target {
        FtpTargetValues ftp;
        bool enabled = false;
        bool after_capture = true;
        QString interval = QStringLiteral("2");
        QString wildcard = QStringLiteral("*.jpg");
    };
    std::array<Page, camera_pages> pages;
    std::array<Target, ftp_targets> targets;

    Page& at_page(int n) { return pages.at(static_cast<std::size_t>(n - 1)); }
    Target& at_target(int n) { return targets.at(static_cast<std::size_t>(n - 1)); }
    const Page& at_page(int n) const { return pages.at(static_cast<std::size_t>(n - 1)); }
    const Target& at_target(int n) const { return targets.at(static_cast<std::size_t>(n - 1)); }

    const CapturePage& page(int n) const override { return at_page(n).capture; }
    bool page_enabled(int n) const override { return at_page(n).enabled; }
    QString base_second(int n) const override { return at_page(n).base_second; }
    const FtpTargetSettings& ftp(int n) const override { return at_target(n).ftp; }
    bool ftp_enabled(int n) const override { return at_target(n).enabled; }
    bool upload_after_capture(int n) const override { return at_target(n).after_capture; }
    bool upload_at_interval(int n) const override { return !at_target(n).after_capture; }
    QString interval_text(int n) const override { return at_target(n).interval; }
    QString wildcard(int n) const override { return at_target(n).wildcard; }

    // Called after a pin is taken into the values with the name of the window's control
    // that shows it, "p<n>_certpin" or "p<n>_ftp_pin" (the service keeps it in its file).
    std::function<void(const QString& control, const QString& pin)> on_pin;
    void remember_camera_pin(int n, const QString& pin) override
    {
        at_page(n).capture.s.cert_pin = pin;
        if (on_pin) {
            on_pin(QStringLiteral("p%1_certpin").arg(n), pin);
        }
    }
    void remember_ftp_pin(int n, const QString& pin) override
    {
        at_target(n).ftp.key_pin = pin;
        if (on_pin) {
            on_pin(QStringLiteral("p%1_ftp_pin").arg(n), pin);
        }
    }
};

}  // namespace picwell
