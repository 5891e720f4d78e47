// The status page and status.json of a station with a good and a failing camera: what
// /health, /status.json, / and the stills answer to a plain HTTP client, the password
// asked for, and the address refused without one. Real camera, real server, loopback.

#include "../fixtures/camera_server.h"
#include "../fixtures/ports.h"
#include "platform/clock.h"
#include "station/station.h"
#include "station/station_view.h"
#include "quiet_view.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace picwell;
using picwell::test::CameraAnswer;
using picwell::test::CameraServer;

namespace {

using RecordingView = picwell::test::LogView;

struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray type;
    bool done = false;
};

} // namespace

class TestStatusPage : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void endpoints_data();
    void endpoints();
    void still_of_the_page_data();
    void still_of_the_page();
    void status_file_beside_the_settings();
    void password_data();
    void password();
    void address_refused_without_password_data();
    void address_refused_without_password();

private:
    // A station whose page 1 captures from a good camera and page 2 from one that answers
    // a web page instead of a still; both runs ended, the status page started.
    void start_station(const QString& address, const QString& password);
    std::shared_ptr<Answer> get(const QString& path, const QByteArray& user = {}, const QByteArray& password = {});

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<CameraServer> good_;
    std::unique_ptr<CameraServer> bad_;
    std::unique_ptr<ManualClock> clock_;
    std::unique_ptr<RecordingView> view_;
    std::unique_ptr<Station> station_;
    QNetworkAccessManager http_;
    int port_ = 0;
};

void TestStatusPage::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    good_ = std::make_unique<CameraServer>();
    bad_ = std::make_unique<CameraServer>();
    QVERIFY(good_->listen());
    QVERIFY(bad_->listen());
    good_->set_still(CameraServer::make_jpeg(320, 240));
    bad_->set_answer(CameraAnswer::Html);
    clock_ = std::make_unique<ManualClock>(QDateTime(QDate(2026, 12, 17), QTime(10, 0, 10)));
    view_ = std::make_unique<RecordingView>();
}

void TestStatusPage::cleanup()
{
    station_.reset();
    view_.reset();
    good_.reset();
    bad_.reset();
    dir_.reset();
}

void TestStatusPage::start_station(const QString& address, const QString& password)
{
    Settings s = Settings::defaults();
    for (int n : {1, 2}) {
        CameraPage& page = s.page(n);
        page.enabled = true;
        // The failing camera's URL carries user information, which no answer may show.
        page.url = n == 1 ? good_->url() : bad_->url(QStringLiteral("/still.jpg"), QStringLiteral("watcher:hidden99"));
        page.folder = dir_->filePath(QStringLiteral("out%1").arg(n));
        QVERIFY(QDir().mkpath(page.folder));
        page.size(1).enabled = true;
        page.size(2).enabled = true;
        page.base_second = 10;
    }
    s.monitor.alert_minutes = 1;
    s.monitor.status_address = address;
    // "<unreadable>": a stored password that does not read back.
    const bool unreadable = password == u"<unreadable>";
    s.monitor.status_password = {unreadable ? QString() : password, unreadable};
    port_ = test::free_port();
    s.monitor.status_port = port_;
    station_ = std::make_unique<Station>(*clock_, s, *view_);
    bool ended1 = false;
    bool ended2 = false;
    station_->capture(1, [&ended1] { ended1 = true; });
    station_->capture(2, [&ended2] { ended2 = true; });
    QTRY_VERIFY_WITH_TIMEOUT(ended1 && ended2, 30000);
    station_->start_monitor(dir_->filePath(QStringLiteral("imgrelay.ini")));
}

std::shared_ptr<Answer> TestStatusPage::get(const QString& path, const QByteArray& user, const QByteArray& password)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path)));
    if (!user.isEmpty()) {
        request.setRawHeader("Authorization", "Basic " + (user + ':' + password).toBase64());
    }
    auto answer = std::make_shared<Answer>();
    QNetworkReply* reply = http_.get(request);
    connect(reply, &QNetworkReply::finished, this, [reply, answer] {
        answer->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer->body = reply->readAll();
        answer->type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        answer->done = true;
        reply->deleteLater();
    });
    return answer;
}

