// The alerts against real receivers: a webhook receiver (Python's http.server) and a mail
// server (Debian's aiosmtpd) started on 127.0.0.1 for each case. What arrives, once per
// change; the mail's subject and text as a mail reader decodes them; TLS and the login;
// failures logged and sent again at the next minute, never twice; the time limit.

#include "fixtures/alert_receivers.h"
#include "fixtures/ports.h"
#include "monitor/alert_delivery.h"
#include "monitor/alert_message.h"
#include "monitor/alerts.h"
#include "monitor/status.h"
#include "platform/curl_multi.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QTest>
#include <QTimeZone>

#include <memory>
#include <optional>

using namespace picwell;
using picwell::test::MailServer;
using picwell::test::WebhookReceiver;

Q_DECLARE_METATYPE(picwell::test::MailServer::Tls)

namespace {

constexpr int deadline_ms = 20000;

QStringList texts(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* t : list) {
        out << QString::fromUtf8(t);
    }
    return out;
}

const QDateTime since(QDate(2026, 12, 17), QTime(10, 1, 10), QTimeZone(9 * 3600));

HealthChange change(const QString& text)
{
    // "fail camera 3", "fail! target 2" (never ok before), "recover camera 3".
    const QStringList w = text.split(u' ');
    HealthChange c;
    c.failing = w[0].startsWith(u"fail");
    c.ever_ok = w[0] != QLatin1String("fail!");
    const int n = w[2].toInt();
    c.source = w[1] == QLatin1String("camera") ? ReportSource::camera_page(n) : ReportSource::ftp_target(n);
    c.since = since;
    c.reason = QStringLiteral("[%1]理由: 応答がありません (10秒)").arg(n);
    return c;
}

// "failing camera 3" of a webhook request's body.
QString event_of(const QJsonObject& request)
{
    const QJsonObject body = QJsonDocument::fromJson(request[u"body"].toString().toUtf8()).object();
    return body[u"event"].toString() + u' ' + body[u"kind"].toString() + u' ' +
           QString::number(body[u"number"].toInt());
}

QStringList events_of(const QList<QJsonObject>& requests)
{
    QStringList out;
    for (const QJsonObject& r : requests) {
        out << event_of(r);
    }
    return out;
}

// "Picwell: カメラ3 異常 (host)" of each mail.
QStringList subjects_of(const QList<QJsonObject>& messages)
{
    QStringList out;
    for (const QJsonObject& m : messages) {
        out << m[u"subject"].toString();
    }
    return out;
}

QString subject(const QString& title)
{
    return QStringLiteral("Picwell: ") + title + QStringLiteral(" (") + QSysInfo::machineHostName() + u')';
}

} // namespace

class TestAlerts : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void once_per_change_data();
    void once_per_change();
    void webhook_body_and_headers();
    void mail_subject_text_and_recipients();
    void subject_words_data();
    void subject_words();
    void subject_with_a_long_host_data();
    void subject_with_a_long_host();
    void mail_tls_and_login_data();
    void mail_tls_and_login();
    void failed_delivery_sent_next_minute_data();
    void failed_delivery_sent_next_minute();
    void webhook_answer_not_http();
    void channels_tracked_apart();
    void channel_turned_off();
    void time_limit_data();
    void time_limit();
    void bounded_queue();
    void instance_names_data();
    void instance_names();

private:
    // Alerts reading `settings_` at each delivery, logging into `lines_`.
    void make_alerts();
    bool wait_for_line(const QString& line);

    AlertChannels settings_;
    QStringList lines_;
    std::unique_ptr<Alerts> alerts_;
    std::unique_ptr<WebhookReceiver> hook_;
    std::unique_ptr<MailServer> mail_;
};

void TestAlerts::init()
{
    settings_ = {};
    lines_.clear();
    hook_ = std::make_unique<WebhookReceiver>();
    mail_ = std::make_unique<MailServer>();
}

void TestAlerts::cleanup()
{
    alerts_.reset();
    hook_.reset();
    mail_.reset();
}

void TestAlerts::make_alerts()
{
    alerts_ = std::make_unique<Alerts>(
        [this] { return settings_; },
        [this](ReportKind kind, const QString& message) {
            lines_ << (kind == ReportKind::error ? QStringLiteral("E ") : QStringLiteral("I ")) + message;
        });
}

