// Values typed as text (command line, settings page) checked and put into the model, and
// the words of the settings table that the reference and the page show.

#include "settings/profile_file.h"
#include "settings/setting_input.h"
#include "settings/settings_model.h"
#include "settings/settings_reference.h"

#include <QRegularExpression>
#include <QTest>

using picwell::Settings;
using picwell::SettingValue;
using picwell::StoredForm;

namespace {

// Every value of the model as text, the passwords included.
QStringList all_values(const Settings& settings)
{
    // A snapshot of the whole model, taken before and after a call so that a refused value can be
    // shown to have changed nothing, not even another setting. The const_cast is there because
    // ref() wants a non-const model; the pointer is only read here.
    QStringList out;
    for (const SettingValue& v : picwell::settings_values()) {
        out << v.id() + QLatin1Char('=') +
                   (v.form == StoredForm::Password
                        ? std::get<picwell::StoredPassword*>(v.ref(const_cast<Settings&>(settings)))->text
                        : picwell::value_text(settings, v));
    }
    return out;
}

// Looks up a row of the settings table for the tests. A misspelt name in a data row ends the run
// through qFatal() with that name in the message, instead of going on with a null pointer.
const SettingValue& value(const QString& section, const QString& key)
{
    const SettingValue* v = picwell::find_setting_value(section, key);
    if (v == nullptr) {
        qFatal("no setting %s.%s", qPrintable(section), qPrintable(key));
    }
    return *v;
}

}  // namespace

// Table-driven Qt test: each slot ending in _data fills the rows, and QTest then runs the slot of
// the same name without that ending once per row, so the two names must stay in step.
class TestSettingInput : public QObject {
    Q_OBJECT
private slots:
    void every_value_has_its_words();
    void pages_share_their_words();
    void set_value_text_data();
    void set_value_text();
    void set_password_text_data();
    void set_password_text();
    void reference_names_every_value();
};

void TestSettingInput::every_value_has_its_words()
{
    for (const SettingValue& v : picwell::settings_values()) {
        // Kept in a local because QVERIFY2 takes a plain char pointer, which must stay valid for
        // all the checks of this value.
        const QByteArray id = v.id().toUtf8();
        QVERIFY2(!v.label.isEmpty(), id.constData());
        QVERIFY2(!v.description.isEmpty(), id.constData());
        for (const QString& text : {v.label, v.description}) {
            // A line break would upset the two lines per setting that
            // reference_names_every_value() counts, and a bar would end a cell of the Markdown
            // table early.
            QVERIFY2(!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('|')), id.constData());
        }
        // max is the highest index, not the number of items: PAGE3_FTP.PROTOCOL runs from 0 to 2
        // and so needs three meanings. The size is compared first, which keeps at(i) below within
        // bounds.
        if (v.form == StoredForm::Choice) {
            // A caption for each item of the list, in its order.
            QCOMPARE(v.meanings.size(), v.max + 1);
            for (int i = 0; i <= v.max; ++i) {
                QCOMPARE(v.meanings.at(i).value, QString::number(i));
                QVERIFY2(!v.meanings.at(i).caption.isEmpty(), id.constData());
            }
        }
        QVERIFY2(!picwell::allowed_values_text(v).isEmpty(), id.constData());
    }
}

// The reference folds the sections of pages and targets: their values differ only in
// their defaults.
void TestSettingInput::pages_share_their_words()
{
    // Anchored, so only the page number is folded: PAGE1_I3.W becomes PAGEn_I3.W, and the image
    // targets I1 and I3 of one page are still compared separately.
    static const QRegularExpression number(QStringLiteral("^PAGE\\d"));
    QHash<QString, QString> words;
    for (const SettingValue& v : picwell::settings_values()) {
        QString folded = v.id();
        folded.replace(number, QStringLiteral("PAGEn"));
        // The tabs keep the three parts apart, so a word moved from the end of the label to the
        // start of the description still counts as a difference.
        const QString these = v.label + u'\t' + v.description + u'\t' + picwell::allowed_values_text(v);
        // The first page met sets the words and the later ones are held against it. QCOMPARE
        // leaves the function on a mismatch, so the insert below only ever stores the same words
        // again.
        if (words.contains(folded)) {
            QCOMPARE(these, words.value(folded));
        }
        words.insert(folded, these);
    }
}