void TestStatusPage::endpoints_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("type");
    QTest::newRow("health: a camera failing") << "/health" << 503 << QByteArray("application/json");
    QTest::newRow("status.json") << "/status.json" << 200 << QByteArray("application/json");
    QTest::newRow("page") << "/" << 200 << QByteArray("text/html; charset=utf-8");
    QTest::newRow("unknown path") << "/nothing" << 404 << QByteArray("text/plain; charset=utf-8");
    QTest::newRow("still of a page beyond five") << "/still/6.jpg" << 404 << QByteArray("text/plain; charset=utf-8");
}

void TestStatusPage::endpoints()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, type);
    start_station(QStringLiteral("127.0.0.1"), QString());
    const auto answer = get(path);
    QTRY_VERIFY_WITH_TIMEOUT(answer->done, 10000);
    QCOMPARE(answer->status, status);
    QCOMPARE(answer->type, type);
    QVERIFY(!answer->body.contains("watcher"));
    QVERIFY(!answer->body.contains("hidden99"));
    if (type == "application/json") {
        const QJsonObject json = QJsonDocument::fromJson(answer->body).object();
        const QJsonArray cameras = json.value(u"cameras").toArray();
        QCOMPARE(cameras.size(), 5);
        QCOMPARE(cameras.at(0).toObject().value(u"state").toString(), QStringLiteral("ok"));
        QCOMPARE(cameras.at(0).toObject().value(u"last_capture").toString(),
                 QStringLiteral("2026-12-17T10:00:10") + iso_time(clock_->now()).mid(19));
        QVERIFY(cameras.at(0).toObject().value(u"reason").isNull());
        const QJsonObject failing = cameras.at(1).toObject();
        QCOMPARE(failing.value(u"state").toString(), QStringLiteral("failing"));
        QVERIFY(failing.value(u"last_capture").isNull());
        QCOMPARE(failing.value(u"failed_minutes").toInt(), 1);
        QVERIFY(!failing.value(u"reason").toString().isEmpty());
        QCOMPARE(cameras.at(2).toObject().value(u"state").toString(), QStringLiteral("off"));
        QCOMPARE(json.value(u"targets").toArray().size(), 3);
        // Started on imgrelay.ini without a NAME: the host's name alone.
        QCOMPARE(json.value(u"instance").toString(), QSysInfo::machineHostName());
    }
    if (path == u"/") {
        const QString html = QString::fromUtf8(answer->body);
        QVERIFY(html.contains(u"<meta http-equiv=\"refresh\" content=\"30\">"));
        QVERIFY(html.contains(u"<article class=\"card\" id=\"camera1\"><h3>カメラ1 <span class=\"state ok\">正常</span>"
                              "</h3>\n<div class=\"still\"><a href=\"/still/1-full.jpg\"><img src=\"/still/1.jpg\""));
        // Never captured: no picture to show, rather than a broken one.
        QVERIFY(html.contains(u"<article class=\"card\" id=\"camera2\"><h3>カメラ2 <span class=\"state failing\">"
                              "異常</span></h3>\n<div class=\"still\">画像なし</div>"));
        // The next capture at the pages' second, in the next minute.
        QVERIFY(html.contains(u"<dt>次回取得</dt><dd>10:01:10</dd>"));
        QVERIFY(html.contains(u"カメラ 1/2 正常, FTP 0/0 正常"));
        QVERIFY(html.contains(QStringLiteral("<span id=\"instance\">%1</span>").arg(QSysInfo::machineHostName())));
        // The log's lines, newest first.
        QVERIFY(html.contains(u"[1]処理開始"));
        QVERIFY(html.contains(u"画像取得／リサイズ作業　エラー"));
    }
}

// Page 1's smallest and largest enabled outputs, byte for byte as written.
void TestStatusPage::still_of_the_page_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("file");
    QTest::newRow("the smallest") << "/still/1.jpg"
                                  << "out1/image1s.jpg";
    QTest::newRow("the largest") << "/still/1-full.jpg"
                                 << "out1/image1m.jpg";
}

void TestStatusPage::still_of_the_page()
{
    QFETCH(QString, path);
    QFETCH(QString, file);
    start_station(QStringLiteral("127.0.0.1"), QString());
    QFile written(dir_->filePath(file));
    QVERIFY(written.open(QIODevice::ReadOnly));
    const auto answer = get(path);
    QTRY_VERIFY_WITH_TIMEOUT(answer->done, 10000);
    QCOMPARE(answer->status, 200);
    QCOMPARE(answer->type, QByteArray("image/jpeg"));
    QCOMPARE(answer->body, written.readAll());
}

