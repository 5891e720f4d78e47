// The service mode's settings: what it runs on at start and after a request to read the
// file again, when the file is fine, cut short, or no settings file at all.

#include "platform/clock.h"
#include "settings/plain_user.h"
#include "station/headless_service.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace picwell;

namespace {

void write_all(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

const QByteArray kRunning = "[PAGE1]\r\nENABLED=1\r\nURL=http://old/still.jpg\r\n[PAGE2]\r\nENABLED=1\r\n";

}  // namespace

class TestHeadlessService : public QObject {
    Q_OBJECT
private slots:
    void reload_data();
    void reload();
    void start_without_usable_file_data();
    void start_without_usable_file();
};

void TestHeadlessService::reload_data()
{
    QTest::addColumn<QString>("what");      // "file", "folder", "removed" or "unreadable"
    QTest::addColumn<QByteArray>("bytes");  // of "file" and "unreadable"
    QTest::addColumn<bool>("taken");        // the new file's settings are used
    QTest::newRow("whole file") << "file" << QByteArray("[PAGE1]\r\nENABLED=1\r\nURL=http://new/still.jpg\r\n") << true;
    QTest::newRow("cut short, a known section left")
        << "file" << QByteArray("[PAGE1]\r\nENABLED=1\r\nURL=http://new/still.jpg\r\n[PAG") << true;
    QByteArray random(2048, Qt::Uninitialized);
    QRandomGenerator rng(4);
    for (char& c : random) {
        c = static_cast<char>(rng.bounded(256));
    }
    QTest::newRow("random bytes") << "file" << random << false;
    QTest::newRow("no known section") << "file" << QByteArray("[CAMERA]\r\nURL=http://new/still.jpg\r\n") << false;
    QTest::newRow("empty file") << "file" << QByteArray() << false;
    QTest::newRow("folder in its place") << "folder" << QByteArray() << false;
    QTest::newRow("removed") << "removed" << QByteArray() << false;
    QTest::newRow("unreadable") << "unreadable" << QByteArray("[PAGE1]\r\nURL=http://new/still.jpg\r\n") << false;
}

// A file that cannot serve as settings leaves the running settings as they are; a file
// that can is read as it is, even when it lost its end.
void TestHeadlessService::reload()
{
    QFETCH(QString, what);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, taken);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("imgrelay.ini"));
    write_all(path, kRunning);
    ManualClock clock(QDateTime(QDate(2026, 12, 16), QTime(9, 0, 0)));
    HeadlessService service(clock, path);
    QCOMPARE(service.settings().page(1).url, QStringLiteral("http://old/still.jpg"));

    QVERIFY(QFile::remove(path));
    if (what == u"file" || what == u"unreadable") {
        write_all(path, bytes);
    } else if (what == u"folder") {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("imgrelay.ini")));
    }
    if (what == u"unreadable") {
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
    }
    {
        const PlainUser plain;
        service.reload();
    }
    const Settings& now = service.settings();
    const QString url = taken ? QStringLiteral("http://new/still.jpg") : QStringLiteral("http://old/still.jpg");
    QCOMPARE(now.page(1).url, url);
    QVERIFY(now.page(1).enabled);
    QCOMPARE(now.page(2).enabled, !taken);
}

void TestHeadlessService::start_without_usable_file_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("no file") << "none";
    QTest::newRow("folder in its place") << "folder";
    QTest::newRow("random bytes") << "random";
}

// Without a usable file the service starts on the defaults: every page off.
void TestHeadlessService::start_without_usable_file()
{
    QFETCH(QString, what);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("imgrelay.ini"));
    if (what == u"folder") {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("imgrelay.ini")));
    } else if (what == u"random") {
        QByteArray random(2048, Qt::Uninitialized);
        QRandomGenerator rng(7);
        for (char& c : random) {
            c = static_cast<char>(rng.bounded(256));
        }
        write_all(path, "[PAGE1]\r\nENABLED=1\r\n" + random);
    }
    ManualClock clock(QDateTime(QDate(2026, 12, 16), QTime(9, 0, 0)));
    HeadlessService service(clock, path);
    for (int n = 1; n <= camera_pages; ++n) {
        QVERIFY(!service.settings().page(n).enabled);
    }
    QCOMPARE(service.settings().page(1).size(1).name, QStringLiteral("image1s"));
}

QTEST_MAIN(TestHeadlessService)
#include "test_headless_service.moc"
