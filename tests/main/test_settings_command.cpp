// The real program changing its settings file from a shell: --set, --set-password and
// --set-status-password, their checks, the settings lock, and the file they leave.

#include "settings/password.h"
#include "settings/profile_file.h"
#include "settings/setting_input.h"
#include "settings/settings_model.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using picwell::Settings;

namespace {

struct Run {
    int code = -1;
    QString out;
    QString err;
};

// The program with `args`, `input` on its stdin (a pipe, never a terminal), no display.
Run run(const QStringList& args, const QByteArray& input = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(PICWELL_BINARY), args);
    if (!process.waitForStarted(20000)) {
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QByteArray bytes_of(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// What the window's save writes for `settings` into a new file.
QByteArray saved_as_the_window_saves(const Settings& settings, const QString& path)
{
    picwell::save_settings(settings, path, {});
    return bytes_of(path);
}

// The file with its stored passwords decoded: their filler digits are drawn anew at each save.
QByteArray passwords_decoded(QByteArray bytes)
{
    static const QRegularExpression stored(QStringLiteral("\n(\\w*PASS)=(\\d+)\r"));
    QString text = QString::fromLatin1(bytes);
    QRegularExpressionMatch match;
    while ((match = stored.match(text)).hasMatch()) {
        text.replace(match.capturedStart(), match.capturedLength(),
                     QStringLiteral("\n%1:%2\r").arg(match.captured(1), picwell::decode_pass(match.captured(2))));
    }
    return text.toLatin1();
}

QString password_of(const Settings& settings, const QString& section, const QString& key)
{
    const picwell::SettingValue* v = picwell::find_setting_value(section, key);
    return std::get<picwell::StoredPassword*>(v->ref(const_cast<Settings&>(settings)))->text;
}

// A hand-written file with a comment and a key the program does not know.
const QByteArray hand_written = "; the office camera\r\n"
                                "[PAGE1]\r\n"
                                "ENABLED=1\r\n"
                                "URL=http://127.0.0.1:8080/a.jpg\r\n"
                                "MINE=kept\r\n"
                                "[PAGE1_FTP]\r\n"
                                "PASS=014111422143\r\n";  // "abc"

}  // namespace

class TestSettingsCommand : public QObject {
    Q_OBJECT
private slots:
    void new_file_with_the_defaults();
    void existing_file_changed_as_the_window_saves();
    void wrong_value_changes_nothing_data();
    void wrong_value_changes_nothing();
    void password_from_stdin_data();
    void password_from_stdin();
    void refused_while_a_picwell_holds_the_file();
};

void TestSettingsCommand::new_file_with_the_defaults()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("imgrelay.ini"));
    const Run r = run({QStringLiteral("--settings"), ini, QStringLiteral("--set"),
                       QStringLiteral("PAGE1.URL=http://127.0.0.1:8080/snap.jpg"), QStringLiteral("--set"),
                       QStringLiteral("page1.boot=5"), QStringLiteral("--set"), QStringLiteral("PAGE1_FTP.INTERVAL=10"),
                       QStringLiteral("--set"), QStringLiteral("PAGE1_FTP.PROTOCOL=2"), QStringLiteral("--set"),
                       QStringLiteral("PAGE2.CAPTION=玄関カメラ"), QStringLiteral("--set"),
                       QStringLiteral("SITE.LAT=-33.8688"), QStringLiteral("--set"), QStringLiteral("SITE.LON=180")});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.out, QStringLiteral("設定を保存しました: %1 (PAGE1.URL, PAGE1.BOOT, PAGE1_FTP.INTERVAL, "
                                   "PAGE1_FTP.PROTOCOL, PAGE2.CAPTION, SITE.LAT, SITE.LON)\n")
                        .arg(ini));

    Settings expected = Settings::defaults();
    expected.page(1).url = QStringLiteral("http://127.0.0.1:8080/snap.jpg");
    expected.page(1).base_second = 5;
    expected.target(1).interval = {false, QStringLiteral("10")};
    expected.target(1).protocol = picwell::FtpProtocol::sftp;
    expected.page(2).caption = QStringLiteral("玄関カメラ");
    expected.site = {QStringLiteral("-33.8688"), QStringLiteral("180")};
    QCOMPARE(bytes_of(ini), saved_as_the_window_saves(expected, dir.filePath(QStringLiteral("window.ini"))));
    // It holds passwords: its owner's alone, as the window's save makes it.
    QVERIFY(!(QFile::permissions(ini) &
              (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)));
}

void TestSettingsCommand::existing_file_changed_as_the_window_saves()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("imgrelay.ini"));
    write_file(ini, hand_written);
    const Run r = run({QStringLiteral("--settings"), ini, QStringLiteral("--set"), QStringLiteral("PAGE1.ENABLED=0"),
                       QStringLiteral("--set"), QStringLiteral("MONITOR.STATUS_PORT=0")});
    QCOMPARE(r.code, 0);

    // The window's save of the same values over the same file.
    const QString window = dir.filePath(QStringLiteral("window.ini"));
    write_file(window, hand_written);
    Settings expected = picwell::load_settings(window);
    expected.page(1).enabled = false;
    expected.monitor.status_port = 0;
    QCOMPARE(passwords_decoded(bytes_of(ini)), passwords_decoded(saved_as_the_window_saves(expected, window)));
    QVERIFY(passwords_decoded(bytes_of(ini)).contains("\r\nPASS:abc\r\n"));
    QVERIFY(bytes_of(ini).startsWith("; the office camera\r\n[PAGE1]\r\nENABLED=0\r\n"));
    QVERIFY(bytes_of(ini).contains("\r\nMINE=kept\r\n"));
}

