// The profile file: what a read returns for given bytes, what a write does to them, and
// how the file reaches the disk.

#include "plain_user.h"
#include "platform/errors.h"
#include "settings/settings_model.h"
#include "settings/profile_file.h"
#include "settings/settings_source.h"
#include "settings/sjis.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using picwell::ProfileFile;

namespace {

QByteArray sjis(const QString& s)
{
    return picwell::to_sjis(s);
}

QByteArray read_all(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return f.readAll();
}

void write_all(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

mode_t file_mode(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return 0;
    }
    return st.st_mode & 07777;
}

const QString kDefault = QStringLiteral("<default>");
const QByteArray kBom = QByteArrayLiteral("\xEF\xBB\xBF");

}  // namespace

class TestProfileFile : public QObject {
    Q_OBJECT
private slots:
    void read_data();
    void read();
    void read_windows_file();
    void sjis_text_round_trips();
    void sjis_gives_back_data();
    void sjis_gives_back();
    void write_data();
    void write();
    void writes_in_order_keep_unknown_lines();
    void learnt_value_keeps_the_file_data();
    void learnt_value_keeps_the_file();
    void source_data();
    void source();
    void save_creates_private_file();
    void save_keeps_mode_of_existing_file();
    void save_where_the_file_is_data();
    void save_where_the_file_is();
    void save_keeps_owner();
    void save_refused_data();
    void save_refused();
    void unreadable_file_is_not_saved_over();
    void load_of_absent_file_is_empty();
};

