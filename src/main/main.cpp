// The program: the command line, then either the window or, without a display or with
// --headless, the station alone on stderr/the journal.

#include "main/settings_command.h"
#include "main/tform1.h"
#include "picwell_version.h"
#include "station/station.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/log_stream.h"
#include "platform/log_text.h"
#include "platform/private_dir.h"
#include "platform/stall_probe.h"
#include "station/headless_service.h"
#include "station/settings_location.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* version_text = PICWELL_VERSION;

// SIGTERM, SIGINT and SIGHUP only write their number into a socket pair; the event loop
// reads it (self-pipe), so nothing of the program runs inside a signal handler.
int signal_pipe[2] = {-1, -1};

extern "C" void on_signal(int number)
{
    const int saved = errno;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t n = ::write(signal_pipe[0], &byte, 1);
    errno = saved;
}

void catch_signals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signal_pipe) != 0) {
        std::perror("picwell: socketpair");
        return;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// Calls `on(signal number)` from the event loop for every signal caught.
void on_signals(QObject* context, std::function<void(int)> on)
{
    if (signal_pipe[1] < 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(signal_pipe[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [on = std::move(on)] {
        char buffer[16];
        ssize_t n = 0;
        while ((n = ::read(signal_pipe[1], buffer, sizeof buffer)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                on(buffer[i]);
            }
        }
    });
}

struct Options {
    QString settings;
    bool headless = false;
    // Commands on the settings file that end at once.
    bool list_settings = false;
    bool markdown = false;
    QStringList assignments;  // --set
    QString password_key;     // --set-password, --set-status-password

    bool changes_settings() const { return !assignments.isEmpty() || !password_key.isEmpty(); }
};

const char* usage()
{
    return "Usage: picwell [--settings FILE] [--headless] [--version] [--help]\n"
           "       picwell --list-settings [--markdown]\n"
           "       picwell [--settings FILE] --set SECTION.KEY=VALUE... [--set-password SECTION.KEY]\n"
           "       picwell [--settings FILE] --set-status-password\n"
           "\n"
           "Publishes the stills of up to five network cameras, unattended.\n"
           "\n"
           "Options:\n"
           "  --settings FILE  the settings file (default: imgrelay.ini beside the program if it\n"
           "                   exists or that folder is writable, else\n"
           "                   $XDG_CONFIG_HOME/picwell/imgrelay.ini)\n"
           "  --headless       run without a window; the activity log goes to stderr (the\n"
           "                   journal under systemd); SIGHUP reads the settings file again\n"
           "  --version        print the version and exit\n"
           "  --help           print this help and exit\n"
           "\n"
           "Settings from a shell (each ends at once; not while a Picwell runs on the file):\n"
           "  --list-settings  print every setting: section.key=default, what it may be, what\n"
           "                   it does; with --markdown as the README's tables\n"
           "  --set SECTION.KEY=VALUE\n"
           "                   change a value (several allowed), checked as the window checks\n"
           "                   it: a wrong one exits with 2 and changes nothing; a missing file\n"
           "                   is made with the defaults\n"
           "  --set-password SECTION.KEY\n"
           "                   set PAGEn_FTP.PASS, MONITOR.STATUS_PASS or MONITOR.MAIL_PASS:\n"
           "                   typed twice without echo at a terminal, else the first line of\n"
           "                   stdin; stored in the file's password form\n"
           "  --set-status-password\n"
           "                   the same as --set-password MONITOR.STATUS_PASS\n";
}

// -1: go on; otherwise the exit code.
int parse(int argc, char** argv, Options& options)
{
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption settings(QStringLiteral("settings"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption headless(QStringLiteral("headless"));
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption help(QStringLiteral("help"));
    const QCommandLineOption list_settings(QStringLiteral("list-settings"));
    const QCommandLineOption markdown(QStringLiteral("markdown"));
    const QCommandLineOption set(QStringLiteral("set"), QString(), QStringLiteral("SECTION.KEY=VALUE"));
    const QCommandLineOption set_password(QStringLiteral("set-password"), QString(), QStringLiteral("SECTION.KEY"));
    const QCommandLineOption set_status_password(QStringLiteral("set-status-password"));
    parser.addOptions(
        {settings, headless, version, help, list_settings, markdown, set, set_password, set_status_password});
    if (!parser.parse(args)) {
        std::fprintf(stderr, "picwell: %s\nTry 'picwell --help'.\n", qUtf8Printable(parser.errorText()));
        return 2;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "picwell: unexpected argument '%s'\nTry 'picwell --help'.\n",
                     qUtf8Printable(parser.positionalArguments().first()));
        return 2;
    }
    if (parser.isSet(help)) {
        std::fputs(usage(), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("picwell %s\n", version_text);
        return 0;
    }
    options.settings = parser.value(settings);
    options.headless = parser.isSet(headless);
    options.list_settings = parser.isSet(list_settings);
    options.markdown = parser.isSet(markdown);
    options.assignments = parser.values(set);
    options.password_key = parser.value(set_password);
    const auto refuse = [](const char* why) {
        std::fprintf(stderr, "picwell: %s\nTry 'picwell --help'.\n", why);
        return 2;
    };
    if (parser.values(set_password).size() > 1 || (parser.isSet(set_password) && parser.isSet(set_status_password))) {
        return refuse("one password at a time: --set-password or --set-status-password once");
    }
    if (parser.isSet(set_status_password)) {
        options.password_key = QStringLiteral("MONITOR.STATUS_PASS");
    }
    if (options.markdown && !options.list_settings) {
        return refuse("--markdown goes with --list-settings");
    }
    if ((options.list_settings || options.changes_settings()) && options.headless) {
        return refuse("--headless runs the schedule; the settings commands end at once");
    }
    if (options.list_settings && options.changes_settings()) {
        return refuse("--list-settings changes nothing; give --set on its own");
    }
    return -1;
}

// Whether a window can be shown: a platform chosen by the user that needs no display
// server, or the display server the platform (or, unset, either kind) needs.
bool display_available()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (platform.isEmpty()) {
        return x11 || wayland;
    }
    if (platform.startsWith(QLatin1String("xcb"))) {
        return x11;
    }
    if (platform.startsWith(QLatin1String("wayland"))) {
        return wayland;
    }
    return true;  // offscreen, vnc, eglfs, linuxfb …: no display server needed
}

QString exe_dir()
{
    return QCoreApplication::applicationDirPath();
}

// One Picwell per settings file. False when another one has it: said on stderr (the log
// of the service, the journal under systemd) and, with a window, in a message box.
bool lock_settings(picwell::SettingsLock& lock, const QString& path, bool window)
{
    if (lock.taken()) {
        const QString message = picwell::settings_in_use_message(path);
        picwell::write_log_line(picwell::log_report(QDateTime::currentDateTime(), picwell::ReportSource::program(),
                                                    picwell::ReportKind::error, message));
        if (window) {
            QMessageBox::critical(nullptr, QStringLiteral("Picwell"), message);
        }
        return false;
    }
    if (!lock.problem().isEmpty()) {
        std::fprintf(stderr, "picwell: 二重起動を防ぐロックファイルを作れません: %s\n",
                     lock.problem().toUtf8().constData());
    }
    return true;
}

int run_headless(const QString& path)
{
    picwell::SettingsLock lock(path);
    if (!lock_settings(lock, path, false)) {
        return 1;
    }
    picwell::SystemClock clock;
    picwell::HeadlessService service(clock, path);
    // Not qApp: that is a QApplication here, and headless there is only a QGuiApplication.
    QObject::connect(&service, &picwell::HeadlessService::finished, QCoreApplication::instance(),
                     &QCoreApplication::quit, Qt::QueuedConnection);
    on_signals(&service, [&service](int number) {
        if (number == SIGHUP) {
            service.reload();
        } else {
            service.stop();
        }
    });
    service.start();
    service.station().start_monitor(path);
    return QCoreApplication::exec();
}

int run_window(const QString& path, picwell::StallProbe* probe)
{
    picwell::SettingsLock lock(path);
    if (!lock_settings(lock, path, true)) {
        return 1;
    }
    picwell::SystemClock clock;
    // The window's own log starts with its start-up line alone; the path goes to stderr.
    std::fprintf(stderr, "picwell: settings file %s\n", picwell::log_text(path).toUtf8().constData());
    picwell::WindowHooks hooks = picwell::WindowHooks::desktop();
    hooks.log_echo = [](const picwell::Report& report) { picwell::write_log_line(report); };
    picwell::TForm1 form(clock, path, hooks);
    on_signals(&form, [&form](int number) {
        if (number != SIGHUP) {
            form.close_on_signal();
        }
    });
    form.station().start_monitor(path);
    form.show();
    if (probe != nullptr) {
        probe->start();
    }
    QApplication::exec();
    return form.exit_code();
}

// Outside a login session nobody has made the user's runtime folder: Qt would name one in
// the temporary folder itself and warn about it at every start. This process's private
// folder serves as well, and Qt still checks whatever it is given (owner, mode).
void provide_runtime_dir()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        return;
    }
    try {
        const QString dir = picwell::private_dir() + QStringLiteral("/runtime");
        if (QDir().mkdir(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir));
        }
    } catch (const picwell::Error&) {
        // Qt then names its own folder, and says so.
    }
}

// A service told to use a settings file in a folder that does not exist would run on the
// defaults and never find its file: it stops at once with the reason (exit code 2).
bool settings_folder_missing(const QString& given, const QString& path)
{
    if (given.isEmpty() || QFileInfo(QFileInfo(path).absolutePath()).isDir()) {
        return false;
    }
    picwell::write_log_line(picwell::log_report(QDateTime::currentDateTime(), picwell::ReportSource::program(),
                                                picwell::ReportKind::error,
                                                QStringLiteral("設定ファイルのフォルダがありません: ") + path));
    return true;
}

int report_fatal(const QString& message, bool window)
{
    std::fprintf(stderr, "picwell: %s\n", picwell::log_text(message).toUtf8().constData());
    if (window) {
        QMessageBox::critical(nullptr, QStringLiteral("Picwell"), message);
    }
    return window ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // First of all, so that a signal during start-up is not lost but handled once the
    // event loop runs.
    catch_signals();

    Options options;
    if (const int code = parse(argc, argv, options); code >= 0) {
        return code;
    }
    if (options.list_settings) {
        return picwell::list_settings(options.markdown);
    }
    if (options.changes_settings()) {
        // No window and no display: the file alone (the application names the program's folder).
        QCoreApplication app(argc, argv);
        return picwell::change_settings(picwell::settings_path(options.settings, exe_dir()), options.assignments,
                                        options.password_key);
    }
    bool headless = options.headless;
    if (!headless && !display_available()) {
        std::fputs("picwell: no display found; switching to headless mode\n", stderr);
        headless = true;
    }

    provide_runtime_dir();

    // How late the main thread runs its timers once it is up: printed at exit when asked for.
    std::unique_ptr<picwell::StallProbe> probe;
    if (picwell::StallProbe::wanted()) {
        probe = std::make_unique<picwell::StallProbe>(QStringLiteral("window-thread"));
    }
    int code = 0;
    if (headless) {
        // Text is drawn into the stills with QPainter, which needs a GUI application, but
        // never a display: the offscreen platform, whatever the environment says.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        QGuiApplication::setApplicationName(QStringLiteral("Picwell"));
        if (probe) {
            probe->start();
        }
        try {
            const QString path = picwell::settings_path(options.settings, exe_dir());
            code = settings_folder_missing(options.settings, path) ? 2 : run_headless(path);
        } catch (const std::exception& e) {
            code = report_fatal(QString::fromUtf8(e.what()), false);
        }
    } else {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Picwell"));
        try {
            code = run_window(picwell::settings_path(options.settings, exe_dir()), probe.get());
        } catch (const picwell::Error& e) {
            code = report_fatal(e.text(), true);
        } catch (const std::exception& e) {
            code = report_fatal(QString::fromLocal8Bit(e.what()), true);
        } catch (...) {
            code = report_fatal(QString(), true);
        }
    }
    if (probe) {
        std::fprintf(stderr, "picwell: %s\n", probe->report().toUtf8().constData());
    }
    return code;
}
