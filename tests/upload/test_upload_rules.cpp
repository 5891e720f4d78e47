// The upload run's rules that need no server: the temporary name and the rename commands,
// when a refused store or rename makes the target store directly, which failures are
// worth another connection, the SFTP key file, the server's key and the list a run leaves.
#include "upload/file_list.h"
#include "upload/upload_rules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace picwell;

Q_DECLARE_METATYPE(std::optional<QByteArray>)

class TestUploadRules : public QObject {
    Q_OBJECT
private slots:
    void temporary_names_data();
    void temporary_names();
    void remote_names_data();
    void remote_names();
    void sftp_folders_data();
    void sftp_folders();
    void rename_commands_data();
    void rename_commands();
    void remove_commands_data();
    void remove_commands();
    void refused_rename_data();
    void refused_rename();
    void refused_store_data();
    void refused_store();
    void temporary_store_data();
    void temporary_store();
    void retries_data();
    void retries();
    void key_files_data();
    void key_files();
    void server_keys_data();
    void server_keys();
    void list_left_after_a_run_data();
    void list_left_after_a_run();
};

void TestUploadRules::temporary_names_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("temporary");
    QTest::newRow("plain") << "a.jpg"_ba
                           << ".a.jpg.part"_ba;
    QTest::newRow("already hidden") << ".a.jpg"_ba
                                    << "..a.jpg.part"_ba;
    QTest::newRow("Shift_JIS bytes") << "\x89\xe6\x91\x9c.jpg"_ba
                                     << ".\x89\xe6\x91\x9c.jpg.part"_ba;
}

void TestUploadRules::temporary_names()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, temporary);
    QCOMPARE(temporary_name(name), temporary);
}

void TestUploadRules::remote_names_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<std::optional<QByteArray>>("bytes");
    QTest::newRow("UTF-8") << u"画像.jpg"_s << true << std::optional<QByteArray>("\xe7\x94\xbb\xe5\x83\x8f.jpg"_ba);
    QTest::newRow("Shift_JIS") << u"画像.jpg"_s << false << std::optional<QByteArray>("\x89\xe6\x91\x9c.jpg"_ba);
    QTest::newRow("no Shift_JIS form") << u"한.jpg"_s << false << std::optional<QByteArray>();
    QTest::newRow("no Shift_JIS form, UTF-8 server")
        << u"한.jpg"_s << true << std::optional<QByteArray>("\xed\x95\x9c.jpg"_ba);
}

void TestUploadRules::remote_names()
{
    QFETCH(QString, text);
    QFETCH(bool, utf8);
    QFETCH(std::optional<QByteArray>, bytes);
    QCOMPARE(remote_bytes(text, utf8), bytes);
}

void TestUploadRules::sftp_folders_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("the login folder") << ""_ba
                                      << "/~/"_ba;
    QTest::newRow("relative") << "up/cam"_ba
                              << "/~/up/cam/"_ba;
    QTest::newRow("relative, with its slash") << "up/"_ba
                                              << "/~/up/"_ba;
    QTest::newRow("absolute") << "/srv/up"_ba
                              << "/srv/up/"_ba;
}

void TestUploadRules::sftp_folders()
{
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, path);
    QCOMPARE(sftp_folder_path(folder), path);
}