bool TestAlerts::wait_for_line(const QString& line)
{
    if (QTest::qWaitFor([&] { return lines_.contains(line); }, deadline_ms)) {
        return true;
    }
    qWarning().noquote() << "waited for:" << line << "\nlog:" << lines_.join(u'\n');
    return false;
}

void TestAlerts::once_per_change_data()
{
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QStringList>("told");

    QTest::newRow("camera failing, then recovered")
        << texts({"fail camera 3", "recover camera 3"}) << texts({"failing camera 3", "recovered camera 3"});
    QTest::newRow("target failing, then recovered")
        << texts({"fail target 2", "recover target 2"}) << texts({"failing target 2", "recovered target 2"});
    QTest::newRow("never ok since the start: silent, its recovery too")
        << texts({"fail! camera 1", "recover camera 1"}) << QStringList{};
    QTest::newRow("a recovery without a failing alert") << texts({"recover target 1"}) << QStringList{};
    QTest::newRow("silent start, then a real failure")
        << texts({"fail! camera 5", "recover camera 5", "fail camera 5", "recover camera 5"})
        << texts({"failing camera 5", "recovered camera 5"});
}

void TestAlerts::once_per_change()
{
    QFETCH(QStringList, changes);
    QFETCH(QStringList, told);
    QVERIFY2(hook_->start(), qPrintable(hook_->error()));
    QVERIFY2(mail_->start(), qPrintable(mail_->error()));
    settings_.webhook = hook_->url();
    settings_.mail_url = mail_->url();
    settings_.mail_from = QStringLiteral("picwell@example.com");
    settings_.mail_to = QStringLiteral("watch@example.com");
    make_alerts();
    const QDateTime at = since.addSecs(300);
    for (const QString& c : changes) {
        alerts_->health_changed(change(c), at);
    }
    // Each channel delivers in order: once this last one is in, nothing told before is missing.
    alerts_->health_changed(change(QStringLiteral("fail target 3")), at);
    const QStringList expected = told + QStringList{QStringLiteral("failing target 3")};
    QTRY_COMPARE_WITH_TIMEOUT(hook_->requests().size(), expected.size(), deadline_ms);
    QTRY_COMPARE_WITH_TIMEOUT(mail_->messages().size(), expected.size(), deadline_ms);
    QCOMPARE(events_of(hook_->requests()), expected);
    QStringList subjects;
    for (const QString& e : expected) {
        const QStringList w = e.split(u' ');
        const QString name =
            (w[1] == QLatin1String("camera") ? QStringLiteral("カメラ") : QStringLiteral("FTP")) + w[2];
        subjects << subject(name +
                            (w[0] == QLatin1String("failing") ? QStringLiteral(" 異常") : QStringLiteral(" 復旧")));
    }
    QCOMPARE(subjects_of(mail_->messages()), subjects);
    // The receivers have it before the client hears that they took it.
    QTRY_COMPARE_WITH_TIMEOUT(alerts_->waiting(Alerts::Channel::webhook), std::size_t{0}, deadline_ms);
    QTRY_COMPARE_WITH_TIMEOUT(alerts_->waiting(Alerts::Channel::mail), std::size_t{0}, deadline_ms);
    // One information line per delivery, nothing else.
    QCOMPARE(lines_.filter(QStringLiteral("E ")), QStringList());
    QCOMPARE(lines_.size(), 2 * expected.size());
    QVERIFY(lines_.contains(QStringLiteral("I 通知送信 (Webhook): FTP3 異常")));
    QVERIFY(lines_.contains(QStringLiteral("I 通知送信 (メール): FTP3 異常")));
}

