// The real program's status page, with the window and headless: it answers /health and
// writes status.json beside its settings file, refuses to listen on every address without
// a password, and follows its settings when the service reads its file again.

#include "../fixtures/ports.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

class TestStatusProcess : public QObject {
    Q_OBJECT
private slots:
    void status_page_data();
    void status_page();
    void follows_a_reload_data();
    void follows_a_reload();
};

namespace {

void write_ini(const QString& path, const QString& address, int port)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QStringLiteral("[PAGE1]\r\nENABLED=1\r\nURL=http://127.0.0.1:1/still.jpg\r\n"
                           "[MONITOR]\r\nSTATUS_ADDR=%1\r\nSTATUS_PORT=%2\r\n")
                .arg(address)
                .arg(port)
                .toLatin1());
}

} // namespace

using picwell::test::listening_on;

void TestStatusProcess::status_page_data()
{
    QTest::addColumn<QString>("platform"); // "offscreen": the window; "": headless
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("listening");
    for (const QString& platform : {QStringLiteral("offscreen"), QString()}) {
        const QString mode = platform.isEmpty() ? QStringLiteral("headless") : QStringLiteral("window");
        QTest::newRow(qPrintable(mode + QStringLiteral(", loopback"))) << platform << "127.0.0.1" << true;
        QTest::newRow(qPrintable(mode + QStringLiteral(", every address without a password")))
            << platform << "0.0.0.0" << false;
    }
}

void TestStatusProcess::status_page()
{
    QFETCH(QString, platform);
    QFETCH(QString, address);
    QFETCH(bool, listening);
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("picwell"));
    QVERIFY(QFile::copy(QStringLiteral(PICWELL_BINARY), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const int port = picwell::test::free_port();
    const QString ini = dir.filePath(QStringLiteral("imgrelay.ini"));
    {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[PAGE1]\r\nENABLED=1\r\nURL=http://127.0.0.1:1/still.jpg\r\n"
                               "[MONITOR]\r\nSTATUS_ADDR=%1\r\nSTATUS_PORT=%2\r\n")
                    .arg(address)
                    .arg(port)
                    .toLatin1());
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "JOURNAL_STREAM", "NOTIFY_SOCKET"}) {
        env.remove(QString::fromLatin1(name));
    }
    if (!platform.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    }
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    QStringList args{QStringLiteral("--settings"), ini};
    if (platform.isEmpty()) {
        args.prepend(QStringLiteral("--headless"));
    }
    process.start(program, args);
    QVERIFY(process.waitForStarted());
    QByteArray err;
    const QString refused = QStringLiteral("監視ページ: パスワードなしではローカル以外に公開できません");
    const QString started = QStringLiteral("監視ページ: http://%1:%2/").arg(address).arg(port);
    QTRY_VERIFY_WITH_TIMEOUT(
        (err += process.readAllStandardError(), QString::fromUtf8(err).contains(listening ? started : refused)), 30000);
    QVERIFY(!QString::fromUtf8(err).contains(listening ? refused : started));
    // The status file comes with the start, page or not.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("status.json"))), 30000);

    if (listening) {
        QNetworkAccessManager http;
        QNetworkReply* reply = http.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(port))));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
        // Nothing has failed yet: every enabled page is ok.
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        const QJsonObject json = QJsonDocument::fromJson(reply->readAll()).object();
        const QJsonObject first = json.value(u"cameras").toArray().at(0).toObject();
        QCOMPARE(first.value(u"enabled").toBool(), true);
        QCOMPARE(first.value(u"state").toString(), QStringLiteral("ok"));
        delete reply;
    } else {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        QTRY_VERIFY_WITH_TIMEOUT(probe.state() == QAbstractSocket::UnconnectedState ||
                                     probe.state() == QAbstractSocket::ConnectedState,
                                 10000);
        QCOMPARE(probe.state(), QAbstractSocket::UnconnectedState);
    }
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(30000));
}

void TestStatusProcess::follows_a_reload_data()
{
    QTest::addColumn<QString>("address"); // after the reload
    QTest::addColumn<bool>("new_port");   // false: port 0, no page
    QTest::addColumn<QString>("line");    // logged after the reload; %1: the new port
    QTest::newRow("another port") << "127.0.0.1" << true << "監視ページ: http://127.0.0.1:%1/";
    QTest::newRow("port 0: no page") << "127.0.0.1" << false << "監視ページ: 停止しました";
    QTest::newRow("every address without a password: refused as at the start")
        << "0.0.0.0" << true << "監視ページ: パスワードなしではローカル以外に公開できません";
}

// SIGHUP with a new address or port: the page stops on the old one and starts on the new
// one, checked as at the start.
void TestStatusProcess::follows_a_reload()
{
    QFETCH(QString, address);
    QFETCH(bool, new_port);
    QFETCH(QString, line);
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("imgrelay.ini"));
    const int old_port = picwell::test::free_port();
    write_ini(ini, QStringLiteral("127.0.0.1"), old_port);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "JOURNAL_STREAM", "NOTIFY_SOCKET"}) {
        env.remove(QString::fromLatin1(name));
    }
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral(PICWELL_BINARY), {QStringLiteral("--headless"), QStringLiteral("--settings"), ini});
    QVERIFY(process.waitForStarted());
    QByteArray err;
    const auto count = [&](const QString& text) {
        err += process.readAllStandardError();
        return static_cast<int>(QString::fromUtf8(err).count(text));
    };
    const QString started = QStringLiteral("監視ページ: http://127.0.0.1:%1/");
    const QString stopped = QStringLiteral("監視ページ: 停止しました");
    QTRY_COMPARE_WITH_TIMEOUT(count(started.arg(old_port)), 1, 30000);
    QVERIFY(listening_on(old_port));

    const int port = new_port ? picwell::test::free_port() : 0;
    write_ini(ini, address, port);
    ::kill(static_cast<pid_t>(process.processId()), SIGHUP);
    QTRY_COMPARE_WITH_TIMEOUT(count(line.contains(u"%1") ? line.arg(port) : line), 1, 30000);
    QVERIFY(!listening_on(old_port));
    if (port != 0) {
        QCOMPARE(listening_on(port), address == u"127.0.0.1");
    }
    if (address == u"127.0.0.1" && port != 0) {
        QNetworkAccessManager http;
        QNetworkReply* reply = http.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(port))));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 30000);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        delete reply;
    }
    // Read again with nothing changed: the page is left as it is.
    ::kill(static_cast<pid_t>(process.processId()), SIGHUP);
    QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("設定ファイルを読み直しました")), 2, 30000);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(count(stopped), 1);
    QCOMPARE(count(started.arg(port)), address == u"127.0.0.1" && port != 0 ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestStatusProcess)
#include "test_status_process.moc"