void TestProfileFile::read_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QString s = QStringLiteral("S");
    const QString k = QStringLiteral("k");
    const QString a2046(2046, u'a');
    QTest::newRow("plain") << QByteArray("[S]\r\nk=v\r\n") << s << k << QStringLiteral("v");
    QTest::newRow("names ignore case") << QByteArray("[page1]\r\nEnAbLeD=1\r\n") << QStringLiteral("PAGE1")
                                       << QStringLiteral("enabled") << QStringLiteral("1");
    QTest::newRow("blanks around names and value")
        << QByteArray("  [ S ]  \r\n \t k \t= \t v  w \t \r\n") << s << k << QStringLiteral("v  w");
    QTest::newRow("double quotes removed") << QByteArray("[S]\r\nk=\"  v \"\r\n") << s << k << QStringLiteral("  v ");
    QTest::newRow("single quotes removed") << QByteArray("[S]\r\nk='v'\r\n") << s << k << QStringLiteral("v");
    QTest::newRow("quotes must match") << QByteArray("[S]\r\nk=\"v'\r\n") << s << k << QStringLiteral("\"v'");
    QTest::newRow("one quote alone stays") << QByteArray("[S]\r\nk=\"\r\n") << s << k << QStringLiteral("\"");
    QTest::newRow("empty pair of quotes") << QByteArray("[S]\r\nk=\"\"\r\n") << s << k << QString();
    QTest::newRow("present empty value is not the default") << QByteArray("[S]\r\nk=\r\n") << s << k << QString();
    QTest::newRow("value holding =") << QByteArray("[S]\r\nk=a=b\r\n") << s << k << QStringLiteral("a=b");
    QTest::newRow("absent key") << QByteArray("[S]\r\nother=1\r\n") << s << k << kDefault;
    QTest::newRow("absent section") << QByteArray("[T]\r\nk=1\r\n") << s << k << kDefault;
    QTest::newRow("empty file") << QByteArray() << s << k << kDefault;
    QTest::newRow("key before any section") << QByteArray("k=1\r\n[S]\r\n") << s << k << kDefault;
    QTest::newRow("key of the next section") << QByteArray("[S]\r\n[T]\r\nk=1\r\n") << s << k << kDefault;
    QTest::newRow("comment is no key") << QByteArray("[S]\r\n;k=1\r\n") << s << k << kDefault;
    QTest::newRow("line without = is no key") << QByteArray("[S]\r\nk\r\n") << s << k << kDefault;
    QTest::newRow("first of two keys") << QByteArray("[S]\r\nk=1\r\nK=2\r\n") << s << k << QStringLiteral("1");
    QTest::newRow("first of two sections")
        << QByteArray("[S]\r\nk=1\r\n[s]\r\nk=2\r\n") << s << k << QStringLiteral("1");
    QTest::newRow("LF line ends") << QByteArray("[S]\nx=0\nk=v\n") << s << k << QStringLiteral("v");
    QTest::newRow("last line without line end") << QByteArray("[S]\r\nk=v") << s << k << QStringLiteral("v");
    QTest::newRow("UTF-8 byte order mark") << QByteArray("\xEF\xBB\xBF[S]\r\nk=v\r\n") << s << k << QStringLiteral("v");
    QTest::newRow("invalid bytes keep the rest of the file")
        << QByteArray("[S]\r\nx=\x80\xA0\xFF\x81\r\nk=v\r\n") << s << k << QStringLiteral("v");
    QTest::newRow("invalid bytes read as replacement characters")
        << QByteArray("[S]\r\nk=a\x80z\xFF\r\n") << s << k << QStringLiteral("a\uFFFDz\uFFFD");
    QTest::newRow("Shift-JIS value") << (QByteArray("[S]\r\nk=") + sjis(QStringLiteral("ライブカメラ(1)"))) << s << k
                                     << QStringLiteral("ライブカメラ(1)");
    // "ゾ" is 83 5D: its second byte is "]" and must not close the section name.
    QTest::newRow("second byte like ] in a section name")
        << (sjis(QStringLiteral("[ゾーン]\r\nk=v\r\n"))) << QStringLiteral("ゾーン") << k << QStringLiteral("v");
    QTest::newRow("2047 bytes at most") << (QByteArray("[S]\r\nk=") + QByteArray(3000, 'a')) << s << k
                                        << QString(2047, u'a');
    QTest::newRow("cut keeps double-byte characters whole")
        << (QByteArray("[S]\r\nk=") + QByteArray(2046, 'a') + sjis(QStringLiteral("あ"))) << s << k << a2046;
    QTest::newRow("quotes removed before the cut")
        << (QByteArray("[S]\r\nk=\"") + QByteArray(2047, 'a') + "\"") << s << k << QString(2047, u'a');
    QTest::newRow("UTF-8 file") << (kBom + QStringLiteral("[S]\r\nk=駅前☃\r\n").toUtf8()) << s << k
                                << QStringLiteral("駅前☃");
    // "ā" is C4 81 in UTF-8: 81 would start a Shift-JIS character and swallow the "]".
    QTest::newRow("UTF-8 section name before ]")
        << (kBom + QStringLiteral("[ā]\r\nk=v\r\n").toUtf8()) << QStringLiteral("ā") << k << QStringLiteral("v");
    // What editors on Linux write: valid UTF-8 with a character of more than one byte.
    QTest::newRow("UTF-8 file without the mark") << QStringLiteral("[S]\r\nk=駅前☃\r\n").toUtf8() << s << k
                                                 << QStringLiteral("駅前☃");
    QTest::newRow("UTF-8 cut keeps characters whole")
        << (kBom + "[S]\r\nk=" + QByteArray(2046, 'a') + QStringLiteral("あ").toUtf8()) << s << k << a2046;
}

void TestProfileFile::read()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(ProfileFile(file).read(section, key, kDefault), expected);
}