void TestUploadRules::rename_commands_data()
{
    QTest::addColumn<Wire>("wire");
    QTest::addColumn<QByteArray>("folder_path");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("remove_first");
    QTest::addColumn<QList<QByteArray>>("commands");
    const QList<QByteArray> ftp{"RNFR .a.jpg.part"_ba, "RNTO a.jpg"_ba};
    QTest::newRow("FTP") << Wire::ftp << QByteArray() << "a.jpg"_ba << false << ftp;
    QTest::newRow("FTPS") << Wire::ftps << QByteArray() << "a.jpg"_ba << false << ftp;
    // FTP renames over a published file in one step: there is nothing to remove first.
    QTest::newRow("FTP, remove first asked") << Wire::ftp << QByteArray() << "a.jpg"_ba << true << ftp;
    QTest::newRow("SFTP, relative folder")
        << Wire::sftp << "/~/up/"_ba
        << "a.jpg"_ba << false << QList<QByteArray>{R"(rename "up/.a.jpg.part" "up/a.jpg")"_ba};
    QTest::newRow("SFTP, login folder") << Wire::sftp << "/~/"_ba
                                        << "a.jpg"_ba << false
                                        << QList<QByteArray>{R"(rename ".a.jpg.part" "a.jpg")"_ba};
    QTest::newRow("SFTP, absolute folder")
        << Wire::sftp << "/srv/up/"_ba
        << "a.jpg"_ba << false << QList<QByteArray>{R"(rename "/srv/up/.a.jpg.part" "/srv/up/a.jpg")"_ba};
    QTest::newRow("SFTP, remove first") << Wire::sftp << "/~/up/"_ba
                                        << "a.jpg"_ba << true
                                        << QList<QByteArray>{R"(*rm "up/a.jpg")"_ba,
                                                             R"(rename "up/.a.jpg.part" "up/a.jpg")"_ba};
    QTest::newRow("SFTP, quote and backslash escaped")
        << Wire::sftp << "/~/"_ba
        << R"(a"b\c.jpg)"_ba << false << QList<QByteArray>{R"(rename ".a\"b\\c.jpg.part" "a\"b\\c.jpg")"_ba};
    QTest::newRow("SFTP, blanks stay inside the quotes")
        << Wire::sftp << "/~/my up/"_ba
        << "b b.jpg"_ba << false << QList<QByteArray>{R"(rename "my up/.b b.jpg.part" "my up/b b.jpg")"_ba};
}

void TestUploadRules::rename_commands()
{
    QFETCH(Wire, wire);
    QFETCH(QByteArray, folder_path);
    QFETCH(QByteArray, name);
    QFETCH(bool, remove_first);
    QFETCH(QList<QByteArray>, commands);
    QCOMPARE(picwell::rename_commands(wire, folder_path, name, remove_first), commands);
}

void TestUploadRules::remove_commands_data()
{
    QTest::addColumn<Wire>("wire");
    QTest::addColumn<QByteArray>("folder_path");
    QTest::addColumn<QByteArray>("command");
    // FTP removes in the folder the connection is in; "*": a name not there is no failure.
    QTest::newRow("FTP") << Wire::ftp << QByteArray() << "*DELE .a.jpg.part"_ba;
    QTest::newRow("SFTP") << Wire::sftp << "/~/up/"_ba
                          << R"(*rm "up/.a.jpg.part")"_ba;
    QTest::newRow("SFTP, absolute") << Wire::sftp << "/srv/"_ba
                                    << R"(*rm "/srv/.a.jpg.part")"_ba;
}

void TestUploadRules::remove_commands()
{
    QFETCH(Wire, wire);
    QFETCH(QByteArray, folder_path);
    QFETCH(QByteArray, command);
    QCOMPARE(remove_command(wire, folder_path, temporary_name("a.jpg")), command);
}

void TestUploadRules::refused_rename_data()
{
    QTest::addColumn<Wire>("wire");
    QTest::addColumn<PutWay>("way");
    QTest::addColumn<bool>("remove_first");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<RenameRefusal>("next");
    using R = RenameRefusal;
    QTest::newRow("SFTP: remove the published file, rename again")
        << Wire::sftp << PutWay::temporary << false << true << true << R::remove_then_rename;
    QTest::newRow("SFTP, refused again after the removal: store directly")
        << Wire::sftp << PutWay::retrying << false << true << true << R::store_directly;
    QTest::newRow("SFTP, known to rename only onto a free name: store directly")
        << Wire::sftp << PutWay::temporary << true << true << true << R::store_directly;
    QTest::newRow("FTP: store directly") << Wire::ftp << PutWay::temporary << false << true << true
                                         << R::store_directly;
    QTest::newRow("FTPS: store directly")
        << Wire::ftps << PutWay::temporary << false << true << true << R::store_directly;
    QTest::newRow("connection gone: final") << Wire::ftp << PutWay::temporary << false << true << false << R::final;
    QTest::newRow("already stored directly: final") << Wire::ftp << PutWay::direct << false << true << true << R::final;
    QTest::newRow("replace unticked meanwhile: final")
        << Wire::ftp << PutWay::temporary << false << false << true << R::final;
}

