// The upload run of one FTP target against a real FTP server (pyftpdlib on
// 127.0.0.1): the exact command transcript, the bytes stored, the reports, and the
// failures.
#include "fixtures/ftp_fixture.h"
#include "upload/ftp_upload.h"
#include "upload_fakes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <ranges>

using namespace Qt::StringLiterals;
using picwell::FtpUpload;
using picwell::UploadList;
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
    void takes_names_from_a_rebuilt_list();
    void refuses_a_start_during_a_run();
    void abandon_drops_the_transfer();

private:
    void make_files(const QStringList& names);
    // Starts a run and waits for its end; false when it does not end in time.
    bool run(int timeout_ms = 20000);
    QStringList sent_files() const;

    FtpServer ftp_;
    std::unique_ptr<QTemporaryDir> local_;
    RecordingHost host_;
    ValueTarget target_;
    std::unique_ptr<FtpUpload> upload_;
    int ends_ = 0;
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
    target_ = ValueTarget{};
    target_.values.server_text = u"127.0.0.1:"_s + QString::number(ftp_.port());
    target_.values.user_name = u"cam"_s;
    target_.values.pass = u"s3cret pass"_s;
    target_.values.folder = u"up/cam"_s;
    target_.values.local = local_->path();
    upload_ = std::make_unique<FtpUpload>(1, target_, host_);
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
    upload_->start([this] { ++ends_; });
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
    target_.values.pasv = passive;
    target_.values.remove = remove;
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
    QCOMPARE(target_.current, (remove ? UploadList{{}, true} : UploadList{order, false}));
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
    const QStringList conn_error{start, u"[1]FTP 接続エラー"_s};
    const QString conn_status = u"[1]FTP 処理終了(接続エラー) "_s;

    QTest::newRow("wrong password") << ok_server << u"wrong"_s << u"up/cam"_s << u"*.jpg"_s << one << conn_error
                                    << conn_status << QStringList{u"USER cam"_s, u"PASS wrong"_s};
    QTest::newRow("closed port") << u"127.0.0.1:1"_s << pw << u"up/cam"_s << u"*.jpg"_s << one << conn_error
                                 << conn_status << QStringList{};
    QTest::newRow("server text with a scheme") << u"ftp://127.0.0.1:%1"_s << pw << u"up/cam"_s << u"*.jpg"_s << one
                                               << conn_error << conn_status << QStringList{};
    QTest::newRow("server text with a path")
        << u"127.0.0.1:%1/x"_s << pw << u"up/cam"_s << u"*.jpg"_s << one << conn_error << conn_status << QStringList{};
    QTest::newRow("550 on the folder") << ok_server << pw << u"no/such"_s << u"*.jpg"_s << one
                                       << QStringList{start, u"[1]FTP DIR指定エラー"_s}
                                       << u"[1]FTP 処理終了(DIR指定エラー) "_s
                                       << login(u"no/such"_s) + QStringList{u"CWD /"_s, u"QUIT"_s};
    QTest::newRow("line break in the folder")
        << ok_server << pw << u"up\r\nDELE x"_s << u"*.jpg"_s << one << QStringList{start, u"[1]FTP DIR指定エラー"_s}
        << u"[1]FTP 処理終了(DIR指定エラー) "_s << QStringList{};
    QTest::newRow("refused STOR in a read-only folder")
        << ok_server << pw << u"locked"_s << u"*.jpg"_s << QStringList{u"a.jpg"_s, u"b.jpg"_s}
        << QStringList{start, u"[1]FTP ファイル転送開始"_s, u"[1]FTP 転送エラー"_s, u"[1]FTP 転送エラー"_s,
                       u"[1]FTP 転送エラー発生"_s}
        << u"[1]FTP 転送エラー発生 "_s << login(u"locked"_s) + QStringList{u"<stores>"_s, u"QUIT"_s};
    QTest::newRow("no file matches") << ok_server << pw << u"up/cam"_s << u"*.png"_s << one
                                     << QStringList{start, u"[1]FTP 転送ファイル無し"_s}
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
    target_.values.server_text = server.contains(u"%1"_s) ? server.arg(ftp_.port()) : server;
    target_.values.pass = password;
    target_.values.folder = folder;
    target_.wildcard = wildcard;
    target_.values.remove = true;

    QVERIFY(run());

    QCOMPARE(host_.log, log);
    QCOMPARE(host_.statuses.last(), status + stamp);
    QCOMPARE(host_.busy, 0);
    QVERIFY(!upload_->in_progress());
    QCOMPARE(ends_, 1);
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
// remaining ones are still sent.
void TestFtpUpload::delete_stops_after_a_failed_put()
{
    make_files({u"a.jpg"_s, u"c.jpg"_s});
    target_.values.remove = true;
    target_.on_rebuild = [](UploadList& list) {
        if (list.names.size() == 2) {
            list.names = QStringList{u"a.jpg"_s, u"missing.jpg"_s, u"c.jpg"_s};
        }
    };

    QVERIFY(run());

    QCOMPARE(host_.log, (QStringList{u"[1]FTP 動作開始"_s, u"[1]FTP ファイル転送開始"_s, u"[1]FTP 転送エラー"_s,
                                     u"[1]FTP 転送エラー発生"_s}));
    QVERIFY(host_.statuses.contains(u"[1]FTP 処理終了(転送エラー) "_s + stamp));
    QCOMPARE(host_.statuses.last(), u"[1]FTP 転送エラー発生 "_s + stamp);
    QVERIFY(!QFile::exists(local_->filePath(u"a.jpg"_s)));
    QVERIFY(QFile::exists(local_->filePath(u"c.jpg"_s)));
    QCOMPARE(sent_files(), (QStringList{u"a.jpg"_s, u"c.jpg"_s}));
    QCOMPARE(normalized(ftp_.commands()),
             login(u"up/cam"_s) + stores({u"a.jpg"_s, u"c.jpg"_s}, true) + QStringList{u"QUIT"_s});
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
    upload_->start([this] { ++ends_; });
    QVERIFY(upload_->in_progress());
    int refused_ends = 0;
    upload_->start([&refused_ends] { ++refused_ends; });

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
    upload_->start([this] { ++ends_; });
    QVERIFY(upload_->in_progress());
    upload_->abandon();

    QVERIFY(!upload_->in_progress());
    QVERIFY(!upload_->in_progress());
    QTest::qWait(300);
    QCOMPARE(ends_, 0);
    QCOMPARE(host_.log, QStringList{u"[1]FTP 動作開始"_s});
}

QStringList TestFtpUpload::sent_files() const
{
    return QDir(ftp_.home(u"cam"_s) + u"/up/cam"_s).entryList(QDir::Files, QDir::Name);
}

QTEST_GUILESS_MAIN(TestFtpUpload)
#include "test_ftp_upload.moc"
