// The daily film made by the real ffmpeg and checked by the real ffprobe: a day of frames
// becomes one film of the right frames, picture and length, published with its dated copy;
// missing minutes and a size changed in the day; a day without frames or with one; a build
// ended part-way (nothing half under the published name); a name that would leave the
// folder; an encoder that is missing or gives up; the dated films past KEEPDAYS.

#include "fixtures/run_tool.h"
#include "fixtures/stills.h"
#include "timelapse/film_build.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

using namespace picwell;

namespace {

const QDate yesterday(2026, 12, 15);
const QDate today(2026, 12, 16);

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_all(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(bytes);
}

// One run of frames of one size: `count` frames, one every `step` minutes from `first`.
struct Frames {
    int first = 0;
    int count = 0;
    int step = 1;
    QSize size;
};

// Writes the frames as captures would have, each a still of its own (a moving bar), and
// returns how many were written.
int seed(const QString& folder, const QDate& day, const QList<Frames>& runs)
{
    const QString dir = film_day_folder(folder, day);
    QDir().mkpath(dir);
    int written = 0;
    for (const Frames& run : runs) {
        QImage base = test::pattern_image(run.size.width(), run.size.height());
        for (int i = 0; i < run.count; ++i) {
            const int minute = run.first + i * run.step;
            QImage image = base;
            for (int y = 0; y < image.height(); ++y) {
                image.setPixel((i * 3) % image.width(), y, qRgb(255, 255, 255));
            }
            write_all(dir + QStringLiteral("/%1%2.jpg").arg(minute / 60, 2, 10, QLatin1Char('0')).arg(minute % 60, 2, 10, QLatin1Char('0')),
                      test::make_still(image, {.quality = 60}));
            ++written;
        }
    }
    return written;
}

// What ffprobe reads in a film: every frame decoded and counted.
QMap<QString, QString> probe(const QString& film)
{
    QString error;
    QByteArray out;
    const bool ran = test::run_tool(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
         QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
         QStringLiteral("stream=codec_name,pix_fmt,width,height,nb_read_frames:format=duration"),
         QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), film},
        &error, &out);
    QMap<QString, QString> found;
    if (!ran) {
        found.insert(QStringLiteral("error"), error);
        return found;
    }
    for (const QByteArray& line : out.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0) {
            found.insert(QString::fromLatin1(line.left(eq)), QString::fromLatin1(line.mid(eq + 1).trimmed()));
        }
    }
    return found;
}

// moov before mdat: a browser can start playing before the whole film is down.
bool starts_with_index(const QString& film)
{
    const QByteArray head = read_all(film).left(4096);
    const qsizetype moov = head.indexOf("moov");
    const qsizetype mdat = read_all(film).indexOf("mdat");
    return moov >= 0 && mdat > moov;
}

// The dated films and look-alikes of the removal's cases.
QStringList dated_films_seeded()
{
    QStringList files;
    for (const char* file : {"cam_day.mp4", "cam_day_20261130.mp4", "cam_day_20261213.mp4", "cam_day_20261214.mp4",
                             "cam_day_20261215.mp4", "cam_day_2026121.mp4", "cam_day_20261399.mp4",
                             "cam_day_20261201.jpg", "other_20261130.mp4"}) {
        files << QLatin1String(file);
    }
    return files;
}

