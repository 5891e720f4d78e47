#include "main/tform1.h"

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/stall_probe.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGTERM and SIGINT close the window the way its close box does, so the settings are
// saved. The handler only writes a byte; the event loop reads it (self-pipe).
int signal_pipe[2] = {-1, -1};

extern "C" void on_quit_signal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signal_pipe[0], &byte, 1);
    errno = saved;
}

void catch_quit_signals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signal_pipe) != 0) {
        std::perror("picwell: socketpair");
        return;
    }
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void report_fatal(const QString& message)
{
    std::fprintf(stderr, "picwell: %s\n", message.toLocal8Bit().constData());
    QMessageBox::critical(nullptr, QStringLiteral("Picwell"), message);
}

} // namespace

int main(int argc, char** argv)
{
    // First of all, so that a signal during start-up is not lost but handled once the
    // window is up.
    catch_quit_signals();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Picwell"));

    // How late the window's thread runs its timers once the window is up: printed at exit
    // when asked for.
    std::unique_ptr<picwell::StallProbe> probe;
    if (picwell::StallProbe::wanted()) {
        probe = std::make_unique<picwell::StallProbe>(QStringLiteral("window-thread"));
    }

    picwell::SystemClock clock;
    try {
        picwell::TForm1 form(clock, QApplication::applicationDirPath() + QStringLiteral("/imgrelay.ini"));
        if (signal_pipe[1] >= 0) {
            auto* notifier = new QSocketNotifier(signal_pipe[1], QSocketNotifier::Read, &form);
            QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form] {
                char buffer[16];
                while (::read(signal_pipe[1], buffer, sizeof buffer) > 0) {
                }
                form.close();
            });
        }
        form.show();
        if (probe) {
            probe->start();
        }
        QApplication::exec();
    } catch (const picwell::Error& e) {
        report_fatal(e.text());
    } catch (const std::exception& e) {
        report_fatal(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        report_fatal(QString());
    }
    if (probe) {
        std::fprintf(stderr, "picwell: %s\n", probe->report().toUtf8().constData());
    }
    return 0;
}
