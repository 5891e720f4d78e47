// The real program's status page, with the window and headless: it answers /health and
// writes status.json beside its settings file, and refuses to listen on every address
// without a password.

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
};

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

QTEST_GUILESS_MAIN(TestStatusProcess)
#include "test_status_process.moc"
