#include "station/settings_page_host.h"

#include "image/image_mask.h"
#include "monitor/settings_form.h"
#include "monitor/status_server.h"
#include "platform/errors.h"
#include "station/site_sun.h"
#include "station/station.h"

#include <QBuffer>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace picwell {

namespace {

// One call from the server's thread to the station's. The station takes it or, once the
// server has stopped waiting, drops it; a call taken is always waited for to its end (the
// station's thread is then busy with it, not stopping the server).
struct Call {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool taken = false;
    bool done = false;
    bool abandoned = false;
};

template <typename Result, typename Work>
std::optional<Result> on_station(QObject* station, Work work)
{
    auto call = std::make_shared<Call>();
    auto result = std::make_shared<std::optional<Result>>();
    QMetaObject::invokeMethod(
        station,
        [call, result, work = std::move(work)]() mutable {
            {
                const std::lock_guard lock(call->mutex);
                if (call->abandoned) {
                    return;
                }
                call->taken = true;
            }
            Result r = work();
            {
                const std::lock_guard lock(call->mutex);
                *result = std::move(r);
                call->done = true;
            }
            call->done_signal.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(call->mutex);
    if (!call->done_signal.wait_for(lock, std::chrono::milliseconds(SettingsPageHost::station_wait_ms),
                                    [&] { return call->done; })) {
        if (!call->taken) {
            call->abandoned = true;
            return std::nullopt;
        }
        call->done_signal.wait(lock, [&] { return call->done; });
    }
    return std::move(*result);
}

StatusServer::SettingsReply busy_reply()
{
    return {503, QStringLiteral("ただいま応答できません。しばらくしてから読み込み直してください\n").toUtf8(), {},
            "text/plain; charset=utf-8"};
}

QString test_title(const QString& name)
{
    return name.startsWith(u"ftp") ? QStringLiteral("FTP%1 FTPテスト").arg(name.mid(3))
                                    : QStringLiteral("カメラ%1 取得テスト").arg(name.mid(6));
}

// A mask the capture cannot read would keep its page from capturing: a posted one is
// refused here, beside its field, as the capture would word it.
void refuse_unreadable_masks(const FormFields& fields, SettingsFormResult& result)
{
    for (int n = 1; n <= camera_pages; ++n) {
        const QString name = QStringLiteral("PAGE%1.MASK").arg(n);
        const bool posted =
            std::any_of(fields.begin(), fields.end(), [&name](const auto& field) { return field.first == name; });
        if (!posted || result.errors.count(name) != 0) {
            continue;
        }
        const StillMask mask = parse_mask(result.settings.page(n).mask, 0);
        if (!mask.error.isEmpty()) {
            result.errors[name] = QStringLiteral("マスクの設定が正しくありません: ") + mask.error;
        }
    }
}

}  // namespace

SettingsPageHost::SettingsPageHost(Station& station, QString settings_path)
    : station_(station), settings_path_(std::move(settings_path))
{
}

SettingsPageHost::~SettingsPageHost() = default;

int SettingsPageHost::test_index(const QString& name)
{
    bool ok = false;
    if (name.startsWith(u"camera")) {
        const int n = name.mid(6).toInt(&ok);
        return ok && n >= 1 && n <= camera_pages && name.size() == 7 ? n - 1 : -1;
    }
    if (name.startsWith(u"ftp")) {
        const int n = name.mid(3).toInt(&ok);
        return ok && n >= 1 && n <= ftp_targets && name.size() == 4 ? camera_pages + n - 1 : -1;
    }
    return -1;
}

SettingsPageHost::TestRun* SettingsPageHost::tracked(ReportSource source)
{
    int index = -1;
    if (source.of == ReportSource::Of::camera_page) {
        index = source.number - 1;
    } else if (source.of == ReportSource::Of::ftp_target) {
        index = camera_pages + source.number - 1;
    }
    if (index < 0 || index >= static_cast<int>(tests_.size())) {
        return nullptr;
    }
    TestRun& run = tests_[static_cast<std::size_t>(index)];
    return run.tracking ? &run : nullptr;
}

void SettingsPageHost::report(const Report& report)
{
    if (TestRun* run = tracked(report.source)) {
        run->lines << log_line_text(report);
    }
}

void SettingsPageHost::still(int page, const QImage& preview, const QString& info)
{
    if (TestRun* run = tracked(ReportSource::camera_page(page))) {
        run->preview = preview;
        run->preview_info = info;
    }
}

void SettingsPageHost::serve_on(StatusServer& server)
{
    // GET: the page, a test run's result and its preview, each from the station's thread.
    server.set_settings_page_handler([this](const QByteArray& path, const QString& token) {
        const QString p = QString::fromUtf8(path);
        if (p == u"/settings") {
            const auto view = on_station<SettingsPageView>(&station_, [this] {
                return SettingsPageView{station_.settings(), {}, {}, false, {}, {}, fingerprint_,
                                        site_sun_text(station_.settings().site, station_.now())};
            });
            if (!view) {
                return busy_reply();
            }
            SettingsPageView shown = *view;
            shown.token = token;
            return StatusServer::SettingsReply{200, settings_page_html(shown)};
        }
        const QString prefix = QStringLiteral("/settings/test/");
        const bool image = p.endsWith(u".jpg");
        const QString name = p.startsWith(prefix) ? p.mid(prefix.size(), p.size() - prefix.size() - (image ? 4 : 0))
                                                  : QString();
        const int index = test_index(name);
        if (index < 0) {
            return StatusServer::SettingsReply{404, "見つかりません\n", {}, "text/plain; charset=utf-8"};
        }
        if (image) {
            const auto jpeg = on_station<QByteArray>(&station_, [this, index] {
                QByteArray bytes;
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::WriteOnly);
                tests_[static_cast<std::size_t>(index)].preview.save(&buffer, "JPEG", 85);
                return bytes;
            });
            if (!jpeg) {
                return busy_reply();
            }
            if (jpeg->isEmpty()) {
                return StatusServer::SettingsReply{404, "見つかりません\n", {}, "text/plain; charset=utf-8"};
            }
            return StatusServer::SettingsReply{200, *jpeg, {}, "image/jpeg"};
        }
        const auto view = on_station<SettingsTestView>(&station_, [this, index, name] {
            const TestRun& run = tests_[static_cast<std::size_t>(index)];
            return SettingsTestView{name,          test_title(name), run.running, run.lines, !run.preview.isNull(),
                                    run.preview_info, run.generation};
        });
        return view ? StatusServer::SettingsReply{200, settings_test_html(*view)} : busy_reply();
    });

    // POST: a test run, or a save.
    server.set_settings_handler([this](const FormFields& fields, const QString& token) {
        QString test;
        for (const auto& [name, text] : fields) {
            if (name == u"test") {
                test = text;
            }
        }
        if (!test.isEmpty()) {
            const int index = test_index(test);
            if (index < 0) {
                return StatusServer::SettingsReply{404, "見つかりません\n", {}, "text/plain; charset=utf-8"};
            }
            const auto view = on_station<SettingsTestView>(&station_, [this, index, test] {
                TestRun& run = tests_[static_cast<std::size_t>(index)];
                run = TestRun{true, true, run.generation + 1, {}, {}, {}};
                const int generation = run.generation;
                // The run's end, unless a newer test of the same one has begun meanwhile.
                auto ended = [this, index, generation] {
                    TestRun& r = tests_[static_cast<std::size_t>(index)];
                    if (r.generation == generation) {
                        r.running = false;
                        r.tracking = false;
                    }
                };
                if (index < camera_pages) {
                    station_.test_capture(index + 1, ended);
                } else {
                    station_.test_upload(index - camera_pages + 1, ended);
                }
                return SettingsTestView{test,       test_title(test), run.running, run.lines, !run.preview.isNull(),
                                        run.preview_info, run.generation};
            });
            return view ? StatusServer::SettingsReply{200, settings_test_html(*view)} : busy_reply();
        }

        const auto view = on_station<SettingsPageView>(&station_, [this, fields] {
            SettingsFormResult result = apply_settings_form(station_.settings(), fields);
            refuse_unreadable_masks(fields, result);
            SettingsPageView shown{result.settings, {}, {}, false, result.errors, {}, fingerprint_,
                                   site_sun_text(result.settings.site, station_.now())};
            if (!result.errors.empty()) {
                for (const auto& [name, text] : fields) {
                    shown.typed[name] = text;
                }
                shown.notice = QStringLiteral("保存していません: 誤りのある項目があります");
                shown.notice_error = true;
                return shown;
            }
            if (result.changed.isEmpty()) {
                shown.notice = QStringLiteral("変更はありません");
                return shown;
            }
            try {
                save_settings(result.settings, settings_path_, [this](const SettingsNote& note) {
                    station_.log(note.information ? ReportKind::information : ReportKind::error, note.text,
                                 note.target > 0 ? ReportSource::ftp_target(note.target) : ReportSource::program());
                });
            } catch (const Error& e) {
                station_.log(ReportKind::error, e.text());
                shown.settings = station_.settings();
                shown.notice = QStringLiteral("保存できません: ") + e.text();
                shown.notice_error = true;
                return shown;
            }
            // As a reload: runs in flight finish with what they read, the next reads see these.
            station_.replace_settings(result.settings);
            station_.refresh_status_line();
            station_.log(ReportKind::information, QStringLiteral("設定ページから設定を保存しました (%1)")
                                                      .arg(result.changed.join(QStringLiteral(", "))));
            shown.notice = QStringLiteral("保存しました");
            return shown;
        });
        if (!view) {
            return busy_reply();
        }
        SettingsPageView shown = *view;
        shown.token = token;
        const bool saved = !shown.notice_error && shown.notice == u"保存しました";
        StatusServer::SettingsReply reply{shown.notice_error ? 400u : 200u, settings_page_html(shown)};
        if (saved) {
            // Once this answer is out: the status page may restart on a new address, port,
            // password or TLS, which stops this server.
            reply.after = [this] {
                QMetaObject::invokeMethod(&station_, [this] { station_.follow_status_settings(); },
                                          Qt::QueuedConnection);
            };
        }
        return reply;
    });
}

}  // namespace picwell
