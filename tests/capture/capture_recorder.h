#pragma once

// A host for capture runs in tests: records every report in order, the preview shown and
// the certificate pins the run asks to keep.

#include "platform/clock.h"
#include "shell/run_host.h"

#include <QImage>
#include <QRegularExpression>
#include <QStringList>

namespace picwell::test {

class CaptureRecorder final : public RunHost {
public:
    explicit CaptureRecorder(const Clock& clock) : clock_(clock) {}
    void add_log(ReportSource, ReportKind, const QString& m) override { events << QStringLiteral("log ") + m; }
    void set_status(ReportSource, ReportKind, const QString& t) override { events << QStringLiteral("status ") + t; }
    void busy_on() override { events << QStringLiteral("busy_on"); }
    void busy_off() override { events << QStringLiteral("busy_off"); }
    QDateTime now() const override { return clock_.now(); }
    void show_still(int page, const QImage& p, const QString& i) override
    {
        events << QStringLiteral("show [%1] ").arg(page) + i;
        preview = p;
        info = i;
        ++shown;
    }
    void remember_cert_pin(int page, const QString& pin) override { pins << QStringLiteral("[%1] ").arg(page) + pin; }

    // The log lines among the events, each as "log <line>".
    QStringList logs() const { return events.filter(QRegularExpression(QStringLiteral("^log "))); }

    QStringList events;
    QImage preview;
    QString info = QStringLiteral("before");
    int shown = 0;
    QStringList pins;

private:
    const Clock& clock_;
};

}  // namespace picwell::test
