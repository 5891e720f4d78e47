// The upload run over FTPS and SFTP, the store under a temporary name with its rename,
// the server's character set and the keys learnt on first use, against real servers on
// 127.0.0.1: pyftpdlib (with TLS), OpenSSH's sshd and a paramiko SFTP server.
#include "fixtures/ftp_fixture.h"
#include "fixtures/sftp_fixture.h"
#include "upload/ftp_upload.h"
#include "upload_fakes.h"
#include "upload_runs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;
using picwell::FtpCharset;
using picwell::FtpProtocol;
using picwell::FtpUpload;
using picwell::test::FtpServer;
using picwell::test::content;
using picwell::test::KeyKind;
using picwell::test::RecordingHost;
using picwell::test::SftpPasswordServer;
using picwell::test::SftpServer;
using picwell::test::ValueTarget;

namespace {

// The FTP transcript with what changes every time (data ports) left out.
QStringList without_ports(const QStringList& commands)
{
    QStringList out;
    for (const QString& c : commands) {
        if (!c.startsWith(u"PORT "_s) && c != u"PASV"_s && c != u"TYPE I"_s) {
            out << c;
        }
    }
    return out;
}

// The SFTP requests that change files, paths made relative to `home`.
QStringList changes(const QStringList& requests, const QString& home)
{
    QStringList out;
    for (QString r : requests) {
        if (r.startsWith(u"open "_s) || r.startsWith(u"rename"_s) || r.startsWith(u"posix-rename"_s) ||
            r.startsWith(u"remove"_s)) {
            r = r.trimmed().replace(home + u'/', QString());
            // sshd's open line also names the flags and mode; the operation and path suffice.
            out << r.section(u" flags"_s, 0, 0).section(u" WRITE"_s, 0, 0);
        }
    }
    return out;
}

} // namespace

class TestSecureUpload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void ftp_family_data();
    void ftp_family();
    void ftps_verify_refuses_a_self_signed_server();
    void ftps_trust_on_first_use();
    void refused_temporary_name_is_learnt_data();
    void refused_temporary_name_is_learnt();
    void shift_jis_server();
    void sftp_key_login_data();
    void sftp_key_login();
    void sftp_trust_on_first_use();
    void sftp_known_hosts();
    void sftp_refuses_an_exposed_key();
    void sftp_missing_folder();
    void makes_missing_folders_data();
    void makes_missing_folders();
    void sftp_password_login_data();
    void sftp_password_login();
    void reader_never_sees_a_part();

private:
    void make_files(const QStringList& names, int size = 3000);
    bool run(int timeout_ms = 30000);
    void use_ftp(FtpServer& server, bool tls);
    void use_sshd(KeyKind kind);

    FtpServer ftp_;
    FtpServer ftps_;
    SftpServer sshd_;
    std::unique_ptr<QTemporaryDir> local_;
    RecordingHost host_;
    ValueTarget target_;
    std::unique_ptr<FtpUpload> upload_;
    QByteArray home_env_;
};

void TestSecureUpload::initTestCase()
{
    ftp_.add_user(u"cam"_s, u"s3cret"_s);
    QVERIFY2(ftp_.start(), qPrintable(ftp_.error()));
    ftps_.add_user(u"cam"_s, u"s3cret"_s);
    QVERIFY2(ftps_.use_tls(), qPrintable(ftps_.error()));
    QVERIFY2(ftps_.start(), qPrintable(ftps_.error()));
    QVERIFY2(sshd_.start(), qPrintable(sshd_.error()));
    home_env_ = qgetenv("HOME");
}

