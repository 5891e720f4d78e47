// The memory budget of the image work: a still that alone needs more than the budget is
// refused with both figures, a still that does not fit beside others waits for them, in
// the order the jobs came, and the budget is never exceeded.

#include "capture/capture_job.h"
#include "capture/capture_run.h"
#include "image/memory_budget.h"
#include "fixtures/stills.h"
#include "fixtures/test_settings.h"

#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>

using namespace picwell;

namespace {

constexpr qint64 mib = 1024 * 1024;
// A signal that should come at once; the deadline only stops a broken build hanging.
constexpr int deadline_ms = 20000;

// 2000×1500, 4:2:0: a progressive decoder holds about 9 MiB of coefficients.
const QByteArray& still_2000x1500(bool progressive)
{
    static const QImage picture = test::pattern_image(2000, 1500);
    static QByteArray made[2];
    QByteArray& jpeg = made[progressive ? 1 : 0];
    if (jpeg.isEmpty()) {
        test::StillOptions opt;
        opt.progressive = progressive;
        jpeg = test::make_still(picture, opt);
    }
    return jpeg;
}

// A job writing one output of `size` from `still` into `dir`, with `budget` of `limit_mb`.
CaptureJob job_for(const QTemporaryDir& dir, const QString& name, const QByteArray& still, QSize size,
                   MemoryBudget& budget, int limit_mb)
{
    CaptureJob job;
    job.still_path = dir.filePath(name + QStringLiteral("_temp.jpg"));
    QFile f(job.still_path);
    if (!f.open(QIODevice::WriteOnly) || f.write(still) != still.size()) {
        qFatal("cannot write the still");
    }
    job.shot_time = QDateTime(QDate(2026, 12, 16), QTime(10, 1, 10));
    job.request.outputs.push_back({1, size.width(), size.height(), false, {}});
    job.sizes[0].quality = 80;
    job.sizes[0].name = name;
    job.folder = dir.path();
    job.memory_limit = limit_mb * mib;
    job.budget = &budget;
    return job;
}

// One job on a thread of its own, as the worker pool runs it; every report is a signal.
class RunningJob {
public:
    RunningJob(const CaptureJob& job, std::function<void()> on_decoded = {})
        : job_(job), on_decoded_(std::move(on_decoded))
    {
        JobSink sink;
        sink.decoded = [this](const DecodedStill&) {
            decoded.release();
            if (on_decoded_) {
                on_decoded_();
            }
        };
        sink.ended = [this](bool success, const QString& why, bool) {
            ok = success;
            reason = why;
            ended.release();
        };
        sink.note = [this](const QString& line) {
            const std::lock_guard lock(notes_mutex);
            notes << line;
            noted.release();
        };
        sink.dropped = [this] { return drop.load(); };
        thread_ = std::thread([this, sink] {
            run_capture_job(job_, sink);
            returned.release();
        });
    }
    ~RunningJob() { thread_.join(); }
    RunningJob(const RunningJob&) = delete;
    RunningJob& operator=(const RunningJob&) = delete;

    QSemaphore decoded;
    QSemaphore ended;
    QSemaphore noted;
    QSemaphore returned;
    std::atomic<bool> drop{false};
    bool ok = false; // read after `ended`
    QString reason;
    std::mutex notes_mutex;
    QStringList notes;

private:
    CaptureJob job_;
    std::function<void()> on_decoded_;
    std::thread thread_;
};

} // namespace

class TestImageMemory : public QObject {
    Q_OBJECT
private slots:
    void a_still_needing_more_than_the_budget_is_refused_data()
    {
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<QSize>("output");
        QTest::addColumn<int>("limit_mb");
        QTest::addColumn<bool>("refused");
        QTest::newRow("progressive: its coefficients exceed 8 MiB") << true << QSize(320, 240) << 8 << true;
        QTest::newRow("progressive in 16 MiB") << true << QSize(320, 240) << 16 << false;
        QTest::newRow("the same still in one scan holds only rows") << false << QSize(320, 240) << 8 << false;
        QTest::newRow("an output canvas of 4000x4000 exceeds 32 MiB") << false << QSize(4000, 4000) << 32 << true;
        QTest::newRow("the same output in 128 MiB") << false << QSize(4000, 4000) << 128 << false;
    }
    void a_still_needing_more_than_the_budget_is_refused()
    {
        QFETCH(bool, progressive);
        QFETCH(QSize, output);
        QFETCH(int, limit_mb);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        MemoryBudget budget;
        RunningJob run(job_for(dir, QStringLiteral("cam"), still_2000x1500(progressive), output, budget, limit_mb));
        QVERIFY(run.ended.tryAcquire(1, deadline_ms));
        QCOMPARE(run.ok, !refused);
        QCOMPARE(QFile::exists(dir.filePath(QStringLiteral("cam.jpg"))), !refused);
        if (refused) {
            // Both figures: what the still needs and the budget.
            QVERIFY2(run.reason.contains(QStringLiteral("上限の %1 MB (IMAGE_MEMORY_MB)").arg(limit_mb)),
                     qPrintable(run.reason));
            QVERIFY2(run.reason.contains(QRegularExpression(QStringLiteral("約 \\d+ MB のメモリが必要"))),
                     qPrintable(run.reason));
            QCOMPARE(run.decoded.available(), 0);
        }
        QVERIFY(budget.peak() <= limit_mb * mib);
        QCOMPARE(budget.in_use(), 0);
    }

