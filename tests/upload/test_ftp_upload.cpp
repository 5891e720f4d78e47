// The upload run of one FTP target against a real FTP server (pyftpdlib on
// 127.0.0.1): the exact command transcript, the bytes stored, the reports, and the
// failures.
#include "fixtures/ftp_fixture.h"
#include "upload/ftp_upload.h"
#include "upload_fakes.h"

#include "platform/network_thread.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>
#include <memory>
#include <ranges>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using picwell::FtpUpload;
using picwell::UploadList;
using picwell::RunOutcome;
using picwell::test::FtpServer;
using picwell::test::RecordingHost;
using picwell::test::ValueTarget;

namespace {

const QString stamp = u"2026/05/15 09:30:00"_s;

// Bytes that a text-mode transfer would change.
QByteArray content(int i)
{
    QByteArray b("\xff\xd8 line\r\nbreak\n\0zero ", 22);
    b += QByteArray::number(i).repeated(1000 * (i + 1));
    return b;
}

} // namespace

class TestFtpUpload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void uploads_files_data();
    void uploads_files();
    void failures_data();
    void failures();
    void delete_stops_after_a_failed_put();
    void failed_store_leaves_no_part_data();
    void failed_store_leaves_no_part();
    void long_reply_is_cut();
    void delete_spares_a_file_changed_before_confirmation_data();
    void delete_spares_a_file_changed_before_confirmation();
    void skips_what_is_not_a_file_data();
    void skips_what_is_not_a_file();
    void refused_login_is_final_data();
    void refused_login_is_final();
    void sends_only_what_changed();
    void empty_id_logs_in_as_anonymous();
    void takes_names_from_a_rebuilt_list();
    void refuses_a_start_during_a_run();
    void abandon_drops_the_transfer();
    void late_completion_holds_up_nothing();
    void limits_data();
    void limits();
    void connect_limit_tries_again();
    void connect_limit_covers_the_tcp_connection_only();
    void unanswered_quit_drops_the_connection();
    void abandon_during_a_blocked_completion();

private:
    void make_files(const QStringList& names);
    // Starts a run and waits for its end; false when it does not end in time.
    bool run(int timeout_ms = 20000);
    QStringList sent_files() const;
    // A server of its own with the same user, misbehaving as `set_up` makes it.
    std::unique_ptr<FtpServer> odd_server(const std::function<void(FtpServer&)>& set_up);

    FtpServer ftp_;
    std::unique_ptr<QTemporaryDir> local_;
    RecordingHost host_;
    ValueTarget target_;
    std::unique_ptr<FtpUpload> upload_;
    int ends_ = 0;
    RunOutcome outcome_;  // of the last run that ended
};

void TestFtpUpload::initTestCase()
{
    ftp_.add_user(u"cam"_s, u"s3cret pass"_s, {u"locked"_s});
    QVERIFY2(ftp_.start(), qPrintable(ftp_.error()));
}

void TestFtpUpload::init()
{
    local_ = std::make_unique<QTemporaryDir>();
    QVERIFY(local_->isValid());
    QVERIFY(QDir(ftp_.home(u"cam"_s)).mkpath(u"up/cam"_s));
    ftp_.clear_commands();
    host_ = RecordingHost{};
    target_.reset();
    target_.values.server = u"127.0.0.1:"_s + QString::number(ftp_.port());
    target_.values.user = u"cam"_s;
    target_.values.password.text = u"s3cret pass"_s;
    target_.values.folder = u"up/cam"_s;
    target_.page.folder = local_->path();
    upload_ = std::make_unique<FtpUpload>(1, target_.values, target_.page, target_, host_);
    ends_ = 0;
}

void TestFtpUpload::cleanup()
{
    upload_.reset();
    QDir(ftp_.home(u"cam"_s) + u"/up"_s).removeRecursively();
}

void TestFtpUpload::make_files(const QStringList& names)
{
    for (int i = 0; i < names.size(); ++i) {
        QFile f(local_->filePath(names[i]));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content(i));
    }
}

bool TestFtpUpload::run(int timeout_ms)
{
    upload_->start([this](const RunOutcome& o) {
        outcome_ = o;
        ++ends_;
    });
    return QTest::qWaitFor([this] { return ends_ > 0; }, timeout_ms);
}

// The transcript with the data ports of PORT left out, which change every time.
QStringList normalized(const QStringList& commands)
{
    QStringList out;
    for (const QString& c : commands) {
        out << (c.startsWith(u"PORT 127,0,0,1,"_s) ? u"PORT 127,0,0,1,*"_s : c);
    }
    return out;
}

QStringList login(const QString& folder)
{
    QStringList c{u"USER cam"_s, u"PASS s3cret pass"_s, u"PWD"_s};
    if (!folder.isEmpty()) {
        c << u"CWD "_s + folder;
    }
    return c;
}

QStringList stores(const QStringList& names, bool passive)
{
    QStringList c;
    for (qsizetype i = 0; i < names.size(); ++i) {
        c << (passive ? u"PASV"_s : u"PORT 127,0,0,1,*"_s);
        if (i == 0) {
            c << u"TYPE I"_s;
        }
        c << u"STOR "_s + names[i];
    }
    return c;
}

void TestFtpUpload::uploads_files_data()
{
    QTest::addColumn<bool>("passive");
    QTest::addColumn<bool>("remove");
    QTest::newRow("passive") << true << false;
    QTest::newRow("active") << false << false;
    QTest::newRow("passive, delete after put") << true << true;
}

