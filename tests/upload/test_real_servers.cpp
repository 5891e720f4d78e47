// The upload run against the FTP servers people run, as Debian ships them: vsftpd and
// ProFTPD with mod_tls. With TLS both require every data connection to resume the control
// connection's TLS session; over TLS 1.3 a client that gets this wrong loses the second
// file of a run (ProFTPD) or one file now and then (vsftpd), so each case is many runs in a
// row, each of several files, each file checked on the server.
#include "fixtures/daemon_ftp_fixture.h"
#include "upload/ftp_session.h"
#include "upload/ftp_upload.h"
#include "upload_fakes.h"
#include "upload_runs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using picwell::FtpCharset;
using picwell::FtpProtocol;
using picwell::FtpSession;
using picwell::FtpUpload;
using picwell::RunOutcome;
using picwell::test::content;
using picwell::test::DaemonFtpServer;
using picwell::test::FtpDaemon;
using picwell::test::RecordingHost;
using picwell::test::ValueTarget;

namespace {

constexpr int runs = 20;
constexpr int file_size = 20000;
const QStringList names{u"image1b.jpg"_s, u"image1m.jpg"_s, u"image1s.jpg"_s};

// One target of the server: passive or active, stored under a temporary name or directly,
// deleting what it sent, with its own local and remote folder.
struct Variant {
    Variant(int number, bool passive_mode, bool replace_mode)
        : passive(passive_mode), replace(replace_mode), folder(u"up%1"_s.arg(number))
    {
        target.page.folder = local.path();
        target.values.folder = folder;
        target.values.charset = FtpCharset::automatic;
        target.values.verify = false;
        target.values.remove_sent = true;
        target.values.passive = passive;
        target.values.replace = replace;
        upload = std::make_unique<FtpUpload>(number, target.values, target.page, target, host);
        // What is tested is that every file arrives, not how fast: a busy machine (a sanitizer
        // build, tests in parallel) slows the servers' start of each session.
        FtpUpload::Timing timing;
        timing.connect_ms = 10000;
        timing.reply_ms = 10000;
        timing.stall_ms = 10000;
        upload->set_timing(timing);
    }
    QString name() const
    {
        return (passive ? u"passive"_s : u"active"_s) + (replace ? u", replace"_s : u", direct"_s);
    }

    const bool passive;
    const bool replace;
    const QString folder;
    QTemporaryDir local;
    RecordingHost host;
    ValueTarget target;
    std::unique_ptr<FtpUpload> upload;
    bool ended = false;
};

} // namespace

class TestRealServers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void runs_in_a_row_data();
    void runs_in_a_row();

private:
    // vsftpd plain, vsftpd with TLS, ProFTPD plain, ProFTPD with TLS.
    std::unique_ptr<DaemonFtpServer> servers_[4];
};

void TestRealServers::initTestCase()
{
    int i = 0;
    for (const FtpDaemon daemon : {FtpDaemon::vsftpd, FtpDaemon::proftpd}) {
        for (const bool tls : {false, true}) {
            servers_[i] = std::make_unique<DaemonFtpServer>(daemon, tls);
            QVERIFY2(servers_[i]->start(), qPrintable(servers_[i]->error()));
            ++i;
        }
    }
}

void TestRealServers::runs_in_a_row_data()
{
    QTest::addColumn<int>("server");
    QTest::newRow("vsftpd, FTP") << 0;
    QTest::newRow("vsftpd, FTPS") << 1;
    QTest::newRow("ProFTPD, FTP") << 2;
    QTest::newRow("ProFTPD, FTPS") << 3;
}

// Four targets of one server, passive and active, with and without the temporary name, run
// side by side, twenty times: each run sends new versions of three files and deletes them
// locally. Every file arrives whole under its name, no temporary name is left, nothing is
// reported as failed.
void TestRealServers::runs_in_a_row()
{
    QFETCH(int, server);
    DaemonFtpServer& ftp = *servers_[server];
    const bool tls = server % 2 == 1;
    std::vector<std::unique_ptr<Variant>> variants;
    for (const bool passive : {true, false}) {
        for (const bool replace : {true, false}) {
            auto v = std::make_unique<Variant>(static_cast<int>(variants.size()) + 1, passive, replace);
            QVERIFY(v->local.isValid());
            QVERIFY(QDir(ftp.home()).mkpath(v->folder));
            v->target.values.protocol = tls ? FtpProtocol::ftps : FtpProtocol::ftp;
            v->target.values.server = u"127.0.0.1:"_s + QString::number(ftp.port());
            v->target.values.user = ftp.user();
            v->target.values.password.text = ftp.password();
            variants.push_back(std::move(v));
        }
    }

    for (int run = 0; run < runs; ++run) {
        for (const auto& v : variants) {
            for (int i = 0; i < names.size(); ++i) {
                QFile f(v->local.filePath(names[i]));
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(content(run * 10 + i, file_size));
            }
            v->host = RecordingHost{};
            v->ended = false;
            v->upload->start([v = v.get()](const RunOutcome&) { v->ended = true; });
        }
        const auto all_ended = [&variants] {
            return std::all_of(variants.begin(), variants.end(), [](const auto& v) { return v->ended; });
        };
        QVERIFY(QTest::qWaitFor(all_ended, 60000));

        for (const auto& v : variants) {
            const QString tag = u"[%1]FTP"_s.arg(&v - variants.data() + 1);
            const QString log = v->host.log.join(u'\n');
            const QString what = u"%1, run %2:\n"_s.arg(v->name()).arg(run) + log;
            QVERIFY2(v->host.log.contains(tag + u" 3個のファイル転送完了"_s) && !log.contains(u"エラー"_s),
                     qPrintable(what + u"\n--- server:\n"_s + ftp.log().right(3000)));
            // This libcurl cannot protect an active data connection: passive, said once a run.
            const bool falls_back = tls && !v->passive && !FtpSession::active_tls_works();
            QVERIFY2(v->host.log.count(tag + u" FTPSではアクティブモードを使えないためパッシブで接続します"_s) ==
                         (falls_back ? 1 : 0),
                     qPrintable(what));
            for (int i = 0; i < names.size(); ++i) {
                QVERIFY2(ftp.file(v->folder + u'/' + names[i]) == content(run * 10 + i, file_size),
                         qPrintable(what + u"\n"_s + names[i]));
                QVERIFY(!QFile::exists(v->local.filePath(names[i])));
            }
            QCOMPARE(QDir(ftp.home() + u'/' + v->folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), names);
        }
    }
    // The active targets did connect actively where they could.
    QCOMPARE(ftp.log().contains(u"PORT 127,0,0,1,"_s), !tls || FtpSession::active_tls_works());
}

QTEST_GUILESS_MAIN(TestRealServers)
#include "test_real_servers.moc"
