// The real program as a process: its command line, the headless mode without any
// display, reading the settings again on SIGHUP, and termination signals that always end
// it (the window's close sequence, or the service's).

#include "fixtures/signal_handlers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using picwell::test::catches;

// Stderr lines without the timestamps of log lines.
QStringList without_stamps(const QByteArray& err)
{
    QStringList out;
    for (const QString& line : QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const bool stamped = line.size() > 20 && line.at(4) == QLatin1Char('/') && line.at(19) == QLatin1Char(' ');
        out << (stamped ? line.mid(20) : line);
    }
    return out;
}

// A copy of the program in a folder of its own (it may keep its settings beside itself).
class Program {
public:
    Program()
    {
        path_ = dir_.filePath(QStringLiteral("picwell"));
        QFile::copy(QStringLiteral(PICWELL_BINARY), path_);
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env_ = QProcessEnvironment::systemEnvironment();
        env_.remove(QStringLiteral("DISPLAY"));
        env_.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env_.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env_.remove(QStringLiteral("JOURNAL_STREAM"));
        env_.remove(QStringLiteral("NOTIFY_SOCKET"));
        // As outside a login session (a service, cron, ssh without PAM): no runtime folder.
        env_.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
        process.setWorkingDirectory(dir_.path());
    }
    QString file(const QString& name) const { return dir_.filePath(name); }
    void set_env(const QString& name, const QString& value) { env_.insert(name, value); }
    void start(const QStringList& args)
    {
        process.setProcessEnvironment(env_);
        process.start(path_, args);
        process.waitForStarted();
    }
    // One more instance of the same copy, in the same environment.
    std::unique_ptr<QProcess> start_another(const QStringList& args)
    {
        auto another = std::make_unique<QProcess>();
        another->setProcessEnvironment(env_);
        another->setWorkingDirectory(dir_.path());
        another->start(path_, args);
        another->waitForStarted();
        return another;
    }
    // The stderr lines so far, without the timestamps of log lines.
    QStringList log()
    {
        err_ += process.readAllStandardError();
        return without_stamps(err_);
    }
    bool logged(const QString& line) { return log().contains(line); }
    QProcess process;

private:
    QTemporaryDir dir_;
    QString path_;
    QProcessEnvironment env_;
    QByteArray err_;
};

void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

} // namespace

class TestProcess : public QObject {
    Q_OBJECT

private slots:
    void signal_closes_cleanly_data();
    void signal_closes_cleanly();
    void command_line_data();
    void command_line();
    void headless_without_display_data();
    void headless_without_display();
    void says_what_is_on();
    void settings_folder_missing_exits_2();
    void sighup_reads_settings_again();
    void sighup_with_a_broken_file_data();
    void sighup_with_a_broken_file();
    void unreadable_password_is_logged();
    void unwritable_settings_at_signal_exit_1();
    void tells_the_service_manager();
    void one_instance_per_settings_file_data();
    void one_instance_per_settings_file();
};

void TestProcess::signal_closes_cleanly_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("started");  // the signal comes once the start-up line is out
    QTest::newRow("SIGTERM once started") << int{SIGTERM} << true;
    QTest::newRow("SIGINT once started") << int{SIGINT} << true;
    QTest::newRow("SIGTERM during start-up") << int{SIGTERM} << false;
}

void TestProcess::signal_closes_cleanly()
{
    QFETCH(int, signal);
    QFETCH(bool, started);
    Program program;
    program.set_env(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.start({});  // its temporary stills land in its own folder too
    QTRY_VERIFY_WITH_TIMEOUT(catches(program.process.processId(), signal), 10000);
    if (started) {
        QTRY_VERIFY_WITH_TIMEOUT(program.logged(QStringLiteral("起動 Ver1.04(2006/05/15)")), 10000);
    }
    QVERIFY(program.process.state() == QProcess::Running);
    ::kill(static_cast<pid_t>(program.process.processId()), signal);

    QVERIFY(program.process.waitForFinished(20000));
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
    QVERIFY2(QFile::exists(program.file(QStringLiteral("imgrelay.ini"))),
             qPrintable(program.log().join(QLatin1Char('\n'))));
    QVERIFY2(program.log().filter(QStringLiteral("QStandardPaths")).isEmpty(),
             qPrintable(program.log().join(QLatin1Char('\n'))));
}

void TestProcess::command_line_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0
                          << QStringLiteral("Usage: picwell [--settings FILE] [--headless] [--version] [--help]")
                          << QString();
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0 << QStringLiteral("picwell 1.04")
                             << QString();
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--verbose")} << 2 << QString()
                                    << QStringLiteral("picwell: Unknown option 'verbose'.");
    QTest::newRow("settings without its file") << QStringList{QStringLiteral("--settings")} << 2 << QString()
                                               << QStringLiteral("picwell: Missing value after '--settings'.");
    QTest::newRow("stray argument") << QStringList{QStringLiteral("imgrelay.ini")} << 2 << QString()
                                    << QStringLiteral("picwell: unexpected argument 'imgrelay.ini'");
}