    // Three progressive stills, each about 9 MiB, in a budget of 16 MiB: the second and the
    // third wait while the first holds its coefficients, then start one after the other
    // in the order they came.
    void stills_wait_for_the_memory_in_order()
    {
        QTemporaryDir dir;
        MemoryBudget budget;
        const QByteArray& still = still_2000x1500(true);
        const QSize out(320, 240);
        QSemaphore first_may_go_on;
        std::mutex order_mutex;
        QStringList order;
        const auto decoded_as = [&](const QString& name, QSemaphore* hold) {
            return [&, name, hold] {
                {
                    const std::lock_guard lock(order_mutex);
                    order << name;
                }
                if (hold != nullptr) {
                    hold->acquire(); // the first job holds its memory until the test lets it go
                }
            };
        };
        RunningJob first(job_for(dir, QStringLiteral("a"), still, out, budget, 16),
                         decoded_as(QStringLiteral("a"), &first_may_go_on));
        QVERIFY(first.decoded.tryAcquire(1, deadline_ms));
        const qint64 held = budget.in_use();
        QVERIFY(held > 9 * mib);

        RunningJob second(job_for(dir, QStringLiteral("b"), still, out, budget, 16),
                          decoded_as(QStringLiteral("b"), nullptr));
        QVERIFY(second.noted.tryAcquire(1, deadline_ms));
        RunningJob third(job_for(dir, QStringLiteral("c"), still, out, budget, 16),
                         decoded_as(QStringLiteral("c"), nullptr));
        QVERIFY(third.noted.tryAcquire(1, deadline_ms));
        QVERIFY2(second.notes.value(0).startsWith(QStringLiteral("画像処理のメモリの空きを待っています (必要 約 ")) &&
                     second.notes.value(0).endsWith(QStringLiteral("上限 16 MB)")),
                 qPrintable(second.notes.value(0)));
        QCOMPARE(second.decoded.available(), 0);
        QCOMPARE(third.decoded.available(), 0);
        QCOMPARE(budget.in_use(), held);

        first_may_go_on.release();
        for (RunningJob* run : {&first, &second, &third}) {
            QVERIFY(run->ended.tryAcquire(1, deadline_ms));
            QVERIFY2(run->ok, qPrintable(run->reason));
        }
        QCOMPARE(order, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        QVERIFY(budget.peak() <= 16 * mib);
        QCOMPARE(budget.in_use(), 0);
    }

    // A waiting job whose run has gone (abandoned at closing) leaves the queue without a word.
    void a_waiting_job_of_a_gone_run_leaves_the_queue()
    {
        QTemporaryDir dir;
        MemoryBudget budget;
        const QByteArray& still = still_2000x1500(true);
        QSemaphore first_may_go_on;
        RunningJob first(job_for(dir, QStringLiteral("a"), still, QSize(320, 240), budget, 16),
                         [&first_may_go_on] { first_may_go_on.acquire(); });
        QVERIFY(first.decoded.tryAcquire(1, deadline_ms));
        RunningJob second(job_for(dir, QStringLiteral("b"), still, QSize(320, 240), budget, 16));
        QVERIFY(second.noted.tryAcquire(1, deadline_ms));
        second.drop = true;
        QVERIFY(second.returned.tryAcquire(1, deadline_ms));
        QCOMPARE(second.decoded.available(), 0);
        QCOMPARE(second.ended.available(), 0);
        first_may_go_on.release();
        QVERIFY(first.ended.tryAcquire(1, deadline_ms));
        QVERIFY(first.ok);
        QCOMPARE(budget.in_use(), 0);
    }

    void the_setting_is_kept_within_its_range_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<int>("used_mb");
        QTest::newRow("default") << default_image_memory_mb << 512;
        QTest::newRow("2048") << 2048 << 2048;
        QTest::newRow("below 64") << 10 << 64;
        QTest::newRow("zero") << 0 << 64;
        QTest::newRow("above 16384") << 100000 << 16384;
    }
    void the_setting_is_kept_within_its_range()
    {
        QFETCH(int, setting);
        QFETCH(int, used_mb);
        test::PageUnderTest page;
        page.storage.image_memory_mb = setting;
        QCOMPARE(
            snapshot_job(page.s, page.storage, QStringLiteral("p1_temp.jpg"), QDateTime::currentDateTime()).memory_limit,
            used_mb * mib);
    }
};

QTEST_MAIN(TestImageMemory)
#include "test_image_memory.moc"