// A file as the Windows program saved it: Shift-JIS, CR LF, a quoted caption, keys in
// other letter cases, an unknown section with a comment.
void TestProfileFile::read_windows_file()
{
    const ProfileFile ini = ProfileFile::load(QStringLiteral(PICWELL_SOURCE_DIR "/tests/settings/windows_saved.ini"));
    const auto r = [&ini](const char* section, const char* key) {
        return ini.read(QString::fromLatin1(section), QString::fromLatin1(key), kDefault);
    };
    QCOMPARE(r("WINDOW", "T"), QStringLiteral("-8"));
    QCOMPARE(r("PAGE1", "DIR"), QStringLiteral("C:\\ライブ\\表示"));
    QCOMPARE(r("PAGE1", "BOOT"), QStringLiteral("07"));
    QCOMPARE(r("PAGE1", "CAPTION"), QStringLiteral("ゾーン表示(1) "));
    QCOMPARE(r("PAGE1_I2", "W"), QStringLiteral("0x280"));
    QCOMPARE(r("PAGE1_I2", "H"), QStringLiteral("480"));
    QCOMPARE(r("PAGE1_I2", "FILENAME"), QStringLiteral("駅前"));
    QCOMPARE(r("PAGE1_I2", "COMP"), kDefault);
    QCOMPARE(ini.read(QStringLiteral("memo"), QStringLiteral("担当"), kDefault), QStringLiteral("山田"));
}

void TestProfileFile::sjis_text_round_trips()
{
    const QString text = QStringLiteral("ライブカメラ(1)　駅前～表示ゾ\\~①ｱｲｳ");
    QCOMPARE(picwell::from_sjis(picwell::to_sjis(text)), text);
    QCOMPARE(picwell::to_sjis(QStringLiteral("表")), QByteArray("\x95\x5C"));
    // A character the code page lacks is written as "?" and the rest is kept.
    QCOMPARE(picwell::to_sjis(QStringLiteral("a\u00E9b\U0001F600c")), QByteArray("a?b?c"));
}

void TestProfileFile::sjis_gives_back_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("same");
    QTest::newRow("kana, kanji, half-width kana, circled digit") << QStringLiteral("ライブ駅前ｱ①") << true;
    QTest::newRow("full-width tilde U+FF5E") << QStringLiteral("写真～テスト") << true;
    QTest::newRow("backslash and tilde") << QStringLiteral("C:\\a~b") << true;
    // Each of these has a Shift-JIS form that reads back as another character.
    QTest::newRow("wave dash U+301C") << QStringLiteral("写真〜テスト") << false;
    QTest::newRow("minus sign U+2212") << QStringLiteral("a−b") << false;
    QTest::newRow("em dash U+2014") << QStringLiteral("a—b") << false;
    QTest::newRow("double vertical line U+2016") << QStringLiteral("a‖b") << false;
    QTest::newRow("cent sign") << QStringLiteral("¢") << false;
    QTest::newRow("pound sign") << QStringLiteral("£") << false;
    QTest::newRow("not sign") << QStringLiteral("¬") << false;
    QTest::newRow("yen sign") << QStringLiteral("¥") << false;
    QTest::newRow("overline") << QStringLiteral("‾") << false;
    // And these have none at all.
    QTest::newRow("e acute") << QStringLiteral("café") << false;
    QTest::newRow("euro sign") << QStringLiteral("€") << false;
}

void TestProfileFile::sjis_gives_back()
{
    QFETCH(QString, text);
    QFETCH(bool, same);
    QCOMPARE(picwell::sjis_round_trips(text), same);
    // Whatever the code page does with it, the file gives the text back as written.
    ProfileFile ini(sjis(QStringLiteral("; メモ\r\n[S]\r\nk=1\r\n")));
    ini.write(QStringLiteral("S"), QStringLiteral("k"), text);
    QCOMPARE(ini.is_utf8(), !same);
    QCOMPARE(ProfileFile(ini.bytes()).read(QStringLiteral("S"), QStringLiteral("k"), kDefault), text);
    ini.prefer_sjis();
    QCOMPARE(ProfileFile(ini.bytes()).read(QStringLiteral("S"), QStringLiteral("k"), kDefault), text);
}

