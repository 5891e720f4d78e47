// Where the settings file is looked for: the command line, beside the program, or the
// user's configuration folder.

#include "station/settings_location.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace picwell;

class TestSettingsLocation : public QObject {
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void config_folder_is_private();
    void one_lock_per_settings_file();
    void one_lock_whatever_the_path_data();
    void one_lock_whatever_the_path();
};

void TestSettingsLocation::rules_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("beside_exists");
    QTest::addColumn<bool>("exe_dir_writable");
    QTest::addColumn<QString>("expected");  // "exe/…" or "config/…" or "given"
    QTest::newRow("given wins over a file beside the program") << "given.ini" << true << true << "given";
    QTest::newRow("beside the program, file there") << "" << true << false << "exe/imgrelay.ini";
    QTest::newRow("beside the program, folder writable") << "" << false << true << "exe/imgrelay.ini";
    QTest::newRow("installed program: the user's folder") << "" << false << false << "config/picwell/imgrelay.ini";
}

void TestSettingsLocation::rules()
{
    QFETCH(QString, given);
    QFETCH(bool, beside_exists);
    QFETCH(bool, exe_dir_writable);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("exe"));
    QDir().mkpath(exe);
    if (beside_exists) {
        QFile f(exe + QStringLiteral("/imgrelay.ini"));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    const QString given_path = given.isEmpty() ? QString() : dir.filePath(given);
    const QString found = settings_path(given_path, exe, [&](const QString&) { return exe_dir_writable; });
    QCOMPARE(found, expected == QLatin1String("given") ? given_path : dir.filePath(expected));
}

void TestSettingsLocation::config_folder_is_private()
{
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("deep/config"))));
    const QString found = settings_path(QString(), dir.filePath(QStringLiteral("exe")), [](const QString&) {
        return false;
    });
    const QString folder = QFileInfo(found).path();
    QVERIFY(QFileInfo(folder).isDir());
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
    // A relative XDG_CONFIG_HOME is not a place to look (it would depend on the working folder).
    qputenv("XDG_CONFIG_HOME", "relative/config");
    qputenv("HOME", QFile::encodeName(dir.filePath(QStringLiteral("home"))));
    QCOMPARE(settings_path(QString(), dir.path(), [](const QString&) { return false; }),
             dir.filePath(QStringLiteral("home/.config/picwell/imgrelay.ini")));
}

// The lock beside the settings file: one holder at a time (two opens in one process
// conflict as two processes do), free again once its holder is gone.
void TestSettingsLocation::one_lock_per_settings_file()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("imgrelay.ini"));
    QCOMPARE(settings_lock_path(ini), ini + QStringLiteral(".picwell-lock"));
    {
        const SettingsLock first(ini);
        QVERIFY(!first.taken());
        QCOMPARE(first.problem(), QString());
        QVERIFY(QFile::exists(settings_lock_path(ini)));
        const SettingsLock second(ini);
        QVERIFY(second.taken());
        QCOMPARE(second.problem(), QString());
        const SettingsLock other(dir.filePath(QStringLiteral("other.ini")));
        QVERIFY(!other.taken());
    }
    const SettingsLock again(ini);
    QVERIFY(!again.taken());
    // No folder for the lock file: no lock, and why.
    const SettingsLock nowhere(dir.filePath(QStringLiteral("missing/imgrelay.ini")));
    QVERIFY(!nowhere.taken());
    QVERIFY(nowhere.problem().startsWith(dir.filePath(QStringLiteral("missing/imgrelay.ini.picwell-lock ("))));
}

void TestSettingsLocation::one_lock_whatever_the_path_data()
{
    QTest::addColumn<QString>("second");  // how the second path reaches "real/mine.ini"
    QTest::addColumn<bool>("exists");     // the settings file is there (else: a first start)
    QTest::newRow("symbolic link to the file") << "symlink" << true;
    QTest::newRow("symbolic link before the file exists") << "symlink" << false;
    QTest::newRow("relative link to a link") << "chain" << true;
    QTest::newRow("folder reached through a link") << "folder" << false;
    QTest::newRow("second hard link") << "hard link" << true;
}

// Two paths of one settings file share one lock, whichever of them comes first.
void TestSettingsLocation::one_lock_whatever_the_path()
{
    QFETCH(QString, second);
    QFETCH(bool, exists);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("real")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("other")));
    const QString ini = dir.filePath(QStringLiteral("real/mine.ini"));
    if (exists) {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QString other = dir.filePath(QStringLiteral("other/link.ini"));
    if (second == u"symlink") {
        QVERIFY(QFile::link(ini, other));
    } else if (second == u"chain") {
        const QByteArray middle = QFile::encodeName(dir.filePath(QStringLiteral("other/a.ini")));
        QCOMPARE(::symlink("../real/mine.ini", middle.constData()), 0);
        QCOMPARE(::symlink("a.ini", QFile::encodeName(other).constData()), 0);
    } else if (second == u"folder") {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("real")), dir.filePath(QStringLiteral("linked"))));
        other = dir.filePath(QStringLiteral("linked/mine.ini"));
    } else {
        QCOMPARE(::link(QFile::encodeName(ini).constData(), QFile::encodeName(other).constData()), 0);
    }
    if (second != u"hard link") {
        QCOMPARE(canonical_settings_path(other), canonical_settings_path(ini));
    }
    for (const bool other_first : {false, true}) {
        const SettingsLock first(other_first ? other : ini);
        QVERIFY(!first.taken());
        QCOMPARE(first.problem(), QString());
        const SettingsLock again(other_first ? ini : other);
        QVERIFY(again.taken());
    }
    if (second != u"hard link") {
        // Only the real folder holds a lock file.
        const QDir others(dir.filePath(QStringLiteral("other")));
        QCOMPARE(others.entryList({QStringLiteral("*.picwell-lock")}, QDir::Files), QStringList());
    }
}

QTEST_GUILESS_MAIN(TestSettingsLocation)
#include "test_settings_location.moc"