void TestSettingsCommand::wrong_value_changes_nothing_data()
{
    QTest::addColumn<QStringList>("sets");
    QTest::addColumn<QString>("said");
    QTest::newRow("unknown key") << QStringList{QStringLiteral("PAGE1.SPEED=3")}
                                 << "picwell: --set PAGE1.SPEED: 設定 PAGE1.SPEED はありません "
                                    "(picwell --list-settings で一覧を表示します)";
    QTest::newRow("no value") << QStringList{QStringLiteral("PAGE1.URL")}
                              << "picwell: --set PAGE1.URL: SECTION.KEY=VALUE の形で指定してください";
    QTest::newRow("integer") << QStringList{QStringLiteral("STORAGE.MINFREE_MB=lots")}
                             << "picwell: --set STORAGE.MINFREE_MB=lots: 'lots' は整数ではありません";
    QTest::newRow("range") << QStringList{QStringLiteral("MONITOR.STATUS_PORT=70000")}
                           << "picwell: --set MONITOR.STATUS_PORT=70000: '70000' は範囲外です (0～65535 (0=状態ページなし))";
    QTest::newRow("number field") << QStringList{QStringLiteral("PAGE1_I2.H=24O")}
                                  << "picwell: --set PAGE1_I2.H=24O: '24O' は整数ではありません";
    QTest::newRow("choice") << QStringList{QStringLiteral("PAGE2_FTP.PROTOCOL=sftp")}
                            << "picwell: --set PAGE2_FTP.PROTOCOL=sftp: 'sftp' は選択肢にありません "
                               "(0=FTP, 1=FTPS (明示的TLS), 2=SFTP)";
    QTest::newRow("flag") << QStringList{QStringLiteral("PAGE1.TIMESTAMP=on")}
                          << "picwell: --set PAGE1.TIMESTAMP=on: 'on' は 0 か 1 で指定してください (0/1)";
    QTest::newRow("text with a line break") << QStringList{QStringLiteral("PAGE1.CAPTION=a\nb")}
                                            << "picwell: --set PAGE1.CAPTION=a\nb: 改行は使えません";
    QTest::newRow("base second") << QStringList{QStringLiteral("PAGE1.BOOT=75")}
                                 << "picwell: --set PAGE1.BOOT=75: '75' は範囲外です (00～59)";
    QTest::newRow("upload interval") << QStringList{QStringLiteral("PAGE1_FTP.INTERVAL=90")}
                                     << "picwell: --set PAGE1_FTP.INTERVAL=90: '90' は範囲外です "
                                        "(0=画像取得直後, 2～60=間隔指定(分))";
    QTest::newRow("password") << QStringList{QStringLiteral("PAGE1_FTP.PASS=s3cret")}
                              << "picwell: --set PAGE1_FTP.PASS=s3cret: パスワードは --set-password "
                                 "PAGE1_FTP.PASS で設定します";
    QTest::newRow("latitude") << QStringList{QStringLiteral("SITE.LAT=35,68")}
                              << "picwell: --set SITE.LAT=35,68: 緯度は -90～90 の数で入力してください (例 35.6812)";
    QTest::newRow("latitude beyond the pole")
        << QStringList{QStringLiteral("SITE.LAT=91")}
        << "picwell: --set SITE.LAT=91: 緯度は -90～90 の数で入力してください (例 35.6812)";
    QTest::newRow("longitude") << QStringList{QStringLiteral("SITE.LON=abc")}
                               << "picwell: --set SITE.LON=abc: 経度は -180～180 の数で入力してください (例 139.7671)";
    QTest::newRow("longitude beyond the date line")
        << QStringList{QStringLiteral("SITE.LON=-180.5")}
        << "picwell: --set SITE.LON=-180.5: 経度は -180～180 の数で入力してください (例 139.7671)";
    QTest::newRow("a good value before a wrong one") << QStringList{QStringLiteral("PAGE1.ENABLED=0"),
                                                                    QStringLiteral("PAGE1_I1.FILENAME=../up")}
                                                     << "picwell: --set PAGE1_I1.FILENAME=../up: '../up' は使えません "
                                                        "(\"/\" を含む名前や \".\" \"..\" はフォルダの外を指します)";
}

