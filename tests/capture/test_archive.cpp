// The year-round copies as an archive: which files the removal takes (and which it never
// touches), the "_2" copy of a repeated hour, and the free-space guard of a minute-00 run.

#include "capture/archive.h"
#include "capture/capture_job.h"
#include "image/image_pipeline.h"
#include "fixtures/stills.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <initializer_list>
#include <optional>

using namespace picwell;

namespace {

const QStringList names{QStringLiteral("cam_s"), QStringLiteral("cam_m"), QStringLiteral("cam_b"),
                        QStringLiteral("cam_k")};
// Kept two days: the cut is 2026/12/14 10:00.
const QDateTime shot{QDate(2026, 12, 16), QTime(10, 0, 10)};

QStringList files_of(std::initializer_list<const char*> names)
{
    QStringList out;
    for (const char* n : names) {
        out << QString::fromUtf8(n);
    }
    return out;
}

void touch(const QString& path)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write("x");
}

// A small camera still for a capture job.
void write_still(const QString& path)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(test::make_still(test::pattern_image(64, 48)));
}

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// Minute 00 of a Berlin hour, given in UTC so that either occurrence of a repeated hour
// can be named.
QDateTime berlin(int month, int day, int utc_hour)
{
    return QDateTime(QDate(2026, month, day), QTime(utc_hour, 0, 10), QTimeZone::utc())
        .toTimeZone(QTimeZone(QByteArrayLiteral("Europe/Berlin")));
}

}  // namespace

class TestArchive : public QObject {
    Q_OBJECT
private slots:
    void removal_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<int>("keep_days");

