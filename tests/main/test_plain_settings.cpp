// The service mode reads the settings file into plain values; the window reads it into
// its controls. Both must give the station the same settings, damaged values included.

#include "main/tform1.h"
#include "platform/clock.h"
#include "station/settings_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace picwell;

namespace {

// Every value the station can read of a reader, as text.
QStringList everything(const SettingsReader& r)
{
    QStringList out;
    const auto b = [](bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); };
    for (int n = 1; n <= camera_pages; ++n) {
        const CapturePage& p = r.page(n);
        out << QStringLiteral("page %1: %2 %3 %4 %5 %6").arg(n).arg(b(r.page_enabled(n)), r.base_second(n), p.url(),
                                                            p.folder(), b(p.turn180()));
        for (int k = 1; k <= 4; ++k) {
            out << QStringLiteral("  size %1: %2 %3 %4 %5 %6")
                       .arg(k)
                       .arg(b(p.size_enabled(k)), p.size_width(k), p.size_height(k), p.size_quality(k),
                            p.size_name(k));
        }
        out << QStringLiteral("  %1 %2 %3 %4 %5 %6")
                   .arg(b(p.size4_turn90()), b(p.hourly_copies()), b(p.yearly_copies()), b(p.timestamp_on()),
                        b(p.caption_on()), p.caption());
        out << QStringLiteral("  keep %1 days, %2 MiB free, pin %3").arg(p.keep_days()).arg(p.min_free_mb()).arg(p.cert_pin());
        out << QStringLiteral("  image memory %1 MiB").arg(p.image_memory_mb());
    }
    for (int n = 1; n <= ftp_targets; ++n) {
        const FtpTargetSettings& f = r.ftp(n);
        out << QStringLiteral("ftp %1: %2 %3 %4 %5 %6").arg(n).arg(b(r.ftp_enabled(n)), b(r.upload_after_capture(n)),
                                                           b(r.upload_at_interval(n)), r.interval_text(n),
                                                           r.wildcard(n));
        out << QStringLiteral("  %1 %2 %3 %4 %5 %6 %7")
                   .arg(f.server(), f.user(), f.password(), f.remote_folder(), b(f.passive()), b(f.delete_sent()),
                        f.local_folder());
        out << QStringLiteral("  protocol %1 verify %2 pin %3 key %4 replace %5 charset %6")
                   .arg(static_cast<int>(f.protocol()))
                   .arg(b(f.verify()), f.pin(), f.key_file(), b(f.replace()))
                   .arg(static_cast<int>(f.charset()));
    }
    return out;
}

}  // namespace

class TestPlainSettings : public QObject {
    Q_OBJECT
private slots:
    void same_as_the_window_data();
    void same_as_the_window();
};

void TestPlainSettings::same_as_the_window_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("no file: defaults") << QByteArray();
    QTest::newRow("values of every kind")
        << QByteArray("[PAGE1]\r\nENABLED=1\r\nURL=http://cam/still.jpg\r\nDIR=/srv/cam1\r\nBOOT=07\r\n"
                      "180REVERSE=1\r\nCAPTION_ON=1\r\nCAPTION=\x83\x4a\x83\x81\x83\x89\r\nNENDOFILE=1\r\n"
                      "[PAGE1_I2]\r\nENA=1\r\nW=800\r\nH=600\r\nCOMP=95\r\nFILENAME=big\r\n"
                      "[PAGE1_FTP]\r\nENA=1\r\nURL=ftp.example.jp:2121\r\nID=cam\r\nPASS=1160216131541165\r\n"
                      "DIR=pub/cam\r\nWILD=*.JPG\r\nPASV=1\r\nINTERVAL=7\r\nDELETE=1\r\n"
                      "PROTOCOL=2\r\nVERIFY=0\r\nPIN=AAAAbase64\r\nKEY=/home/cam/.ssh/id_ed25519\r\nREPLACE=0\r\n"
                      "CHARSET=2\r\n[PAGE3_FTP]\r\nINTERVAL=0\r\n[PAGE3]\r\nKEEPDAYS=30\r\n"
                      "CERTPIN=sha256//abc=\r\n[STORAGE]\r\nMINFREE_MB=250\r\nIMAGE_MEMORY_MB=2048\r\n");
    QTest::newRow("damaged values fall back alike")
        << QByteArray("[PAGE2]\r\nENABLED=yes\r\nBOOT=99\r\n[PAGE2_I1]\r\nW=abc\r\nH=0x3C\r\nCOMP=\r\n"
                      "[PAGE2_FTP]\r\nINTERVAL=zz\r\nPASS=abc\r\nPROTOCOL=7\r\nCHARSET=-1\r\nVERIFY=x\r\n"
                      "[PAGE4]\r\nBOOT=5x\r\nKEEPDAYS=5000\r\n"
                      "[PAGE5]\r\nKEEPDAYS=-3\r\n[STORAGE]\r\nMINFREE_MB=lots\r\nIMAGE_MEMORY_MB=much\r\n");
}

void TestPlainSettings::same_as_the_window()
{
    QFETCH(QByteArray, file);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("imgrelay.ini"));
    if (!file.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    ManualClock clock(QDateTime(QDate(2026, 12, 16), QTime(9, 0, 0)));
    TForm1 form(clock, path);
    const PlainSettings plain = load_plain_settings(path);
    QCOMPARE(everything(plain), everything(form));
}

QTEST_MAIN(TestPlainSettings)
#include "test_plain_settings.moc"