void TestSettingInput::set_value_text_data()
{
    QTest::addColumn<QString>("name");   // SECTION.KEY, any letter case
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");  // empty: taken
    QTest::addColumn<QString>("shown");  // value_text() afterwards

    // The typed text is quoted back as it came, so empty input gives a message that starts with
    // two quotes and nothing between them.
    const QString not_whole = QStringLiteral("'%1' は整数ではありません");
    QTest::newRow("integer") << "WINDOW.L"
                             << "-20" << QString() << "-20";
    // Digits followed by something else are refused as a whole, not cut to 12. As in every refused
    // row, the last column is the default that has to survive.
    QTest::newRow("integer: not whole") << "WINDOW.T"
                                        << "12px" << not_whole.arg(u"12px") << "0";
    QTest::newRow("integer: hexadecimal is not typed") << "STORAGE.MINFREE_MB"
                                                       << "0x10" << not_whole.arg(u"0x10") << "100";
    QTest::newRow("range") << "PAGE2.KEEPDAYS"
                           << "365" << QString() << "365";
    // One past the top of the range, with the allowed values repeated in the message. 0 is inside
    // this range and means no limit.
    QTest::newRow("range: above") << "PAGE2.KEEPDAYS"
                                  << "3651" << "'3651' は範囲外です (0～3650 (0=無期限))"
                                  << "0";
    QTest::newRow("range: below") << "MONITOR.ALERT_MINUTES"
                                  << "0" << "'0' は範囲外です (1～1440)"
                                  << "5";
    QTest::newRow("range: a fraction") << "PAGE1.TL_FPS"
                                       << "12.5" << not_whole.arg(u"12.5") << "24";
    QTest::newRow("number field: blanks as the window reads them") << "PAGE1_I3.W"
                                                                   << " 800" << QString() << "800";
    // The first number with four digits; the field ends at 999.
    QTest::newRow("number field: beyond its digits") << "PAGE1_I3.W"
                                                     << "1000" << "'1000' は範囲外です (1～999)"
                                                     << "640";
    // Empty input is not taken as 0: the default 70 stays.
    QTest::newRow("number field: empty") << "PAGE1_I1.COMP"
                                         << "" << not_whole.arg(QString()) << "70";
    QTest::newRow("choice") << "PAGE3_FTP.PROTOCOL"
                            << "2" << QString() << "2";
    QTest::newRow("choice: no such item") << "PAGE3_FTP.PROTOCOL"
                                          << "3" << "'3' は選択肢にありません (0=FTP, 1=FTPS (明示的TLS), 2=SFTP)"
                                          << "0";
    QTest::newRow("choice: a caption is not its number") << "PAGE1_FTP.CHARSET"
                                                         << "UTF-8"
                                                         << "'UTF-8' は選択肢にありません (0=自動, 1=UTF-8, 2=Shift_JIS)"
                                                         << "0";
    QTest::newRow("flag") << "PAGE5.ENABLED"
                          << "1" << QString() << "1";
    QTest::newRow("flag: other number") << "PAGE5.ENABLED"
                                        << "2" << "'2' は 0 か 1 で指定してください (0/1)"
                                        << "0";
    QTest::newRow("flag: a word") << "PAGE1_FTP.DELETE"
                                  << "yes" << "'yes' は 0 か 1 で指定してください (0=何もしない, 1=削除)"
                                  << "0";
    QTest::newRow("text, letter case of the name ignored")
        << "page1.url"
        << "http://cam/a.jpg" << QString() << "http://cam/a.jpg";
    // Such text is taken here, while a password holding the same wave dash is refused in
    // set_password_text_data().
    QTest::newRow("text without a Shift-JIS form (the file becomes UTF-8)") << "PAGE1.CAPTION"
                                                                            << "〜€" << QString() << "〜€";
    QTest::newRow("text: a line break") << "PAGE1.CAPTION"
                                        << "a\nb" << "改行は使えません"
                                        << "ライブカメラ(1)";
    QTest::newRow("file name out of its folder") << "PAGE2_I1.FILENAME"
                                                 << "../x"
                                                 << "'../x' は使えません (\"/\" を含む名前や \".\" \"..\" はフォルダの外を指します)"
                                                 << "image2s";
    QTest::newRow("wildcard") << "PAGE2_FTP.WILD"
                              << "*.[jm]p[g4]" << QString() << "*.[jm]p[g4]";
    QTest::newRow("wildcard into another folder") << "PAGE2_FTP.WILD"
                                                  << "sub/*.jpg"
                                                  << "'sub/*.jpg' は使えません (\"/\" を含む名前や \".\" \"..\" はフォルダの外を指します)"
                                                  << "*.jpg";
    // The one digit typed comes back as two, so "05" has to be accepted as input too when
    // set_value_text() feeds it in again.
    QTest::newRow("base second") << "PAGE4.BOOT"
                                 << "5" << QString() << "05";
    QTest::newRow("base second: none is no value to give") << "PAGE4.BOOT"
                                                           << "" << not_whole.arg(QString()) << "40";
    QTest::newRow("base second: beyond the list") << "PAGE4.BOOT"
                                                  << "60" << "'60' は範囲外です (00～59)"
                                                  << "40";
    QTest::newRow("upload interval: minutes") << "PAGE1_FTP.INTERVAL"
                                              << "15" << QString() << "15";
    QTest::newRow("upload interval: after each capture") << "PAGE1_FTP.INTERVAL"
                                                         << "0" << QString() << "0";
    // The allowed values have a gap: 0 and 2 to 60 are taken, 1 is not, so a plain minimum and
    // maximum would not describe this setting.
    QTest::newRow("upload interval: below 2")
        << "PAGE1_FTP.INTERVAL"
        << "1" << "'1' は範囲外です (0=画像取得直後, 2～60=間隔指定(分))"
        << "0";
    // Coordinates have one message for both kinds of mistake, text that is no number and a number
    // out of range, unlike the integers above.
    const QString latitude = QStringLiteral("緯度は -90～90 の数で入力してください (例 35.6812)");
    const QString longitude = QStringLiteral("経度は -180～180 の数で入力してください (例 139.7671)");
    QTest::newRow("latitude: a decimal comma") << "SITE.LAT"
                                               << "35,68" << latitude << "";
    QTest::newRow("latitude: beyond the pole") << "SITE.LAT"
                                               << "91" << latitude << "";
    QTest::newRow("latitude: south") << "SITE.LAT"
                                     << "-33.8688" << QString() << "-33.8688";
    QTest::newRow("latitude: north") << "site.lat"
                                     << "35.6812" << QString() << "35.6812";
    // Unlike the integer fields, a coordinate may be empty, which is also its default.
    QTest::newRow("latitude: empty is not set") << "SITE.LAT"
                                                << "" << QString() << "";
    QTest::newRow("longitude: a word") << "SITE.LON"
                                       << "abc" << longitude << "";
    QTest::newRow("longitude: beyond the date line") << "SITE.LON"
                                                     << "-180.5" << longitude << "";
    // The limit itself is allowed; -180.5 in the row before is just outside it.
    QTest::newRow("longitude: the date line") << "SITE.LON"
                                              << "180" << QString() << "180";
    QTest::newRow("password: only through --set-password")
        << "MONITOR.STATUS_PASS"
        << "s3cret" << "パスワードは --set-password MONITOR.STATUS_PASS で設定します" << "";
}

