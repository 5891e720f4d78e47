// The station's alerts from real runs: a real camera that fails and recovers, minute by
// minute on a clock driven by hand, a real webhook receiver and a real mail server. A start
// that was never ok stays silent; the failure is told once, its recovery once; a refused
// webhook is tried again at the tick's next minute, at the address the settings hold then.

#include "fixtures/alert_receivers.h"
#include "fixtures/camera_server.h"
#include "fixtures/ports.h"
#include "monitor/status.h"
#include "platform/clock.h"
#include "station/station.h"
#include "station/station_view.h"
#include "quiet_view.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace picwell;
using picwell::test::CameraAnswer;
using picwell::test::CameraServer;
using picwell::test::MailServer;
using picwell::test::StreamEnd;
using picwell::test::WebhookReceiver;

namespace {

constexpr int deadline_ms = 20000;

class RecordingView final : public picwell::test::QuietView {
public:
    void log_line(const Report& report) override
    {
        lines << (report.kind == ReportKind::error ? QStringLiteral("E ") : QStringLiteral("I ")) + report.text;
    }
    void error(const QString& message) override { lines << QStringLiteral("X ") + message; }

    QStringList lines;
};

QDateTime at(const char* hhmmss)
{
    return QDateTime(QDate(2026, 12, 17), QTime::fromString(QLatin1String(hhmmss), QStringLiteral("HH:mm:ss")));
}

// "failing camera 1 <since>" of a webhook request.
QString event_of(const QJsonObject& request)
{
    const QJsonObject body = QJsonDocument::fromJson(request[u"body"].toString().toUtf8()).object();
    return body[u"event"].toString() + u' ' + body[u"kind"].toString() + u' ' +
           QString::number(body[u"number"].toInt()) + u' ' + body[u"since"].toString();
}

QStringList events_of(const QList<QJsonObject>& requests)
{
    QStringList out;
    for (const QJsonObject& r : requests) {
        out << event_of(r);
    }
    return out;
}

} // namespace

class TestStationAlerts : public QObject {
    Q_OBJECT
private slots:
    void told_once_per_change_and_retried_next_minute();
    void outside_text_cut_everywhere();
};

void TestStationAlerts::told_once_per_change_and_retried_next_minute()
{
    QTemporaryDir dir;
    CameraServer camera;
    QVERIFY(camera.listen());
    camera.set_still(CameraServer::make_jpeg(160, 120));
    WebhookReceiver refusing;
    WebhookReceiver accepting;
    MailServer mail;
    QVERIFY2(refusing.start(), qPrintable(refusing.error()));
    QVERIFY2(accepting.start(), qPrintable(accepting.error()));
    QVERIFY2(mail.start(), qPrintable(mail.error()));
    refusing.set_answer(500);

    Settings s = Settings::defaults();
    CameraPage& page = s.page(1);
    page.enabled = true;
    page.base_second = 5;
    page.url = camera.url();
    page.folder = dir.filePath(QStringLiteral("cam1"));
    QVERIFY(QDir().mkpath(page.folder));
    page.size(1).enabled = true;
    s.monitor.alert_minutes = 2;
    s.monitor.webhook = refusing.url();
    s.monitor.mail_url = mail.url();
    s.monitor.mail_from = QStringLiteral("picwell@example.com");
    s.monitor.mail_to = QStringLiteral("watch@example.com, night@example.com");
    ManualClock clock(at("10:00:00"));
    RecordingView view;
    Station station(clock, s, view);

    // One capture at second 05 of the minute, ended before the next.
    const auto minute = [&](const char* hhmmss, CameraAnswer answer) {
        camera.set_answer(answer);
        clock.set(at(hhmmss));
        station.run_one_tick(clock.now());
        QVERIFY(station.capture_in_progress(1));
        QTRY_VERIFY_WITH_TIMEOUT(!station.capture_in_progress(1), deadline_ms);
    };
    // The camera fails from the start: failing at 10:01, but never ok, so nobody is told;
    // nor of its first success.
    minute("10:00:05", CameraAnswer::Html);
    minute("10:01:05", CameraAnswer::Html);
    QCOMPARE(station.health().of(ReportSource::camera_page(1)).state(true), HealthState::failing);
    minute("10:02:05", CameraAnswer::Still);
    // Then it fails for two minutes: told once, the webhook refusing it.
    minute("10:03:05", CameraAnswer::Html);
    minute("10:04:05", CameraAnswer::Html);
    const QString since = iso_time(at("10:03:05"));
    QTRY_COMPARE_WITH_TIMEOUT(mail.messages().size(), 1, deadline_ms);
    QTRY_VERIFY_WITH_TIMEOUT(view.lines.contains(QStringLiteral("E 通知 理由: 受信側がエラーを返しました (HTTP 500)")),
                             deadline_ms);
    QVERIFY(view.lines.contains(QStringLiteral("E 通知エラー (Webhook)")));
    QCOMPARE(events_of(refusing.requests()), QStringList{QStringLiteral("failing camera 1 ") + since});

    // The address is changed in the window; the tick's next minute sends it there, and a
    // third failed minute tells nothing new.
    station.settings().monitor.webhook = accepting.url();
    minute("10:05:05", CameraAnswer::Html);
    QTRY_COMPARE_WITH_TIMEOUT(accepting.requests().size(), 1, deadline_ms);
    // Back again: the recovery, once on each channel.
    minute("10:06:05", CameraAnswer::Still);
    QTRY_COMPARE_WITH_TIMEOUT(accepting.requests().size(), 2, deadline_ms);
    QTRY_COMPARE_WITH_TIMEOUT(mail.messages().size(), 2, deadline_ms);
    QCOMPARE(events_of(accepting.requests()),
             (QStringList{QStringLiteral("failing camera 1 ") + since, QStringLiteral("recovered camera 1 ") + since}));
    QCOMPARE(refusing.requests().size(), 1);
    const QList<QJsonObject> messages = mail.messages();
    QVERIFY(messages[0][u"subject"].toString().startsWith(QStringLiteral("Picwell: カメラ1 異常 (")));
    QVERIFY(messages[1][u"subject"].toString().startsWith(QStringLiteral("Picwell: カメラ1 復旧 (")));
    QCOMPARE(messages[0][u"rcpt_tos"].toArray().size(), 2);
    // The receivers have each alert before the station hears that they took it.
    QTRY_VERIFY_WITH_TIMEOUT(view.lines.contains(QStringLiteral("I 通知送信 (Webhook): カメラ1 復旧")), deadline_ms);
    QTRY_COMPARE_WITH_TIMEOUT(view.lines.filter(QStringLiteral("通知送信 (メール)")).size(), 2, deadline_ms);
    QVERIFY(view.lines.contains(QStringLiteral("I 通知送信 (Webhook): カメラ1 異常")));
    // The failing alert's reason is the run's own reason line.
    QVERIFY(messages[0][u"text"].toString().contains(QStringLiteral("理由: [1]")));
}