void TestFtpUpload::uploads_files()
{
    QFETCH(bool, passive);
    QFETCH(bool, remove);
    const QStringList names{u"a.jpg"_s, u"b b.jpg"_s, u"画像.jpg"_s};
    make_files(names);
    target_.values.passive = passive;
    target_.values.remove_sent = remove;
    const QStringList order = picwell::upload_file_list(local_->path(), u"*.jpg"_s).names;

    QVERIFY(run());

    QCOMPARE(normalized(ftp_.commands()), login(u"up/cam"_s) + stores(order, passive) + QStringList{u"QUIT"_s});
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(ftp_.file(u"cam"_s, u"up/cam/"_s + names[i]), content(i));
        QCOMPARE(QFile::exists(local_->filePath(names[i])), !remove);
    }
    QStringList events{u"log [1]FTP 動作開始"_s, u"status [1]FTP 処理開始 "_s + stamp, u"busy_on"_s,
                       u"log [1]FTP ファイル転送開始"_s};
    for (int i = 0; i < order.size(); ++i) {
        events << u"status [1]FTP転送中 (%1/3 [%2])"_s.arg(i).arg(order[i]) + stamp;
    }
    events << u"log [1]FTP 3個のファイル転送完了"_s << u"status [1]FTP 転送完了 "_s + stamp << u"busy_off"_s;
    QCOMPARE(host_.events, events);
    QCOMPARE(ends_, 1);
    QVERIFY(!upload_->in_progress());
    // The list is rebuilt at the start and at the end: after deletions it shows what is left.
    QCOMPARE(target_.rebuilds, 2);
    QCOMPARE(target_.current, (remove ? UploadList{{}, true, {}} : UploadList{order, false, {}}));
}

void TestFtpUpload::failures_data()
{
    QTest::addColumn<QString>("server"); // "%1" stands for the server's port
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("wildcard");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("commands");

    const QString ok_server = u"127.0.0.1:%1"_s;
    const QString pw = u"s3cret pass"_s;
    const QStringList one{u"a.jpg"_s};
    const QString start = u"[1]FTP 動作開始"_s;
    const auto conn_error = [&start](const QString& why) {
        return QStringList{start, u"[1]FTP 接続エラー"_s, u"[1]FTP 理由: "_s + why};
    };
    const QString conn_status = u"[1]FTP 処理終了(接続エラー) "_s;
    const QString bad_server = u"サーバーの指定が正しくありません (ホスト名[:ポート]のみ)"_s;
    const QString refused_store = u"[1]FTP 理由: 550 Not enough privileges."_s;

    // Refused once: another try would count as one more bad login on the server.
    const QString refused = u"ログインできません (530 Authentication failed.)"_s;
    QTest::newRow("wrong password") << ok_server << u"wrong"_s << u"up/cam"_s << u"*.jpg"_s << one
                                    << QStringList{start, u"[1]FTP "_s + refused, u"[1]FTP 接続エラー"_s,
                                                   u"[1]FTP 理由: "_s + refused}
                                    << conn_status << QStringList{u"USER cam"_s, u"PASS wrong"_s};
    QTest::newRow("closed port") << u"127.0.0.1:1"_s << pw << u"up/cam"_s << u"*.jpg"_s << one
                                 << conn_error(u"接続できません (接続を拒否されました [ECONNREFUSED])"_s) << conn_status
                                 << QStringList{};
    QTest::newRow("server text with a scheme") << u"ftp://127.0.0.1:%1"_s << pw << u"up/cam"_s << u"*.jpg"_s << one
                                               << conn_error(bad_server) << conn_status << QStringList{};
    QTest::newRow("server text with a path") << u"127.0.0.1:%1/x"_s << pw << u"up/cam"_s << u"*.jpg"_s << one
                                             << conn_error(bad_server) << conn_status << QStringList{};
    QTest::newRow("server text with a final line break")
        << u"127.0.0.1:%1\n"_s << pw << u"up/cam"_s << u"*.jpg"_s << one << conn_error(bad_server) << conn_status
        << QStringList{};
    QTest::newRow("line break in the password")
        << ok_server << u"pw\r\nDELE a.jpg"_s << u"up/cam"_s << u"*.jpg"_s << one
        << conn_error(u"IDまたはパスワードに改行があります"_s) << conn_status << QStringList{};
    QTest::newRow("550 on the folder") << ok_server << pw << u"no/such"_s << u"*.jpg"_s << one
                                       << QStringList{start, u"[1]FTP DIR指定エラー"_s,
                                                      u"[1]FTP 理由: 550 No such file or directory. "_s
                                                      u"(サーバーにフォルダがありません。作成するか「フォルダ作成」を有効に)"_s}
                                       << u"[1]FTP 処理終了(DIR指定エラー) "_s
                                       << login(u"no/such"_s) + QStringList{u"CWD /"_s, u"QUIT"_s};
    QTest::newRow("line break in the folder")
        << ok_server << pw << u"up\r\nDELE x"_s << u"*.jpg"_s << one
        << QStringList{start, u"[1]FTP DIR指定エラー"_s, u"[1]FTP 理由: フォルダ名に改行があります"_s}
        << u"[1]FTP 処理終了(DIR指定エラー) "_s << QStringList{};
    QTest::newRow("refused STOR in a read-only folder")
        << ok_server << pw << u"locked"_s << u"*.jpg"_s << QStringList{u"a.jpg"_s, u"b.jpg"_s}
        << QStringList{start,
                       u"[1]FTP ファイル転送開始"_s,
                       u"[1]FTP 転送エラー"_s,
                       refused_store,
                       u"[1]FTP 転送エラー"_s,
                       refused_store,
                       u"[1]FTP 転送エラー発生"_s}
        << u"[1]FTP 転送エラー発生 "_s << login(u"locked"_s) + QStringList{u"<stores>"_s, u"QUIT"_s};
    QTest::newRow("no file matches") << ok_server << pw << u"up/cam"_s << u"*.png"_s << one
                                     << QStringList{start, u"[1]FTP 転送ファイル無し"_s}
                                     << u"[1]FTP 処理終了(該当ファイル無し) "_s << QStringList{};
    QTest::newRow("wildcard in the parent folder")
        << ok_server << pw << u"up/cam"_s << u"../*.jpg"_s << one
        << QStringList{start, u"[1]FTP ワイルドカードの設定が正しくありません: ../*.jpg"_s, u"[1]FTP 転送ファイル無し"_s}
        << u"[1]FTP 処理終了(該当ファイル無し) "_s << QStringList{};
    QTest::newRow("empty list") << ok_server << pw << u"up/cam"_s << u"*"_s << QStringList{}
                                << QStringList{start, u"[1]FTP ファイル転送開始"_s, u"[1]FTP 0個のファイル転送完了"_s}
                                << u"[1]FTP 転送完了 "_s << login(u"up/cam"_s) + QStringList{u"QUIT"_s};
}