void TestUploadRules::refused_rename()
{
    QFETCH(Wire, wire);
    QFETCH(PutWay, way);
    QFETCH(bool, remove_first);
    QFETCH(bool, replace);
    QFETCH(bool, connected);
    QFETCH(RenameRefusal, next);
    QCOMPARE(after_refused_rename(wire, way, remove_first, replace, connected), next);
}

void TestUploadRules::refused_store_data()
{
    QTest::addColumn<Wire>("wire");
    QTest::addColumn<PutWay>("way");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("direct_failed");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("direct");
    const QByteArray refused = "553 Filename not allowed"_ba;
    QTest::newRow("FTP, 5xx to the temporary name")
        << Wire::ftp << PutWay::temporary << true << false << refused << true;
    QTest::newRow("FTPS, 5xx") << Wire::ftps << PutWay::temporary << true << false << "550 Denied"_ba << true;
    QTest::newRow("4xx is no verdict on the name")
        << Wire::ftp << PutWay::temporary << true << false << "451 Local error"_ba << false;
    QTest::newRow("no reply (connection lost)")
        << Wire::ftp << PutWay::temporary << true << false << QByteArray() << false;
    QTest::newRow("connection closed") << Wire::ftp << PutWay::temporary << false << false << refused << false;
    QTest::newRow("a direct store failed too this run")
        << Wire::ftp << PutWay::temporary << true << true << refused << false;
    QTest::newRow("the direct store itself refused")
        << Wire::ftp << PutWay::store_refused << true << false << refused << false;
    QTest::newRow("SFTP has no such refusal") << Wire::sftp << PutWay::temporary << true << false << refused << false;
}

void TestUploadRules::refused_store()
{
    QFETCH(Wire, wire);
    QFETCH(PutWay, way);
    QFETCH(bool, connected);
    QFETCH(bool, direct_failed);
    QFETCH(QByteArray, reply);
    QFETCH(bool, direct);
    QCOMPARE(store_refusal_worth_direct(wire, way, true, connected, direct_failed, reply), direct);
    // With the replace box off nothing went up under a temporary name.
    QVERIFY(!store_refusal_worth_direct(wire, way, false, connected, direct_failed, reply));
}

void TestUploadRules::temporary_store_data()
{
    QTest::addColumn<bool>("replace");
    QTest::addColumn<PutWay>("way");
    QTest::addColumn<bool>("temporary");
    QTest::newRow("first try") << true << PutWay::temporary << true;
    QTest::newRow("SFTP rename again") << true << PutWay::retrying << true;
    QTest::newRow("after a refused rename") << true << PutWay::direct << false;
    QTest::newRow("after a refused store") << true << PutWay::store_refused << false;
    QTest::newRow("replace off") << false << PutWay::temporary << false;
}

void TestUploadRules::temporary_store()
{
    QFETCH(bool, replace);
    QFETCH(PutWay, way);
    QFETCH(bool, temporary);
    QCOMPARE(stores_temporary(replace, way), temporary);
}

void TestUploadRules::retries_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("reached");
    QTest::addColumn<bool>("retry");
    QTest::addColumn<bool>("keeps");
    QTest::newRow("refused connection") << int(CURLE_COULDNT_CONNECT) << false << true << false;
    QTest::newRow("name not resolved") << int(CURLE_COULDNT_RESOLVE_HOST) << false << true << false;
    QTest::newRow("connect timed out") << int(CURLE_OPERATION_TIMEDOUT) << false << true << false;
    // Once the server has answered, another login would count against the account.
    QTest::newRow("timed out after the greeting") << int(CURLE_OPERATION_TIMEDOUT) << true << false << false;
    QTest::newRow("login refused") << int(CURLE_LOGIN_DENIED) << true << false << false;
    QTest::newRow("folder refused") << int(CURLE_REMOTE_ACCESS_DENIED) << true << false << true;
    QTest::newRow("store refused") << int(CURLE_UPLOAD_FAILED) << true << false << true;
    QTest::newRow("disk full after the data") << int(CURLE_REMOTE_DISK_FULL) << true << false << true;
    QTest::newRow("rename refused") << int(CURLE_QUOTE_ERROR) << true << false << true;
    QTest::newRow("connection lost") << int(CURLE_RECV_ERROR) << true << false << false;
}

