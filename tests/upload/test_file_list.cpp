// The upload list of a target: which folder entries a wildcard selects.
#include "upload/file_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using picwell::upload_file_list;
using picwell::UploadList;

class TestFileList : public QObject {
    Q_OBJECT
private slots:
    void selects_data();
    void selects();
    void keeps_folder_order();
    void refuses_leaving_the_folder_data();
    void refuses_leaving_the_folder();
};

// `entries`: names made in the folder; a trailing "/" makes a subfolder.
void TestFileList::selects_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("folder"); // relative to the temporary folder
    QTest::addColumn<QString>("wildcard");
    QTest::addColumn<QStringList>("expected"); // sorted; the list keeps the folder's order
    QTest::addColumn<bool>("no_match");

    const QStringList none;
    QTest::newRow("missing folder") << QStringList{} << u"absent"_s << u"*.jpg"_s << none << true;
    QTest::newRow("empty folder, *.jpg") << QStringList{} << u"cam"_s << u"*.jpg"_s << none << true;
    QTest::newRow("* on an empty folder gives no lines")
        << QStringList{} << u"cam"_s << u"*"_s << QStringList{} << false;
    QTest::newRow("nothing matches") << QStringList{u"a.png"_s} << u"cam"_s << u"*.jpg"_s << none << true;
    QTest::newRow("files and a matching subfolder")
        << QStringList{u"a.jpg"_s, u"b.jpg"_s, u"c.png"_s, u"old.jpg/"_s} << u"cam"_s << u"*.jpg"_s
        << QStringList{u"a.jpg"_s, u"b.jpg"_s, u"old.jpg"_s} << false;
    QTest::newRow("hidden entries take part") << QStringList{u".x.jpg"_s, u"y.jpg"_s} << u"cam"_s << u"*.jpg"_s
                                              << QStringList{u".x.jpg"_s, u"y.jpg"_s} << false;
    QTest::newRow("case-blind, upper-case wildcard")
        << QStringList{u"image1s.jpg"_s, u"B.JPG"_s, u"c.png"_s} << u"cam"_s << u"*.JPG"_s
        << QStringList{u"B.JPG"_s, u"image1s.jpg"_s} << false;
    QTest::newRow("case-blind, mixed case") << QStringList{u"Cam.Jpg"_s, u"cam.png"_s} << u"cam"_s << u"CAM.j?G"_s
                                            << QStringList{u"Cam.Jpg"_s} << false;
    QTest::newRow("line break in a name is one entry")
        << QStringList{u"a\nDELE b.jpg"_s, u"b.jpg"_s} << u"cam"_s << u"*.jpg"_s
        << QStringList{u"a\nDELE b.jpg"_s, u"b.jpg"_s} << false;
    QTest::newRow("? is one character") << QStringList{u"a.jpg"_s, u"ab.jpg"_s} << u"cam"_s << u"?.jpg"_s
                                        << QStringList{u"a.jpg"_s} << false;
    // Typing "*.jpg" key by key rebuilds the list with each partial wildcard.
    QTest::newRow("partial *") << QStringList{u"a.jpg"_s, u"b.png"_s} << u"cam"_s << u"*"_s
                               << QStringList{u"a.jpg"_s, u"b.png"_s} << false;
    // "*." selects ".." only, which is never listed.
    QTest::newRow("partial *.") << QStringList{u"a.jpg"_s, u"b.png"_s} << u"cam"_s << u"*."_s << QStringList{} << false;
    QTest::newRow("partial *.j") << QStringList{u"a.jpg"_s, u"b.png"_s} << u"cam"_s << u"*.j"_s << none << true;
    QTest::newRow("partial *.jp") << QStringList{u"a.jpg"_s, u"b.png"_s} << u"cam"_s << u"*.jp"_s << none << true;
    QTest::newRow("partial *.jpg") << QStringList{u"a.jpg"_s, u"b.png"_s} << u"cam"_s << u"*.jpg"_s
                                   << QStringList{u"a.jpg"_s} << false;
    QTest::newRow("empty wildcard") << QStringList{u"a.jpg"_s} << u"cam"_s << u""_s << none << true;
    QTest::newRow("folder text with trailing separator")
        << QStringList{u"a.jpg"_s} << u"cam/"_s << u"*.jpg"_s << QStringList{u"a.jpg"_s} << false;
    // The program's own lock file beside a settings file kept in the camera's folder.
    QTest::newRow("* never selects the settings lock")
        << QStringList{u"imgrelay.ini"_s, u"imgrelay.ini.picwell-lock"_s, u"a.jpg"_s} << u"cam"_s << u"*"_s
        << QStringList{u"a.jpg"_s, u"imgrelay.ini"_s} << false;
    QTest::newRow("a wildcard for the lock alone selects nothing")
        << QStringList{u"imgrelay.ini.picwell-lock"_s} << u"cam"_s << u"*lock"_s << none << true;
    QTest::newRow("Japanese names") << QStringList{u"画像1.jpg"_s, u"画像2.png"_s} << u"cam"_s << u"画像*.jpg"_s
                                    << QStringList{u"画像1.jpg"_s} << false;
}