        QTest::newRow("older than the cut, every size")
            << files_of({"cam_s2026121409.jpg", "cam_m2026121409.jpg", "cam_b2025010100.jpg", "cam_k2000010100.jpg"})
            << files_of({"cam_s2026121409.jpg", "cam_m2026121409.jpg", "cam_b2025010100.jpg", "cam_k2000010100.jpg"})
            << 2;
        QTest::newRow("at the cut and newer are kept")
            << files_of({"cam_s2026121410.jpg", "cam_s2026121523.jpg", "cam_s2026121610.jpg", "cam_s2027010100.jpg"})
            << QStringList{} << 2;
        QTest::newRow("second copies of a repeated hour")
            << files_of({"cam_s2025102602.jpg", "cam_s2025102602_2.jpg", "cam_s2026121509_2.jpg"})
            << files_of({"cam_s2025102602.jpg", "cam_s2025102602_2.jpg"}) << 2;
        QTest::newRow("wrong number of digits")
            << files_of({"cam_s202512140.jpg", "cam_s20251214090.jpg", "cam_s2025121409a.jpg", "cam_s 2025121409.jpg"})
            << QStringList{} << 2;
        QTest::newRow("invalid dates and hours")
            << files_of({"cam_s2025023010.jpg", "cam_s2025130110.jpg", "cam_s2025010024.jpg", "cam_s2025010124.jpg",
                           "cam_s2023022910.jpg", "cam_s2024022910.jpg"})
            << files_of({"cam_s2024022910.jpg"}) << 2;
        QTest::newRow("other size names and files")
            << files_of({"other2025010100.jpg", "cam_x2025010100.jpg", "CAM_S2025010100.jpg", "xcam_s2025010100.jpg",
                           "cam_s.jpg", "cam_s09.jpg", "notes.txt", "p1_temp.jpg"})
            << QStringList{} << 2;
        QTest::newRow("other endings")
            << files_of({"cam_s2025010100.jpeg", "cam_s2025010100.JPG", "cam_s2025010100.jpg.tmp",
                           "cam_s2025010100_3.jpg", "cam_s2025010100_2_2.jpg", "cam_s2025010100-2.jpg"})
            << QStringList{} << 2;
        QTest::newRow("0 keeps forever") << files_of({"cam_s2000010101.jpg", "cam_k2025010100_2.jpg"})
                                         << QStringList{} << 0;
        QTest::newRow("one day") << files_of({"cam_s2026121509.jpg", "cam_s2026121510.jpg"})
                                 << files_of({"cam_s2026121509.jpg"}) << 1;
    }
    void removal()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, removed);
        QFETCH(int, keep_days);
        QTemporaryDir dir;
        for (const QString& f : files) {
            touch(dir.filePath(f));
        }
        // Folders with a copy's name, and a copy inside one, are never touched.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("cam_s2000010100.jpg")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("old")));
        touch(dir.filePath(QStringLiteral("old/cam_s2000010100.jpg")));

        const ArchiveRemoval result = remove_old_year_round(dir.path(), names, shot, keep_days);

        QStringList expected = files;
        for (const QString& f : removed) {
            expected.removeOne(f);
        }
        expected << QStringLiteral("cam_s2000010100.jpg") << QStringLiteral("old");
        expected.sort();
        QCOMPARE(entries(dir.path()), expected);
        QCOMPARE(result.count, removed.size());
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("old/cam_s2000010100.jpg"))));
    }

    void removal_reports_its_range()
    {
        QTemporaryDir dir;
        for (const char* f : {"cam_s2026010203.jpg", "cam_m2025111111_2.jpg", "cam_k2026121309.jpg"}) {
            touch(dir.filePath(QLatin1String(f)));
        }
        const ArchiveRemoval result = remove_old_year_round(dir.path(), names, shot, 2);
        QCOMPARE(result.count, 3);
        QCOMPARE(result.oldest, QStringLiteral("2025111111"));
        QCOMPARE(result.newest, QStringLiteral("2026121309"));
    }

    void unusable_names_remove_nothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("empty name") << QString() << QStringLiteral("2025010100.jpg");
        QTest::newRow("name with a folder") << QStringLiteral("sub/cam") << QStringLiteral("sub/cam2025010100.jpg");
    }
    void unusable_names_remove_nothing()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sub")));
        touch(dir.filePath(file));
        QCOMPARE(remove_old_year_round(dir.path(), {name}, shot, 1).count, 0);
        QVERIFY(QFile::exists(dir.filePath(file)));
    }

    void repeated_hour_data()
    {
        QTest::addColumn<QDateTime>("shot_time");
        QTest::addColumn<QString>("stamp");
        QTest::newRow("ordinary hour") << berlin(12, 16, 9) << QStringLiteral("2026121610");
        QTest::newRow("first 02 of the autumn change") << berlin(10, 25, 0) << QStringLiteral("2026102502");
        QTest::newRow("second 02 of the autumn change") << berlin(10, 25, 1) << QStringLiteral("2026102502_2");
        QTest::newRow("the hour after it") << berlin(10, 25, 2) << QStringLiteral("2026102503");
        QTest::newRow("after the spring gap") << berlin(3, 29, 1) << QStringLiteral("2026032903");
    }
    void repeated_hour()
    {
        QFETCH(QDateTime, shot_time);
        QFETCH(QString, stamp);
        QCOMPARE(year_round_stamp(shot_time), stamp);
    }

    // The second 02:00 run writes its own year-round copy; the hourly ring is overwritten.
    void repeated_hour_keeps_the_first_copy()
    {
        QTemporaryDir dir;
        const QDateTime first = berlin(10, 25, 0);
        write_size_files("first", dir.path(), QStringLiteral("a"), first, true, true);
        write_size_files("second", dir.path(), QStringLiteral("a"), first.addSecs(3600), true, true);
        QCOMPARE(entries(dir.path()), (files_of({"a.jpg", "a02.jpg", "a2026102502.jpg", "a2026102502_2.jpg"})));
        QFile f(dir.filePath(QStringLiteral("a2026102502.jpg")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("first"));
        QFile ring(dir.filePath(QStringLiteral("a02.jpg")));
        QVERIFY(ring.open(QIODevice::ReadOnly));
        QCOMPARE(ring.readAll(), QByteArray("second"));
    }

    void free_space_guard_data()
    {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<int>("min_free_mb");
        QTest::addColumn<qint64>("free_mb");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("notes");

        const QStringList all = files_of({"a.jpg", "a10.jpg", "a2026121610.jpg"});
        const QStringList main_only = files_of({"a.jpg"});
        const QStringList short_note = files_of({"空き容量不足のため毎正時/通年ファイルを作成しませんでした"});
        QTest::newRow("enough") << QTime(10, 0, 10) << 100 << qint64{100} << all << QStringList{};
        QTest::newRow("short") << QTime(10, 0, 10) << 100 << qint64{99} << main_only << short_note;
        QTest::newRow("short of a larger threshold") << QTime(10, 0, 10) << 5000 << qint64{4000} << main_only
                                                     << short_note;
        QTest::newRow("0 disables the guard") << QTime(10, 0, 10) << 0 << qint64{0} << all << QStringList{};
        QTest::newRow("not minute 00") << QTime(10, 1, 10) << 100 << qint64{0} << main_only << QStringList{};
        QTest::newRow("unknown free space") << QTime(10, 0, 10) << 100 << qint64{-1} << all << QStringList{};
    }
    void free_space_guard()
    {
        QFETCH(QTime, time);
        QFETCH(int, min_free_mb);
        QFETCH(qint64, free_mb);
        QFETCH(QStringList, files);
        QFETCH(QStringList, notes);
        QTemporaryDir dir;
        QTemporaryDir out;
        const QString still = dir.filePath(QStringLiteral("still.jpg"));
        write_still(still);

        CaptureJob job;
        job.still_path = still;
        job.shot_time = QDateTime(QDate(2026, 12, 16), time);
        job.request.outputs.push_back(OutputRequest{1, 32, 24, false, {}});
        job.sizes[0].quality = 70;
        job.sizes[0].name = QStringLiteral("a");
        job.folder = out.path();
        job.hourly = true;
        job.yearly = true;
        job.min_free_mb = min_free_mb;
        QStringList probed;
        job.free_space = [&probed, free_mb](const QString& folder) -> std::optional<qint64> {
            probed << folder;
            return free_mb < 0 ? std::nullopt : std::optional<qint64>(free_mb * 1024 * 1024);
        };
        QStringList noted;
        bool ok = false;
        JobSink sink;
        sink.decoded = [](const DecodedStill&) {};
        sink.ended = [&ok](bool success, const QString&, bool) { ok = success; };
        sink.note = [&noted](const QString& line) { noted << line; };
        sink.dropped = [] { return false; };
        run_capture_job(job, sink);

        QVERIFY(ok);
        QCOMPARE(entries(out.path()), files);
        QCOMPARE(noted, notes);
        if (!probed.isEmpty()) {
            QCOMPARE(probed, QStringList{out.path()});
        }
    }

    // The run's removal: after the copies of minute 00, one line naming the count and range.
    void job_removes_old_copies_after_writing()
    {
        QTemporaryDir dir;
        QTemporaryDir out;
        const QString still = dir.filePath(QStringLiteral("still.jpg"));
        write_still(still);
        for (const char* old : {"a2026121409.jpg", "b2026010100.jpg", "a2026121410.jpg"}) {
            touch(out.filePath(QLatin1String(old)));
        }

        CaptureJob job;
        job.still_path = still;
        job.shot_time = shot;
        job.request.outputs.push_back(OutputRequest{1, 32, 24, false, {}});
        job.sizes[0].quality = 70;
        job.sizes[0].name = QStringLiteral("a");
        job.archive_names = files_of({"a", "b", "c", "d"});  // b is not ticked: its copies go too
        job.folder = out.path();
        job.yearly = true;
        job.keep_days = 2;
        QStringList noted;
        JobSink sink;
        sink.decoded = [](const DecodedStill&) {};
        sink.ended = [](bool, const QString&, bool) {};
        sink.note = [&noted](const QString& line) { noted << line; };
        sink.dropped = [] { return false; };
        run_capture_job(job, sink);

        QCOMPARE(entries(out.path()), (files_of({"a.jpg", "a2026121410.jpg", "a2026121610.jpg"})));
        QCOMPARE(noted, QStringList{QStringLiteral("通年ファイル削除 2個 (2026010100〜2026121409)")});
    }

    // The daily film's frame: the chosen size's very JPEG in the day's folder, named by the
    // minute; none when the film is off, its size is not made or the folder is short of
    // space; a frame that cannot be written costs only the frame.
    void film_frame_data()
    {
        QTest::addColumn<int>("film_size");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<qint64>("free_mb");
        QTest::addColumn<bool>("blocked");  // a file stands where the frames' folder goes
        QTest::addColumn<QString>("frame");  // the frame written, relative to the folder; empty: none
        QTest::addColumn<QStringList>("notes");
        const QString frame = QStringLiteral("timelapse/20261216/1007.jpg");
        QTest::newRow("size 2") << 2 << QTime(10, 7, 10) << qint64{500} << false << frame << QStringList{};
        QTest::newRow("first minute of the day") << 2 << QTime(0, 0, 10) << qint64{500} << false
                                                 << QStringLiteral("timelapse/20261216/0000.jpg") << QStringList{};
        QTest::newRow("film off") << 0 << QTime(10, 7, 10) << qint64{500} << false << QString() << QStringList{};
        QTest::newRow("size not made") << 3 << QTime(10, 7, 10) << qint64{500} << false << QString()
                                       << QStringList{};
        QTest::newRow("short of space") << 2 << QTime(10, 7, 10) << qint64{10} << false << QString()
                                        << QStringList{};
        QTest::newRow("short of space, minute 00")
            << 2 << QTime(10, 0, 10) << qint64{10} << false << QString()
            << QStringList{QStringLiteral("空き容量不足のためタイムラプスのコマを保存しませんでした")};
        QTest::newRow("folder cannot be made") << 2 << QTime(10, 7, 10) << qint64{500} << true << QString()
                                               << QStringList{QStringLiteral("<cannot save>")};
    }
    void film_frame()
    {
        QFETCH(int, film_size);
        QFETCH(QTime, time);
        QFETCH(qint64, free_mb);
        QFETCH(bool, blocked);
        QFETCH(QString, frame);
        QFETCH(QStringList, notes);
        QTemporaryDir dir;
        QTemporaryDir out;
        const QString still = dir.filePath(QStringLiteral("still.jpg"));
        write_still(still);
        if (blocked) {
            touch(out.filePath(QStringLiteral("timelapse")));
        }

        CaptureJob job;
        job.still_path = still;
        job.shot_time = QDateTime(QDate(2026, 12, 16), time);
        job.request.outputs.push_back(OutputRequest{1, 32, 24, false, {}});
        job.request.outputs.push_back(OutputRequest{2, 48, 36, false, {}});
        job.sizes[0] = {70, QStringLiteral("a"), {}};
        job.sizes[1] = {80, QStringLiteral("b"), {}};
        job.folder = out.path();
        job.film_size = film_size;
        job.min_free_mb = 100;
        job.free_space = [free_mb](const QString&) { return std::optional<qint64>(free_mb * 1024 * 1024); };
        QStringList noted;
        bool ok = false;
        JobSink sink;
        sink.decoded = [](const DecodedStill&) {};
        sink.ended = [&ok](bool success, const QString&, bool) { ok = success; };
        sink.note = [&noted](const QString& line) { noted << line; };
        sink.dropped = [] { return false; };
        run_capture_job(job, sink);

        QVERIFY(ok);  // the stills are out whatever became of the frame
        QVERIFY(QFile::exists(out.filePath(QStringLiteral("a.jpg"))));
        QVERIFY(QFile::exists(out.filePath(QStringLiteral("b.jpg"))));
        if (frame.isEmpty()) {
            QVERIFY(!QFileInfo(out.filePath(QStringLiteral("timelapse"))).isDir());
        } else {
            QFile made(out.filePath(frame));
            QVERIFY2(made.open(QIODevice::ReadOnly), qPrintable(frame));
            QFile size2(out.filePath(QStringLiteral("b.jpg")));
            QVERIFY(size2.open(QIODevice::ReadOnly));
            QCOMPARE(made.readAll(), size2.readAll());
            QCOMPARE(entries(QFileInfo(made).absolutePath()), QStringList{QFileInfo(made).fileName()});
        }
        if (notes == QStringList{QStringLiteral("<cannot save>")}) {
            QCOMPARE(noted.size(), 1);
            QVERIFY2(noted.front().startsWith(QStringLiteral("タイムラプスのコマを保存できません: ")),
                     qPrintable(noted.front()));
        } else {
            QCOMPARE(noted, notes);
        }
    }
};

QTEST_MAIN(TestArchive)
#include "test_archive.moc"
