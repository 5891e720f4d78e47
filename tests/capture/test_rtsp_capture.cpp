// Capture runs of RTSP cameras against GStreamer's RTSP server on 127.0.0.1: the frame is
// taken by picwell-grab in its own process and goes through the same image work, messages
// and files as a still; every failure has its reason, and no grabber outlives its run. An
// rtsps:// camera (the same server over TLS) is trusted as an HTTPS camera is.

#include "capture/capture_run.h"
#include "camera/failure_reasons.h"
#include "camera/rtsp_grab.h"
#include "fixtures/camera_server.h"
#include "fixtures/rtsp_camera.h"
#include "fixtures/test_certificate.h"
#include "platform/clock.h"
#include "platform/network_thread.h"
#include "platform/private_dir.h"
#include "capture_recorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThreadPool>
#include "fixtures/test_settings.h"

#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

using namespace picwell;
using picwell::test::CaptureRecorder;
using picwell::test::CameraServer;
using picwell::test::RtspCamera;
using picwell::test::TestCertificate;

namespace {

const QString at_0910 = QStringLiteral("2006/05/15 09:10:10");

// The grabbers this process has started that still exist (running or not yet reaped).
QStringList grabber_pids()
{
    QStringList found;
    const QString me = QString::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (comm) state ppid …"; comm may hold blanks, so read from its closing bracket.
        const QString line = QString::fromLatin1(stat.readAll());
        const qsizetype close = line.lastIndexOf(QLatin1Char(')'));
        const QString comm = line.mid(line.indexOf(QLatin1Char('(')) + 1, close - line.indexOf(QLatin1Char('(')) - 1);
        const QStringList rest = line.mid(close + 2).split(QLatin1Char(' '));
        if (comm == QLatin1String("picwell-grab") && rest.value(1) == me) {
            found << pid;
        }
    }
    return found;
}

int grabber_children()
{
    return static_cast<int>(grabber_pids().size());
}

// The TCP port a process listens on, with the connections to it that exist: from
// /proc/<pid>/net/tcp, the listening socket among the process's own (/proc/<pid>/fd).
struct Listening {
    int port = 0;
    int connections = 0;  // established connections to that port, from any process
};
Listening listening_of(const QString& pid)
{
    QSet<QString> inodes;
    const QString fds = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
    for (const QFileInfo& fd : QDir(fds).entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget().section(QLatin1Char('/'), -1);
        if (target.startsWith(QLatin1String("socket:["))) {
            inodes.insert(target.mid(8).chopped(1));
        }
    }
    QFile table(QStringLiteral("/proc/") + pid + QStringLiteral("/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return {};
    }
    // "sl local rem st tx:rx tr:when retrnsmt uid timeout inode …", addresses as HEX:PORT.
    QList<QStringList> rows;
    for (const QByteArray& line : table.readAll().split('\n').mid(1)) {
        const QStringList row = QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (row.size() > 9) {
            rows << row;
        }
    }
    Listening l;
    for (const QStringList& row : rows) {
        if (row[3] == QLatin1String("0A") && inodes.contains(row[9])) {
            l.port = row[1].section(QLatin1Char(':'), 1).toInt(nullptr, 16);
        }
    }
    for (const QStringList& row : rows) {
        if (l.port != 0 && row[3] == QLatin1String("01") && row[2].section(QLatin1Char(':'), 1).toInt(nullptr, 16) == l.port) {
            ++l.connections;
        }
    }
    return l;
}

// The largest resident peak of this process's reaped children so far, in MiB.
double children_peak_mib()
{
    rusage r{};
    ::getrusage(RUSAGE_CHILDREN, &r);
    return static_cast<double>(r.ru_maxrss) / 1024.0;
}

// The mean difference per channel of two images of one size, 0..255.
double mean_difference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < 3 * x.width(); ++i) {
            sum += std::abs(int{p[i]} - int{q[i]});
        }
    }
    return sum / (3.0 * x.width() * x.height());
}

}  // namespace