void TestUploadRules::retries()
{
    QFETCH(int, code);
    QFETCH(bool, reached);
    QFETCH(bool, retry);
    QFETCH(bool, keeps);
    QCOMPARE(worth_retry(static_cast<CURLcode>(code), reached), retry);
    QCOMPARE(keeps_connection(static_cast<CURLcode>(code)), keeps);
}

void TestUploadRules::key_files_data()
{
    QTest::addColumn<QString>("kind"); // what stands at the path
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("problem"); // "%1" stands for the path; empty: none
    QTest::newRow("owner only") << u"file"_s << 0600 << QString();
    QTest::newRow("owner may only read") << u"file"_s << 0400 << QString();
    const QString exposed = u"鍵ファイル %1 は所有者以外も読み書きできます (chmod 600 にしてください)"_s;
    QTest::newRow("readable by the group") << u"file"_s << 0640 << exposed;
    QTest::newRow("writable by others") << u"file"_s << 0602 << exposed;
    QTest::newRow("missing") << u"none"_s << 0 << u"鍵ファイル %1 を読めません (ファイルまたはフォルダがありません [ENOENT])"_s;
    QTest::newRow("a folder") << u"folder"_s << 0700 << u"鍵ファイル %1 を読めません (フォルダです)"_s;
}

void TestUploadRules::key_files()
{
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"id_ed25519"_s);
    if (kind == u"file"_s) {
        QFile key(path);
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write("-----BEGIN OPENSSH PRIVATE KEY-----\n");
        key.close();
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
    } else if (kind == u"folder"_s) {
        QVERIFY(QDir(dir.path()).mkdir(u"id_ed25519"_s));
    }
    const std::optional<QString> got = key_file_problem(path);
    QCOMPARE(got.value_or(QString()), problem.isEmpty() ? QString() : problem.arg(path));
}