void TestSettingInput::set_value_text()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, error);
    QFETCH(QString, shown);
    // Split at the first dot: PAGE1_I3.W gives the section PAGE1_I3 and the key W.
    const SettingValue& v = value(name.section(u'.', 0, 0), name.section(u'.', 1));
    Settings settings = Settings::defaults();
    const QStringList before = all_values(settings);
    // Holds the message when the text is refused and nothing when it is taken; the rest of the
    // test branches on that.
    const std::optional<QString> said = picwell::set_value_text(settings, v, text);
    QCOMPARE(said.value_or(QString()), error);
    QCOMPARE(picwell::value_text(settings, v), shown);
    if (said) {
        // The whole model is compared, not just this value, so a refusal that had already written
        // something elsewhere would fail here.
        QCOMPARE(all_values(settings), before);
        return;
    }
    // What value_text() shows, set_value_text() takes back unchanged.
    Settings again = Settings::defaults();
    // The shown form is used, not the typed one, since they can differ: " 800" is shown as "800"
    // and must lead to the same model.
    QCOMPARE(picwell::set_value_text(again, v, shown), std::nullopt);
    QCOMPARE(all_values(again), all_values(settings));
    // And a save and a load give it back.
    picwell::ProfileFile file;
    picwell::write_settings(settings, file, {});
    QCOMPARE(picwell::value_text(picwell::read_settings(file), v), shown);
}