void TestProfileFile::write_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    const QString s = QStringLiteral("S");
    const QString k = QStringLiteral("k");
    const QString v = QStringLiteral("v");
    QTest::newRow("new file") << QByteArray() << s << k << v << QByteArray("[S]\r\nk=v\r\n");
    QTest::newRow("in place, neighbours untouched")
        << QByteArray("; top\r\n[S]\r\na = 1 \r\nk=old\r\n  z=2\t\r\n") << s << k << v
        << QByteArray("; top\r\n[S]\r\na = 1 \r\nk=v\r\n  z=2\t\r\n");
    QTest::newRow("in place keeps the key as spelled")
        << QByteArray("[s]\r\n  Key = old \r\n") << s << QStringLiteral("KEY") << v << QByteArray("[s]\r\n  Key=v\r\n");
    QTest::newRow("in place keeps LF line ends")
        << QByteArray("[S]\nk=1\ny=2\n") << s << k << v << QByteArray("[S]\nk=v\ny=2\n");
    QTest::newRow("new key after the section's last line")
        << QByteArray("[A]\r\nx=1\r\n; note\r\n\r\n[S]\r\ny=2\r\n") << QStringLiteral("A") << k << v
        << QByteArray("[A]\r\nx=1\r\n; note\r\nk=v\r\n\r\n[S]\r\ny=2\r\n");
    QTest::newRow("new key into an empty section")
        << QByteArray("[S]\r\n[T]\r\n") << s << k << v << QByteArray("[S]\r\nk=v\r\n[T]\r\n");
    QTest::newRow("new key after a last line without line end")
        << QByteArray("[S]\r\nx=1") << s << k << v << QByteArray("[S]\r\nx=1\r\nk=v\r\n");
    QTest::newRow("new section at the end")
        << QByteArray("[A]\r\nx=1\r\n") << s << k << v << QByteArray("[A]\r\nx=1\r\n\r\n[S]\r\nk=v\r\n");
    QTest::newRow("new section after trailing blank line")
        << QByteArray("[A]\r\nx=1\r\n\r\n") << s << k << v << QByteArray("[A]\r\nx=1\r\n\r\n[S]\r\nk=v\r\n");
    QTest::newRow("byte order mark kept")
        << QByteArray("\xEF\xBB\xBF[S]\r\nk=1\r\n") << s << k << v << QByteArray("\xEF\xBB\xBF[S]\r\nk=v\r\n");
    QTest::newRow("empty value") << QByteArray("[S]\r\nk=1\r\n") << s << k << QString() << QByteArray("[S]\r\nk=\r\n");
    QTest::newRow("value written as is, quotes included")
        << QByteArray() << s << k << QStringLiteral("\"q\"") << QByteArray("[S]\r\nk=\"q\"\r\n");
    QTest::newRow("Shift-JIS value") << QByteArray() << s << k << QStringLiteral("ライブ")
                                     << QByteArray("[S]\r\nk=\x83\x89\x83\x43\x83\x75\r\n");
    QTest::newRow("a line break ends the value")
        << QByteArray() << s << k << QStringLiteral("a\r\n[X]\nb") << QByteArray("[S]\r\nk=a\r\n");
    QTest::newRow("value outside Shift-JIS turns the whole file UTF-8")
        << sjis(QStringLiteral("; 駅\r\n[S]\r\nk=1\r\n")) << s << k << QStringLiteral("☃")
        << (kBom + QStringLiteral("; 駅\r\n[S]\r\nk=☃\r\n").toUtf8());
    QTest::newRow("value Shift-JIS would give back changed turns the file UTF-8")
        << sjis(QStringLiteral("; 駅\r\n[S]\r\nk=1\r\n")) << s << k << QStringLiteral("写真〜テスト")
        << (kBom + QStringLiteral("; 駅\r\n[S]\r\nk=写真〜テスト\r\n").toUtf8());
    QTest::newRow("UTF-8 file stays UTF-8") << (kBom + "[S]\r\nk=1\r\n") << s << k << QStringLiteral("駅")
                                            << (kBom + QStringLiteral("[S]\r\nk=駅\r\n").toUtf8());
    QTest::newRow("UTF-8 file without the mark stays so, no mark added")
        << QStringLiteral("; 駅\r\n[S]\r\nk=1\r\n").toUtf8() << s << k << QStringLiteral("☃")
        << QStringLiteral("; 駅\r\n[S]\r\nk=☃\r\n").toUtf8();
    QTest::newRow("invalid bytes elsewhere kept")
        << QByteArray("[S]\r\nx=\x80\xFF\r\n") << s << k << v << QByteArray("[S]\r\nx=\x80\xFF\r\nk=v\r\n");
}