// A camera whose Content-Type runs to 60 000 characters: its reason keeps 200 of them, in
// the log, the status page, status.json, the webhook's JSON and the mail alike.
void TestStationAlerts::outside_text_cut_everywhere()
{
    QTemporaryDir dir;
    CameraServer camera;
    QVERIFY(camera.listen());
    camera.set_still(CameraServer::make_jpeg(160, 120));
    const QByteArray long_type = "text/plain; note=" + QByteArray(60000, 'x');
    camera.set_stream(long_type, {QByteArray("no picture here")}, StreamEnd::Close);
    WebhookReceiver hook;
    MailServer mail;
    QVERIFY2(hook.start(), qPrintable(hook.error()));
    QVERIFY2(mail.start(), qPrintable(mail.error()));

    Settings s = Settings::defaults();
    CameraPage& page = s.page(1);
    page.enabled = true;
    page.base_second = 5;
    page.url = camera.url();
    page.folder = dir.filePath(QStringLiteral("cam1"));
    QVERIFY(QDir().mkpath(page.folder));
    page.size(1).enabled = true;
    s.monitor.alert_minutes = 1;
    s.monitor.webhook = hook.url();
    s.monitor.mail_url = mail.url();
    s.monitor.mail_from = QStringLiteral("picwell@example.com");
    s.monitor.mail_to = QStringLiteral("watch@example.com");
    s.monitor.status_address = QStringLiteral("127.0.0.1");
    const int port = test::free_port();
    s.monitor.status_port = port;
    ManualClock clock(at("10:00:00"));
    RecordingView view;
    Station station(clock, s, view);
    station.start_monitor(dir.filePath(QStringLiteral("imgrelay.ini")));
    for (const auto& [hhmmss, answer] : {std::pair{"10:00:05", CameraAnswer::Still},
                                         std::pair{"10:01:05", CameraAnswer::Stream}}) {
        camera.set_answer(answer);
        clock.set(at(hhmmss));
        station.run_one_tick(clock.now());
        QTRY_VERIFY_WITH_TIMEOUT(!station.capture_in_progress(1), deadline_ms);
    }
    const QString reason = QStringLiteral("[1]理由: カメラの応答がJPEGではありません (200 ") +
                           QString::fromLatin1(long_type.left(199)) + QStringLiteral("…)");
    QVERIFY2(view.lines.contains(QStringLiteral("E ") + reason), qPrintable(view.lines.join(u'\n').left(2000)));
    QTRY_COMPARE_WITH_TIMEOUT(hook.requests().size(), 1, deadline_ms);
    QTRY_COMPARE_WITH_TIMEOUT(mail.messages().size(), 1, deadline_ms);

    // No surface holds more of the camera's text than the reason does.
    const QByteArray too_much(200, 'x');
    const QByteArray body = hook.requests().front()[u"body"].toString().toUtf8();
    QCOMPARE(QJsonDocument::fromJson(body).object()[u"reason"].toString(), reason);
    QVERIFY2(body.size() < 1000, body.left(2000).constData());
    const QJsonObject message = mail.messages().front();
    QVERIFY(message[u"text"].toString().contains(reason));
    QVERIFY2(message[u"raw"].toString().size() < 3000, qPrintable(message[u"raw"].toString().left(4000)));

    QFile status_file(dir.filePath(QStringLiteral("status.json")));
    QVERIFY(status_file.open(QIODevice::ReadOnly));
    const QByteArray status = status_file.readAll();
    const QJsonObject camera1 = QJsonDocument::fromJson(status).object()[u"cameras"].toArray().at(0).toObject();
    QCOMPARE(camera1[u"reason"].toString(), reason);
    QVERIFY2(!status.contains(too_much), qPrintable(QString::number(status.size())));

    QNetworkAccessManager http;
    for (const char* path : {"/", "/status.json", "/health"}) {
        QNetworkReply* reply = http.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(
            QLatin1String(path)))));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), deadline_ms);
        const QByteArray answer = reply->readAll();
        QVERIFY2(answer.contains(QByteArray(199 - 17, 'x')), path);  // the cut text is there ...
        QVERIFY2(!answer.contains(too_much), path);                   // ... and no more of it
        reply->deleteLater();
    }
}

QTEST_MAIN(TestStationAlerts)
#include "test_station_alerts.moc"