void TestAlerts::webhook_body_and_headers()
{
    QVERIFY2(hook_->start(), qPrintable(hook_->error()));
    settings_.webhook = hook_->url(QStringLiteral("/hooks/picwell?token=abc%2Fdef"));
    settings_.instance = QStringLiteral("屋上 \"東\"");
    make_alerts();
    HealthChange failing = change(QStringLiteral("fail camera 4"));
    failing.reason = QStringLiteral("[4]理由: \"引用\" と \\ と改行なし");
    alerts_->health_changed(failing, since.addSecs(300));
    QTRY_COMPARE_WITH_TIMEOUT(hook_->requests().size(), 1, deadline_ms);
    const QJsonObject request = hook_->requests().front();
    QCOMPARE(request[u"method"].toString(), QStringLiteral("POST"));
    QCOMPARE(request[u"path"].toString(), QStringLiteral("/hooks/picwell?token=abc%2Fdef"));
    const QJsonObject headers = request[u"headers"].toObject();
    QCOMPARE(headers[u"content-type"].toString(), QStringLiteral("application/json"));
    QVERIFY(headers[u"user-agent"].toString().startsWith(u"Picwell/"));
    QJsonParseError error{};
    const QJsonDocument body = QJsonDocument::fromJson(request[u"body"].toString().toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject expected{{QStringLiteral("event"), QStringLiteral("failing")},
                               {QStringLiteral("kind"), QStringLiteral("camera")},
                               {QStringLiteral("number"), 4},
                               {QStringLiteral("since"), QStringLiteral("2026-12-17T10:01:10+09:00")},
                               {QStringLiteral("reason"), failing.reason},
                               {QStringLiteral("host"), QSysInfo::machineHostName()},
                               {QStringLiteral("instance"), QStringLiteral("屋上 \"東\"")}};
    QCOMPARE(body.object(), expected);
    // The keys in the documented order.
    QVERIFY(request[u"body"].toString().startsWith(u"{\"event\": \"failing\", \"kind\": \"camera\", \"number\": 4, "));
}

void TestAlerts::mail_subject_text_and_recipients()
{
    QVERIFY2(mail_->start(), qPrintable(mail_->error()));
    settings_.mail_url = mail_->url();
    settings_.mail_from = QStringLiteral(" picwell@cam.example.com ");
    settings_.mail_to = QStringLiteral("a@example.com, 管理者 <b@example.org>,, c@example.net");
    settings_.instance = QStringLiteral("屋上");
    make_alerts();
    const QDateTime at = since.addSecs(420);
    alerts_->health_changed(change(QStringLiteral("fail target 2")), at);
    alerts_->health_changed(change(QStringLiteral("recover target 2")), at.addSecs(60));
    QTRY_COMPARE_WITH_TIMEOUT(mail_->messages().size(), 2, deadline_ms);
    const QList<QJsonObject> messages = mail_->messages();
    const QString host = QSysInfo::machineHostName();
    for (const QJsonObject& m : messages) {
        QCOMPARE(m[u"mail_from"].toString(), QStringLiteral("picwell@cam.example.com"));
        QCOMPARE(QVariant(m[u"rcpt_tos"].toArray().toVariantList()).toStringList(),
                 texts({"a@example.com", "b@example.org", "c@example.net"}));
        QCOMPARE(m[u"from"].toString(), QStringLiteral("picwell@cam.example.com"));
        QCOMPARE(m[u"to"].toString(), QStringLiteral("a@example.com, b@example.org, c@example.net"));
        QCOMPARE(m[u"content_type"].toString(), QStringLiteral("text/plain"));
        QCOMPARE(m[u"charset"].toString(), QStringLiteral("utf-8"));
        // The subject is encoded: its raw header holds no Japanese.
        const QString raw_subject = m[u"raw"].toString().section(QStringLiteral("Subject: "), 1).section(u'\n', 0, 0);
        QVERIFY2(raw_subject.startsWith(u"=?UTF-8?B?"), qPrintable(raw_subject));
    }
    // Which Picwell it is, in the subject: two on one box are told apart.
    QCOMPARE(messages[0][u"subject"].toString(), QStringLiteral("Picwell: FTP2 異常 (屋上)"));
    // The text travels in its canonical form, CR LF lines.
    const auto text_of = [](const QJsonObject& m) {
        return m[u"text"].toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    };
    QCOMPARE(text_of(messages[0]), QStringLiteral("FTP2 の転送が失敗し続けています。\n\n"
                                                  "理由: [2]理由: 応答がありません (10秒)\n"
                                                  "失敗の開始: 2026-12-17T10:01:10+09:00\n"
                                                  "ホスト: ") +
                                       host + QStringLiteral("\nインスタンス: 屋上\n"));
    QCOMPARE(messages[0][u"date"].toString(), QStringLiteral("Thu, 17 Dec 2026 10:08:10 +0900"));
    QCOMPARE(messages[1][u"subject"].toString(), QStringLiteral("Picwell: FTP2 復旧 (屋上)"));
    QVERIFY(text_of(messages[1]).startsWith(u"FTP2 の転送が正常に戻りました。\n\n最後の理由: [2]理由:"));
}

void TestAlerts::subject_words_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QStringLiteral("Picwell: camera 1");
    QTest::newRow("ascii too long for one line") << QStringLiteral("Picwell: ") + QString(80, u'h');
    QTest::newRow("host of 11 bytes") << QStringLiteral("Picwell: カメラ1 異常 (host-11-byt)");
    QTest::newRow("japanese") << QStringLiteral("Picwell: カメラ3 異常 (監視用の少し長いホスト名-東口-駐車場)");
    QTest::newRow("outside the basic plane")
        << QStringLiteral("𠮷野家のカメラ🎥が異常です。𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷𠮷");
}