void TestStatusPage::status_file_beside_the_settings()
{
    start_station(QStringLiteral("127.0.0.1"), QString());
    QFile file(dir_->filePath(QStringLiteral("status.json")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(json.value(u"cameras").toArray().at(1).toObject().value(u"state").toString(), QStringLiteral("failing"));
    // The next minute's tick writes it anew: the good camera turns failing as well.
    good_->set_answer(CameraAnswer::Html);
    bool ended = false;
    clock_->set(QDateTime(QDate(2026, 12, 17), QTime(10, 1, 10)));
    station_->capture(1, [&ended] { ended = true; });
    QTRY_VERIFY_WITH_TIMEOUT(ended, 30000);
    QVERIFY(file.seek(0));
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject again = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject first = again.value(u"cameras").toArray().at(0).toObject();
    QCOMPARE(first.value(u"state").toString(), QStringLiteral("failing"));
    QCOMPARE(first.value(u"failing_since").toString(), iso_time(clock_->now()));
}

void TestStatusPage::password_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("status");
    QTest::newRow("none given") << QByteArray() << QByteArray() << 401;
    QTest::newRow("wrong password") << QByteArray("picwell") << QByteArray("s3cret!x") << 401;
    QTest::newRow("password cut short") << QByteArray("picwell") << QByteArray("s3cret") << 401;
    QTest::newRow("other user") << QByteArray("admin") << QByteArray("s3cret!") << 401;
    QTest::newRow("right") << QByteArray("picwell") << QByteArray("s3cret!") << 503;
}

// With a password, every path asks for it (user "picwell"), and the answer never shows it.
void TestStatusPage::password()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(int, status);
    start_station(QStringLiteral("127.0.0.1"), QStringLiteral("s3cret!"));
    for (const QString& path : {QStringLiteral("/health"), QStringLiteral("/"), QStringLiteral("/status.json")}) {
        const auto answer = get(path, user, password);
        QTRY_VERIFY_WITH_TIMEOUT(answer->done, 10000);
        QCOMPARE(answer->status, path == u"/health" || status == 401 ? status : 200);
        QVERIFY(!answer->body.contains("s3cret"));
    }
    QVERIFY(!view_->lines.join(u'\n').contains(u"s3cret"));
}

void TestStatusPage::address_refused_without_password_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("listening");
    QTest::newRow("every address, no password") << "0.0.0.0" << QString() << false;
    QTest::newRow("every IPv6 address, no password") << "::" << QString() << false;
    QTest::newRow("every address, with a password") << "0.0.0.0"
                                                    << "pw" << true;
    QTest::newRow("loopback, no password") << "127.0.0.1" << QString() << true;
    QTest::newRow("127.0.0.2, no password") << "127.0.0.2" << QString() << true;
    QTest::newRow("loopback, unreadable password") << "127.0.0.1" << "<unreadable>" << false;
    QTest::newRow("every address, unreadable password") << "0.0.0.0" << "<unreadable>" << false;
}

// Only a loopback address may go without a password; any other is refused at the start
// with its log line, and nothing listens. A password that could not be read is no missing
// one: the page is not served at all, never without a login.
void TestStatusPage::address_refused_without_password()
{
    QFETCH(QString, address);
    QFETCH(QString, password);
    QFETCH(bool, listening);
    start_station(address, password);
    const QString refused = password == u"<unreadable>"
                                ? QStringLiteral("監視ページ: パスワードを読み込めないため開始しません")
                                : QStringLiteral("監視ページ: パスワードなしではローカル以外に公開できません");
    QCOMPARE(view_->lines.contains(refused), !listening);
    QTcpSocket probe;
    const bool every = address == u"0.0.0.0" || address == u"::";
    probe.connectToHost(every ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(address),
                        static_cast<quint16>(port_));
    QTRY_VERIFY_WITH_TIMEOUT(
        probe.state() == QAbstractSocket::ConnectedState || probe.state() == QAbstractSocket::UnconnectedState, 10000);
    QCOMPARE(probe.state() == QAbstractSocket::ConnectedState, listening);
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    TestStatusPage test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_status_page.moc"