class TestRtspCapture : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    // First: the resident peak is read as the largest of this process's reaped children.
    void oversized_reply_meets_the_memory_cap_data();
    void oversized_reply_meets_the_memory_cap();
    void rtsps_relay_carries_this_process_alone();
    void control_characters_never_reach_the_camera_data();
    void control_characters_never_reach_the_camera();
    void frame_published_as_a_still_data();
    void frame_published_as_a_still();
    void failures_named_and_grabber_gone_data();
    void failures_named_and_grabber_gone();
    void rtsps_camera_trusted_as_https_data();
    void rtsps_camera_trusted_as_https();
    void rtsps_redirect_not_followed_data();
    void rtsps_redirect_not_followed();

private:
    bool run_page(int n);

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ManualClock> clock_;
    std::unique_ptr<CaptureRecorder> host_;
    std::unique_ptr<NetworkThread> net_;
    CameraFetch* fetch_ = nullptr;  // lives on net_, which deletes it
    std::unique_ptr<CaptureRun> run_;
    test::PageUnderTest page_;
    int ends_ = 0;
};

void TestRtspCapture::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    clock_ = std::make_unique<ManualClock>(QDateTime::fromString(at_0910, QStringLiteral("yyyy/MM/dd HH:mm:ss")));
    host_ = std::make_unique<CaptureRecorder>(*clock_);
    net_ = std::make_unique<NetworkThread>(QStringLiteral("test-network"));
    net_->call([this] { fetch_ = new CameraFetch(net_->multi(), net_->context()); });
    page_.reset();
    page_.s.folder = dir_->path();
    page_.s.sizes[0] = {true, QStringLiteral("120"), QStringLiteral("90"), QStringLiteral("70"), QStringLiteral("image1s")};
    page_.s.sizes[2] = {true, QStringLiteral("640"), QStringLiteral("480"), QStringLiteral("95"), QStringLiteral("image1b")};
    page_.s.sizes[1].enabled = false;
    page_.s.sizes[3].enabled = false;
    ends_ = 0;
}

void TestRtspCapture::cleanup()
{
    run_.reset();
    net_.reset();
    fetch_ = nullptr;
    QThreadPool::globalInstance()->waitForDone();
    host_.reset();
    dir_.reset();
}

bool TestRtspCapture::run_page(int n)
{
    ends_ = 0;
    run_ = std::make_unique<CaptureRun>(n, *host_, page_.s, page_.storage, *fetch_);
    run_->start([this](const RunOutcome&) { ++ends_; });
    return QTest::qWaitFor([this] { return ends_ != 0; }, 60000) && ends_ == 1;
}

void TestRtspCapture::oversized_reply_meets_the_memory_cap_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("rtsp://") << false;
    QTest::newRow("rtsps://, taken on trust") << true;
}

void TestRtspCapture::oversized_reply_meets_the_memory_cap()
{
    QFETCH(bool, tls);
    // A camera that announces a 2 GB description and streams it: without a cap the grabber
    // took it all in, growing past a gigabyte within the connect limit.
    QTemporaryDir keys;
    TestCertificate certificate;
    RtspCamera camera;
    RtspCamera::Options o;
    o.mode = QStringLiteral("huge");
    if (tls) {
        QVERIFY2(certificate.make(keys.path(), false), qPrintable(certificate.error()));
        o.cert_file = certificate.cert_file();
        o.key_file = certificate.key_file();
    }
    QVERIFY2(camera.start(o), qPrintable(camera.error()));
    page_.s.url = camera.url(QStringLiteral("cam:s3cret"));
    QVERIFY(run_page(1));
    QCOMPARE(host_->logs().last(), QStringLiteral("log [1]理由: RTSP: カメラの応答が大きすぎます"));
    QTRY_COMPARE_WITH_TIMEOUT(grabber_children(), 0, 5000);
    // The grabber is reaped: its peak is at most the largest of the children's.
    const double peak = children_peak_mib();
    QVERIFY2(peak < 300, qPrintable(QString::number(peak)));
}