void TestProfileFile::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    ProfileFile ini(before);
    ini.write(section, key, value);
    QCOMPARE(ini.bytes(), after);
    QCOMPARE(ini.read(section, key, kDefault), value.section(u'\r', 0, 0).section(u'\n', 0, 0).remove(u'"'));
}

// Writes into the Windows file change only their own lines.
void TestProfileFile::writes_in_order_keep_unknown_lines()
{
    const QByteArray original = read_all(QStringLiteral(PICWELL_SOURCE_DIR "/tests/settings/windows_saved.ini"));
    QVERIFY(!original.isEmpty());
    ProfileFile ini(original);
    ini.write(QStringLiteral("PAGE1"), QStringLiteral("BOOT"), QStringLiteral("15"));
    ini.write(QStringLiteral("PAGE1_I2"), QStringLiteral("COMP"), QStringLiteral("80"));
    ini.write(QStringLiteral("PAGE2"), QStringLiteral("ENABLED"), QStringLiteral("0"));
    ini.write(QStringLiteral("PAGE1"), QStringLiteral("CAPTION"), QStringLiteral("駅前"));

    QByteArray expected = original;
    expected.replace("Boot=07\r\n", "Boot=15\r\n");
    expected.replace("ENA=1\r\n[PAGE1_FTP]", "ENA=1\r\nCOMP=80\r\n[PAGE1_FTP]");
    expected.replace(QByteArray("CAPTION=\"") + sjis(QStringLiteral("ゾーン表示(1) \"")),
                     QByteArray("CAPTION=") + sjis(QStringLiteral("駅前")));
    expected += "\r\n[PAGE2]\r\nENABLED=0\r\n";
    QCOMPARE(ini.bytes(), expected);
}

void TestProfileFile::learnt_value_keeps_the_file_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");  // after p1_ftp_pin is stored as "sha256//K="
    const QByteArray utf8_lines = QStringLiteral("; 駅前のカメラ\n[PAGE1_FTP]\nPIN=old\nID=駅\n").toUtf8();
    QTest::newRow("UTF-8 file whose text Shift-JIS could hold stays UTF-8")
        << kBom + utf8_lines << kBom + QByteArray(utf8_lines).replace("PIN=old", "PIN=sha256//K=");
    QTest::newRow("UTF-8 file with a wave dash")
        << kBom + QStringLiteral("[PAGE1]\r\nDIR=/srv/写真〜\r\n[PAGE1_FTP]\r\nPIN=\r\n").toUtf8()
        << kBom + QStringLiteral("[PAGE1]\r\nDIR=/srv/写真〜\r\n[PAGE1_FTP]\r\nPIN=sha256//K=\r\n").toUtf8();
    // ED 40 reads as a character that Shift-JIS writes as FA 5C; 80 reads as no character.
    const QByteArray odd = sjis(QStringLiteral(";  設置場所  \r\n[PAGE1_FTP]\r\n")) + "x=\x80\xED\x40\r\n";
    QTest::newRow("Shift-JIS file, comment and odd bytes kept") << odd << odd + "PIN=sha256//K=\r\n";
    QTest::newRow("UTF-8 file without the mark") << utf8_lines
                                                 << QByteArray(utf8_lines).replace("PIN=old", "PIN=sha256//K=");
    QTest::newRow("key added to a UTF-8 file without its section")
        << kBom + QStringLiteral("[PAGE1]\r\nCAPTION=駅\r\n").toUtf8()
        << kBom + QStringLiteral("[PAGE1]\r\nCAPTION=駅\r\n\r\n[PAGE1_FTP]\r\nPIN=sha256//K=\r\n").toUtf8();
}

