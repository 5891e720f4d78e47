#pragma once

#include "platform/clock.h"
#include "platform/report.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

class QImage;

namespace picwell {

// What a capture or upload run needs of its owner (the station): the two report
// channels (each text with its source and kind), the busy count, the current timestamp
// text and the page's preview. Always called on the owner's thread. Tests use a recorder.
class RunHost {
public:
    virtual ~RunHost() = default;
    // One line at the top of the activity log, about `source` (the run's page or target),
    // of `kind`; the time and the timestamp prefix are the owner's.
    virtual void add_log(ReportSource source, ReportKind kind, const QString& message) = 0;
    // Replaces the one text of the status bar (the caller appends the time itself).
    virtual void set_status(ReportSource source, ReportKind kind, const QString& text) = 0;
    virtual void busy_on() = 0;
    virtual void busy_off() = 0;
    // This moment, by the owner's clock.
    virtual QDateTime now() const = 0;
    // "yyyy/mm/dd hh:nn:ss" of this moment.
    virtual QString timestamp_text() const { return picwell::timestamp_text(now()); }
    // The capture run's preview of camera page `page` and its info text "W×H\nyyyy/mm/dd hh:nn:ss".
    virtual void show_still(int page, const QImage& preview, const QString& info)
    {
        static_cast<void>(page);
        static_cast<void>(preview);
        static_cast<void>(info);
    }
    // How camera page `page`'s HTTPS or rtsps:// server was trusted at its first download:
    // the public-key pin of a certificate the system does not trust, or ca_verified_pin.
    // Required from now on.
    virtual void remember_cert_pin(int page, const QString& pin)
    {
        static_cast<void>(page);
        static_cast<void>(pin);
    }
};

}  // namespace picwell