void TestSettingInput::set_password_text_data()
{
    // There is no column for the shown text: an accepted password is checked by reading the stored
    // one after a save and a load.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("error");
    // Mixes ASCII, a space, kana and a final backslash, all of which must come back exactly.
    QTest::newRow("FTP") << "PAGE2_FTP.PASS"
                         << "s3cret パス\\" << QString();
    QTest::newRow("status page, empty: no login") << "MONITOR.STATUS_PASS" << QString() << QString();
    QTest::newRow("without a Shift-JIS form") << "MONITOR.MAIL_PASS"
                                              << "café" << "このパスワードは保存できない文字を含みます";
    // Refused because a password that loads as a different character would no longer be the one
    // typed.
    QTest::newRow("read back as another character") << "PAGE1_FTP.PASS"
                                                    << "a〜b" << "このパスワードは保存できない文字を含みます";
    // The counterpart of the last row of set_value_text_data(): each of the two setters turns away
    // the other's kind of setting.
    QTest::newRow("not a password") << "PAGE1_FTP.ID"
                                    << "x" << "PAGE1_FTP.ID はパスワードではありません";
}

void TestSettingInput::set_password_text()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, error);
    const SettingValue& v = value(name.section(u'.', 0, 0), name.section(u'.', 1));
    Settings settings = Settings::defaults();
    const QStringList before = all_values(settings);
    const std::optional<QString> said = picwell::set_password_text(settings, v, password);
    QCOMPARE(said.value_or(QString()), error);
    if (said) {
        QCOMPARE(all_values(settings), before);
        return;
    }
    picwell::ProfileFile file;
    picwell::write_settings(settings, file, {});
    // The password must not stand in the file as typed. The empty one is let through because every
    // byte array contains the empty one.
    QVERIFY(!file.bytes().contains(password.toUtf8()) || password.isEmpty());
    const Settings loaded = picwell::read_settings(file);
    // Read through ref() so that the password itself is compared. The loaded model is a const
    // object, so nothing may be written through this pointer.
    QCOMPARE(std::get<picwell::StoredPassword*>(v.ref(const_cast<Settings&>(loaded)))->text, password);
}

void TestSettingInput::reference_names_every_value()
{
    const QString text = picwell::settings_reference_text();
    const QString markdown = picwell::settings_reference_markdown();
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    // Two lines per setting, one with name, default and allowed values and an indented one with
    // the words. Blank lines are dropped before counting; the cast gives both sides the same
    // signed type.
    QCOMPARE(lines.size(), 2 * static_cast<qsizetype>(picwell::settings_values().size()));
    for (const SettingValue& v : picwell::settings_values()) {
        // The equals sign closes the name, so a key cannot be matched by a longer one that begins
        // with it.
        const QString line = v.section + u'.' + v.key + u'=';
        QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(line); }),
                 qPrintable(line));
        // Only the key is looked for, because the Markdown folds the pages into one section and
        // the full section name need not appear.
        QVERIFY2(markdown.contains(QStringLiteral("| `%1` |").arg(v.key)), qPrintable(v.key));
    }
    // Samples of the exact layout. The text lists page 3 with its own default 30, while the folded
    // Markdown row lists the defaults of the five pages in order, 10 to 50.
    QVERIFY(text.contains(QStringLiteral("PAGE3.BOOT=30  [00～59]\n    動作基準秒: ")));
    QVERIFY(markdown.contains(QStringLiteral("| `BOOT` | `10` / `20` / `30` / `40` / `50` |")));
}

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestSettingInput)
#include "test_setting_input.moc"