void TestSecureUpload::init()
{
    local_ = std::make_unique<QTemporaryDir>();
    QVERIFY(local_->isValid());
    // ~/.ssh/known_hosts is read from HOME: a folder of the test's own.
    qputenv("HOME", QFile::encodeName(local_->filePath(u"home"_s)));
    QDir().mkpath(local_->filePath(u"home/.ssh"_s));
    QDir().mkpath(local_->filePath(u"files"_s));
    ftp_.clear_commands();
    ftps_.clear_commands();
    sshd_.clear_requests();
    QVERIFY(QDir(ftp_.home(u"cam"_s)).mkpath(u"up"_s));
    QVERIFY(QDir(ftps_.home(u"cam"_s)).mkpath(u"up"_s));
    QVERIFY(QDir(sshd_.home()).mkpath(u"up"_s));
    host_ = RecordingHost{};
    target_.reset();
    target_.values.replace = true;
    target_.values.charset = FtpCharset::automatic;
    target_.values.folder = u"up"_s;
    target_.page.folder = local_->filePath(u"files"_s);
    upload_ = std::make_unique<FtpUpload>(1, target_.values, target_.page, target_, host_);
}

void TestSecureUpload::cleanup()
{
    upload_.reset();
    QDir(ftp_.home(u"cam"_s) + u"/up"_s).removeRecursively();
    QDir(ftps_.home(u"cam"_s) + u"/up"_s).removeRecursively();
    QDir(sshd_.home() + u"/up"_s).removeRecursively();
    qputenv("HOME", home_env_);
}

void TestSecureUpload::make_files(const QStringList& names, int size)
{
    QVERIFY(picwell::test::write_files(target_.page.folder, names, size));
}

bool TestSecureUpload::run(int timeout_ms)
{
    return picwell::test::run_to_end(*upload_, timeout_ms);
}

void TestSecureUpload::use_ftp(FtpServer& server, bool tls)
{
    target_.values.protocol = tls ? FtpProtocol::ftps : FtpProtocol::ftp;
    target_.values.verify = false;
    target_.values.server = u"127.0.0.1:"_s + QString::number(server.port());
    target_.values.user = u"cam"_s;
    target_.values.password.text = u"s3cret"_s;
}

void TestSecureUpload::use_sshd(KeyKind kind)
{
    target_.values.protocol = FtpProtocol::sftp;
    target_.values.verify = false;
    target_.values.server = u"127.0.0.1:"_s + QString::number(sshd_.port());
    target_.values.user = sshd_.user();
    target_.values.password.text.clear();
    target_.values.key_file = sshd_.key_path(kind);
}

// Each protocol of the FTP family, stored directly or under a temporary name and renamed:
// the exact conversation and the published bytes.
void TestSecureUpload::ftp_family_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QStringList>("expected");
    const QStringList user{u"USER cam"_s, u"PASS s3cret"_s};
    const QStringList login{u"PWD"_s, u"FEAT"_s, u"OPTS UTF8 ON"_s, u"CWD /"_s, u"CWD up"_s};
    const QStringList tls{u"PBSZ 0"_s, u"PROT P"_s};
    // Names in the order of the upload list (the folder's order) are put in by the test.
    const QStringList direct{u"STOR %1"_s, u"STOR %2"_s, u"QUIT"_s};
    const QStringList replaced{u"STOR .%1.part"_s, u"RNFR .%1.part"_s, u"RNTO %1"_s,
                               u"STOR .%2.part"_s, u"RNFR .%2.part"_s, u"RNTO %2"_s, u"QUIT"_s};
    QTest::newRow("FTP, direct") << false << false << user + login + direct;
    QTest::newRow("FTP, replace") << false << true << user + login + replaced;
    QTest::newRow("FTPS, direct") << true << false << QStringList{u"AUTH TLS"_s} + user + tls + login + direct;
    QTest::newRow("FTPS, replace") << true << true << QStringList{u"AUTH TLS"_s} + user + tls + login + replaced;
}