void TestFileList::selects()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, folder);
    QFETCH(QString, wildcard);
    QFETCH(QStringList, expected);
    QFETCH(bool, no_match);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QDir cam(tmp.filePath(QStringLiteral("cam")));
    QVERIFY(QDir().mkpath(cam.path()));
    for (const QString& e : entries) {
        if (e.endsWith(QLatin1Char('/'))) {
            QVERIFY(cam.mkpath(e));
        } else {
            QFile f(cam.filePath(e));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
    }

    UploadList got = upload_file_list(tmp.filePath(folder), wildcard);
    got.names.sort();
    QCOMPARE(got.names, expected);
    QCOMPARE(got.no_match, no_match);
}

// The list is not sorted: it follows the order in which the folder is read.
void TestFileList::keeps_folder_order()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    for (int i = 0; i < 50; ++i) {
        QFile f(tmp.filePath(QStringLiteral("f%1.jpg").arg(i)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QStringList unsorted = QDir(tmp.path()).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Unsorted);
    QCOMPARE(upload_file_list(tmp.path(), QStringLiteral("*.jpg")), (UploadList{unsorted, false, {}}));
}

// The upload sends and deletes the listed names from the folder itself, so a wildcard that
// lists another folder would send (and delete) same-named files of this one.
void TestFileList::refuses_leaving_the_folder_data()
{
    QTest::addColumn<QString>("folder"); // relative to the temporary folder; "-" stands for empty
    QTest::addColumn<QString>("wildcard");
    QTest::addColumn<QString>("refused");
    QTest::newRow("parent folder") << u"cam"_s << u"../*.jpg"_s
                                   << u"ワイルドカードの設定が正しくありません: ../*.jpg"_s;
    QTest::newRow("subfolder") << u"cam"_s << u"sub/*.jpg"_s << u"ワイルドカードの設定が正しくありません: sub/*.jpg"_s;
    QTest::newRow("absolute") << u"cam"_s << u"/etc/*"_s << u"ワイルドカードの設定が正しくありません: /etc/*"_s;
    QTest::newRow("..") << u"cam"_s << u".."_s << u"ワイルドカードの設定が正しくありません: .."_s;
    QTest::newRow("empty folder") << u"-"_s << u"*.jpg"_s << u"フォルダが指定されていません"_s;
}

void TestFileList::refuses_leaving_the_folder()
{
    QFETCH(QString, folder);
    QFETCH(QString, wildcard);
    QFETCH(QString, refused);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Matching files everywhere the wildcard could reach.
    for (const QString& f : {u"a.jpg"_s, u"cam/a.jpg"_s, u"cam/sub/a.jpg"_s}) {
        QVERIFY(QDir().mkpath(QFileInfo(tmp.filePath(f)).path()));
        QFile file(tmp.filePath(f));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const UploadList got = upload_file_list(folder == u"-"_s ? QString() : tmp.filePath(folder), wildcard);
    QCOMPARE(got.names, QStringList{});
    QVERIFY(got.no_match);
    QCOMPARE(got.refused, refused);
}

QTEST_GUILESS_MAIN(TestFileList)
#include "test_file_list.moc"