void TestRtspCapture::rtsps_relay_carries_this_process_alone()
{
    // The relay between libavformat and the checked TLS connection listens on 127.0.0.1.
    // Another user's process that connects to it gets not a byte, and cannot take its port
    // for libavformat (and the camera's password) to meet instead.
    QTemporaryDir keys;
    TestCertificate certificate;
    QVERIFY2(certificate.make(keys.path(), false), qPrintable(certificate.error()));
    RtspCamera camera;
    RtspCamera::Options o;
    o.mode = QStringLiteral("nokey");  // the stream runs on without a key frame: the relay stays busy
    o.user = QStringLiteral("cam");
    o.password = QStringLiteral("s3cret");
    o.cert_file = certificate.cert_file();
    o.key_file = certificate.key_file();
    QVERIFY2(camera.start(o), qPrintable(camera.error()));
    RtspGrab grab;
    bool done = false;
    RtspGrab::Result result;
    FetchLimits limits;
    limits.stall_ms = 15000;
    limits.whole_ms = 30000;
    grab.start(CameraUrl{camera.url(), QStringLiteral("cam"), QStringLiteral("s3cret")},
               dir_->filePath(QStringLiteral("frame.ppm")), limits, certificate.pin(), QString(),
               [&](const RtspGrab::Result& r) {
                   result = r;
                   done = true;
               });
    // The relay's port, once libavformat's connection to it stands.
    Listening relay;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QStringList pids = grabber_pids();
            relay = pids.size() == 1 ? listening_of(pids.first()) : Listening{};
            return relay.connections == 1 || done;
        },
        20000));
    QVERIFY2(!done, qPrintable(result.error));
    const QString intrude = QStringLiteral(
        "import socket, sys\n"
        "port = int(sys.argv[1])\n"
        "b = socket.socket()\n"
        "try:\n"
        "    b.bind(('127.0.0.1', port))\n"
        "    print('bound')\n"
        "except OSError:\n"
        "    print('bind refused')\n"
        "s = socket.create_connection(('127.0.0.1', port), timeout=30)\n"
        "got = 0\n"
        "try:\n"
        "    while True:\n"
        "        d = s.recv(65536)\n"
        "        if not d:\n"
        "            break\n"
        "        got += len(d)\n"
        "except ConnectionResetError:\n"
        "    pass\n"
        "print('got %d' % got)\n");
    QStringList args{QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), intrude, QString::number(relay.port)};
    // As another user where this test may switch to one (the system's "nobody"), else as another process.
    if (::geteuid() == 0 && QFileInfo(QStringLiteral("/usr/bin/setpriv")).isExecutable()) {
        args = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                           QStringLiteral("--clear-groups")} + args;
        args.prepend(QStringLiteral("/usr/bin/setpriv"));
    }
    QProcess intruder;
    intruder.start(args.takeFirst(), args);
    QVERIFY(intruder.waitForFinished(40000));
    QCOMPARE(QString::fromUtf8(intruder.readAllStandardOutput()), QStringLiteral("bind refused\ngot 0\n"));
    // libavformat's own connection was carried on meanwhile.
    QVERIFY2(!done || result.error == grab_reason(QStringLiteral("keyframe"), {}), qPrintable(result.error));
    grab.abort();
    QTRY_COMPARE_WITH_TIMEOUT(grabber_children(), 0, 5000);
}

void TestRtspCapture::control_characters_never_reach_the_camera_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("line feed in the user name") << QStringLiteral("ad\nmin") << QStringLiteral("pw");
    QTest::newRow("CR LF and a header in the password") << QStringLiteral("cam") << QStringLiteral("pw\r\nX-Injected: 1");
    QTest::newRow("NUL in the password") << QStringLiteral("cam") << QString(QStringLiteral("p")) + QChar(0) + QStringLiteral("w");
}

void TestRtspCapture::control_characters_never_reach_the_camera()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    // The fields go to the grabber as they are (length-prefixed, no line in them can shift
    // another), and the grabber refuses them before it connects.
    QTcpServer camera;
    QVERIFY(camera.listen(QHostAddress::LocalHost));
    RtspGrab grab;
    bool done = false;
    RtspGrab::Result result;
    grab.start(CameraUrl{QStringLiteral("rtsp://127.0.0.1:%1/stream").arg(camera.serverPort()), user, password},
               dir_->filePath(QStringLiteral("frame.ppm")), FetchLimits{}, QString(), QString(),
               [&](const RtspGrab::Result& r) {
                   result = r;
                   done = true;
               });
    QVERIFY(QTest::qWaitFor([&] { return done; }, 20000));
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(QStringLiteral("control character in the user name or password")),
             qPrintable(result.error));
    QVERIFY(!camera.hasPendingConnections() && !camera.waitForNewConnection(0));
}