void TestSecureUpload::ftp_family()
{
    QFETCH(bool, tls);
    QFETCH(bool, replace);
    QFETCH(QStringList, expected);
    FtpServer& server = tls ? ftps_ : ftp_;
    use_ftp(server, tls);
    target_.values.replace = replace;
    make_files({u"a.jpg"_s, u"b.jpg"_s});
    const QStringList order = picwell::upload_file_list(target_.page.folder, u"*.jpg"_s).names;
    for (QString& line : expected) {
        line = line.replace(u"%1"_s, order[0]).replace(u"%2"_s, order[1]);
    }

    QVERIFY(run());

    QCOMPARE(without_ports(server.commands()), expected);
    QCOMPARE(server.file(u"cam"_s, u"up/a.jpg"_s), content(0));
    QCOMPARE(server.file(u"cam"_s, u"up/b.jpg"_s), content(1));
    QVERIFY(!server.exists(u"cam"_s, u"up/.a.jpg.part"_s));
    QVERIFY2(host_.log.contains(u"[1]FTP 2個のファイル転送完了"_s), qPrintable(host_.log.join(u'\n')));
}

void TestSecureUpload::ftps_verify_refuses_a_self_signed_server()
{
    use_ftp(ftps_, true);
    target_.values.verify = true;
    make_files({u"a.jpg"_s});

    QVERIFY(run());

    QVERIFY2(host_.log.contains(u"[1]FTP 接続エラー"_s), qPrintable(host_.log.join(u'\n')));
    const QStringList lines = host_.log.filter(u"[1]FTP 証明書を確認できません: "_s);
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.front().size() > QStringLiteral("[1]FTP 証明書を確認できません: ").size());
    QVERIFY(!ftps_.commands().contains(u"PASS s3cret"_s));
    QVERIFY(!ftps_.exists(u"cam"_s, u"up/a.jpg"_s));
    QVERIFY(target_.pins.isEmpty());
}

// The first connection records the server's key; later ones require it; a new key is refused.
void TestSecureUpload::ftps_trust_on_first_use()
{
    use_ftp(ftps_, true);
    make_files({u"a.jpg"_s});

    QVERIFY(run());
    QCOMPARE(target_.pins, QStringList{ftps_.cert_pin()});
    QVERIFY(host_.log.contains(u"[1]FTP サーバーの鍵を記録しました "_s + ftps_.cert_pin()));
    QVERIFY(ftps_.exists(u"cam"_s, u"up/a.jpg"_s));

    QFile::remove(ftps_.home(u"cam"_s) + u"/up/a.jpg"_s);
    host_ = RecordingHost{};
    QVERIFY(run());
    QVERIFY2(host_.log.contains(u"[1]FTP 1個のファイル転送完了"_s), qPrintable(host_.log.join(u'\n')));
    QCOMPARE(target_.pins.size(), 1);

    const QString old_pin = ftps_.cert_pin();
    QVERIFY(ftps_.new_certificate());
    QVERIFY(ftps_.restart());
    QFile::remove(ftps_.home(u"cam"_s) + u"/up/a.jpg"_s);
    ftps_.clear_commands();
    host_ = RecordingHost{};
    QVERIFY(run());
    QVERIFY(host_.log.contains(u"[1]FTP 接続エラー"_s));
    QVERIFY2(host_.log.contains(u"[1]FTP 理由: サーバーの鍵が記録と違います (記録: "_s + old_pin + u", 今回: "_s +
                                ftps_.cert_pin() + u") (新しい証明書・鍵を信用する場合はFTPタブの「クリア」で記録を消してください)"_s),
             qPrintable(host_.log.join(u'\n')));
    QVERIFY(!ftps_.commands().contains(u"PASS s3cret"_s));
    QVERIFY(!ftps_.exists(u"cam"_s, u"up/a.jpg"_s));
    QCOMPARE(target_.values.pin, old_pin);
}