// A key learnt on first use changes its own line only: the file keeps its character set,
// its comments and every other byte.
void TestProfileFile::learnt_value_keeps_the_file()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("imgrelay.ini"));
    write_all(path, before);
    picwell::store_learnt_value(path, QStringLiteral("PAGE1_FTP"), QStringLiteral("PIN"), QStringLiteral("sha256//K="));
    QCOMPARE(read_all(path), after);
}

void TestProfileFile::source_data()
{
    QTest::addColumn<QString>("what");      // "file", "folder", "fifo", "none" or "unreadable"
    QTest::addColumn<QByteArray>("bytes");  // of "file" and "unreadable"
    QTest::addColumn<QString>("reason");    // empty: read as settings
    QTest::addColumn<QString>("read");      // the value of PAGE1/URL then
    QTest::newRow("Shift-JIS file") << "file" << sjis(QStringLiteral("[PAGE1]\r\nURL=http://駅/\r\n")) << QString()
                                    << QStringLiteral("http://駅/");
    QTest::newRow("UTF-8 file") << "file" << kBom + QStringLiteral("[page1]\nURL=http://〜/\n").toUtf8() << QString()
                                << QStringLiteral("http://〜/");
    QTest::newRow("cut short, a known section left")
        << "file" << QByteArray("[WINDOW]\r\nL=5\r\n[PAGE1]\r\nURL=http://cam/st") << QString()
        << QStringLiteral("http://cam/st");
    QTest::newRow("only the storage section") << "file" << QByteArray("[STORAGE]\r\nMINFREE_MB=5\r\n") << QString()
                                              << kDefault;
    QTest::newRow("nothing there") << "none" << QByteArray() << QString() << kDefault;
    QTest::newRow("folder") << "folder" << QByteArray() << QStringLiteral("フォルダです") << kDefault;
    QTest::newRow("named pipe") << "fifo" << QByteArray() << QStringLiteral("通常のファイルではありません") << kDefault;
    QTest::newRow("unreadable") << "unreadable" << QByteArray("[PAGE1]\r\nURL=x\r\n")
                                << QStringLiteral("読み取れません: ") << kDefault;
    const QString not_text = QStringLiteral("Shift-JISのテキストでもUTF-8のテキストでもありません");
    QByteArray random(4096, Qt::Uninitialized);
    QRandomGenerator rng(19);
    for (char& c : random) {
        c = static_cast<char>(rng.bounded(256));
    }
    QTest::newRow("random bytes") << "file" << random << not_text << kDefault;
    QTest::newRow("random bytes after a section")
        << "file" << QByteArray("[PAGE1]\r\n") + random.mid(0, 64) << not_text << kDefault;
    QTest::newRow("NUL byte") << "file" << QByteArrayLiteral("[PAGE1]\r\nURL=a\0b\r\n") << not_text << kDefault;
    QTest::newRow("stray byte in a value") << "file" << QByteArray("[PAGE1]\r\nCAPTION=\x80\r\n") << not_text
                                           << kDefault;
    QTest::newRow("bad UTF-8 after the mark")
        << "file" << kBom + QByteArray("[PAGE1]\r\nURL=\xC3\x28\r\n") << not_text << kDefault;
    const QString no_section = QStringLiteral("設定のセクションがひとつもありません");
    QTest::newRow("empty file") << "file" << QByteArray() << no_section << kDefault;
    QTest::newRow("text without a known section")
        << "file" << QByteArray("Hello\r\n[PAGE9]\r\nURL=x\r\n") << no_section << kDefault;
}