void TestRtspCapture::frame_published_as_a_still_data()
{
    QTest::addColumn<QString>("auth");
    QTest::addColumn<QString>("password");
    QTest::newRow("no credentials") << QString() << QString();
    QTest::newRow("Digest, a password with @ : / and %") << QStringLiteral("digest") << QStringLiteral("se@c:r/t%41");
    QTest::newRow("Basic") << QStringLiteral("basic") << QStringLiteral("secret");
}

void TestRtspCapture::frame_published_as_a_still()
{
    QFETCH(QString, auth);
    QFETCH(QString, password);
    // The camera streams one of our stills; the published size 3 is that still again.
    const QString source = dir_->filePath(QStringLiteral("source.jpg"));
    const QByteArray still = CameraServer::make_jpeg(640, 480, 95);
    QFile f(source);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(still) == still.size());
    f.close();
    RtspCamera camera;
    RtspCamera::Options o;
    o.still = source;
    if (!auth.isEmpty()) {
        o.auth = auth;
        o.user = QStringLiteral("cam");
        o.password = password;
    }
    QVERIFY2(camera.start(o), qPrintable(camera.error()));
    const QString userinfo = auth.isEmpty() ? QString()
                                            : QStringLiteral("cam:") + QString::fromLatin1(QUrl::toPercentEncoding(password));
    page_.s.url = camera.url(userinfo);
    QVERIFY(run_page(1));
    const QStringList logs = host_->logs();
    QCOMPARE(logs, (QStringList{QStringLiteral("log [1]処理開始"), QStringLiteral("log [1]画像取得開始"),
                                QStringLiteral("log [1]リサイズ作成開始"), QStringLiteral("log [1]画像処理終了")}));
    QCOMPARE(host_->info, QStringLiteral("640×480\n") + at_0910);
    QCOMPARE(host_->preview.size(), QSize(120, 90));
    const QImage published(dir_->filePath(QStringLiteral("image1b.jpg")));
    QCOMPARE(published.size(), QSize(640, 480));
    // Within the loss of H.264 and of the JPEG outputs: a smooth gradient comes back close.
    const double diff = mean_difference(published, QImage::fromData(still));
    QVERIFY2(diff < 6.0, qPrintable(QString::number(diff)));
    // The offline mark has a still of the frame to draw from, as for a still URL.
    const QImage kept = QImage::fromData(run_->good_still());
    QCOMPARE(kept.size(), QSize(640, 480));
    QVERIFY(mean_difference(kept, QImage::fromData(still)) < 6.0);
    QCOMPARE(QDir(dir_->path()).entryList({QStringLiteral("*.jpg")}, QDir::Files).size(), 3);  // two sizes and the source
    // The frame's file is gone once the image work has read it.
    QVERIFY(!QFile::exists(private_dir() + QStringLiteral("/p1_temp.ppm")));
    QTRY_COMPARE_WITH_TIMEOUT(grabber_children(), 0, 5000);
    for (const QString& line : host_->events) {
        QVERIFY2(password.isEmpty() || !line.contains(password), qPrintable(line));
    }
}

void TestRtspCapture::failures_named_and_grabber_gone_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("userinfo");
    QTest::addColumn<int>("whole_ms");
    QTest::addColumn<QString>("reason");
    QTest::newRow("wrong password") << QStringLiteral("good") << QStringLiteral("cam:wrong") << 20000
                                    << QStringLiteral("RTSP: 認証に失敗しました");
    QTest::newRow("no credentials") << QStringLiteral("good") << QString() << 20000
                                 << QStringLiteral("RTSP: 認証に失敗しました");
    QTest::newRow("a server that accepts and never answers")
        << QStringLiteral("silent") << QString() << 20000 << QStringLiteral("RTSP: 応答がありません (1.5秒)");
    QTest::newRow("a web server at the camera's address")
        << QStringLiteral("http") << QString() << 20000 << QStringLiteral("RTSP: RTSPの応答ではありません");
    QTest::newRow("no key frame within the limit") << QStringLiteral("nokey") << QString() << 20000
                                                   << QStringLiteral("RTSPで最初のキーフレームを待つ間に時間切れ");
    QTest::newRow("the whole limit passes first")
        << QStringLiteral("silent") << QString() << 1000 << whole_time_reason(1000);
}

