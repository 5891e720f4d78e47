// The upload lists and the "転送テスト" buttons in the real window (offscreen), against
// the real FTP server of the fixtures.
#include "fixtures/ftp_fixture.h"
#include "fixtures/window_controls.h"
#include "main/tform1.h"
#include "station/station.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace picwell;
using picwell::test::FtpServer;

using namespace picwell::test;

class TestFormUpload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void list_follows_each_keystroke();
    void list_edge_cases_data();
    void list_edge_cases();
    void test_button_uploads_and_deletes();
    void password_never_shown();

private:
    QStringList log_messages() const;  // oldest first, without the timestamps
    void make_file(const QString& name, const QByteArray& bytes);
    QString list_text(int n) const { return text_box(*form_, pname(n, "ftp_filelist"))->toPlainText(); }

    FtpServer ftp_;
    QTemporaryDir dir_;
    std::unique_ptr<QTemporaryDir> cam_;
    ManualClock clock_{QDateTime(QDate(2006, 5, 15), QTime(9, 58, 35))};
    std::unique_ptr<TForm1> form_;
};

void TestFormUpload::initTestCase()
{
    ftp_.add_user(u"cam"_s, u"pa55:word"_s);
    QVERIFY2(ftp_.start(), qPrintable(ftp_.error()));
}

void TestFormUpload::init()
{
    cam_ = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(ftp_.home(u"cam"_s)).mkpath(u"pub"_s));
    ftp_.clear_commands();
    picwell::WindowHooks hooks = picwell::WindowHooks::desktop();
    hooks.show_error = [](QWidget*, const QString& message) { QFAIL(qPrintable(message)); };
    form_ = std::make_unique<TForm1>(clock_, dir_.filePath(u"imgrelay.ini"_s), hooks);
    edit(*form_, u"p1_dir"_s)->setText(cam_->path());
    edit(*form_, u"p1_ftp_url"_s)->setText(u"127.0.0.1:"_s + QString::number(ftp_.port()));
    edit(*form_, u"p1_ftp_id"_s)->setText(u"cam"_s);
    edit(*form_, u"p1_ftp_pass"_s)->setText(u"pa55:word"_s);
    edit(*form_, u"p1_ftp_dir"_s)->setText(u"pub"_s);
    check(*form_, u"p1_ftp_pasv"_s)->setChecked(true);
}

void TestFormUpload::cleanup()
{
    form_.reset();
    QDir(ftp_.home(u"cam"_s) + u"/pub"_s).removeRecursively();
}

QStringList TestFormUpload::log_messages() const
{
    QStringList lines = text_box(*form_, u"log_disp"_s)->toPlainText().split(u'\n', Qt::SkipEmptyParts);
    std::reverse(lines.begin(), lines.end());
    for (QString& l : lines) {
        l = l.mid(20);
    }
    return lines;
}

void TestFormUpload::make_file(const QString& name, const QByteArray& bytes)
{
    QFile f(cam_->filePath(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Typing a wildcard rebuilds the list after every keystroke, with the partial text.
void TestFormUpload::list_follows_each_keystroke()
{
    make_file(u"a.jpg"_s, "x");
    make_file(u"b.png"_s, "x");
    QLineEdit* wild = edit(*form_, u"p1_ftp_wild"_s);
    wild->clear();
    QStringList seen;
    for (const QChar c : u"*.jpg"_s) {
        wild->setFocus();
        QTest::keyClicks(wild, QString(c));
        QStringList l = list_text(1).split(u'\n');
        l.sort();
        seen << l.join(u',');
    }
    QCOMPARE(seen, (QStringList{u"a.jpg,b.png"_s, u""_s, u"<該当ファイル無し>"_s, u"<該当ファイル無し>"_s, u"a.jpg"_s}));
}

void TestFormUpload::list_edge_cases_data()
{
    QTest::addColumn<QString>("folder");  // "" is the camera folder of the test
    QTest::addColumn<QString>("wildcard");
    QTest::addColumn<QString>("list");

    QTest::newRow("missing folder") << u"/no/such/folder"_s << u"*.jpg"_s << u"<該当ファイル無し>"_s;
    QTest::newRow("empty folder, *.jpg") << u""_s << u"*.jpg"_s << u"<該当ファイル無し>"_s;
    QTest::newRow("* on an empty folder") << u""_s << u"*"_s << u""_s;
}

void TestFormUpload::list_edge_cases()
{
    QFETCH(QString, folder);
    QFETCH(QString, wildcard);
    QFETCH(QString, list);
    edit(*form_, u"p2_dir"_s)->setText(folder.isEmpty() ? cam_->path() : folder);
    edit(*form_, u"p2_ftp_wild"_s)->setText(wildcard);
    form_->ftp_filelist(2);
    QCOMPARE(list_text(2), list);
}

// "転送テスト" runs the upload whatever the enable box says; "削除" removes the sent files,
// and the list shows what is left.
void TestFormUpload::test_button_uploads_and_deletes()
{
    make_file(u"a.jpg"_s, "first");
    make_file(u"b.jpg"_s, "second");
    radio(*form_, u"p1_ftp_delete"_s)->setChecked(true);
    QVERIFY(!check(*form_, u"p1_ftp_e"_s)->isChecked());

    QTest::mouseClick(form_->findChild<QPushButton*>(u"p1_ftp_test"_s), Qt::LeftButton);
    QVERIFY(form_->station().upload_in_progress(1));
    QVERIFY(!form_->findChild<QPushButton*>(u"p1_ftp_test"_s)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!form_->station().upload_in_progress(1), 20000);

    QCOMPARE(log_messages(), (QStringList{log_messages().first(), u"[1]FTP テストボタン"_s, u"[1]FTP 動作開始"_s,
                                          u"[1]FTP ファイル転送開始"_s, u"[1]FTP 2個のファイル転送完了"_s}));
    QCOMPARE(form_->statusBar()->currentMessage(), u"[1]FTP 転送完了 2006/05/15 09:58:35"_s);
    QCOMPARE(form_->busy_count(), 0);
    QVERIFY(form_->findChild<QPushButton*>(u"p1_ftp_test"_s)->isEnabled());
    QCOMPARE(ftp_.file(u"cam"_s, u"pub/a.jpg"_s), QByteArray("first"));
    QCOMPARE(ftp_.file(u"cam"_s, u"pub/b.jpg"_s), QByteArray("second"));
    QVERIFY(QDir(cam_->path()).isEmpty());
    QCOMPARE(list_text(1), u"<該当ファイル無し>"_s);
}

void TestFormUpload::password_never_shown()
{
    make_file(u"a.jpg"_s, "x");
    edit(*form_, u"p1_ftp_pass"_s)->setText(u"wrong-pa55"_s);
    QStringList statuses;
    connect(form_->statusBar(), &QStatusBar::messageChanged, this, [&statuses](const QString& t) { statuses << t; });

    form_->station().upload(1, {});
    QTRY_VERIFY_WITH_TIMEOUT(!form_->station().upload_in_progress(1), 20000);

    QCOMPARE(log_messages().mid(log_messages().size() - 2),
             (QStringList{u"[1]FTP 接続エラー"_s, u"[1]FTP 理由: ログインできません (530 Authentication failed.)"_s}));
    QVERIFY(!text_box(*form_, u"log_disp"_s)->toPlainText().contains(u"pa55"_s));
    QVERIFY(!statuses.join(u'\n').contains(u"pa55"_s));
}

QTEST_MAIN(TestFormUpload)
#include "test_form_upload.moc"
