// The upload list of a target: which folder entries a wildcard selects.
#include "upload/file_list.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using picwell::no_match_line;
using picwell::upload_file_list;

class TestFileList : public QObject {
    Q_OBJECT
private slots:
    void selects_data();
    void selects();
    void keeps_folder_order();
};

// `entries`: names made in the folder; a trailing "/" makes a subfolder.
void TestFileList::selects_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("folder");  // relative to the temporary folder
    QTest::addColumn<QString>("wildcard");
    QTest::addColumn<QStringList>("expected");  // sorted; the list keeps the folder's order

    const QStringList none{no_match_line()};
    QTest::newRow("missing folder") << QStringList{} << u"absent"_s << u"*.jpg"_s << none;
    QTest::newRow("empty folder, *.jpg") << QStringList{} << u"cam"_s << u"*.jpg"_s << none;
    QTest::newRow("* on an empty folder gives no lines") << QStringList{} << u"cam"_s << u"*"_s << QStringList{};
    QTest::newRow("nothing matches") << QStringList{u"a.png"_s} << u"cam"_s << u"*.jpg"_s << none;
    QTest::newRow("files and a matching subfolder")
        << QStringList{u"a.jpg"_s, u"b.jpg"_s, u"c.png"_s, u"old.jpg/"_s} << u"cam"_s << u"*.jpg"_s
        << QStringList{u"a.jpg"_s, u"b.jpg"_s, u"old.jpg"_s};
    QTest::newRow("hidden entries take part") << QStringList{u".x.jpg"_s, u"y.jpg"_s} << u"cam"_s << u"*.jpg"_s
                                              << QStringList{u".x.jpg"_s, u"y.jpg"_s};
    QTest::newRow("case-sensitive") << QStringList{u"a.jpg"_s, u"B.JPG"_s} << u"cam"_s << u"*.JPG"_s << QStringList{u"B.JPG"_s};
    QTest::newRow("? is one character") << QStringList{u"a.jpg"_s, u"ab.jpg"_s} << u"cam"_s << u"?.jpg"_s
                                        << QStringList{u"a.jpg"_s};
    // Typing "*.jpg" key by key rebuilds the list with each partial wildcard.
    QTest::newRow("partial *") << QStringList{u"a.jpg"_s, u"b.png"_s} << u"cam"_s << u"*"_s << QStringList{u"a.jpg"_s, u"b.png"_s};
    // "*." selects ".." only, which is never listed.
    QTest::newRow("partial *.") << QStringList{u"a.jpg"_s, u"b.png"_s} << u"cam"_s << u"*."_s << QStringList{};
    QTest::newRow("partial *.j") << QStringList{u"a.jpg"_s, u"b.png"_s} << u"cam"_s << u"*.j"_s << none;
    QTest::newRow("partial *.jp") << QStringList{u"a.jpg"_s, u"b.png"_s} << u"cam"_s << u"*.jp"_s << none;
    QTest::newRow("partial *.jpg") << QStringList{u"a.jpg"_s, u"b.png"_s} << u"cam"_s << u"*.jpg"_s << QStringList{u"a.jpg"_s};
    QTest::newRow("empty wildcard") << QStringList{u"a.jpg"_s} << u"cam"_s << u""_s << none;
    QTest::newRow("folder text with trailing separator")
        << QStringList{u"a.jpg"_s} << u"cam/"_s << u"*.jpg"_s << QStringList{u"a.jpg"_s};
    QTest::newRow("wildcard naming a subfolder") << QStringList{u"sub/"_s, u"sub/in.jpg"_s, u"out.jpg"_s} << u"cam"_s
                                                 << u"sub/*.jpg"_s << QStringList{u"in.jpg"_s};
    QTest::newRow("Japanese names") << QStringList{u"画像1.jpg"_s, u"画像2.png"_s} << u"cam"_s << u"画像*.jpg"_s
                                    << QStringList{u"画像1.jpg"_s};
}

void TestFileList::selects()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, folder);
    QFETCH(QString, wildcard);
    QFETCH(QStringList, expected);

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

    QStringList got = upload_file_list(tmp.filePath(folder), wildcard);
    got.sort();
    QCOMPARE(got, expected);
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
    QCOMPARE(upload_file_list(tmp.path(), QStringLiteral("*.jpg")), unsorted);
}

QTEST_GUILESS_MAIN(TestFileList)
#include "test_file_list.moc"