// Whether a file can serve as settings, and why not.
void TestProfileFile::source()
{
    QFETCH(QString, what);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QFETCH(QString, read);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("imgrelay.ini"));
    if (what == u"file" || what == u"unreadable") {
        write_all(path, bytes);
    } else if (what == u"folder") {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("imgrelay.ini")));
    } else if (what == u"fifo") {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    }
    if (what == u"unreadable") {
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
    }
    const PlainUser plain;
    const picwell::SettingsSource source = picwell::read_settings_source(path);
    using State = picwell::SettingsSource::State;
    const State expected = what == u"none" ? State::Missing : reason.isEmpty() ? State::Read : State::Unusable;
    QCOMPARE(source.state, expected);
    QVERIFY2(source.reason.startsWith(reason) && reason.isEmpty() == source.reason.isEmpty(),
             qPrintable(source.reason));
    QCOMPARE(source.file.read(QStringLiteral("PAGE1"), QStringLiteral("URL"), kDefault), read);
}

void TestProfileFile::save_creates_private_file()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("imgrelay.ini"));
    const mode_t old_mask = ::umask(0); // the mode must not depend on the umask
    ProfileFile ini;
    ini.write(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    ini.save(path);
    ::umask(old_mask);
    QCOMPARE(file_mode(path), mode_t{0600});
    QCOMPARE(read_all(path), QByteArray("[S]\r\nk=v\r\n"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("imgrelay.ini")});
}

void TestProfileFile::save_keeps_mode_of_existing_file()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("imgrelay.ini"));
    write_all(path, "[S]\r\nk=1\r\n");
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
    ProfileFile ini = ProfileFile::load(path);
    ini.write(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("2"));
    ini.save(path);
    QCOMPARE(file_mode(path), mode_t{0640});
    QCOMPARE(read_all(path), QByteArray("[S]\r\nk=2\r\n"));
}

void TestProfileFile::save_where_the_file_is_data()
{
    QTest::addColumn<QString>("link");  // what imgrelay.ini is a symbolic link to, or "" for none
    QTest::addColumn<QString>("file");  // the file that gets the content
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("folder_read_only");
    QTest::newRow("relative link") << "real/settings.ini"
                                   << "real/settings.ini" << true << false;
    QTest::newRow("absolute link") << "<tmp>/real/settings.ini"
                                   << "real/settings.ini" << true << false;
    QTest::newRow("link to a link") << "hop.ini"
                                    << "real/settings.ini" << true << false;
    QTest::newRow("link to a file not there yet") << "real/settings.ini"
                                                  << "real/settings.ini" << false << false;
    QTest::newRow("writable file in a read-only folder") << ""
                                                         << "ro/imgrelay.ini" << true << true;
    QTest::newRow("link into a read-only folder") << "ro/imgrelay.ini"
                                                  << "ro/imgrelay.ini" << true << true;
}

// A symbolic link stays a link and its target gets the content; a file whose folder takes
// no new files is rewritten where it is. Either way the mode is kept and nothing is left over.
void TestProfileFile::save_where_the_file_is()
{
    QFETCH(QString, link);
    QFETCH(QString, file);
    QFETCH(bool, exists);
    QFETCH(bool, folder_read_only);
    QTemporaryDir tmp;
    QDir(tmp.path()).mkdir(QStringLiteral("real"));
    QDir(tmp.path()).mkdir(QStringLiteral("ro"));
    const QString target = tmp.filePath(file);
    if (exists) {
        write_all(target, "[S]\r\nk=old\r\n");
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
    }
    QVERIFY(QFile::link(tmp.filePath(QStringLiteral("real/settings.ini")), tmp.filePath(QStringLiteral("hop.ini"))));
    QString path = tmp.filePath(file);
    if (!link.isEmpty()) {
        path = tmp.filePath(QStringLiteral("imgrelay.ini"));
        const QByteArray to = QFile::encodeName(QString(link).replace(QStringLiteral("<tmp>"), tmp.path()));
        QVERIFY(::symlink(to.constData(), QFile::encodeName(path).constData()) == 0);
    }
    const QByteArray ro = QFile::encodeName(tmp.filePath(QStringLiteral("ro")));
    if (folder_read_only) {
        QVERIFY(::chmod(ro.constData(), 0555) == 0);
    }
    ProfileFile ini = ProfileFile::load_for_update(path);
    ini.write(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new"));
    {
        const PlainUser plain;
        ini.save(path);
    }
    ::chmod(ro.constData(), 0755);
    QCOMPARE(read_all(target), QByteArray("[S]\r\nk=new\r\n"));
    QCOMPARE(file_mode(target), mode_t{exists ? 0640u : 0600u});
    QCOMPARE(QFileInfo(path).isSymLink(), !link.isEmpty());
    for (const QString& folder :
         {tmp.path(), tmp.filePath(QStringLiteral("real")), tmp.filePath(QStringLiteral("ro"))}) {
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
            QVERIFY2(!name.startsWith(u'.'), qPrintable(name));  // no temporary file left
        }
    }
}