void TestFtpUpload::failures()
{
    QFETCH(QString, server);
    QFETCH(QString, password);
    QFETCH(QString, folder);
    QFETCH(QString, wildcard);
    QFETCH(QStringList, files);
    QFETCH(QStringList, log);
    QFETCH(QString, status);
    QFETCH(QStringList, commands);
    make_files(files);
    target_.values.server = server.contains(u"%1"_s) ? server.arg(ftp_.port()) : server;
    target_.values.password.text = password;
    target_.values.folder = folder;
    target_.wildcard = wildcard;
    target_.values.remove_sent = true;

    QVERIFY(run());

    QCOMPARE(host_.log, log);
    QCOMPARE(host_.statuses.last(), status + stamp);
    QCOMPARE(host_.busy, 0);
    QVERIFY(!upload_->in_progress());
    QCOMPARE(ends_, 1);
    // The run says whether it failed, and why: its last error line. Nothing to send is no failure.
    const QByteArray row = QTest::currentDataTag();
    QCOMPARE(outcome_.ok, row == "no file matches" || row == "empty list");
    QVERIFY2(outcome_.ok || log.contains(outcome_.failure.reason), qPrintable(outcome_.failure.reason));
    // The run's reason is the cause, never the summary line that closes a failed run.
    QVERIFY2(!outcome_.failure.reason.endsWith(u"転送エラー発生"_s), qPrintable(outcome_.failure.reason));
    const qsizetype at = commands.indexOf(u"<stores>"_s);
    if (at >= 0) {
        commands.remove(at);
        const QStringList order = picwell::upload_file_list(local_->path(), wildcard).names;
        for (const QString& c : stores(order, true) | std::views::reverse) {
            commands.insert(at, c);
        }
    }
    QCOMPARE(normalized(ftp_.commands()), commands);
    for (const QString& f : files) {
        QVERIFY2(QFile::exists(local_->filePath(f)), qPrintable(f));
    }
    QVERIFY(sent_files().isEmpty());
}

// "削除": once a put has failed, no file of the run is deleted any more, though the
// remaining ones are still sent. The file whose name holds a line break is one entry,
// refused on its own.
void TestFtpUpload::delete_stops_after_a_failed_put()
{
    const QString broken = u"b\nDELE a.jpg"_s;
    make_files({u"a.jpg"_s, broken, u"c.jpg"_s});
    target_.values.remove_sent = true;
    target_.on_rebuild = [&broken](UploadList& list) {
        if (list.names.size() == 3) {
            list.names = QStringList{u"a.jpg"_s, broken, u"c.jpg"_s};
        }
    };

    QVERIFY(run());

    QCOMPARE(host_.log, (QStringList{u"[1]FTP 動作開始"_s, u"[1]FTP ファイル転送開始"_s, u"[1]FTP 転送エラー"_s,
                                     u"[1]FTP 理由: ファイル名が空か改行を含みます"_s, u"[1]FTP 転送エラー発生"_s}));
    QVERIFY(QFile::exists(local_->filePath(broken)));
    QVERIFY(host_.statuses.contains(u"[1]FTP 処理終了(転送エラー) "_s + stamp));
    QCOMPARE(host_.statuses.last(), u"[1]FTP 転送エラー発生 "_s + stamp);
    QVERIFY(!QFile::exists(local_->filePath(u"a.jpg"_s)));
    QVERIFY(QFile::exists(local_->filePath(u"c.jpg"_s)));
    QCOMPARE(sent_files(), (QStringList{u"a.jpg"_s, u"c.jpg"_s}));
    QCOMPARE(normalized(ftp_.commands()),
             login(u"up/cam"_s) + stores({u"a.jpg"_s, u"c.jpg"_s}, true) + QStringList{u"QUIT"_s});
}

void TestFtpUpload::failed_store_leaves_no_part_data()
{
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QStringList>("stores"); // "%1", "%2": the files in the order of the list
    QTest::addColumn<QStringList>("left");   // on the server afterwards
    QTest::newRow("under a temporary name: removed")
        << true << QStringList{u"STOR .%1.part"_s, u"DELE .%1.part"_s, u"STOR .%2.part"_s, u"DELE .%2.part"_s}
        << QStringList{};
    // A direct store's remains are the published name: they are not ours to remove.
    QTest::newRow("directly: nothing removed")
        << false << QStringList{u"STOR %1"_s, u"STOR %2"_s} << QStringList{u"a.jpg"_s, u"b.jpg"_s};
}