void TestSecureUpload::refused_temporary_name_is_learnt_data()
{
    QTest::addColumn<QString>("refusal");   // what the server refuses
    QTest::addColumn<QStringList>("first"); // the first run's conversation after the folder change
    QTest::addColumn<QString>("said");      // the one line of the first run that tells of it
    const QString renaming =
        u"[1]FTP サーバーが一時ファイル名からの置き換えを受け付けないため、以後は直接転送します (%1)"_s;
    // "%1" and "%2": the files in the order of the list.
    QTest::newRow("RNFR refused") << u"RNFR"_s
                                  << QStringList{u"STOR .%1.part"_s, u"RNFR .%1.part"_s, u"DELE .%1.part"_s,
                                                 u"STOR %1"_s, u"STOR %2"_s}
                                  << renaming.arg(u"502 Command not implemented."_s);
    // As IIS does when the published name exists.
    QTest::newRow("RNTO refused") << u"RNTO"_s << QStringList{u"STOR .%1.part"_s, u"RNFR .%1.part"_s, u"RNTO %1"_s,
                                                              u"DELE .%1.part"_s, u"STOR %1"_s,       u"STOR %2"_s}
                                  << renaming.arg(u"502 Command not implemented."_s);
    QTest::newRow("hidden names refused")
        << u"dot names"_s << QStringList{u"STOR .%1.part"_s, u"STOR %1"_s, u"STOR %2"_s}
        << u"[1]FTP サーバーが一時ファイル名での転送を受け付けないため、以後は直接転送します (553 Prohibited file name.)"_s;
}

// A server that refuses the temporary name (its store or its rename) takes the files
// directly. That is learnt once, said once as information, and kept: the next run stores
// directly at once, without a word; new settings try the temporary name again.
void TestSecureUpload::refused_temporary_name_is_learnt()
{
    QFETCH(QString, refusal);
    QFETCH(QStringList, first);
    QFETCH(QString, said);
    FtpServer server;
    server.add_user(u"cam"_s, u"s3cret"_s);
    if (refusal == u"dot names"_s) {
        server.refuse_dot_names();
    } else {
        server.refuse(refusal);
    }
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(QDir(server.home(u"cam"_s)).mkpath(u"up"_s));
    QVERIFY(QDir(server.home(u"cam"_s)).mkpath(u"up2"_s));
    use_ftp(server, false);
    target_.values.charset = FtpCharset::utf8;
    make_files({u"a.jpg"_s, u"b.jpg"_s});
    const QStringList order = picwell::upload_file_list(target_.page.folder, u"*.jpg"_s).names;
    const QStringList login{u"USER cam"_s, u"PASS s3cret"_s, u"PWD"_s, u"CWD up"_s};
    first.replaceInStrings(u"%1"_s, order[0]).replaceInStrings(u"%2"_s, order[1]);
    const QStringList done{u"[1]FTP 動作開始"_s, u"[1]FTP ファイル転送開始"_s, u"[1]FTP 2個のファイル転送完了"_s};

    QVERIFY(run());
    QCOMPARE(without_ports(server.commands()), login + first + QStringList{u"QUIT"_s});
    QCOMPARE(host_.log, (QStringList{done[0], done[1], said, done[2]}));
    QCOMPARE(server.file(u"cam"_s, u"up/a.jpg"_s), content(0));
    QCOMPARE(server.file(u"cam"_s, u"up/b.jpg"_s), content(1));

    server.clear_commands();
    host_ = RecordingHost{};
    make_files({u"b.jpg"_s, u"a.jpg"_s});
    QVERIFY(run());
    QCOMPARE(without_ports(server.commands()),
             (login + QStringList{u"STOR "_s + order[0], u"STOR "_s + order[1], u"QUIT"_s}));
    QCOMPARE(host_.log, done);
    QCOMPARE(server.file(u"cam"_s, u"up/a.jpg"_s), content(1));
    QCOMPARE(QDir(server.home(u"cam"_s) + u"/up"_s).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{u"a.jpg"_s, u"b.jpg"_s}));

    // Another folder: the temporary name is tried there once more.
    server.clear_commands();
    host_ = RecordingHost{};
    target_.values.folder = u"up2"_s;
    QVERIFY(run());
    QCOMPARE(without_ports(server.commands()).mid(4, 1), QStringList{u"STOR ."_s + order[0] + u".part"_s});
    QCOMPARE(host_.log.filter(u"以後は直接転送します"_s).size(), 1);
    QVERIFY(host_.log.contains(done[2]));
}