void TestProfileFile::save_keeps_owner()
{
    if (::geteuid() != 0) {
        QSKIP("only root may give a file to another user");
    }
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("imgrelay.ini"));
    write_all(path, "[S]\r\nk=old\r\n");
    const uid_t other_user = 65534;
    const gid_t other_group = 65534;
    QVERIFY(::chown(QFile::encodeName(path).constData(), other_user, other_group) == 0);
    ProfileFile ini = ProfileFile::load_for_update(path);
    ini.write(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new"));
    ini.save(path);
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
    QCOMPARE(st.st_uid, other_user);
    QCOMPARE(st.st_gid, other_group);
    QCOMPARE(read_all(path), QByteArray("[S]\r\nk=new\r\n"));
}

void TestProfileFile::save_refused_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("read-only file in a read-only folder") << QStringLiteral("readonly");
    QTest::newRow("folder missing") << QStringLiteral("missing");
    QTest::newRow("path is a folder") << QStringLiteral("isdir");
}

void TestProfileFile::save_refused()
{
    QFETCH(QString, where);
    QTemporaryDir tmp;
    QString path;
    if (where == u"readonly") {
        QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("ro")));
        path = tmp.filePath(QStringLiteral("ro/imgrelay.ini"));
        write_all(path, "[S]\r\nk=old\r\n");
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
        QVERIFY(::chmod(QFile::encodeName(tmp.filePath(QStringLiteral("ro"))).constData(), 0555) == 0);
    } else if (where == u"missing") {
        path = tmp.filePath(QStringLiteral("missing/imgrelay.ini"));
    } else {
        path = tmp.filePath(QStringLiteral("imgrelay.ini"));
        QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("imgrelay.ini")));
    }
    ProfileFile ini;
    ini.write(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new"));
    try {
        const PlainUser plain;
        ini.save(path);
        QFAIL("the save went through");
    } catch (const picwell::Error& e) {
        QCOMPARE(e.text(), path + QStringLiteral(" に書き込めません"));
    }
    if (where == u"readonly") {
        QCOMPARE(read_all(path), QByteArray("[S]\r\nk=old\r\n"));
        ::chmod(QFile::encodeName(tmp.filePath(QStringLiteral("ro"))).constData(), 0755);
    }
}

// Saving over a file that cannot be read would drop its other lines.
void TestProfileFile::unreadable_file_is_not_saved_over()
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("imgrelay.ini"));
    write_all(path, "[S]\r\nk=old\r\n");
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0200) == 0);
    try {
        const PlainUser plain;
        ProfileFile::load_for_update(path);
        QFAIL("the file was read");
    } catch (const picwell::Error& e) {
        QCOMPARE(e.text(), path + QStringLiteral(" を読み込めません"));
    }
}

void TestProfileFile::load_of_absent_file_is_empty()
{
    QTemporaryDir dir;
    const ProfileFile ini = ProfileFile::load(dir.filePath(QStringLiteral("none.ini")));
    QCOMPARE(ini.bytes(), QByteArray());
    QCOMPARE(ini.read(QStringLiteral("WINDOW"), QStringLiteral("L"), QStringLiteral("0")), QStringLiteral("0"));
}

QTEST_GUILESS_MAIN(TestProfileFile)
#include "test_profile_file.moc"
