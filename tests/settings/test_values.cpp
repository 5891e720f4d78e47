// The stored form of passwords and the number forms of the settings file.

#include "settings/password.h"
#include "settings/profile_file.h"
#include "settings/settings_model.h"
#include "settings/value_forms.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

// Checks the text forms in which settings are stored: password bytes as groups of four characters,
// and the readings of whole numbers, base seconds and degrees. It also checks the order of the key
// table and the defaults that come from it. Qt Test calls the slot ending in _data first, then
// runs the slot of the same name without that ending once for each row. The two share only the
// columns, so the names and types given to addColumn must match those in QFETCH. The class has no
// members, so no test depends on another.
class TestValues : public QObject {
    Q_OBJECT
private slots:
    void encode_known_password();
    void round_trip_of_random_bytes();
    void round_trip_of_field_text();
    void decode_data();
    void decode();
    void profile_int_data();
    void profile_int();
    void base_second_data();
    void base_second();
    void degrees_data();
    void degrees();
    void key_table_order();
    void made_settings_hold_the_table_defaults();
};

void TestValues::encode_known_password()
{
    // The counter makes the fillers visible. The result reads 0 141, 1 142, 2 143: one filler,
    // then the byte as three octal digits ('a' is 97, octal 141). One filler is drawn for each
    // byte, in order.
    int next = 0;
    const auto counting = [&next] { return next++; };
    QCOMPARE(picwell::encode_pass_bytes("abc", counting), QByteArray("014111422143"));
    QCOMPARE(picwell::encode_pass_bytes("", counting), QByteArray());
    // The default filler digits are digits too.
    QVERIFY(QRegularExpression(QStringLiteral("^([0-9]1[0-7]{2}){3}$"))
                .match(picwell::encode_pass(QStringLiteral("abc")))
                .hasMatch());
}

// Every byte except 0 comes back, whatever the filler digits; 0 is the one byte the
// stored form cannot carry.
void TestValues::round_trip_of_random_bytes()
{
    // The fixed seed gives the same passwords and fillers on each run, so a failure can be
    // repeated.
    QRandomGenerator rng(20060515);
    const auto filler = [&rng] { return static_cast<int>(rng.bounded(10)); };
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 32, which covers the empty password too. The bytes start
        // uninitialized, and the loop below fills each of them.
        QByteArray password(rng.bounded(33), Qt::Uninitialized);
        for (char& c : password) {
            // bounded(255) yields 0 to 254, so adding 1 leaves out the byte 0, which would be
            // stored as a group 000 and vanish when read back.
            c = static_cast<char>(1 + rng.bounded(255));
        }
        const QByteArray stored = picwell::encode_pass_bytes(password, filler);
        QCOMPARE(stored.size(), password.size() * 4);
        QCOMPARE(picwell::decode_pass_bytes(stored), password);
    }
}

void TestValues::round_trip_of_field_text()
{
    const QString password = QStringLiteral("pä表ﾊﾟｽ~\\ワード");
    const QString expected = QStringLiteral("p?表ﾊﾟｽ~\\ワード"); // "ä" is not in the code page
    QCOMPARE(picwell::decode_pass(picwell::encode_pass(password)), expected);
    // "表" is 95 5C: both bytes are stored, the second one (134 in octal) like a backslash.
    QCOMPARE(picwell::encode_pass(QStringLiteral("表"), [] { return 7; }), QStringLiteral("72257134"));
}

void TestValues::decode_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("abc, any fillers") << QByteArray("914101428143") << QByteArray("abc");
    // The literal is split because a hex escape takes in all hex digits that follow it: \xFF142
    // would be one number, too large for a char.
    QTest::newRow("fillers are never read") << QByteArray("x141\xFF"
                                                          "142")
                                            << QByteArray("ab");
    // The groups are 1 000, 5 141, 0 000 and 3 142; the two zero groups leave no byte behind.
    QTest::newRow("group 000 adds nothing") << QByteArray("1000514100003142") << QByteArray("ab");
    // 9*64 + 9*8 + 9 = 657, and 657 - 2*256 = 145, which is 0x91.
    QTest::newRow("999 is 657 mod 256") << QByteArray("0999") << QByteArray("\x91");
    QTest::newRow("8 and 9 count as digits") << QByteArray("0180") << QByteArray("\x80");
    QTest::newRow("byte of 128 and more") << QByteArray("02000377") << QByteArray("\x80\xFF");
    QTest::newRow("400 wraps to 0 and adds nothing") << QByteArray("04000141") << QByteArray("a");
    // The filler is 0, then a counts as 0, 4 as 4*8 and b as 0, which makes 32 or 0x20.
    QTest::newRow("letters count as 0") << QByteArray("0a4b") << QByteArray("\x20");
    QTest::newRow("only letters give nothing") << QByteArray("abcdefghijkl") << QByteArray();
    QTest::newRow("eight characters give two bytes at most") << QByteArray("91419142") << QByteArray("ab");
    // After the full group 0141 there remain filler 0 and a single 1 in the place worth 64. The
    // missing places count as 0, so the byte is 64, or 0x40.
    QTest::newRow("incomplete group: two missing positions") << QByteArray("014101") << QByteArray("a\x40");
    QTest::newRow("incomplete group: filler only") << QByteArray("01410") << QByteArray("a");
    // The rest is filler 0, then 1*64 + 2*8 = 80, the letter P.
    QTest::newRow("incomplete group: one missing position") << QByteArray("0141012") << QByteArray("aP");
}