void TestProcess::command_line()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    Program program;
    program.start(args);
    QVERIFY(program.process.waitForFinished(20000));
    QCOMPARE(program.process.exitCode(), code);
    const QString stdout_text = QString::fromUtf8(program.process.readAllStandardOutput());
    const QStringList err_lines = program.log();
    if (!out.isEmpty()) {
        QVERIFY2(stdout_text.split(QLatin1Char('\n')).contains(out), qPrintable(stdout_text));
    }
    if (!err.isEmpty()) {
        QVERIFY2(err_lines.contains(err), qPrintable(err_lines.join(QLatin1Char('\n'))));
    }
    // Nothing was started: no settings file anywhere.
    QVERIFY(!QFile::exists(program.file(QStringLiteral("imgrelay.ini"))));
}

void TestProcess::headless_without_display_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("announced");
    QTest::newRow("no display, no option: switches by itself") << QStringList{} << QString() << true;
    QTest::newRow("--headless, nothing set") << QStringList{QStringLiteral("--headless")} << QString() << false;
    QTest::newRow("--headless, xcb asked for without an X server")
        << QStringList{QStringLiteral("--headless")} << QStringLiteral("xcb") << false;
}

void TestProcess::headless_without_display()
{
    QFETCH(QStringList, args);
    QFETCH(QString, platform);
    QFETCH(bool, announced);
    Program program;
    if (!platform.isEmpty()) {
        program.set_env(QStringLiteral("QT_QPA_PLATFORM"), platform);
    }
    program.start(args);
    QTRY_VERIFY_WITH_TIMEOUT(program.logged(QStringLiteral("起動 Ver1.04(2006/05/15)")), 10000);
    const QString ini = program.file(QStringLiteral("imgrelay.ini"));
    QTRY_VERIFY(program.logged(QStringLiteral("設定ファイル: ") + ini));
    QTRY_VERIFY(program.logged(QStringLiteral("設定ファイルがありません: %1 (既定値で動作します)").arg(ini)));
    QCOMPARE(program.logged(QStringLiteral("picwell: no display found; switching to headless mode")), announced);
    QTRY_VERIFY_WITH_TIMEOUT(catches(program.process.processId(), SIGTERM), 10000);
    ::kill(static_cast<pid_t>(program.process.processId()), SIGTERM);
    QVERIFY(program.process.waitForFinished(12000));
    QCOMPARE(program.process.exitCode(), 0);
    const QStringList log = program.log();
    QVERIFY2(log.indexOf(QStringLiteral("起動 Ver1.04(2006/05/15)")) < log.indexOf(QStringLiteral("終了")),
             qPrintable(log.join(QLatin1Char('\n'))));
    // Qt finds a runtime folder without being told, and says nothing of it.
    QVERIFY2(log.filter(QStringLiteral("QStandardPaths")).isEmpty(), qPrintable(log.join(QLatin1Char('\n'))));
    // Nothing was edited, so nothing is written.
    QVERIFY(!QFile::exists(ini));
}

