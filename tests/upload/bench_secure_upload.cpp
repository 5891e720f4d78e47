// Not a test: times one upload run of three files per protocol against the local test
// servers and prints each server's transcript (run by hand).
#include "fixtures/daemon_ftp_fixture.h"
#include "fixtures/ftp_fixture.h"
#include "fixtures/sftp_fixture.h"
#include "upload/ftp_upload.h"
#include "upload_fakes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;
using namespace picwell;
using namespace picwell::test;

namespace {

// Times `runs` runs; returns the median in milliseconds, or -1 when one failed.
double time_runs(ValueTarget& target, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        RecordingHost host;
        FtpUpload upload(1, target.values, target.page, target, host);
        bool ended = false;
        QElapsedTimer clock;
        clock.start();
        upload.start([&](const RunOutcome&) { ended = true; });
        if (!QTest::qWaitFor([&] { return ended; }, 30000) || !host.log.contains(u"[1]FTP 3個のファイル転送完了"_s)) {
            std::fprintf(stderr, "%s\n", qPrintable(host.log.join(u'\n')));
            return -1;
        }
        times.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Times five runs after one that is not counted (it pays for the first TLS or SSH setup of
// the process) and prints one run's transcript, the password masked.
void measure(const char* name, ValueTarget& target, const std::function<void()>& clear,
             const std::function<QStringList()>& transcript)
{
    time_runs(target, 1);
    clear();
    const double ms = time_runs(target, 5);
    const QStringList all = transcript();
    std::printf("== %s: median of 5 runs of 3 files (60 KB each): %.1f ms\n", name, ms);
    for (const QString& line : all.mid(0, all.size() / 5)) {
        std::printf("   %s\n", qPrintable(line.startsWith(u"PASS "_s) ? u"PASS ****"_s : line));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir local;
    for (int i = 0; i < 3; ++i) {
        QFile f(local.filePath(u"image1%1.jpg"_s.arg(QLatin1Char("smb"[i]))));
        if (!f.open(QIODevice::WriteOnly)) {
            return 1;
        }
        f.write(QByteArray(60000, static_cast<char>('a' + i)));
    }
    const auto target_for = [&](FtpProtocol p, int port) {
        auto t = std::make_unique<ValueTarget>();
        t->values.protocol = p;
        t->values.verify = false;
        t->values.replace = true;
        t->values.charset = FtpCharset::automatic;
        t->values.server = u"127.0.0.1:"_s + QString::number(port);
        t->values.user = u"cam"_s;
        t->values.password.text = u"s3cret"_s;
        t->values.folder = u"up"_s;
        t->page.folder = local.path();
        return t;
    };

    for (const bool tls : {false, true}) {
        FtpServer server;
        server.add_user(u"cam"_s, u"s3cret"_s);
        if (tls && !server.use_tls()) {
            return 1;
        }
        if (!server.start() || !QDir(server.home(u"cam"_s)).mkpath(u"up"_s)) {
            return 1;
        }
        auto target = target_for(tls ? FtpProtocol::ftps : FtpProtocol::ftp, server.port());
        measure(tls ? "FTPS" : "FTP", *target, [&] { server.clear_commands(); }, [&] { return server.commands(); });
    }
    // The FTPS servers people run, each insisting on TLS session reuse.
    for (const FtpDaemon daemon : {FtpDaemon::vsftpd, FtpDaemon::proftpd}) {
        DaemonFtpServer server(daemon, true);
        if (!server.start() || !QDir(server.home()).mkpath(u"up"_s)) {
            std::fprintf(stderr, "%s\n", qPrintable(server.error()));
            return 1;
        }
        auto target = target_for(FtpProtocol::ftps, server.port());
        target->values.user = server.user();
        target->values.password.text = server.password();
        const QByteArray name = "FTPS (" + server.name().toLatin1() + ")";
        measure(name.constData(), *target, [] {}, [] { return QStringList{}; });
    }
    {
        SftpServer sshd;
        if (!sshd.start() || !QDir(sshd.home()).mkpath(u"up"_s)) {
            std::fprintf(stderr, "%s\n", qPrintable(sshd.error()));
            return 1;
        }
        auto target = target_for(FtpProtocol::sftp, sshd.port());
        target->values.user = sshd.user();
        target->values.password.text.clear();
        target->values.key_file = sshd.key_path(KeyKind::ed25519);
        measure("SFTP (OpenSSH sshd, ed25519 key)", *target, [&] { sshd.clear_requests(); },
                [&] { return sshd.requests(); });
    }
    {
        SftpPasswordServer server;
        server.set_login(u"cam"_s, u"s3cret"_s);
        if (!server.start() || !QDir(server.home()).mkpath(u"up"_s)) {
            return 1;
        }
        auto target = target_for(FtpProtocol::sftp, server.port());
        measure("SFTP (paramiko, password)", *target, [&] { server.clear_requests(); },
                [&] { return server.requests(); });
    }
    return 0;
}