void TestValues::decode()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, password);
    QCOMPARE(picwell::decode_pass_bytes(stored), password);
}

void TestValues::profile_int_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    // Must equal the default that profile_int() passes in. No row has -77 as its text, so this
    // result always means that the text was rejected.
    const int d = -77; // the key's default
    QTest::newRow("decimal") << QStringLiteral("640") << 640;
    QTest::newRow("leading zeros") << QStringLiteral("0070") << 70;
    QTest::newRow("negative") << QStringLiteral("-8") << -8;
    QTest::newRow("plus sign") << QStringLiteral("+8") << 8;
    QTest::newRow("0x") << QStringLiteral("0x10") << 16;
    QTest::newRow("0X upper digits") << QStringLiteral("0XFF") << 255;
    QTest::newRow("dollar") << QStringLiteral("$0a") << 10;
    QTest::newRow("negative hex") << QStringLiteral("-$10") << -16;
    // Eight hex digits fill all 32 bits and are taken as a signed pattern, so the top bit makes
    // the number negative. Decimal text gets no such wrap: 2147483648 below gives the default.
    QTest::newRow("hex of 32 bits is signed") << QStringLiteral("$FFFFFFFF") << -1;
    QTest::newRow("hex beyond 32 bits") << QStringLiteral("$100000000") << d;
    QTest::newRow("int max") << QStringLiteral("2147483647") << 2147483647;
    // Written as a difference because 2147483648 does not fit an int: the plain literal would have
    // a wider type than the int column.
    QTest::newRow("int min") << QStringLiteral("-2147483648") << (-2147483647 - 1);
    QTest::newRow("beyond int") << QStringLiteral("2147483648") << d;
    QTest::newRow("empty") << QString() << d;
    QTest::newRow("letters") << QStringLiteral("abc") << d;
    QTest::newRow("trailing letter") << QStringLiteral("7a") << d;
    QTest::newRow("0x alone") << QStringLiteral("0x") << d;
    QTest::newRow("sign alone") << QStringLiteral("-") << d;
    QTest::newRow("hex digit without prefix") << QStringLiteral("1F") << d;
    QTest::newRow("inner blank") << QStringLiteral("1 0") << d;
    QTest::newRow("full-width digits") << QStringLiteral("１２") << d;
}

void TestValues::profile_int()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(picwell::profile_int(text, -77), value);
}

void TestValues::base_second_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    QTest::newRow("05") << QStringLiteral("05") << 5;
    QTest::newRow("5") << QStringLiteral("5") << 5;
    // Unlike profile_int(), which rejects "7a" as a whole, this reading keeps the leading number
    // and drops the rest.
    QTest::newRow("7a") << QStringLiteral("7a") << 7;
    QTest::newRow("one letter") << QStringLiteral("a") << 0;
    QTest::newRow("two letters") << QStringLiteral("ab") << 0;
    QTest::newRow("empty") << QString() << 0;
    // 60 and -1 come back as they are: this conversion does not limit its result to 0 to 59.
    QTest::newRow("60") << QStringLiteral("60") << 60;
    QTest::newRow("-1") << QStringLiteral("-1") << -1;
    QTest::newRow("only two characters count") << QStringLiteral("123") << 12;
    QTest::newRow("sign alone") << QStringLiteral("-") << 0;
}

void TestValues::base_second()
{
    QFETCH(QString, text);
    QFETCH(int, index);
    QCOMPARE(picwell::base_second_index(text), index);
}