// The start and each reload say which cameras and targets are on, credentials left out.
void TestProcess::says_what_is_on()
{
    Program program;
    const QString ini = program.file(QStringLiteral("picwell.ini"));
    const QString cam = program.file(QStringLiteral("cam"));
    write_file(ini, QStringLiteral("[PAGE1]\r\nENABLED=0\r\n[PAGE2]\r\nENABLED=1\r\nBOOT=05\r\nDIR=%1\r\n"
                                   "URL=http://admin:s3cret@127.0.0.1:1/still.jpg\r\n[PAGE2_I1]\r\nENA=1\r\n"
                                   "[PAGE2_I3]\r\nENA=1\r\n[PAGE4]\r\nENABLED=1\r\nURL=rtsp://127.0.0.1:1/s\r\n"
                                   "[PAGE2_FTP]\r\nENA=1\r\nPROTOCOL=2\r\nURL=127.0.0.1:1\r\nDIR=/www/cam\r\n"
                                   "INTERVAL=15\r\n[PAGE3_FTP]\r\nENA=1\r\nURL=127.0.0.1:1\r\nINTERVAL=0\r\n")
                        .arg(cam)
                        .toUtf8());
    program.start({QStringLiteral("--headless"), QStringLiteral("--settings"), ini});
    const QStringList on{QStringLiteral("[2]カメラ: http://127.0.0.1:1/still.jpg 基準秒 05 → %1 (サイズ 1,3)").arg(cam),
                         QStringLiteral("[4]カメラ: rtsp://127.0.0.1:1/s 基準秒 40 → フォルダなし (サイズなし)"),
                         QStringLiteral("[2]FTP: SFTP 127.0.0.1:1 /www/cam (15分毎)"),
                         QStringLiteral("[3]FTP: FTP 127.0.0.1:1 . (画像取得直後)")};
    QTRY_VERIFY2_WITH_TIMEOUT(program.log().indexOf(on.last()) >= 0, qPrintable(program.log().join(u'\n')), 10000);
    const QStringList log = program.log();
    const qsizetype first = log.indexOf(on.first());
    QVERIFY2(first > log.indexOf(QStringLiteral("設定ファイル: ") + ini), qPrintable(log.join(u'\n')));
    QCOMPARE(log.mid(first, on.size()), on);
    QVERIFY(!log.join(u'\n').contains(QStringLiteral("s3cret")));
    QVERIFY(!program.logged(QStringLiteral("有効なカメラがありません")));

    write_file(ini, "[PAGE1]\r\nENABLED=0\r\n");
    ::kill(static_cast<pid_t>(program.process.processId()), SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(program.logged(QStringLiteral("有効なカメラがありません")), 10000);
    QVERIFY(program.log().indexOf(QStringLiteral("設定ファイルを読み直しました: ") + ini) <
            program.log().indexOf(QStringLiteral("有効なカメラがありません")));
    ::kill(static_cast<pid_t>(program.process.processId()), SIGTERM);
    QVERIFY(program.process.waitForFinished(12000));
    QCOMPARE(program.process.exitCode(), 0);
}

// A settings file named in a folder that does not exist: the service would never find it.
void TestProcess::settings_folder_missing_exits_2()
{
    Program program;
    const QString ini = program.file(QStringLiteral("missing/picwell.ini"));
    program.start({QStringLiteral("--headless"), QStringLiteral("--settings"), ini});
    QVERIFY(program.process.waitForFinished(20000));
    QCOMPARE(program.process.exitCode(), 2);
    QVERIFY2(program.logged(QStringLiteral("設定ファイルのフォルダがありません: ") + ini),
             qPrintable(program.log().join(u'\n')));
    QVERIFY(!program.logged(QStringLiteral("起動 Ver1.04(2006/05/15)")));
    QVERIFY(!QFileInfo::exists(program.file(QStringLiteral("missing"))));
}

void TestProcess::sighup_reads_settings_again()
{
    Program program;
    const QString ini = program.file(QStringLiteral("picwell.ini"));
    write_file(ini, "[PAGE1]\r\nENABLED=0\r\n");
    program.start({QStringLiteral("--headless"), QStringLiteral("--settings"), ini});
    QTRY_VERIFY_WITH_TIMEOUT(program.logged(QStringLiteral("設定ファイル: ") + ini), 10000);
    // All five pages enabled, 12 seconds apart, each with a camera nobody answers for: one of
    // them is due within 12 seconds of the reload, whatever the time.
    QByteArray pages;
    for (int n = 1; n <= 5; ++n) {
        pages += QStringLiteral("[PAGE%1]\r\nENABLED=1\r\nBOOT=%2\r\nDIR=%3\r\nURL=http://127.0.0.1:1/still.jpg\r\n")
                     .arg(n)
                     .arg((n - 1) * 12, 2, 10, QLatin1Char('0'))
                     .arg(program.file(QStringLiteral("cam")))
                     .toUtf8();
    }
    write_file(ini, pages);
    ::kill(static_cast<pid_t>(program.process.processId()), SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(program.logged(QStringLiteral("設定ファイルを読み直しました: ") + ini), 10000);
    static const QRegularExpression started(QStringLiteral("^\\[[1-5]\\]処理開始$"));
    QTRY_VERIFY_WITH_TIMEOUT(!program.log().filter(started).isEmpty(), 20000);
    const QString page = program.log().filter(started).first().left(3);
    QTRY_VERIFY_WITH_TIMEOUT(program.logged(page + QStringLiteral("画像取得／リサイズ作業　エラー")), 10000);
    ::kill(static_cast<pid_t>(program.process.processId()), SIGTERM);
    QVERIFY(program.process.waitForFinished(12000));
    QCOMPARE(program.process.exitCode(), 0);
}

void TestProcess::sighup_with_a_broken_file_data()
{
    QTest::addColumn<QString>("what");  // what replaces the settings file
    QTest::addColumn<QString>("reason");
    QTest::newRow("random bytes") << "random" << QStringLiteral("Shift-JISのテキストでもUTF-8のテキストでもありません");
    QTest::newRow("folder in its place") << "folder" << QStringLiteral("フォルダです");
    QTest::newRow("no known section") << "text" << QStringLiteral("設定のセクションがひとつもありません");
    QTest::newRow("removed") << "removed" << QStringLiteral("ファイルがありません");
}

// The running settings stay and the log says why; once the file is good again, it is read.
void TestProcess::sighup_with_a_broken_file()
{
    QFETCH(QString, what);
    QFETCH(QString, reason);
    Program program;
    const QString ini = program.file(QStringLiteral("picwell.ini"));
    write_file(ini, "[PAGE1]\r\nENABLED=0\r\n");
    program.start({QStringLiteral("--headless"), QStringLiteral("--settings"), ini});
    QTRY_VERIFY_WITH_TIMEOUT(program.logged(QStringLiteral("設定ファイル: ") + ini), 10000);
    QVERIFY(QFile::remove(ini));
    if (what == u"random") {
        QByteArray random(4096, Qt::Uninitialized);
        QRandomGenerator rng(19);
        for (char& c : random) {
            c = static_cast<char>(rng.bounded(256));
        }
        write_file(ini, random);
    } else if (what == u"folder") {
        QVERIFY(QDir().mkdir(ini));
    } else if (what == u"text") {
        write_file(ini, "Hello\r\n");
    }
    ::kill(static_cast<pid_t>(program.process.processId()), SIGHUP);
    const QString refused = QStringLiteral("設定ファイルを読み直せません: %1 (%2)").arg(ini, reason);
    QTRY_VERIFY2_WITH_TIMEOUT(program.logged(refused), qPrintable(program.log().join(QLatin1Char('\n'))), 10000);
    QVERIFY(!program.logged(QStringLiteral("設定ファイルを読み直しました: ") + ini));

    if (what == u"folder") {
        QVERIFY(QDir().rmdir(ini));
    }
    write_file(ini, "[PAGE1]\r\nENABLED=0\r\n");
    ::kill(static_cast<pid_t>(program.process.processId()), SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(program.logged(QStringLiteral("設定ファイルを読み直しました: ") + ini), 10000);
    ::kill(static_cast<pid_t>(program.process.processId()), SIGTERM);
    QVERIFY(program.process.waitForFinished(12000));
    QCOMPARE(program.process.exitCode(), 0);
}

// A stored password whose bytes are no Shift-JIS text (80 41) is not used changed.
void TestProcess::unreadable_password_is_logged()
{
    Program program;
    const QString ini = program.file(QStringLiteral("picwell.ini"));
    const QByteArray file = "[PAGE2_FTP]\r\nPASS=52004101\r\n";
    write_file(ini, file);
    program.start({QStringLiteral("--headless"), QStringLiteral("--settings"), ini});
    QTRY_VERIFY_WITH_TIMEOUT(program.logged(QStringLiteral("[2]FTP パスワードを読み込めません")), 10000);
    ::kill(static_cast<pid_t>(program.process.processId()), SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(program.logged(QStringLiteral("設定ファイルを読み直しました: ") + ini), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(program.log().count(QStringLiteral("[2]FTP パスワードを読み込めません")), 2, 10000);
    ::kill(static_cast<pid_t>(program.process.processId()), SIGTERM);
    QVERIFY(program.process.waitForFinished(12000));
    QCOMPARE(program.process.exitCode(), 0);
    QFile f(ini);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), file);
}

void TestProcess::unwritable_settings_at_signal_exit_1()
{
    Program program;
    program.set_env(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString ini = program.file(QStringLiteral("missing/imgrelay.ini"));
    program.start({QStringLiteral("--settings"), ini});
    QTRY_VERIFY_WITH_TIMEOUT(program.logged(QStringLiteral("起動 Ver1.04(2006/05/15)")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(catches(program.process.processId(), SIGTERM), 10000);
    QElapsedTimer took;
    took.start();
    ::kill(static_cast<pid_t>(program.process.processId()), SIGTERM);
    QVERIFY(program.process.waitForFinished(12000));
    QVERIFY(took.elapsed() < 12000);
    QCOMPARE(program.process.exitCode(), 1);
    const QStringList log = program.log();
    QVERIFY2(!log.filter(QStringLiteral("設定を保存できませんでした: ")).isEmpty(), qPrintable(log.join(QLatin1Char('\n'))));
}

// The service manager's side of Type=notify: a datagram socket the program writes to.
class NotifySocket {
public:
    explicit NotifySocket(const QString& path) : path_(path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(addr.sun_path, p.constData(), std::min<std::size_t>(p.size(), sizeof addr.sun_path - 1));
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ~NotifySocket() { ::close(fd_); }
    // Every message so far, one state each ("READY=1" …).
    QStringList messages()
    {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) {
            for (const QByteArray& line : QByteArray(buffer, n).split('\n')) {
                if (!line.isEmpty()) {
                    seen_ << QString::fromUtf8(line);
                }
            }
        }
        return seen_;
    }

private:
    QString path_;
    int fd_ = -1;
    QStringList seen_;
};

void TestProcess::tells_the_service_manager()
{
    Program program;
    NotifySocket notify(program.file(QStringLiteral("notify")));
    program.set_env(QStringLiteral("NOTIFY_SOCKET"), program.file(QStringLiteral("notify")));
    program.start({QStringLiteral("--headless")});
    QTRY_VERIFY_WITH_TIMEOUT(notify.messages().contains(QStringLiteral("READY=1")), 10000);
    // The line went out before READY=1, but on another channel: it is read once it arrives.
    QTRY_VERIFY_WITH_TIMEOUT(program.logged(QStringLiteral("起動 Ver1.04(2006/05/15)")), 10000);
    // The tick feeds the watchdog.
    QTRY_VERIFY_WITH_TIMEOUT(notify.messages().count(QStringLiteral("WATCHDOG=1")) >= 2, 5000);
    // The one-line health summary, over the enabled pages and targets (none on the defaults).
    QTRY_VERIFY_WITH_TIMEOUT(notify.messages().contains(QStringLiteral("STATUS=カメラ 0/0 正常, FTP 0/0 正常")), 5000);
    QVERIFY(!notify.messages().contains(QStringLiteral("STOPPING=1")));
    ::kill(static_cast<pid_t>(program.process.processId()), SIGTERM);
    QVERIFY(program.process.waitForFinished(12000));
    QCOMPARE(program.process.exitCode(), 0);
    QTRY_VERIFY(notify.messages().contains(QStringLiteral("STOPPING=1")));
}

void TestProcess::one_instance_per_settings_file_data()
{
    QTest::addColumn<QString>("settings");       // relative to the program's folder; empty: the default
    QTest::addColumn<QString>("first_platform"); // empty: headless
    QTest::addColumn<QString>("second_path");    // how the second one names the file; empty: as the first
    QTest::newRow("portable: beside the program") << QString() << QString() << QString();
    QTest::newRow("in the user's configuration folder")
        << QStringLiteral("config/picwell/imgrelay.ini") << QString() << QString();
    QTest::newRow("the window holds it, the service is refused")
        << QString() << QStringLiteral("offscreen") << QString();
    QTest::newRow("through a symbolic link") << QString() << QString() << QStringLiteral("symlink");
    QTest::newRow("through a linked folder")
        << QStringLiteral("config/picwell/imgrelay.ini") << QString() << QStringLiteral("folder symlink");
    QTest::newRow("through a second hard link") << QString() << QString() << QStringLiteral("hard link");
    QTest::newRow("the window holds it, a hard link is refused")
        << QString() << QStringLiteral("offscreen") << QStringLiteral("hard link");
}

// A second Picwell on the same settings file, by whatever path, says why and ends with 1;
// the first one goes on and, once it has ended, the file is free again.
void TestProcess::one_instance_per_settings_file()
{
    QFETCH(QString, settings);
    QFETCH(QString, first_platform);
    QFETCH(QString, second_path);
    Program program;
    const QString ini = program.file(settings.isEmpty() ? QStringLiteral("imgrelay.ini") : settings);
    QStringList args{QStringLiteral("--headless")};
    if (!settings.isEmpty()) {
        QDir().mkpath(QFileInfo(ini).path());
        args << QStringLiteral("--settings") << ini;
    }
    // A hard link needs the file; the service runs on an empty one as on none.
    write_file(ini, QByteArray());
    QString second_ini = ini;
    if (second_path == u"symlink") {
        second_ini = program.file(QStringLiteral("other/mine.ini"));
        QDir().mkpath(QFileInfo(second_ini).path());
        QVERIFY(QFile::link(ini, second_ini));
    } else if (second_path == u"folder symlink") {
        QVERIFY(QFile::link(QFileInfo(ini).path(), program.file(QStringLiteral("linked"))));
        second_ini = program.file(QStringLiteral("linked/imgrelay.ini"));
    } else if (second_path == u"hard link") {
        second_ini = program.file(QStringLiteral("other/mine.ini"));
        QDir().mkpath(QFileInfo(second_ini).path());
        QCOMPARE(::link(QFile::encodeName(ini).constData(), QFile::encodeName(second_ini).constData()), 0);
    }
    const QStringList second_args = second_path.isEmpty()
                                        ? args
                                        : QStringList{QStringLiteral("--headless"), QStringLiteral("--settings"), second_ini};
    if (first_platform.isEmpty()) {
        program.start(args);
    } else {
        program.set_env(QStringLiteral("QT_QPA_PLATFORM"), first_platform);
        program.start(args.mid(1));
        program.set_env(QStringLiteral("QT_QPA_PLATFORM"), QString());
    }
    QTRY_VERIFY_WITH_TIMEOUT(program.logged(QStringLiteral("起動 Ver1.04(2006/05/15)")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(catches(program.process.processId(), SIGTERM), 10000);
    QVERIFY(QFile::exists(ini + QStringLiteral(".picwell-lock")));

    const std::unique_ptr<QProcess> second = program.start_another(second_args);
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitCode(), 1);
    const QStringList said = without_stamps(second->readAllStandardError());
    QVERIFY2(said.contains(QStringLiteral("この設定ファイルは別のPicwellが使用中です: ") + second_ini),
             qPrintable(said.join(u'\n')));
    QVERIFY(!said.contains(QStringLiteral("起動 Ver1.04(2006/05/15)")));
    QCOMPARE(program.process.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(program.process.processId()), SIGTERM);
    QVERIFY(program.process.waitForFinished(12000));
    QCOMPARE(program.process.exitCode(), 0);

    const std::unique_ptr<QProcess> third = program.start_another(second_args);
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += third->readAllStandardError()).contains("設定ファイル: "), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(catches(third->processId(), SIGTERM), 10000);
    ::kill(static_cast<pid_t>(third->processId()), SIGTERM);
    QVERIFY(third->waitForFinished(12000));
    QCOMPARE(third->exitCode(), 0);
}

QTEST_MAIN(TestProcess)
#include "test_process.moc"