void TestSettingsCommand::wrong_value_changes_nothing()
{
    QFETCH(QStringList, sets);
    QFETCH(QString, said);
    QStringList args;
    for (const QString& set : sets) {
        args << QStringLiteral("--set") << set;
    }
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("imgrelay.ini"));
    write_file(ini, hand_written);
    Run r = run(QStringList{QStringLiteral("--settings"), ini} + args);
    QCOMPARE(r.code, 2);
    QCOMPARE(r.err, said + QLatin1Char('\n'));
    QCOMPARE(bytes_of(ini), hand_written);

    // Nor is a missing file made.
    const QString missing = dir.filePath(QStringLiteral("new.ini"));
    r = run(QStringList{QStringLiteral("--settings"), missing} + args);
    QCOMPARE(r.code, 2);
    QVERIFY(!QFile::exists(missing));
}

void TestSettingsCommand::password_from_stdin_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("password");  // empty with `said`: refused
    QTest::addColumn<QString>("said");
    QTest::newRow("FTP, Japanese, its line end dropped")
        << QStringList{QStringLiteral("--set-password"), QStringLiteral("PAGE1_FTP.PASS")} << QByteArray("s3cret パス\r\n")
        << "PAGE1_FTP"
        << "PASS"
        << "s3cret パス" << QString();
    QTest::newRow("status page, together with a value")
        << QStringList{QStringLiteral("--set-status-password"), QStringLiteral("--set"),
                       QStringLiteral("MONITOR.STATUS_ADDR=0.0.0.0")}
        << QByteArray("only the first line\nsecond line\n") << "MONITOR"
        << "STATUS_PASS"
        << "only the first line" << QString();
    QTest::newRow("mail, the last line without its end")
        << QStringList{QStringLiteral("--set-password"), QStringLiteral("monitor.mail_pass")} << QByteArray("m@il")
        << "MONITOR"
        << "MAIL_PASS"
        << "m@il" << QString();
    QTest::newRow("no Shift-JIS form")
        << QStringList{QStringLiteral("--set-password"), QStringLiteral("PAGE2_FTP.PASS")} << QByteArray("café\n")
        << "PAGE2_FTP"
        << "PASS" << QString()
        << "picwell: --set-password PAGE2_FTP.PASS: このパスワードは保存できない文字を含みます";
    QTest::newRow("nothing on stdin") << QStringList{QStringLiteral("--set-status-password")} << QByteArray()
                                      << "MONITOR"
                                      << "STATUS_PASS" << QString()
                                      << "picwell: パスワードが入力されていません (標準入力が空です)";
    QTest::newRow("not a password") << QStringList{QStringLiteral("--set-password"), QStringLiteral("PAGE1_FTP.ID")}
                                    << QByteArray("x\n") << "PAGE1_FTP"
                                    << "ID" << QString()
                                    << "picwell: --set-password PAGE1_FTP.ID: パスワードの設定ではありません (--set を使います)";
}

void TestSettingsCommand::password_from_stdin()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, password);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("imgrelay.ini"));
    write_file(ini, hand_written);
    const Run r = run(QStringList{QStringLiteral("--settings"), ini} + args, input);
    if (!said.isEmpty()) {
        QCOMPARE(r.code, 2);
        QCOMPARE(r.err, said + QLatin1Char('\n'));
        QCOMPARE(bytes_of(ini), hand_written);
        return;
    }
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QString());
    const QByteArray saved = bytes_of(ini);
    QVERIFY(!saved.contains(password.toUtf8()));
    // In its stored form: groups of four digits that decode to the password.
    const QString stored = picwell::ProfileFile(saved).read(section, key, QString());
    QVERIFY(QRegularExpression(QStringLiteral("^(\\d{4})+$")).match(stored).hasMatch());
    QCOMPARE(picwell::decode_pass_exactly(stored), std::optional<QString>(password));
    QCOMPARE(password_of(picwell::load_settings(ini), section, key), password);
    // The other password of the file is kept.
    if (section != QStringLiteral("PAGE1_FTP")) {
        QCOMPARE(password_of(picwell::load_settings(ini), QStringLiteral("PAGE1_FTP"), QStringLiteral("PASS")),
                 QStringLiteral("abc"));
    }
}

// A running Picwell on the file holds its lock; the command says so and changes nothing.
void TestSettingsCommand::refused_while_a_picwell_holds_the_file()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("imgrelay.ini"));
    write_file(ini, hand_written);
    const int lock = ::open(QFile::encodeName(ini + QStringLiteral(".picwell-lock")).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(lock >= 0);
    QCOMPARE(::flock(lock, LOCK_EX | LOCK_NB), 0);
    for (const QStringList& args : {QStringList{QStringLiteral("--set"), QStringLiteral("PAGE1.ENABLED=0")},
                                    QStringList{QStringLiteral("--set-status-password")}}) {
        const Run r = run(QStringList{QStringLiteral("--settings"), ini} + args, "s3cret\n");
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err, QStringLiteral("picwell: この設定ファイルは別のPicwellが使用中です: %1\n").arg(ini));
        QCOMPARE(bytes_of(ini), hand_written);
    }
    ::close(lock);
    QCOMPARE(run({QStringLiteral("--settings"), ini, QStringLiteral("--set"), QStringLiteral("PAGE1.ENABLED=0")}).code,
             0);
}

QTEST_GUILESS_MAIN(TestSettingsCommand)
#include "test_settings_command.moc"