void TestAlerts::subject_words()
{
    QFETCH(QString, text);
    // As the header goes out: its name shares the first line.
    const QByteArray header = "Subject: " + header_words(text, 9);
    QString decoded;
    for (const QByteArray& line : header.split('\n')) {
        QVERIFY2(line.trimmed().size() <= 76, line.constData());
        QByteArray word = line.trimmed();
        if (word.startsWith("Subject: ")) {
            word = word.mid(9);
        }
        QVERIFY2(word.size() <= 75, word.constData());
        if (word.startsWith("=?UTF-8?B?")) {
            QVERIFY(word.endsWith("?="));
            const QByteArray bytes = QByteArray::fromBase64(word.mid(10, word.size() - 12));
            // Each word is whole UTF-8 on its own.
            QCOMPARE(QString::fromUtf8(bytes).toUtf8(), bytes);
            decoded += QString::fromUtf8(bytes);
        } else {
            decoded += QString::fromLatin1(word);
        }
    }
    QCOMPARE(decoded, text);
}

void TestAlerts::subject_with_a_long_host_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("10 bytes") << QStringLiteral("host-10-by");
    QTest::newRow("11 bytes") << QStringLiteral("host-11-byt");
    QTest::newRow("a full label of 63") << QString(63, u'h');
    QTest::newRow("a fully qualified name") << QStringLiteral("camera-gateway-07.east-parking.branch-office.example.co.jp");
}

// The mail of a machine with a long host name: every line of its subject within 76
// characters, every encoded word within 75, and a mail reader gets the whole subject back.
void TestAlerts::subject_with_a_long_host()
{
    QFETCH(QString, host);
    QVERIFY2(mail_->start(), qPrintable(mail_->error()));
    const Alert alert{true, ReportSource::camera_page(3), since, QStringLiteral("[3]理由: 応答がありません (10秒)"),
                      host, since.addSecs(300)};
    Delivery d;
    d.kind = Delivery::Kind::mail;
    d.url = mail_->url().toUtf8();
    d.from = "picwell@example.com";
    d.recipients = {"watch@example.com"};
    d.body = mail_message(alert, QStringLiteral("picwell@example.com"), {QStringLiteral("watch@example.com")});
    CurlMulti multi;
    AlertCourier courier(multi, nullptr);
    std::optional<DeliveryResult> result;
    courier.send(d, [&result](const DeliveryResult& r) { result = r; });
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), deadline_ms);
    QVERIFY2(result->delivered, qPrintable(result->reason));
    QTRY_COMPARE_WITH_TIMEOUT(mail_->messages().size(), 1, deadline_ms);
    const QJsonObject m = mail_->messages().front();
    QCOMPARE(m[u"subject"].toString(), QStringLiteral("Picwell: カメラ3 異常 (") + host + u')');
    QStringList subject_lines;
    for (const QString& line : m[u"raw"].toString().remove(u'\r').split(u'\n')) {
        if (line.startsWith(u"Subject: ") || (!subject_lines.isEmpty() && line.startsWith(u' '))) {
            subject_lines << line;
        } else if (!subject_lines.isEmpty()) {
            break;
        }
    }
    QVERIFY(!subject_lines.isEmpty());
    for (const QString& line : std::as_const(subject_lines)) {
        QVERIFY2(line.size() <= 76, qPrintable(line));
        const QString word = line.section(u' ', -1);
        QVERIFY2(word.startsWith(u"=?UTF-8?B?") && word.endsWith(u"?=") && word.size() <= 75, qPrintable(line));
    }
}