// An encoder that starts and then reads nothing: the pipe fills and stays full.
QString stuck_encoder(const QString& dir)
{
    const QString path = dir + QStringLiteral("/stuck-encoder");
    write_all(path, "#!/bin/sh\nexec sleep 600\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

FilmJob job_for(const QString& folder)
{
    FilmJob job;
    job.folder = folder;
    job.name = QStringLiteral("cam_day");
    job.day = yesterday;
    job.today = today;
    job.fps = 24;
    return job;
}

}  // namespace

Q_DECLARE_METATYPE(QList<Frames>)

class TestTimelapse : public QObject {
    Q_OBJECT

private slots:
    void film_of_a_day_data()
    {
        QTest::addColumn<QList<Frames>>("frames");
        QTest::addColumn<int>("fps");
        QTest::addColumn<QSize>("film_size");
        QTest::newRow("a day of 300 frames") << QList<Frames>{{0, 300, 1, QSize(160, 120)}} << 24 << QSize(160, 120);
        QTest::newRow("missing minutes skipped")
            << QList<Frames>{{0, 40, 7, QSize(160, 120)}, {600, 30, 1, QSize(160, 120)}} << 10 << QSize(160, 120);
        QTest::newRow("size changed in the day")
            << QList<Frames>{{0, 40, 1, QSize(160, 120)}, {60, 40, 1, QSize(320, 240)}, {120, 40, 1, QSize(97, 61)}}
            << 24 << QSize(160, 120);
        QTest::newRow("odd first size") << QList<Frames>{{500, 30, 1, QSize(161, 121)}} << 1 << QSize(160, 120);
        QTest::newRow("larger than 1080p") << QList<Frames>{{0, 4, 1, QSize(2400, 1200)}} << 24 << QSize(1920, 960);
    }

    // The frames fed one at a time become one H.264 film whose frames ffprobe counts back;
    // it and its dated copy are published, the day's frames removed.
    void film_of_a_day()
    {
        QFETCH(QList<Frames>, frames);
        QFETCH(int, fps);
        QFETCH(QSize, film_size);
        QTemporaryDir page;
        const int written = seed(page.path(), yesterday, frames);
        write_all(page.filePath(QStringLiteral("cam.jpg")), "the still");
        FilmJob job = job_for(page.path());
        job.fps = fps;
        std::atomic<bool> cancel{false};
        int announced = -1;
        const FilmResult result = make_film(job, cancel, [&](int n) { announced = n; });

        QVERIFY2(result.outcome == FilmResult::Outcome::built, qPrintable(result.reason));
        QCOMPARE(announced, written);
        QCOMPARE(result.frames, written);
        QCOMPARE(result.film, QStringLiteral("cam_day.mp4"));
        const QString film = page.filePath(QStringLiteral("cam_day.mp4"));
        const QMap<QString, QString> found = probe(film);
        QCOMPARE(found.value(QStringLiteral("codec_name")), QStringLiteral("h264"));
        QCOMPARE(found.value(QStringLiteral("pix_fmt")), QStringLiteral("yuv420p"));
        QCOMPARE(found.value(QStringLiteral("nb_read_frames")).toInt(), written);
        QCOMPARE(QSize(found.value(QStringLiteral("width")).toInt(), found.value(QStringLiteral("height")).toInt()),
                 film_size);
        const double duration = found.value(QStringLiteral("duration")).toDouble();
        QVERIFY2(qAbs(duration - double(written) / fps) < 1.0 / fps + 0.01, qPrintable(QString::number(duration)));
        QVERIFY(starts_with_index(film));
        QCOMPARE(read_all(page.filePath(QStringLiteral("cam_day_20261215.mp4"))), read_all(film));
        QCOMPARE(entries(page.path()), (QStringList{QStringLiteral("cam.jpg"), QStringLiteral("cam_day.mp4"),
                                                    QStringLiteral("cam_day_20261215.mp4"), QStringLiteral("timelapse")}));
        // No frame and no half film left behind.
        QCOMPARE(entries(film_work_folder(page.path())), QStringList{});
    }

    void nothing_to_make_data()
    {
        QTest::addColumn<int>("frames");  // -1: no folder for the day
        QTest::addColumn<int>("outcome");
        QTest::newRow("no frames folder for the day") << -1 << int(FilmResult::Outcome::no_day);
        QTest::newRow("empty day") << 0 << int(FilmResult::Outcome::too_few);
        QTest::newRow("one frame") << 1 << int(FilmResult::Outcome::too_few);
    }

    // A day without frames makes nothing and says nothing; a day of one frame makes no film
    // and keeps its frame.
    void nothing_to_make()
    {
        QFETCH(int, frames);
        QFETCH(int, outcome);
        QTemporaryDir page;
        if (frames >= 0) {
            seed(page.path(), yesterday, {{0, frames, 1, QSize(64, 48)}});
        }
        seed(page.path(), today, {{0, 3, 1, QSize(64, 48)}});  // today's frames are no part of it
        std::atomic<bool> cancel{false};
        bool announced = false;
        const FilmResult result = make_film(job_for(page.path()), cancel, [&](int) { announced = true; });
        QCOMPARE(int(result.outcome), outcome);
        QCOMPARE(result.frames, std::max(frames, 0));
        QVERIFY(!announced);
        QCOMPARE(entries(page.path()), QStringList{QStringLiteral("timelapse")});
        QCOMPARE(entries(film_day_folder(page.path(), today)).size(), 3);
        if (frames >= 0) {
            QCOMPARE(entries(film_day_folder(page.path(), yesterday)).size(), frames);
        }
    }

    // The program closing while the encoder works (here one that has stopped taking
    // frames): the encoder is ended, its half film goes, nothing is published and every
    // frame stays for the next start.
    void build_ended_part_way()
    {
        QTemporaryDir page;
        QTemporaryDir tools;
        const int written = seed(page.path(), yesterday, {{0, 300, 1, QSize(160, 120)}});
        FilmJob job = job_for(page.path());
        job.ffmpeg = stuck_encoder(tools.path());
        std::atomic<bool> started{false};
        std::atomic<bool> ended{false};
        FilmResult result;
        auto build = std::make_unique<FilmBuild>(
            job, [&](int) { started = true; },
            [&](const FilmResult& r) {
                result = r;
                ended = true;
            });
        QTRY_VERIFY_WITH_TIMEOUT(started, 30000);
        build.reset();  // as the station's end does
        QVERIFY(ended);
        QVERIFY(result.outcome == FilmResult::Outcome::cancelled);
        QCOMPARE(entries(page.path()), QStringList{QStringLiteral("timelapse")});
        QCOMPARE(entries(film_work_folder(page.path())), QStringList{QStringLiteral("20261215")});
        QCOMPARE(film_frames_of(film_day_folder(page.path(), yesterday)).size(), written);
    }

    // The same, with the end asked for at the first frame: always cut short.
    void cancel_at_the_first_frame()
    {
        QTemporaryDir page;
        const int written = seed(page.path(), yesterday, {{0, 50, 1, QSize(160, 120)}});
        std::atomic<bool> cancel{false};
        const FilmResult result = make_film(job_for(page.path()), cancel, [&](int) { cancel = true; });
        QVERIFY(result.outcome == FilmResult::Outcome::cancelled);
        QCOMPARE(entries(page.path()), QStringList{QStringLiteral("timelapse")});
        QCOMPARE(entries(film_work_folder(page.path())), QStringList{QStringLiteral("20261215")});
        QCOMPARE(film_frames_of(film_day_folder(page.path(), yesterday)).size(), written);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ffmpeg");
        QTest::addColumn<QString>("reason");  // the reason line begins so
        const QString bad_name = QStringLiteral("タイムラプスのファイル名の設定が正しくありません: ");
        QTest::newRow("name into the parent folder") << "../day" << "ffmpeg" << bad_name + QStringLiteral("../day");
        QTest::newRow("name with a folder") << "films/day" << "ffmpeg" << bad_name + QStringLiteral("films/day");
        QTest::newRow("name ..") << ".." << "ffmpeg" << bad_name + QStringLiteral("..");
        QTest::newRow("empty name") << "" << "ffmpeg" << bad_name;
        QTest::newRow("encoder missing") << "cam_day" << "picwell-no-such-encoder"
                                         << QStringLiteral("ffmpeg が見つかりません");
        QTest::newRow("encoder gives up") << "cam_day" << "/bin/false" << QStringLiteral("ffmpeg が途中で終了しました");
        QTest::newRow("encoder takes no frames") << "cam_day" << "<stuck>"
                                                 << QStringLiteral("ffmpeg が 1 秒間コマを受け取りません");
    }

    // A film that cannot be made says why; nothing is written and the frames stay.
    void refused()
    {
        QFETCH(QString, name);
        QFETCH(QString, ffmpeg);
        QFETCH(QString, reason);
        QTemporaryDir page;
        QTemporaryDir tools;
        const int written = seed(page.path(), yesterday, {{0, 300, 1, QSize(160, 120)}});
        FilmJob job = job_for(page.path());
        job.name = name;
        job.ffmpeg = ffmpeg == u"<stuck>" ? stuck_encoder(tools.path()) : ffmpeg;
        job.stall_ms = 1000;
        std::atomic<bool> cancel{false};
        const FilmResult result = make_film(job, cancel, [](int) {});
        QVERIFY(result.outcome == FilmResult::Outcome::failed);
        QVERIFY2(result.reason.startsWith(reason), qPrintable(result.reason));
        QCOMPARE(entries(page.path()), QStringList{QStringLiteral("timelapse")});
        QCOMPARE(entries(film_work_folder(page.path())), QStringList{QStringLiteral("20261215")});
        QCOMPARE(film_frames_of(film_day_folder(page.path(), yesterday)).size(), written);
    }

    void dated_films_past_keep_days_data()
    {
        QTest::addColumn<int>("keep_days");
        QTest::addColumn<QStringList>("left");
        const QStringList all = dated_films_seeded();
        QTest::newRow("kept forever") << 0 << all;
        QStringList two_days = all;
        two_days.removeAll(QStringLiteral("cam_day_20261130.mp4"));
        two_days.removeAll(QStringLiteral("cam_day_20261213.mp4"));
        QTest::newRow("two days") << 2 << two_days;
        QTest::newRow("thirty days") << 30 << all;
    }

    // As the year-round copies: only "<name>_yyyymmdd.mp4" of a real day, older than
    // KEEPDAYS before today.
    void dated_films_past_keep_days()
    {
        QFETCH(int, keep_days);
        QFETCH(QStringList, left);
        QTemporaryDir page;
        for (const QString& file : dated_films_seeded()) {
            write_all(page.filePath(file), "film");
        }
        const FilmRemoval removed = remove_old_dated_films(page.path(), QStringLiteral("cam_day"), today, keep_days);
        left.sort();
        QCOMPARE(entries(page.path()), left);
        QCOMPARE(removed.count, keep_days == 2 ? 2 : 0);
        if (keep_days == 2) {
            QCOMPARE(removed.oldest, QStringLiteral("20261130"));
            QCOMPARE(removed.newest, QStringLiteral("20261213"));
        }
    }

    // The frames of a day in minute order; other names in the folder are none of them.
    void frames_of_a_day()
    {
        QTemporaryDir page;
        const QString day = film_day_folder(page.path(), yesterday);
        QDir().mkpath(day + QStringLiteral("/0300.jpg"));  // a folder, not a frame
        for (const char* file : {"2359.jpg", "0000.jpg", "1261.jpg", "2400.jpg", "12a0.jpg", "0100.jpeg",
                                 ".0101.jpg.tmp", "0101.jpg"}) {
            write_all(day + u'/' + QLatin1String(file), "x");
        }
        QCOMPARE(film_frames_of(day), (QStringList{QStringLiteral("0000.jpg"), QStringLiteral("0101.jpg"),
                                                   QStringLiteral("2359.jpg")}));
    }
};

QTEST_GUILESS_MAIN(TestTimelapse)
#include "test_timelapse.moc"