// The server takes the data but reports the store failed (a full disk): while it still
// answers, the temporary file it kept is removed, so no ".name.part" stays behind.
void TestFtpUpload::failed_store_leaves_no_part()
{
    QFETCH(bool, replace);
    QFETCH(QStringList, stores);
    QFETCH(QStringList, left);
    const auto full = odd_server([](FtpServer& s) { s.disk_full(); });
    QVERIFY(full);
    target_.values.server = u"127.0.0.1:"_s + QString::number(full->port());
    target_.values.replace = replace;
    target_.values.remove_sent = true;
    make_files({u"a.jpg"_s, u"b.jpg"_s});
    const QStringList order = picwell::upload_file_list(local_->path(), u"*.jpg"_s).names;
    stores.replaceInStrings(u"%1"_s, order[0]).replaceInStrings(u"%2"_s, order[1]);

    QVERIFY(run());

    QStringList conversation;
    for (const QString& c : full->commands()) {
        if (c.startsWith(u"STOR"_s) || c.startsWith(u"DELE"_s)) {
            conversation << c;
        }
    }
    QVERIFY2(conversation == stores, qPrintable(full->commands().join(u'|') + u" / "_s + host_.log.join(u'|')));
    QCOMPARE(full->commands().last(), u"QUIT"_s);
    const QString why = u"[1]FTP 理由: 552 Exceeded storage allocation."_s;
    QCOMPARE(host_.log, (QStringList{u"[1]FTP 動作開始"_s, u"[1]FTP ファイル転送開始"_s, u"[1]FTP 転送エラー"_s, why,
                                     u"[1]FTP 転送エラー"_s, why, u"[1]FTP 転送エラー発生"_s}));
    QCOMPARE(QDir(full->home(u"cam"_s) + u"/up/cam"_s).entryList(QDir::Files | QDir::Hidden, QDir::Name), left);
    QVERIFY(QFile::exists(local_->filePath(u"a.jpg"_s)));
    QVERIFY(QFile::exists(local_->filePath(u"b.jpg"_s)));
}

// A server's reply of any length becomes a reason of a bounded length: the log, the status
// page and the alerts carry it every minute.
void TestFtpUpload::long_reply_is_cut()
{
    const QString reply = u"550 "_s + QString(5000, u'y');
    const auto wordy = odd_server([&reply](FtpServer& s) { s.refuse(u"CWD"_s, reply); });
    QVERIFY(wordy);
    target_.values.server = u"127.0.0.1:"_s + QString::number(wordy->port());
    make_files({u"a.jpg"_s});

    QVERIFY(run());

    const QStringList why = host_.log.filter(u"理由"_s);
    // The hint on a missing folder is ours and follows the cut reply.
    QCOMPARE(why, QStringList{u"[1]FTP 理由: 550 "_s + QString(195, u'y') + u"…"_s +
                              u" (サーバーにフォルダがありません。作成するか「フォルダ作成」を有効に)"_s});
    QVERIFY(QFile::exists(local_->filePath(u"a.jpg"_s)));
}

void TestFtpUpload::delete_spares_a_file_changed_before_confirmation_data()
{
    QTest::addColumn<QString>("change"); // what happens to the local file while the 226 is held back
    QTest::addColumn<bool>("replace");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("unchanged: deleted") << QString() << false << true;
    QTest::newRow("a new capture renamed over it: kept") << u"renamed over"_s << false << false;
    QTest::newRow("written on in place, temporary name: kept") << u"appended"_s << true << false;
}

// "削除" removes only the very file that was sent. The server holds back its 226 while the
// local file changes; the change is made once the server has the STOR, when the put has
// long opened its file.
void TestFtpUpload::delete_spares_a_file_changed_before_confirmation()
{
    QFETCH(QString, change);
    QFETCH(bool, replace);
    QFETCH(bool, deleted);
    const auto slow = odd_server([](FtpServer& s) { s.delay_reply(u"STOR"_s, 3); });
    QVERIFY(slow);
    target_.values.server = u"127.0.0.1:"_s + QString::number(slow->port());
    target_.values.replace = replace;
    target_.values.remove_sent = true;
    FtpUpload::Timing timing;
    timing.reply_ms = 15000;
    upload_->set_timing(timing);
    make_files({u"a.jpg"_s});
    const QString path = local_->filePath(u"a.jpg"_s);
    const QByteArray newer = content(7);

    upload_->start([this](const RunOutcome&) { ++ends_; });
    QTRY_VERIFY_WITH_TIMEOUT(!slow->commands().filter(u"STOR "_s).isEmpty(), 10000);
    if (change == u"renamed over"_s) {
        QFile f(path + u".new"_s);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(newer);
        f.close();
        QVERIFY(::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(path).constData()) == 0);
    } else if (change == u"appended"_s) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::Append));
        f.write(newer);
    }
    QVERIFY(ends_ == 0);
    QTRY_COMPARE_WITH_TIMEOUT(ends_, 1, 20000);

    QCOMPARE(host_.log.last(), u"[1]FTP 1個のファイル転送完了"_s);
    QCOMPARE(slow->file(u"cam"_s, u"up/cam/a.jpg"_s), content(0));
    QCOMPARE(QFile::exists(path), !deleted);
    if (!deleted) {
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), change == u"appended"_s ? content(0) + newer : newer);
    }
}

// An entry that is not a regular file is not sent and is no transfer error: the other
// files are sent and deleted as set.
void TestFtpUpload::skips_what_is_not_a_file_data()
{
    QTest::addColumn<QString>("wildcard");
    QTest::addColumn<QString>("odd"); // the entry that is not a file
    QTest::newRow("a subfolder matching * with 削除") << u"*"_s << u"sub"_s;
    QTest::newRow("a file gone since the list was made") << u"*.jpg"_s << u"gone.jpg"_s;
}

void TestFtpUpload::skips_what_is_not_a_file()
{
    QFETCH(QString, wildcard);
    QFETCH(QString, odd);
    make_files({u"a.jpg"_s, u"b.jpg"_s});
    if (odd == u"sub"_s) {
        QVERIFY(QDir(local_->path()).mkdir(odd));
    } else {
        target_.on_rebuild = [&odd](UploadList& list) {
            if (list.names.size() == 2) {
                list.names.insert(1, odd);
            }
        };
    }
    target_.wildcard = wildcard;
    target_.values.remove_sent = true;
    const QStringList order = picwell::upload_file_list(local_->path(), wildcard).names;
    QStringList files = order;
    files.removeAll(odd);

    QVERIFY(run());

    QCOMPARE(host_.log.filter(u"転送対象外"_s), QStringList{u"[1]FTP 転送対象外 "_s + odd});
    QCOMPARE(host_.log.filter(u"エラー"_s), QStringList{});
    // The count is of the files the server confirmed.
    QCOMPARE(host_.log.last(), u"[1]FTP 2個のファイル転送完了"_s);
    QCOMPARE(host_.statuses.last(), u"[1]FTP 転送完了 "_s + stamp);
    QCOMPARE(normalized(ftp_.commands()), login(u"up/cam"_s) + stores(files, true) + QStringList{u"QUIT"_s});
    QCOMPARE(sent_files(), (QStringList{u"a.jpg"_s, u"b.jpg"_s}));
    QVERIFY(!QFile::exists(local_->filePath(u"a.jpg"_s)));
    QVERIFY(!QFile::exists(local_->filePath(u"b.jpg"_s)));
    QCOMPARE(QFileInfo(local_->filePath(odd)).isDir(), odd == u"sub"_s);
}