void TestAlerts::mail_tls_and_login_data()
{
    QTest::addColumn<MailServer::Tls>("tls");
    QTest::addColumn<bool>("server_login"); // the server wants "watch" / "s3cret-pass"
    QTest::addColumn<QString>("password");  // the client's; no login when empty
    QTest::addColumn<bool>("trusted");      // the client trusts the server's certificate
    QTest::addColumn<QString>("reason");    // empty: delivered
    QTest::addColumn<bool>("over_tls");

    using T = MailServer::Tls;
    QTest::newRow("plain server, no login") << T::none << false << "" << true << "" << false;
    QTest::newRow("STARTTLS offered, taken without a login") << T::starttls << false << "" << true << "" << true;
    QTest::newRow("STARTTLS and a login") << T::starttls << true << "s3cret-pass" << true << "" << true;
    QTest::newRow("TLS from the start and a login") << T::implicit << true << "s3cret-pass" << true << "" << true;
    QTest::newRow("a login needs STARTTLS: never in the clear")
        << T::none << true << "s3cret-pass" << true << "サーバーがSTARTTLSに対応していません" << false;
    QTest::newRow("certificate not trusted")
        << T::starttls << false << "" << false << "サーバーの証明書を確認できません" << false;
    QTest::newRow("wrong password") << T::starttls << true << "wrong-pass-77" << true << "ログインできません" << false;
}

