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
    void add_log(const QString& message) override
    {
        log << message;
        events << QStringLiteral("log ") + message;
    }
    void set_status(const QString& text) override
    {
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
    QString timestamp_text() const override { return QStringLiteral("2026/05/15 09:30:00"); }

    QStringList log;
    QStringList statuses;
    QStringList events;
    int busy = 0;
    std::function<void(const QString&)> on_status;
};

class ValueTarget final : public UploadTarget {
public:
    QString server() const override { return server_text; }
    QString user() const override { return user_name; }
    QString password() const override { return pass; }
    QString remote_folder() const override { return folder; }
    bool passive() const override { return pasv; }
    bool delete_sent() const override { return remove; }
    QString local_folder() const override { return local; }
    void rebuild_list() override
    {
        ++rebuilds;
        list = upload_file_list(local, wildcard);
        if (on_rebuild) {
            on_rebuild(list);
        }
    }
    int list_size() const override { return static_cast<int>(list.size()); }
    QString list_entry(int index) const override { return list.value(index); }

    QString server_text;
    QString user_name;
    QString pass;
    QString folder;
    bool pasv = true;
    bool remove = false;
    QString local;
    QString wildcard = QStringLiteral("*.jpg");
    QStringList list;
    int rebuilds = 0;
    std::function<void(QStringList&)> on_rebuild;  // may change the list just built
};

}  // namespace picwell::test