// A refused login is final for the run, also when the refusal comes late: the server
// sees one bad login, not one per connection attempt.
// However late the refusal comes within the limit of its reply, it is a refusal, never a
// time-out: pyftpdlib out of the box holds back its 530 for 3 s against guessing, and a
// server behind a slow link may be late with every reply (the run's limits, shortened here
// so the test stays quick, count for each reply, not for the whole login).
void TestFtpUpload::refused_login_is_final_data()
{
    QTest::addColumn<double>("pass_delay");  // seconds before the 530
    QTest::addColumn<double>("every_delay"); // seconds before the greeting and each reply
    QTest::addColumn<bool>("login_pause");   // pyftpdlib's own pause before a 530
    QTest::addColumn<int>("reply_ms");       // the limit of each reply; 0: the run's own
    QTest::newRow("530 at once") << 0.0 << 0.0 << false << 0;
    QTest::newRow("530 after a pause") << 1.0 << 0.0 << false << 0;
    QTest::newRow("pyftpdlib's own pause before its 530") << 0.0 << 0.0 << true << 0;
    QTest::newRow("every reply late, each within its limit") << 0.0 << 1.5 << false << 4000;
}

void TestFtpUpload::refused_login_is_final()
{
    QFETCH(double, pass_delay);
    QFETCH(double, every_delay);
    QFETCH(bool, login_pause);
    QFETCH(int, reply_ms);
    const auto odd = odd_server([&](FtpServer& s) {
        if (pass_delay > 0) {
            s.delay_reply(u"PASS"_s, pass_delay);
        }
        if (every_delay > 0) {
            for (const QString& verb : {u"CONNECT"_s, u"USER"_s, u"PASS"_s}) {
                s.delay_reply(verb, every_delay);
            }
        }
        if (login_pause) {
            s.pause_before_refusal();
        }
    });
    QVERIFY(odd);
    if (reply_ms > 0) {
        FtpUpload::Timing timing;
        timing.reply_ms = reply_ms;
        upload_->set_timing(timing);
    }
    target_.values.server = u"127.0.0.1:"_s + QString::number(odd->port());
    target_.values.password.text = u"wrong"_s;
    make_files({u"a.jpg"_s});

    QVERIFY(run(40000));

    QCOMPARE(odd->commands(), (QStringList{u"USER cam"_s, u"PASS wrong"_s}));
    const QString refused = u"ログインできません (530 Authentication failed.)"_s;
    QCOMPARE(host_.log, (QStringList{u"[1]FTP 動作開始"_s, u"[1]FTP "_s + refused, u"[1]FTP 接続エラー"_s,
                                     u"[1]FTP 理由: "_s + refused}));
}