// A server without UTF8 in FEAT takes names in Shift_JIS; a name without a Shift_JIS form
// is that file's transfer error, never sent mangled.
void TestSecureUpload::shift_jis_server()
{
    FtpServer server;
    server.add_user(u"cam"_s, u"s3cret"_s);
    server.shift_jis_server();
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(QDir(server.home(u"cam"_s)).mkpath(u"画像"_s));
    use_ftp(server, false);
    target_.values.folder = u"画像"_s;
    target_.values.remove_sent = true;
    make_files({u"表示.jpg"_s, u"한.jpg"_s});

    QVERIFY(run());

    QVERIFY2(server.commands().contains(u"CWD 画像"_s), qPrintable(server.commands().join(u'\n')));
    QVERIFY(!server.commands().contains(u"OPTS UTF8 ON"_s));
    QCOMPARE(server.file(u"cam"_s, u"画像/表示.jpg"_s).size(), content(0).size());
    QCOMPARE(server.commands().filter(u"STOR"_s).size(), 1);
    QVERIFY(host_.log.contains(u"[1]FTP 転送エラー"_s));
    QVERIFY(host_.log.contains(u"[1]FTP 理由: Shift_JISで表せない文字を含む名前です"_s));
    QVERIFY(host_.log.contains(u"[1]FTP 転送エラー発生"_s));
    QVERIFY(QFile::exists(target_.page.folder + u"/한.jpg"_s));
}

void TestSecureUpload::sftp_key_login_data()
{
    QTest::addColumn<KeyKind>("kind");
    QTest::addColumn<bool>("replace");
    QTest::newRow("ed25519 key, direct") << KeyKind::ed25519 << false;
    QTest::newRow("ed25519 key, replace") << KeyKind::ed25519 << true;
    QTest::newRow("RSA key, replace") << KeyKind::rsa_pem << true;
}

// OpenSSH renames only onto a free name: the second run removes the published file and
// renames the new one in its place, and then does so for every file of the run.
void TestSecureUpload::sftp_key_login()
{
    QFETCH(KeyKind, kind);
    QFETCH(bool, replace);
    use_sshd(kind);
    target_.values.replace = replace;
    make_files({u"a.jpg"_s, u"b.jpg"_s});

    QVERIFY(run());
    QVERIFY2(host_.log.contains(u"[1]FTP 2個のファイル転送完了"_s), qPrintable(host_.log.join(u'\n')));
    QCOMPARE(sshd_.file(u"up/a.jpg"_s), content(0));
    QCOMPARE(sshd_.file(u"up/b.jpg"_s), content(1));
    const QString home = sshd_.home();
    const QStringList order = picwell::upload_file_list(target_.page.folder, u"*.jpg"_s).names;
    QStringList first;
    for (const QString& n : order) {
        first << (replace ? QStringList{u"open \"up/.%1.part\""_s.arg(n),
                                        u"rename old \"up/.%1.part\" new \"up/%1\""_s.arg(n)}
                          : QStringList{u"open \"up/%1\""_s.arg(n)});
    }
    QCOMPARE(changes(sshd_.requests(), home), first);

    if (!replace) {
        return;
    }
    sshd_.clear_requests();
    make_files({u"b.jpg"_s, u"a.jpg"_s});
    host_ = RecordingHost{};
    QVERIFY(run());
    QVERIFY2(host_.log.contains(u"[1]FTP 2個のファイル転送完了"_s), qPrintable(host_.log.join(u'\n')));
    QCOMPARE(sshd_.file(u"up/a.jpg"_s), content(1));
    QCOMPARE(sshd_.file(u"up/b.jpg"_s), content(0));
    const QString n0 = order[0];
    const QString n1 = order[1];
    QCOMPARE(changes(sshd_.requests(), home),
             (QStringList{u"open \"up/.%1.part\""_s.arg(n0), u"rename old \"up/.%1.part\" new \"up/%1\""_s.arg(n0),
                          u"remove name \"up/%1\""_s.arg(n0), u"rename old \"up/.%1.part\" new \"up/%1\""_s.arg(n0),
                          u"open \"up/.%1.part\""_s.arg(n1), u"remove name \"up/%1\""_s.arg(n1),
                          u"rename old \"up/.%1.part\" new \"up/%1\""_s.arg(n1)}));
    QVERIFY(!sshd_.exists(u"up/.a.jpg.part"_s));
}