void TestUploadRules::server_keys_data()
{
    QTest::addColumn<ServerKeyFacts>("facts");
    QTest::addColumn<ServerKeyVerdict::Kind>("kind");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("label");
    using K = ServerKeyVerdict::Kind;
    const QString why = u" 理由: "_s;
    const QByteArray pin = "sha256//AAAA"_ba;
    const QByteArray other = "sha256//BBBB"_ba;
    const auto facts = [](Wire wire, CURLcode code, HostKeyMatch host_key, const QByteArray& seen,
                          const QByteArray& recorded, bool verify) {
        return ServerKeyFacts{wire, code, host_key, seen, recorded, verify, "sftp.example", 2222, "self-signed"};
    };
    QTest::newRow("verified, nothing to record")
        << facts(Wire::ftps, CURLE_OK, HostKeyMatch::unchecked, pin, {}, true) << K::accept << QString() << QString();
    QTest::newRow("first use unverified: recorded")
        << facts(Wire::ftps, CURLE_OK, HostKeyMatch::unchecked, pin, {}, false) << K::record << QString() << QString();
    QTest::newRow("first use, folder refused: logged in, recorded")
        << facts(Wire::sftp, CURLE_REMOTE_FILE_NOT_FOUND, HostKeyMatch::unchecked, pin, {}, false) << K::record
        << QString() << QString();
    QTest::newRow("first use, login refused: not recorded")
        << facts(Wire::ftps, CURLE_LOGIN_DENIED, HostKeyMatch::unchecked, pin, {}, false) << K::accept << QString()
        << QString();
    QTest::newRow("first use, no key seen (plain FTP)")
        << facts(Wire::ftp, CURLE_OK, HostKeyMatch::unchecked, {}, {}, false) << K::accept << QString() << QString();
    QTest::newRow("recorded key met again")
        << facts(Wire::sftp, CURLE_OK, HostKeyMatch::unchecked, pin, pin, false) << K::accept << QString() << QString();
    QTest::newRow("FTPS pin not matched")
        << facts(Wire::ftps, CURLE_SSL_PINNEDPUBKEYNOTMATCH, HostKeyMatch::unchecked, other, pin, false) << K::refuse
        << u"サーバーの鍵が記録と違います (記録: sha256//AAAA, 今回: sha256//BBBB) (新しい証明書・鍵を信用する場合はFTPタブの「クリア」で記録を消してください)"_s << why;
    QTest::newRow("FTPS pin not matched, key not seen")
        << facts(Wire::ftps, CURLE_SSL_PINNEDPUBKEYNOTMATCH, HostKeyMatch::unchecked, {}, pin, false) << K::refuse
        << u"サーバーの鍵が記録と違います (記録: sha256//AAAA, 今回: ?) (新しい証明書・鍵を信用する場合はFTPタブの「クリア」で記録を消してください)"_s << why;
    QTest::newRow("SFTP host key changed since recorded")
        << facts(Wire::sftp, CURLE_OK, HostKeyMatch::unchecked, other, pin, false) << K::refuse
        << u"サーバーの鍵が記録と違います (記録: sha256//AAAA, 今回: sha256//BBBB) (新しい証明書・鍵を信用する場合はFTPタブの「クリア」で記録を消してください)"_s << why;
    QTest::newRow("host unknown to known_hosts")
        << facts(Wire::sftp, CURLE_SSH, HostKeyMatch::unknown, "xyz"_ba, {}, true) << K::refuse
        << u"ホスト鍵が ~/.ssh/known_hosts にありません (SHA256:xyz)。ssh-keyscan -p 2222 sftp.example >> "
           u"~/.ssh/known_hosts で登録するか、「サーバー証明書/ホスト鍵を確認する」を外して初回接続の鍵を記録してください"_s
        << why;
    QTest::newRow("host key changed in known_hosts")
        << facts(Wire::sftp, CURLE_SSH, HostKeyMatch::changed, "xyz"_ba, {}, true) << K::refuse
        << u"ホスト鍵が ~/.ssh/known_hosts の記録と違います (SHA256:xyz)"_s << why;
    QTest::newRow("FTPS certificate not verified")
        << facts(Wire::ftps, CURLE_PEER_FAILED_VERIFICATION, HostKeyMatch::unchecked, pin, {}, true) << K::refuse
        << u"self-signed"_s << u" 証明書を確認できません: "_s;
}

void TestUploadRules::server_keys()
{
    QFETCH(ServerKeyFacts, facts);
    QFETCH(ServerKeyVerdict::Kind, kind);
    QFETCH(QString, reason);
    QFETCH(QString, label);
    const ServerKeyVerdict verdict = judge_server_key(facts);
    QCOMPARE(verdict.kind, kind);
    QCOMPARE(verdict.reason, reason);
    QCOMPARE(verdict.label, label);
}

void TestUploadRules::list_left_after_a_run_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("deleted");
    QTest::addColumn<QString>("wildcard");
    QTest::addColumn<UploadList>("left");
    const QStringList ab{u"a.jpg"_s, u"b.jpg"_s};
    QTest::newRow("nothing deleted") << ab << QStringList{} << u"*.jpg"_s << UploadList{ab, false, {}};
    QTest::newRow("one deleted") << ab << QStringList{u"a.jpg"_s} << u"*.jpg"_s << UploadList{{u"b.jpg"_s}, false, {}};
    QTest::newRow("all deleted: no match") << ab << ab << u"*.jpg"_s << UploadList{{}, true, {}};
    // "*" also selects "." and "..": an empty list, not the no-match state.
    QTest::newRow("all deleted, * still selects the dots") << ab << ab << u"*"_s << UploadList{{}, false, {}};
    QTest::newRow("all deleted, .* selects the dots")
        << QStringList{u".x"_s} << QStringList{u".x"_s} << u".*"_s << UploadList{{}, false, {}};
}

void TestUploadRules::list_left_after_a_run()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, deleted);
    QFETCH(QString, wildcard);
    QFETCH(UploadList, left);
    QCOMPARE(without_names(UploadList{names, false, {}}, deleted, wildcard), left);
}

QTEST_GUILESS_MAIN(TestUploadRules)
#include "test_upload_rules.moc"