// [SITE] LAT and LON: a decimal number of degrees within the limit, or nothing.
void TestValues::degrees_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("limit");
    QTest::addColumn<bool>("read");
    QTest::addColumn<double>("value");
    QTest::newRow("north") << QStringLiteral("35.6812") << 90.0 << true << 35.6812;
    QTest::newRow("west, blanks") << QStringLiteral(" -21.9426 ") << 180.0 << true << -21.9426;
    // The limit itself is still allowed; only a value beyond it is refused.
    QTest::newRow("the pole") << QStringLiteral("90") << 90.0 << true << 90.0;
    QTest::newRow("beyond the pole") << QStringLiteral("90.5") << 90.0 << false << 0.0;
    QTest::newRow("decimal comma") << QStringLiteral("35,68") << 90.0 << false << 0.0;
    QTest::newRow("degrees and minutes") << QStringLiteral("35°40'") << 90.0 << false << 0.0;
    QTest::newRow("empty") << QString() << 90.0 << false << 0.0;
}

void TestValues::degrees()
{
    QFETCH(QString, text);
    QFETCH(double, limit);
    QFETCH(bool, read);
    QFETCH(double, value);
    const std::optional<double> got = picwell::degrees_value(text, limit);
    QCOMPARE(got.has_value(), read);
    // QCOMPARE leaves the function on a mismatch, so *got is reached only when it holds a value.
    if (read) {
        QCOMPARE(*got, value);
    }
}

// A new file holds the sections in the order of the save, and every section's keys once.
void TestValues::key_table_order()
{
    const auto& keys = picwell::settings_values();
    // The fixed count fails when a key is added or removed, so a change to the table has to be
    // repeated here.
    QCOMPARE(keys.size(), std::size_t{285});
    QStringList sections;
    QSet<QString> seen;
    for (const auto& k : keys) {
        // Only a change of section adds an entry. Neighbouring keys of one section collapse into
        // one, and a section that comes back later is listed again.
        if (sections.isEmpty() || sections.back() != k.section) {
            sections.push_back(k.section);
        }
        // The section is part of the identity: a key name may recur in other sections, but not
        // within its own.
        const QString id = k.section + u'/' + k.key;
        QVERIFY2(!seen.contains(id), qPrintable(id));
        seen.insert(id);
    }
    QStringList expected{QStringLiteral("WINDOW")};
    for (int n = 1; n <= 5; ++n) {
        expected << QStringLiteral("PAGE%1").arg(n);
        for (int k = 1; k <= 4; ++k) {
            expected << QStringLiteral("PAGE%1_I%2").arg(n).arg(k);
        }
        if (n <= 3) {
            expected << QStringLiteral("PAGE%1_FTP").arg(n);
        }
        expected << QStringLiteral("PAGE%1").arg(n); // the caption keys come back to it
    }
    expected << QStringLiteral("STORAGE") << QStringLiteral("MONITOR") << QStringLiteral("SITE");
    QCOMPARE(sections, expected);
    // The list has 1 + 3*7 + 2*6 + 3 = 37 entries. The five page sections appear twice each, which
    // leaves 32 different names.
    QCOMPARE(QSet<QString>(expected.begin(), expected.end()).size(), 32);
}

// Settings made without arguments, anywhere, hold what the table declares: there is no
// second set of defaults in the structs.
void TestValues::made_settings_hold_the_table_defaults()
{
    // Writes the settings into an empty file and returns its bytes, so one comparison covers every
    // value that write_settings() puts out.
    const auto written = [](const picwell::Settings& settings) {
        picwell::ProfileFile file;
        picwell::write_settings(settings, file, {});
        return file.bytes();
    };
    // An empty file has no keys, so each value read here falls back to its default.
    const QByteArray table = written(picwell::read_settings(picwell::ProfileFile()));
    QCOMPARE(written(picwell::Settings{}), table);
    QCOMPARE(written(picwell::Settings::defaults()), table);
    // The comparisons above would also pass if all three sources shared a wrong default, so a few
    // values are checked against literals.
    const picwell::Settings made;
    QCOMPARE(made.monitor.status_port, 8089);
    QCOMPARE(made.target(1).verify, true);
    QCOMPARE(made.target(1).passive, false);
    QCOMPARE(made.storage.min_free_mb, 100);
    QCOMPARE(made.page(3).caption, QStringLiteral("ライブカメラ(3)"));
}

// A core application is enough, as no test opens a window. The .moc include below is needed
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestValues)
#include "test_values.moc"