void TestRtspCapture::failures_named_and_grabber_gone()
{
    QFETCH(QString, mode);
    QFETCH(QString, userinfo);
    QFETCH(int, whole_ms);
    QFETCH(QString, reason);
    RtspCamera camera;
    RtspCamera::Options o;
    o.mode = mode;
    if (mode == QLatin1String("good")) {
        o.user = QStringLiteral("cam");
        o.password = QStringLiteral("secret");
    }
    QVERIFY2(camera.start(o), qPrintable(camera.error()));
    FetchLimits limits;
    limits.connect_timeout_ms = 5000;
    limits.stall_ms = 1500;
    limits.whole_ms = whole_ms;
    net_->call([this, limits] { fetch_->set_limits(limits); });
    page_.s.url = camera.url(userinfo);
    QVERIFY(run_page(2));
    const QStringList logs = host_->logs();
    QCOMPARE(logs, (QStringList{QStringLiteral("log [2]処理開始"), QStringLiteral("log [2]画像取得開始"),
                                QStringLiteral("log [2]画像取得／リサイズ作業　エラー"),
                                QStringLiteral("log [2]理由: ") + reason}));
    QCOMPARE(host_->shown, 0);
    QCOMPARE(grabber_children(), 0);
    QVERIFY(QDir(dir_->path()).entryList(QDir::Files).isEmpty());
}

void TestRtspCapture::rtsps_camera_trusted_as_https_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("ca_signed");
    QTest::addColumn<QString>("names");  // what a CA-signed certificate is valid for
    QTest::addColumn<QString>("host");   // in the URL
    QTest::addColumn<QString>("recorded");  // the page's pin: "own" stands for the camera's key
    QTest::addColumn<QString>("learnt");    // what the run asks to record, "own" likewise
    QTest::addColumn<QString>("reason");    // the failure's reason line starts so; empty: published
    const QString names = QLatin1String(TestCertificate::default_names);
    const QString ip = QStringLiteral("127.0.0.1");
    const QString verified = QLatin1String(ca_verified_pin);
    const QString other = QStringLiteral("sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    QTest::newRow("own certificate, first meeting: its key recorded")
        << true << false << names << ip << QString() << QStringLiteral("own") << QString();
    QTest::newRow("own certificate, its recorded key") << true << false << names << ip << QStringLiteral("own")
                                                       << QString() << QString();
    QTest::newRow("own certificate, another key recorded")
        << true << false << names << ip << other << QString() << QStringLiteral("own");
    QTest::newRow("CA-signed, first meeting: verified through the CAs")
        << true << true << names << ip << QString() << verified << QString();
    QTest::newRow("CA-signed by host name") << true << true << names << QStringLiteral("localhost") << QString()
                                            << verified << QString();
    QTest::newRow("CA-verified before, verifies again")
        << true << true << names << ip << verified << QString() << QString();
    QTest::newRow("CA-verified before, now its own certificate")
        << true << false << names << ip << verified << QString() << ca_trust_lost_reason(QStringLiteral("self-signed certificate"));
    QTest::newRow("CA-verified before, a certificate for another name")
        << true << true << QStringLiteral("DNS:camera.example") << ip << verified << QString()
        << ca_trust_lost_reason(QStringLiteral("IP address mismatch"));
    QTest::newRow("a camera without TLS") << false << false << names << ip << QString() << QString()
                                          << QStringLiteral("RTSP: TLSで接続できません (");
}

