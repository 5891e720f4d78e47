#pragma once

// Plain stand-ins for the window in upload tests: a host that records what a run
// reports, and a target whose settings are plain values.

#include "shell/run_host.h"
#include "upload/file_list.h"
#include "upload/upload_target.h"

#include "fixtures/test_settings.h"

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

// A target of a settings value; the run builds its list from `page.folder` and `wildcard`.
// A target as the plain FTP tests need it: passive, names in UTF-8 and each file stored
// directly, so their transcripts show the conversation of a plain run; the tests of the
// temporary name, the character set and the secure protocols set these themselves.
class ValueTarget final : public UploadTarget {
public:
    ValueTarget() { reset(); }
    ValueTarget(const ValueTarget&) = delete;
    ValueTarget& operator=(const ValueTarget&) = delete;
    // As new.
    void reset()
    {
        all = test_settings();
        values.passive = true;
        values.replace = false;
        values.charset = FtpCharset::utf8;
        values.wildcard = QStringLiteral("*.jpg");
        pins.clear();
        current = {};
        rebuilds = 0;
        on_rebuild = nullptr;
    }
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
        values.pin = pin;
        pins << pin;
    }
    SentRecord& sent_record() override { return record; }

    Settings all = test_settings();
    FtpTarget& values = all.target(1);
    CameraPage& page = all.page(1);
    QString& wildcard = values.wildcard;
    QStringList pins; // every pin the run asked to keep
    SentRecord record; // in memory unless a test gives it a file
    UploadList current;
    int rebuilds = 0;                            // lists the run handed over
    std::function<void(UploadList&)> on_rebuild; // may change the list just built
};

} // namespace picwell::test