// "変更分のみ": a file goes up again only once its size or modification time differs from
// what the target sent under its name, also after a restart (the record's file read anew);
// an unchanged file is neither sent, counted nor named. Without the box, all go as before.
void TestFtpUpload::sends_only_what_changed()
{
    QTemporaryDir state;
    QVERIFY(state.isValid());
    const QString record = state.filePath(u"imgrelay.ini.sent"_s);
    target_.values.send_new = true;
    target_.record = picwell::SentRecord(record);
    make_files({u"a.jpg"_s, u"b.jpg"_s});
    const auto restart = [&] {
        upload_.reset();
        target_.record = picwell::SentRecord(record);
        upload_ = std::make_unique<FtpUpload>(1, target_.values, target_.page, target_, host_);
        host_ = RecordingHost{};
        ftp_.clear_commands();
        ends_ = 0;
    };

    QVERIFY(run());
    QCOMPARE(host_.log.last(), u"[1]FTP 2個のファイル転送完了"_s);
    QVERIFY(QFile::exists(record));

    // Nothing has changed (a subfolder the wildcard selects is never sent): no connection at all.
    QVERIFY(QDir(local_->path()).mkdir(u"sub.jpg"_s));
    restart();
    QVERIFY(run());
    QCOMPARE(host_.log, (QStringList{u"[1]FTP 動作開始"_s, u"[1]FTP 転送ファイル無し"_s}));
    QCOMPARE(ftp_.commands(), QStringList{});

    // A new size, then only a new modification time: that file alone goes up.
    QFile b(local_->filePath(u"b.jpg"_s));
    QVERIFY(b.open(QIODevice::Append));
    b.write("more");
    b.close();
    restart();
    QVERIFY(run());
    QCOMPARE(host_.log.last(), u"[1]FTP 1個のファイル転送完了"_s);
    QCOMPARE(normalized(ftp_.commands()), login(u"up/cam"_s) + stores({u"b.jpg"_s}, true) + QStringList{u"QUIT"_s});
    QCOMPARE(ftp_.file(u"cam"_s, u"up/cam/b.jpg"_s), content(1) + "more");
    QVERIFY(!(host_.log + host_.statuses).join(u'\n').contains(u"a.jpg"_s));

    QFile a(local_->filePath(u"a.jpg"_s));
    QVERIFY(a.open(QIODevice::ReadWrite));
    QVERIFY(a.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    a.close();
    restart();
    QVERIFY(run());
    QCOMPARE(normalized(ftp_.commands()), login(u"up/cam"_s) + stores({u"a.jpg"_s}, true) + QStringList{u"QUIT"_s});

    // Without the box every file goes, as it always has.
    target_.values.send_new = false;
    restart();
    QVERIFY(run());
    QCOMPARE(host_.log.last(), u"[1]FTP 2個のファイル転送完了"_s);
}

// An empty ID logs in as "anonymous" with the password as set.
void TestFtpUpload::empty_id_logs_in_as_anonymous()
{
    FtpServer server;
    QDir(server.add_user(u"anonymous"_s, u""_s)).mkpath(u"up/cam"_s);
    QVERIFY2(server.start(), qPrintable(server.error()));
    target_.values.server = u"127.0.0.1:"_s + QString::number(server.port());
    target_.values.user.clear();
    target_.values.password.text = u"guest"_s;
    make_files({u"a.jpg"_s});

    QVERIFY(run());

    QCOMPARE(host_.log.last(), u"[1]FTP 1個のファイル転送完了"_s);
    QCOMPARE(normalized(server.commands()),
             (QStringList{u"USER anonymous"_s, u"PASS guest"_s, u"PWD"_s, u"CWD up/cam"_s} +
              stores({u"a.jpg"_s}, true) + QStringList{u"QUIT"_s}));
    QCOMPARE(server.file(u"anonymous"_s, u"up/cam/a.jpg"_s), content(0));
}

// A rebuild while the run is working: the remaining names come from the new list,
// counted again before each file; the count shown stays the one of the start.
void TestFtpUpload::takes_names_from_a_rebuilt_list()
{
    make_files({u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s, u"d.jpg"_s});
    target_.on_rebuild = [](UploadList& list) { list.names = QStringList{u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s}; };
    host_.on_status = [this](const QString& text) {
        if (text.startsWith(u"[1]FTP転送中 (0/3"_s)) {
            target_.on_rebuild = {};
            target_.current.names = QStringList{u"a.jpg"_s, u"c.jpg"_s, u"d.jpg"_s, u"x\nDELE a.jpg"_s};
        }
    };

    QVERIFY(run());

    QCOMPARE(host_.statuses.filter(u"転送中"_s),
             (QStringList{u"[1]FTP転送中 (0/3 [a.jpg])"_s + stamp, u"[1]FTP転送中 (1/3 [c.jpg])"_s + stamp,
                          u"[1]FTP転送中 (2/3 [d.jpg])"_s + stamp, u"[1]FTP転送中 (3/3 [x\nDELE a.jpg])"_s + stamp}));
    // The name with a line break is never sent: that file fails on its own.
    QCOMPARE(normalized(ftp_.commands()),
             login(u"up/cam"_s) + stores({u"a.jpg"_s, u"c.jpg"_s, u"d.jpg"_s}, true) + QStringList{u"QUIT"_s});
    QCOMPARE(host_.log.filter(u"転送エラー"_s), (QStringList{u"[1]FTP 転送エラー"_s, u"[1]FTP 転送エラー発生"_s}));
}

// A second start of the same target while its run is working is refused and leaves
// the running run alone; the next start after its end runs.
void TestFtpUpload::refuses_a_start_during_a_run()
{
    make_files({u"a.jpg"_s});
    upload_->start([this](const RunOutcome&) { ++ends_; });
    QVERIFY(upload_->in_progress());
    int refused_ends = 0;
    upload_->start([&refused_ends](const RunOutcome& o) { refused_ends += o.ok ? 1 : 100; });

    QCOMPARE(refused_ends, 1);
    QVERIFY(upload_->in_progress());
    QCOMPARE(host_.busy, 1);
    QCOMPARE(host_.log, (QStringList{u"[1]FTP 動作開始"_s, u"[1]FTP 動作開始"_s, u"[1]FTP 前回未終了"_s}));
    QVERIFY(QTest::qWaitFor([this] { return ends_ > 0; }, 20000));
    QCOMPARE(host_.log.last(), u"[1]FTP 1個のファイル転送完了"_s);
    QCOMPARE(host_.busy, 0);
    QVERIFY(!upload_->in_progress());
    QCOMPARE(normalized(ftp_.commands()), login(u"up/cam"_s) + stores({u"a.jpg"_s}, true) + QStringList{u"QUIT"_s});

    ends_ = 0;
    QVERIFY(run());
    QCOMPARE(host_.log.last(), u"[1]FTP 1個のファイル転送完了"_s);
}

// The window closing: the run in flight is dropped without a word.
void TestFtpUpload::abandon_drops_the_transfer()
{
    make_files({u"a.jpg"_s});
    upload_->start([this](const RunOutcome&) { ++ends_; });
    QVERIFY(upload_->in_progress());
    upload_->abandon();

    QVERIFY(!upload_->in_progress());
    QVERIFY(!upload_->in_progress());
    QTest::qWait(300);
    QCOMPARE(ends_, 0);
    QCOMPARE(host_.log, QStringList{u"[1]FTP 動作開始"_s});
}

// Limits short enough for a test; replies on 127.0.0.1 come in milliseconds.
FtpUpload::Timing short_timing()
{
    FtpUpload::Timing t;
    t.connect_ms = 700;
    t.reply_ms = 700;
    t.stall_ms = 700;
    t.backoff_ms = 100;
    return t;
}

// Keeps the largest pause of the owner's event loop: a blocked thread shows as a long one.
class LoopProbe {
public:
    LoopProbe()
    {
        since_.start();
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { longest_ms_ = std::max(longest_ms_, since_.restart()); });
        timer_.start();
    }
    qint64 longest_ms() const { return longest_ms_; }

private:
    QTimer timer_;
    QElapsedTimer since_;
    qint64 longest_ms_ = 0;
};