void TestRtspCapture::rtsps_camera_trusted_as_https()
{
    QFETCH(bool, tls);
    QFETCH(bool, ca_signed);
    QFETCH(QString, names);
    QFETCH(QString, host);
    QFETCH(QString, recorded);
    QFETCH(QString, learnt);
    QFETCH(QString, reason);
    QTemporaryDir keys;
    TestCertificate certificate;
    QVERIFY2(certificate.make(keys.path(), ca_signed, names), qPrintable(certificate.error()));
    RtspCamera camera;
    RtspCamera::Options o;
    o.user = QStringLiteral("cam");
    o.password = QStringLiteral("s3cret");
    if (tls) {
        o.cert_file = certificate.cert_file();
        o.key_file = certificate.key_file();
    }
    QVERIFY2(camera.start(o), qPrintable(camera.error()));
    // The test CA is trusted as the system's CAs would be; a camera's own certificate is not.
    const QString ca = ca_signed ? certificate.ca_file() : QString();
    net_->call([this, ca] { fetch_->set_ca_file(ca); });
    const auto own = [&certificate](const QString& pin) {
        return pin == QLatin1String("own") ? certificate.pin() : pin;
    };
    page_.s.url = camera.url(QStringLiteral("cam:s3cret"), host);
    if (!tls) {
        page_.s.url.replace(QStringLiteral("rtsp://"), QStringLiteral("rtsps://"));
    }
    page_.s.cert_pin = own(recorded);
    QVERIFY(run_page(3));
    const QStringList logs = host_->logs();
    const QString all = logs.join(QLatin1Char('\n'));
    QCOMPARE(host_->pins, learnt.isEmpty() ? QStringList() : QStringList{QStringLiteral("[3] ") + own(learnt)});
    if (reason.isEmpty()) {
        QVERIFY2(logs.endsWith(QStringLiteral("log [3]画像処理終了")), qPrintable(all));
        QCOMPARE(QImage(dir_->filePath(QStringLiteral("image1b.jpg"))).size(), QSize(640, 480));
    } else {
        const QString expected = reason == QLatin1String("own") ? pin_mismatch_reason(own(recorded), certificate.pin())
                                                                : reason;
        QVERIFY2(logs.size() >= 2 && logs.at(logs.size() - 2) == QStringLiteral("log [3]画像取得／リサイズ作業　エラー"),
                 qPrintable(all));
        QVERIFY2(logs.last().startsWith(QStringLiteral("log [3]理由: ") + expected), qPrintable(all));
        QVERIFY(QDir(dir_->path()).entryList(QDir::Files).isEmpty());
    }
    QVERIFY2(!host_->events.join(QLatin1Char('\n')).contains(QStringLiteral("s3cret")), qPrintable(all));
    QTRY_COMPARE_WITH_TIMEOUT(grabber_children(), 0, 5000);
}

void TestRtspCapture::rtsps_redirect_not_followed_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::newRow("to rtsp://") << QStringLiteral("rtsp");
    QTest::newRow("to rtsps://") << QStringLiteral("rtsps");
}

void TestRtspCapture::rtsps_redirect_not_followed()
{
    QFETCH(QString, scheme);
    // The place the camera sends libavformat to would be reached past the certificate check.
    QTcpServer elsewhere;
    QVERIFY(elsewhere.listen(QHostAddress::LocalHost));
    QTemporaryDir keys;
    TestCertificate certificate;
    QVERIFY2(certificate.make(keys.path(), false), qPrintable(certificate.error()));
    RtspCamera camera;
    RtspCamera::Options o;
    o.mode = QStringLiteral("redirect");
    o.cert_file = certificate.cert_file();
    o.key_file = certificate.key_file();
    o.location = scheme + QStringLiteral("://127.0.0.1:%1/stream").arg(elsewhere.serverPort());
    QVERIFY2(camera.start(o), qPrintable(camera.error()));
    page_.s.url = camera.url(QStringLiteral("cam:s3cret"));
    QVERIFY(run_page(1));
    QCOMPARE(host_->logs().last(), QStringLiteral("log [1]理由: ") + grab_reason(QStringLiteral("redirect"), {}));
    // The handshake with the camera itself was whole: its key is recorded all the same.
    QCOMPARE(host_->pins, QStringList{QStringLiteral("[1] ") + certificate.pin()});
    QTRY_COMPARE_WITH_TIMEOUT(grabber_children(), 0, 5000);
    // Not a byte went elsewhere (the grabber is gone: a connection it made is at its end).
    while (elsewhere.hasPendingConnections() || elsewhere.waitForNewConnection(0)) {
        QTcpSocket* s = elsewhere.nextPendingConnection();
        s->waitForReadyRead(5000);
        QCOMPARE(s->readAll(), QByteArray());
    }
}

QTEST_MAIN(TestRtspCapture)
#include "test_rtsp_capture.moc"
