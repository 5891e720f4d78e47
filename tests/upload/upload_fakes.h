#pragma once

// Plain stand-ins for the window in upload tests: a host that records what a run
// reports, and a target whose settings are plain values.

#include "shell/run_host.h"
#include "upload/file_list.h"
#include "upload/upload_target.h"

#include <QStringList>

#include <functional>

namespace picwell::test {

class RecordingHost final : public RunHost {
public:
    void add_log(ReportSource source, ReportKind kind, const QString& message) override
    {
        static_cast<void>(source);
        static_cast<void>(kind);
        log << message;
        events << QStringLiteral("log ") + message;
    }
    void set_status(ReportSource source, ReportKind kind, const QString& text) override
    {
        static_cast<void>(source);
        static_cast<void>(kind);
        statuses << text;
        events << QStringLiteral("status ") + text;
        if (on_status) {
            on_status(text);
        }
    }
    void busy_on() override
    {
        ++busy;
        events << QStringLiteral("busy_on");
    }
    void busy_off() override
    {
        --busy;
        events << QStringLiteral("busy_off");
    }
    QDateTime now() const override { return QDateTime(QDate(2026, 5, 15), QTime(9, 30, 0)); }

    QStringList log;
    QStringList statuses;
    QStringList events;
    int busy = 0;
    std::function<void(const QString&)> on_status;
};

// A target over plain values; the run builds its list from `values.local` and `wildcard`.
// A target as the plain FTP tests need it: names in UTF-8 and each file stored directly,
// so their transcripts show the conversation of a plain run; the tests of the temporary
// name, the character set and the secure protocols set these themselves.
class ValueTarget final : public UploadTarget {
public:
    ValueTarget()
    {
        values.temp_then_rename = false;
        values.names = FtpCharset::utf8;
    }
    const FtpTargetSettings& settings() const override { return values; }
    QString list_wildcard() const override { return wildcard; }
    void take_list(const UploadList& list) override
    {
        ++rebuilds;
        current = list;
        if (on_rebuild) {
            on_rebuild(current);
        }
    }
    const UploadList& list() const override { return current; }
    void remember_pin(const QString& pin) override
    {
        values.key_pin = pin;
        pins << pin;
    }
    SentRecord& sent_record() override { return record; }

    FtpTargetValues values;
    QStringList pins; // every pin the run asked to keep
    SentRecord record; // in memory unless a test gives it a file
    QString wildcard = QStringLiteral("*.jpg");
    UploadList current;
    int rebuilds = 0;                            // lists the run handed over
    std::function<void(UploadList&)> on_rebuild; // may change the list just built
};

} // namespace picwell::test