void TestSecureUpload::sftp_trust_on_first_use()
{
    use_sshd(KeyKind::ed25519);
    make_files({u"a.jpg"_s});

    QVERIFY(run());
    QCOMPARE(target_.pins, QStringList{sshd_.host_key_pin()});
    QVERIFY(host_.log.contains(u"[1]FTP サーバーの鍵を記録しました "_s + sshd_.host_key_pin()));

    host_ = RecordingHost{};
    QVERIFY(run());
    QVERIFY2(host_.log.contains(u"[1]FTP 1個のファイル転送完了"_s), qPrintable(host_.log.join(u'\n')));

    const QString old_pin = sshd_.host_key_pin();
    QVERIFY(sshd_.new_host_key());
    QVERIFY(sshd_.restart());
    QFile::remove(sshd_.home() + u"/up/a.jpg"_s);
    host_ = RecordingHost{};
    QVERIFY(run());
    QVERIFY(host_.log.contains(u"[1]FTP 接続エラー"_s));
    QVERIFY2(host_.log.contains(u"[1]FTP 理由: サーバーの鍵が記録と違います (記録: "_s + old_pin + u", 今回: "_s +
                                sshd_.host_key_pin() + u") (新しい証明書・鍵を信用する場合はFTPタブの「クリア」で記録を消してください)"_s),
             qPrintable(host_.log.join(u'\n')));
    QVERIFY(!sshd_.exists(u"up/a.jpg"_s));
}

// Checked against ~/.ssh/known_hosts: an unknown host is refused with how to add it.
void TestSecureUpload::sftp_known_hosts()
{
    use_sshd(KeyKind::ed25519);
    target_.values.verify = true;
    make_files({u"a.jpg"_s});

    QVERIFY(run());
    QVERIFY(host_.log.contains(u"[1]FTP 接続エラー"_s));
    const QStringList reason = host_.log.filter(u"[1]FTP 理由: ホスト鍵が ~/.ssh/known_hosts にありません"_s);
    QCOMPARE(reason.size(), 1);
    QVERIFY2(reason.front().contains(u"ssh-keyscan -p "_s + QString::number(sshd_.port()) + u" 127.0.0.1"_s),
             qPrintable(reason.front()));
    QVERIFY(!sshd_.exists(u"up/a.jpg"_s));
    QVERIFY(target_.pins.isEmpty());

    QFile known(local_->filePath(u"home/.ssh/known_hosts"_s));
    QVERIFY(known.open(QIODevice::WriteOnly));
    known.write(sshd_.known_hosts_line().toUtf8() + '\n');
    known.close();
    host_ = RecordingHost{};
    QVERIFY(run());
    QVERIFY2(host_.log.contains(u"[1]FTP 1個のファイル転送完了"_s), qPrintable(host_.log.join(u'\n')));
    QVERIFY(sshd_.exists(u"up/a.jpg"_s));
}

void TestSecureUpload::sftp_refuses_an_exposed_key()
{
    use_sshd(KeyKind::ed25519);
    const QString copy = local_->filePath(u"id_open"_s);
    QVERIFY(QFile::copy(sshd_.key_path(KeyKind::ed25519), copy));
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    target_.values.key_file = copy;
    make_files({u"a.jpg"_s});

    QVERIFY(run());
    QCOMPARE(host_.log, (QStringList{u"[1]FTP 動作開始"_s, u"[1]FTP 接続エラー"_s,
                                     u"[1]FTP 理由: 鍵ファイル "_s + copy +
                                         u" は所有者以外も読み書きできます (chmod 600 にしてください)"_s}));
    QVERIFY(sshd_.requests().isEmpty());
}