// A server that confirms each STOR 2.5 s late, within the default limits: every file is
// stored and confirmed, and the owner's thread goes on meanwhile.
void TestFtpUpload::late_completion_holds_up_nothing()
{
    const auto slow = odd_server([](FtpServer& s) { s.delay_reply(u"STOR"_s, 2.5); });
    QVERIFY(slow);
    target_.values.server = u"127.0.0.1:"_s + QString::number(slow->port());
    const QStringList names{u"a.jpg"_s, u"b.jpg"_s, u"c.jpg"_s};
    make_files(names);
    const QStringList order = picwell::upload_file_list(local_->path(), u"*.jpg"_s).names;
    const LoopProbe probe;

    QVERIFY(run(30000));

    QCOMPARE(host_.log.last(), u"[1]FTP 3個のファイル転送完了"_s);
    QCOMPARE(normalized(slow->commands()), login(u"up/cam"_s) + stores(order, true) + QStringList{u"QUIT"_s});
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(slow->file(u"cam"_s, u"up/cam/"_s + names[i]), content(i));
    }
    QVERIFY2(probe.longest_ms() < 1000, qPrintable(QString::number(probe.longest_ms())));
}

void TestFtpUpload::limits_data()
{
    QTest::addColumn<QString>("option"); // "silent-after" or "reply-delay"
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("commands"); // "STOR *": the first file of the list

    const QString start = u"[1]FTP 動作開始"_s;
    const QString conn_status = u"[1]FTP 処理終了(接続エラー) "_s;
    const auto conn_error = [&start](const QString& what) {
        return QStringList{start, u"[1]FTP 時間切れ (%1)"_s.arg(what), u"[1]FTP 接続エラー"_s,
                           u"[1]FTP 理由: 応答がありません (%1 0.7秒)"_s.arg(what)};
    };
    const auto put_error = [&start](const QString& what) {
        return QStringList{start,
                           u"[1]FTP ファイル転送開始"_s,
                           u"[1]FTP 時間切れ (%1)"_s.arg(what),
                           u"[1]FTP 転送エラー"_s,
                           u"[1]FTP 理由: 応答がありません (%1 0.7秒)"_s.arg(what),
                           u"[1]FTP 転送エラー発生"_s};
    };
    const QString put_status = u"[1]FTP 転送エラー発生 "_s;
    const QStringList logged_in = login(u"up/cam"_s);

    QTest::newRow("greeting never comes")
        << u"reply-delay"_s << u"CONNECT"_s << conn_error(u"接続応答"_s) << conn_status << QStringList{};
    QTest::newRow("USER unanswered") << u"silent-after"_s << u"CONNECT"_s << conn_error(u"USER応答"_s) << conn_status
                                     << QStringList{u"USER cam"_s};
    QTest::newRow("PASS unanswered") << u"silent-after"_s << u"USER"_s << conn_error(u"PASS応答"_s) << conn_status
                                     << QStringList{u"USER cam"_s, u"PASS s3cret pass"_s};
    // libcurl asks PWD right after the login.
    QTest::newRow("silent after PASS") << u"silent-after"_s << u"PASS"_s << conn_error(u"PWD応答"_s) << conn_status
                                       << QStringList{u"USER cam"_s, u"PASS s3cret pass"_s, u"PWD"_s};
    QTest::newRow("CWD unanswered") << u"silent-after"_s << u"PWD"_s << conn_error(u"CWD応答"_s) << conn_status
                                    << logged_in;
    QTest::newRow("PASV unanswered") << u"silent-after"_s << u"CWD"_s << put_error(u"PASV応答"_s) << put_status
                                     << logged_in + QStringList{u"PASV"_s};
    QTest::newRow("STOR unanswered") << u"silent-after"_s << u"TYPE"_s << put_error(u"STOR応答"_s) << put_status
                                     << logged_in + QStringList{u"PASV"_s, u"TYPE I"_s, u"STOR *"_s};
    QTest::newRow("STOR completion later than the limit")
        << u"reply-delay"_s << u"STOR"_s << put_error(u"転送完了応答"_s) << put_status
        << logged_in + QStringList{u"PASV"_s, u"TYPE I"_s, u"STOR *"_s};
}

// A server that falls silent: the run ends with the message of the wait that passed its
// limit, sends nothing more (no other file, no file deleted), and the target's next run
// works as usual.
void TestFtpUpload::limits()
{
    QFETCH(QString, option);
    QFETCH(QString, verb);
    QFETCH(QStringList, log);
    QFETCH(QString, status);
    QFETCH(QStringList, commands);
    const auto odd = odd_server([&option, &verb](FtpServer& s) {
        if (option == u"silent-after"_s) {
            s.silent_after(verb);
        } else {
            s.delay_reply(verb, 30);
        }
    });
    QVERIFY(odd);
    target_.values.server = u"127.0.0.1:"_s + QString::number(odd->port());
    target_.values.remove_sent = true;
    const QStringList names{u"a.jpg"_s, u"b.jpg"_s};
    make_files(names);
    const QString first = picwell::upload_file_list(local_->path(), u"*.jpg"_s).names.value(0);
    upload_->set_timing(short_timing());

    QVERIFY(run());

    QCOMPARE(host_.log, log);
    QCOMPARE(host_.statuses.last(), status + stamp);
    QCOMPARE(host_.busy, 0);
    QCOMPARE(ends_, 1);
    commands.replaceInStrings(u"STOR *"_s, u"STOR "_s + first);
    QCOMPARE(odd->commands(), commands);
    for (const QString& f : names) {
        QVERIFY2(QFile::exists(local_->filePath(f)), qPrintable(f));
    }
    QCOMPARE(target_.rebuilds, log.size() == 6 ? 2 : 1);

    target_.values.server = u"127.0.0.1:"_s + QString::number(ftp_.port());
    ends_ = 0;
    QVERIFY(run());
    QCOMPARE(host_.log.last(), u"[1]FTP 2個のファイル転送完了"_s);
    QCOMPARE(sent_files(), names);
}