void TestAlerts::mail_tls_and_login()
{
    QFETCH(MailServer::Tls, tls);
    QFETCH(bool, server_login);
    QFETCH(QString, password);
    QFETCH(bool, trusted);
    QFETCH(QString, reason);
    QFETCH(bool, over_tls);
    mail_->set_tls(tls);
    if (server_login) {
        mail_->set_login(QStringLiteral("watch"), QStringLiteral("s3cret-pass"));
    }
    QVERIFY2(mail_->start(), qPrintable(mail_->error()));
    settings_.mail_url = mail_->url();
    settings_.mail_from = QStringLiteral("picwell@example.com");
    settings_.mail_to = QStringLiteral("watch@example.com");
    if (!password.isEmpty()) {
        settings_.mail_user = QStringLiteral("watch");
        settings_.mail_password = password;
    }
    make_alerts();
    if (trusted && tls != MailServer::Tls::none) {
        alerts_->set_ca_file(mail_->ca_file());
    }
    alerts_->health_changed(change(QStringLiteral("fail camera 2")), since.addSecs(300));
    if (reason.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(mail_->messages().size(), 1, deadline_ms);
        const QJsonObject m = mail_->messages().front();
        QCOMPARE(m[u"tls"].toBool(), over_tls);
        QCOMPARE(m[u"login"].toString(), password.isEmpty() ? QString() : QStringLiteral("watch"));
        QCOMPARE(m[u"subject"].toString(), subject(QStringLiteral("カメラ2 異常")));
        QVERIFY(wait_for_line(QStringLiteral("I 通知送信 (メール): カメラ2 異常")));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(lines_.size(), 2, deadline_ms);
    QCOMPARE(lines_[0], QStringLiteral("E 通知エラー (メール)"));
    QVERIFY2(lines_[1].startsWith(QStringLiteral("E 通知 理由: ") + reason), qPrintable(lines_[1]));
    QVERIFY(!lines_.join(u'\n').contains(password.isEmpty() ? QStringLiteral("s3cret-pass") : password));
    QCOMPARE(mail_->messages().size(), 0);
    QCOMPARE(alerts_->waiting(Alerts::Channel::mail), std::size_t{1});
    if (tls == MailServer::Tls::none) {
        // The password was never offered to a server that could not protect it.
        QCOMPARE(mail_->logins(), QStringList{});
    }
}

void TestAlerts::failed_delivery_sent_next_minute_data()
{
    QTest::addColumn<bool>("absent"); // else: there and refusing (500)
    QTest::addColumn<QString>("reason");
    QTest::newRow("receiver refuses") << false << "受信側がエラーを返しました (HTTP 500)";
    QTest::newRow("receiver absent") << true << "接続できません";
}

void TestAlerts::failed_delivery_sent_next_minute()
{
    QFETCH(bool, absent);
    QFETCH(QString, reason);
    const int port = test::free_port();
    if (!absent) {
        QVERIFY2(hook_->start(port), qPrintable(hook_->error()));
        hook_->set_answer(500);
    }
    // User information and a token in the URL: the receiver gets them, no log line shows them.
    settings_.webhook = QStringLiteral("http://hookuser:hookpass99@127.0.0.1:%1/hook?token=tok3n77").arg(port);
    make_alerts();
    alerts_->health_changed(change(QStringLiteral("fail camera 1")), since.addSecs(300));
    QTRY_COMPARE_WITH_TIMEOUT(lines_.size(), 2, deadline_ms);
    QCOMPARE(lines_[0], QStringLiteral("E 通知エラー (Webhook)"));
    QVERIFY2(lines_[1].startsWith(QStringLiteral("E 通知 理由: ") + reason), qPrintable(lines_[1]));
    // Held until the next minute: a change meanwhile waits behind it, in order.
    alerts_->health_changed(change(QStringLiteral("recover camera 1")), since.addSecs(330));
    QCOMPARE(alerts_->waiting(Alerts::Channel::webhook), std::size_t{2});
    if (absent) {
        QVERIFY2(hook_->start(port), qPrintable(hook_->error()));
    } else {
        hook_->set_answer(204);
    }
    alerts_->new_minute();
    QTRY_COMPARE_WITH_TIMEOUT(alerts_->waiting(Alerts::Channel::webhook), std::size_t{0}, deadline_ms);
    const QStringList sent = events_of(hook_->requests());
    QCOMPARE(sent.mid(sent.size() - 2), (texts({"failing camera 1", "recovered camera 1"})));
    QCOMPARE(sent.size(), absent ? 2 : 3); // the refused one came too
    for (const QJsonObject& r : hook_->requests()) {
        QCOMPARE(r[u"path"].toString(), QStringLiteral("/hook?token=tok3n77"));
        QCOMPARE(r[u"headers"].toObject()[u"authorization"].toString(),
                 QStringLiteral("Basic ") + QString::fromLatin1(QByteArray("hookuser:hookpass99").toBase64()));
    }
    QCOMPARE(lines_.mid(2), (texts({"I 通知送信 (Webhook): カメラ1 異常", "I 通知送信 (Webhook): カメラ1 復旧"})));
    const QString log = lines_.join(u'\n');
    QVERIFY(!log.contains(u"hookpass99"));
    QVERIFY(!log.contains(u"tok3n77"));
    QVERIFY(!log.contains(u"hookuser"));
    // A later minute sends nothing again: the next alert is the next one to arrive.
    alerts_->new_minute();
    alerts_->health_changed(change(QStringLiteral("fail target 1")), since.addSecs(600));
    QTRY_COMPARE_WITH_TIMEOUT(hook_->requests().size(), sent.size() + 1, deadline_ms);
    QCOMPARE(event_of(hook_->requests().back()), QStringLiteral("failing target 1"));
    QTRY_COMPARE_WITH_TIMEOUT(alerts_->waiting(Alerts::Channel::webhook), std::size_t{0}, deadline_ms);
}

// A receiver that answers something that is no HTTP at all is told as such, not as a
// wrong URL.
void TestAlerts::webhook_answer_not_http()
{
    hook_->set_junk(true);
    QVERIFY2(hook_->start(), qPrintable(hook_->error()));
    settings_.webhook = hook_->url();
    make_alerts();
    alerts_->health_changed(change(QStringLiteral("fail camera 1")), since.addSecs(300));
    QTRY_COMPARE_WITH_TIMEOUT(lines_.size(), 2, deadline_ms);
    QCOMPARE(lines_, texts({"E 通知エラー (Webhook)", "E 通知 理由: 受信側の応答がHTTPではありません"}));
    QCOMPARE(alerts_->waiting(Alerts::Channel::webhook), std::size_t{1});
}

void TestAlerts::channels_tracked_apart()
{
    // The webhook refuses while the mail goes out: only the webhook is tried again.
    QVERIFY2(hook_->start(), qPrintable(hook_->error()));
    QVERIFY2(mail_->start(), qPrintable(mail_->error()));
    hook_->set_answer(500);
    settings_.webhook = hook_->url();
    settings_.mail_url = mail_->url();
    settings_.mail_from = QStringLiteral("picwell@example.com");
    settings_.mail_to = QStringLiteral("watch@example.com");
    make_alerts();
    alerts_->health_changed(change(QStringLiteral("fail target 3")), since.addSecs(300));
    QVERIFY(wait_for_line(QStringLiteral("E 通知エラー (Webhook)")));
    QVERIFY(wait_for_line(QStringLiteral("I 通知送信 (メール): FTP3 異常")));
    hook_->set_answer(204);
    alerts_->new_minute();
    QVERIFY(wait_for_line(QStringLiteral("I 通知送信 (Webhook): FTP3 異常")));
    alerts_->new_minute();
    // The next alert shows what came before it on each channel.
    alerts_->health_changed(change(QStringLiteral("recover target 3")), since.addSecs(420));
    QTRY_COMPARE_WITH_TIMEOUT(mail_->messages().size(), 2, deadline_ms);
    QTRY_COMPARE_WITH_TIMEOUT(hook_->requests().size(), 3, deadline_ms);
    QCOMPARE(subjects_of(mail_->messages()),
             (QStringList{subject(QStringLiteral("FTP3 異常")), subject(QStringLiteral("FTP3 復旧"))}));
    QCOMPARE(events_of(hook_->requests()), (texts({"failing target 3", "failing target 3", "recovered target 3"})));
    // The failure was logged once, with its reason.
    QCOMPARE(lines_.filter(QStringLiteral("E ")),
             (texts({"E 通知エラー (Webhook)", "E 通知 理由: 受信側がエラーを返しました (HTTP 500)"})));
}

void TestAlerts::channel_turned_off()
{
    // Read at the moment of use. An alert waiting on a channel that is emptied is dropped, and
    // so is the recovery of a failure never told there; one told before keeps its recovery.
    QVERIFY2(hook_->start(), qPrintable(hook_->error()));
    settings_.webhook = hook_->url();
    make_alerts();
    alerts_->health_changed(change(QStringLiteral("fail camera 4")), since.addSecs(240));
    QVERIFY(wait_for_line(QStringLiteral("I 通知送信 (Webhook): カメラ4 異常")));
    hook_->stop();
    alerts_->health_changed(change(QStringLiteral("fail camera 2")), since.addSecs(300));
    QVERIFY(wait_for_line(QStringLiteral("E 通知エラー (Webhook)")));
    settings_.webhook.clear();
    alerts_->health_changed(change(QStringLiteral("fail camera 3")), since.addSecs(320));
    alerts_->new_minute();
    QCOMPARE(alerts_->waiting(Alerts::Channel::webhook), std::size_t{0});
    QVERIFY2(hook_->start(hook_->port()), qPrintable(hook_->error()));
    settings_.webhook = hook_->url();
    for (const char* c : {"recover camera 3", "recover camera 2", "recover camera 4", "fail target 1"}) {
        alerts_->health_changed(change(QString::fromUtf8(c)), since.addSecs(400));
    }
    QTRY_COMPARE_WITH_TIMEOUT(hook_->requests().size(), 3, deadline_ms);
    QTRY_COMPARE_WITH_TIMEOUT(alerts_->waiting(Alerts::Channel::webhook), std::size_t{0}, deadline_ms);
    QCOMPARE(events_of(hook_->requests()), (texts({"failing camera 4", "recovered camera 4", "failing target 1"})));
}

void TestAlerts::time_limit_data()
{
    QTest::addColumn<bool>("mail");
    QTest::newRow("webhook") << false;
    QTest::newRow("mail") << true;
}

void TestAlerts::time_limit()
{
    QFETCH(bool, mail);
    // A receiver that takes the connection and never answers: the delivery ends at its limit.
    hook_->set_silent(true);
    QVERIFY2(hook_->start(), qPrintable(hook_->error()));
    if (mail) {
        settings_.mail_url = QStringLiteral("smtp://127.0.0.1:%1").arg(hook_->port());
        settings_.mail_from = QStringLiteral("picwell@example.com");
        settings_.mail_to = QStringLiteral("watch@example.com");
    } else {
        settings_.webhook = hook_->url();
    }
    make_alerts();
    constexpr int limit_ms = 1500;
    alerts_->set_limit_ms(limit_ms);
    QElapsedTimer took;
    took.start();
    alerts_->health_changed(change(QStringLiteral("fail camera 1")), since.addSecs(300));
    QVERIFY(wait_for_line(QStringLiteral("E 通知 理由: 通知が時間内に終わりません (1.5秒)")));
    QVERIFY2(took.elapsed() >= limit_ms - 100, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(lines_.front(), mail ? QStringLiteral("E 通知エラー (メール)") : QStringLiteral("E 通知エラー (Webhook)"));
    QCOMPARE(alerts_->waiting(mail ? Alerts::Channel::mail : Alerts::Channel::webhook), std::size_t{1});
}

void TestAlerts::bounded_queue()
{
    // A receiver away for long: only the newest alerts wait, the oldest beyond the bound go.
    const int port = test::free_port();
    settings_.webhook = QStringLiteral("http://127.0.0.1:%1/hook").arg(port);
    make_alerts();
    const int changes = 150;
    for (int i = 0; i < changes; ++i) {
        alerts_->health_changed(
            change(i % 2 == 0 ? QStringLiteral("fail camera 1") : QStringLiteral("recover camera 1")),
            since.addSecs(60 * i));
    }
    QCOMPARE(alerts_->waiting(Alerts::Channel::webhook), Alerts::kept_alerts);
    QVERIFY(wait_for_line(QStringLiteral("E 通知 理由: 送れない通知が100件を超えたため、古いものから破棄します")));
    QTRY_VERIFY_WITH_TIMEOUT(!lines_.filter(QStringLiteral("E 通知 理由: 接続できません")).isEmpty(), deadline_ms);
    QVERIFY2(hook_->start(port), qPrintable(hook_->error()));
    alerts_->new_minute();
    QTRY_COMPARE_WITH_TIMEOUT(hook_->requests().size(), static_cast<int>(Alerts::kept_alerts), deadline_ms);
    QTRY_COMPARE_WITH_TIMEOUT(alerts_->waiting(Alerts::Channel::webhook), std::size_t{0}, deadline_ms);
    // The newest one is the last to arrive.
    QCOMPARE(event_of(hook_->requests().back()), QStringLiteral("recovered camera 1"));
}

// The name alerts and the status page carry: the one given, else the host's, with the
// settings file's name when it is not the usual one.
void TestAlerts::instance_names_data()
{
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("expected");  // %1: the host name
    QTest::newRow("default file") << QString() << QStringLiteral("/srv/picwell/imgrelay.ini") << QStringLiteral("%1");
    QTest::newRow("another file") << QString() << QStringLiteral("/srv/picwell/cam2.ini")
                                  << QStringLiteral("%1/cam2.ini");
    QTest::newRow("blanks only") << QStringLiteral("  ") << QStringLiteral("/srv/cam2.ini")
                                 << QStringLiteral("%1/cam2.ini");
    QTest::newRow("given") << QStringLiteral(" 屋上カメラ ") << QStringLiteral("/srv/cam2.ini")
                           << QStringLiteral("屋上カメラ");
}

void TestAlerts::instance_names()
{
    QFETCH(QString, configured);
    QFETCH(QString, settings);
    QFETCH(QString, expected);
    QCOMPARE(instance_name(configured, settings),
             expected.contains(u'%') ? expected.arg(QSysInfo::machineHostName()) : expected);
}

QTEST_GUILESS_MAIN(TestAlerts)
#include "test_alerts.moc"