void TestSecureUpload::sftp_missing_folder()
{
    use_sshd(KeyKind::ed25519);
    target_.values.folder = u"nowhere"_s;
    make_files({u"a.jpg"_s});

    QVERIFY(run());
    QVERIFY2(host_.log.contains(u"[1]FTP DIR指定エラー"_s), qPrintable(host_.log.join(u'\n')));
    QVERIFY(host_.log.last().endsWith(u" (サーバーにフォルダがありません。作成するか「フォルダ作成」を有効に)"_s));
    QVERIFY(host_.statuses.last().startsWith(u"[1]FTP 処理終了(DIR指定エラー) "_s));
    QVERIFY(changes(sshd_.requests(), sshd_.home()).isEmpty());
}

// "フォルダ作成": a remote folder missing two levels deep is made, level by level (FTP: MKD
// where a CWD fails; SFTP: mkdir when the store finds no folder), before the first store.
void TestSecureUpload::makes_missing_folders_data()
{
    QTest::addColumn<bool>("sftp");
    QTest::addColumn<bool>("replace");
    QTest::newRow("FTP") << false << false;
    QTest::newRow("FTP, temporary name") << false << true;
    QTest::newRow("SFTP") << true << false;
    QTest::newRow("SFTP, temporary name") << true << true;
}

void TestSecureUpload::makes_missing_folders()
{
    QFETCH(bool, sftp);
    QFETCH(bool, replace);
    if (sftp) {
        use_sshd(KeyKind::ed25519);
    } else {
        use_ftp(ftp_, false);
    }
    target_.values.replace = replace;
    target_.values.make_folders = true;
    target_.values.folder = u"up/new/deeper"_s;
    make_files({u"a.jpg"_s, u"b.jpg"_s});

    QVERIFY(run());

    QVERIFY2(host_.log.contains(u"[1]FTP 2個のファイル転送完了"_s), qPrintable(host_.log.join(u'\n')));
    if (sftp) {
        QCOMPARE(sshd_.file(u"up/new/deeper/a.jpg"_s), content(0));
        QCOMPARE(sshd_.file(u"up/new/deeper/b.jpg"_s), content(1));
        QStringList made;
        for (const QString& r : sshd_.requests()) {
            if (r.startsWith(u"mkdir"_s) && r.contains(u"/up/new"_s)) {
                made << r.section(u"/up/"_s, 1).section(u'"', 0, 0);
            }
        }
        QCOMPARE(made, (QStringList{u"new"_s, u"new/deeper"_s}));
    } else {
        QCOMPARE(ftp_.file(u"cam"_s, u"up/new/deeper/a.jpg"_s), content(0));
        QCOMPARE(ftp_.file(u"cam"_s, u"up/new/deeper/b.jpg"_s), content(1));
        const QStringList commands = without_ports(ftp_.commands());
        QCOMPARE(commands.filter(u"MKD"_s), (QStringList{u"MKD new"_s, u"MKD deeper"_s}));
        // Each level entered or made in turn, then the first store.
        const QStringList steps = commands.mid(commands.indexOf(u"CWD new"_s), 7);
        QCOMPARE(steps.first(6), (QStringList{u"CWD new"_s, u"MKD new"_s, u"CWD new"_s, u"CWD deeper"_s,
                                              u"MKD deeper"_s, u"CWD deeper"_s}));
        QVERIFY2(steps.last().startsWith(u"STOR "_s), qPrintable(commands.join(u'\n')));
    }
    // The next run finds the folders there.
    host_ = RecordingHost{};
    ftp_.clear_commands();
    sshd_.clear_requests();
    QVERIFY(run());
    QVERIFY2(host_.log.contains(u"[1]FTP 2個のファイル転送完了"_s), qPrintable(host_.log.join(u'\n')));
    QCOMPARE(ftp_.commands().filter(u"MKD"_s), QStringList{});
}