// QUIT without an answer: the run has given its messages; the connection is dropped
// and the run ends at its limit.
void TestFtpUpload::unanswered_quit_drops_the_connection()
{
    // Silent once the file is confirmed: the QUIT stays unanswered and the connection open.
    const auto odd = odd_server([](FtpServer& s) { s.silent_after(u"STOR"_s); });
    QVERIFY(odd);
    target_.values.server = u"127.0.0.1:"_s + QString::number(odd->port());
    make_files({u"a.jpg"_s});
    upload_->set_timing(short_timing());

    QVERIFY(run());

    QCOMPARE(host_.log,
             (QStringList{u"[1]FTP 動作開始"_s, u"[1]FTP ファイル転送開始"_s, u"[1]FTP 1個のファイル転送完了"_s}));
    QCOMPARE(host_.statuses.last(), u"[1]FTP 転送完了 "_s + stamp);
    QCOMPARE(host_.busy, 0);
    QCOMPARE(odd->commands().last(), u"QUIT"_s);
    QCOMPARE(odd->file(u"cam"_s, u"up/cam/a.jpg"_s), content(0));

    target_.values.server = u"127.0.0.1:"_s + QString::number(ftp_.port());
    ends_ = 0;
    QVERIFY(run());
    QCOMPARE(host_.log.last(), u"[1]FTP 1個のファイル転送完了"_s);
}

// A server whose connection queue is full never completes the TCP connect: each
// attempt ends at our limit, and after the last one the run reports it.
void TestFtpUpload::connect_limit_tries_again()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    QVERIFY(::bind(listener, raw, length) == 0);
    QVERIFY(::listen(listener, 0) == 0);
    QVERIFY(::getsockname(listener, raw, &length) == 0);
    // One connection that is never accepted fills the queue; later handshakes get no answer.
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(::connect(filler, raw, length) == 0);
    target_.values.server = u"127.0.0.1:"_s + QString::number(ntohs(address.sin_port));
    make_files({u"a.jpg"_s});
    upload_->set_timing(short_timing());

    QVERIFY(run());
    ::close(filler);
    ::close(listener);

    QCOMPARE(host_.log, (QStringList{u"[1]FTP 動作開始"_s, u"[1]FTP 時間切れ (接続)"_s, u"[1]FTP 接続エラー"_s,
                                     u"[1]FTP 理由: 接続できません (時間切れ 0.7秒)"_s}));
    QCOMPARE(host_.busy, 0);
}

// A slow login within the reply limit of each of its replies goes through, though it
// takes longer than the connect limit: that one ends with the TCP connection.
void TestFtpUpload::connect_limit_covers_the_tcp_connection_only()
{
    const auto slow = odd_server([](FtpServer& s) {
        s.delay_reply(u"CONNECT"_s, 0.6);
        s.delay_reply(u"USER"_s, 0.6);
        s.delay_reply(u"PASS"_s, 0.6);
    });
    QVERIFY(slow);
    target_.values.server = u"127.0.0.1:"_s + QString::number(slow->port());
    make_files({u"a.jpg"_s});
    FtpUpload::Timing t = short_timing();
    t.connect_ms = 500;
    t.reply_ms = 1500;
    upload_->set_timing(t);

    QVERIFY(run());

    QCOMPARE(host_.log.last(), u"[1]FTP 1個のファイル転送完了"_s);
    QCOMPARE(normalized(slow->commands()), login(u"up/cam"_s) + stores({u"a.jpg"_s}, true) + QStringList{u"QUIT"_s});
}

// The program closing while a STOR's final reply is awaited (libcurl blocked in it):
// abandon() and the destructor return without waiting for the server.
void TestFtpUpload::abandon_during_a_blocked_completion()
{
    const auto slow = odd_server([](FtpServer& s) { s.delay_reply(u"STOR"_s, 30); });
    QVERIFY(slow);
    target_.values.server = u"127.0.0.1:"_s + QString::number(slow->port());
    make_files({u"a.jpg"_s});
    upload_->start([this](const RunOutcome&) { ++ends_; });
    // The data connection has closed and the server holds the 226 back: libcurl waits for it.
    QTRY_VERIFY_WITH_TIMEOUT(slow->held_replies().contains(u"STOR"_s), 10000);
    QCOMPARE(slow->file(u"cam"_s, u"up/cam/a.jpg"_s), content(0));
    QVERIFY(upload_->in_progress());

    QElapsedTimer t;
    t.start();
    upload_->abandon();
    const qint64 abandon_ms = t.restart();
    upload_.reset();
    const qint64 destroy_ms = t.elapsed();

    QVERIFY2(abandon_ms < 1000, qPrintable(QString::number(abandon_ms)));
    // A thread still stuck would have held the destructor for NetworkThread's whole wait.
    QVERIFY2(destroy_ms < picwell::NetworkThread::exit_wait_ms, qPrintable(QString::number(destroy_ms)));
    // The session's thread has ended: whatever it posted is queued by now.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(ends_, 0);
    QCOMPARE(host_.log, (QStringList{u"[1]FTP 動作開始"_s, u"[1]FTP ファイル転送開始"_s}));
}

std::unique_ptr<FtpServer> TestFtpUpload::odd_server(const std::function<void(FtpServer&)>& set_up)
{
    auto server = std::make_unique<FtpServer>();
    const QString home = server->add_user(u"cam"_s, u"s3cret pass"_s);
    QDir(home).mkpath(u"up/cam"_s);
    set_up(*server);
    if (!server->start()) {
        qWarning("%s", qPrintable(server->error()));
        return nullptr;
    }
    return server;
}

QStringList TestFtpUpload::sent_files() const
{
    return QDir(ftp_.home(u"cam"_s) + u"/up/cam"_s).entryList(QDir::Files, QDir::Name);
}

QTEST_GUILESS_MAIN(TestFtpUpload)
#include "test_ftp_upload.moc"