void TestSecureUpload::sftp_password_login_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("rename over the published name")
        << QString() << QStringList{u"open /up/.a.jpg.part"_s, u"rename up/.a.jpg.part up/a.jpg"_s};
    QTest::newRow("rename only onto a free name")
        << u"no-overwrite"_s
        << QStringList{u"open /up/.a.jpg.part"_s, u"rename up/.a.jpg.part up/a.jpg"_s, u"remove up/a.jpg"_s,
                       u"rename up/.a.jpg.part up/a.jpg"_s};
    QTest::newRow("rename refused")
        << u"refuse"_s
        << QStringList{u"open /up/.a.jpg.part"_s, u"rename up/.a.jpg.part up/a.jpg"_s, u"remove up/a.jpg"_s,
                       u"rename up/.a.jpg.part up/a.jpg"_s, u"remove up/.a.jpg.part"_s, u"open /up/a.jpg"_s};
}

// A password login on a server whose login folder is "/", with each kind of rename.
void TestSecureUpload::sftp_password_login()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, expected);
    SftpPasswordServer server;
    if (mode == u"no-overwrite"_s) {
        server.rename_no_overwrite();
    } else if (mode == u"refuse"_s) {
        server.refuse_rename();
    }
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(QDir(server.home()).mkpath(u"up"_s));
    QFile old(server.home() + u"/up/a.jpg"_s);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    target_.values.protocol = FtpProtocol::sftp;
    target_.values.verify = false;
    target_.values.server = u"127.0.0.1:"_s + QString::number(server.port());
    target_.values.user = server.user();
    target_.values.password.text = server.password();
    make_files({u"a.jpg"_s});

    QVERIFY(run());
    QVERIFY2(host_.log.contains(u"[1]FTP 1個のファイル転送完了"_s), qPrintable(host_.log.join(u'\n')));
    QCOMPARE(server.file(u"up/a.jpg"_s), content(0));
    QStringList got;
    for (const QString& r : server.requests()) {
        if (r.startsWith(u"open"_s) || r.startsWith(u"rename"_s) || r.startsWith(u"remove"_s)) {
            got << r.section(u' ', 0, 2).trimmed();
        }
    }
    for (QString& g : got) {
        if (g.startsWith(u"open"_s)) {
            g = g.section(u' ', 0, 1);
        }
    }
    QCOMPARE(got, expected);
    QCOMPARE(host_.log.filter(u"置き換えを受け付けないため、以後は直接転送します"_s).size(),
             mode == u"refuse"_s ? 1 : 0);
    QVERIFY(!host_.log.join(u'\n').contains(server.password()));
}

// A visitor of the web page reads the published name while new versions go up: it finds
// a whole JPEG every time, the old one or the new one.
void TestSecureUpload::reader_never_sees_a_part()
{
    use_ftp(ftp_, false);
    const QString published = ftp_.home(u"cam"_s) + u"/up/a.jpg"_s;
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> partial{0};
    std::thread reader([&] {
        while (!stop) {
            QFile f(published);
            if (f.open(QIODevice::ReadOnly)) {
                const QByteArray b = f.readAll();
                ++reads;
                if (!b.startsWith("\xff\xd8") || !b.endsWith("\xff\xd9")) {
                    ++partial;
                }
            }
        }
    });
    for (int round = 0; round < 4; ++round) {
        QFile f(target_.page.folder + u"/a.jpg"_s);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content(round, 400000));
        f.close();
        QVERIFY(run());
    }
    stop = true;
    reader.join();
    QVERIFY(reads > 0);
    QCOMPARE(partial.load(), 0);
    QCOMPARE(QFile(published).size(), content(3, 400000).size());
}

QTEST_GUILESS_MAIN(TestSecureUpload)
#include "test_secure_upload.moc"
