// The settings page's form against the settings model: every field checked on a copy,
// passwords never shown and kept when left empty, a camera URL's masked password kept,
// flags from their hidden "0" and check box, the page made from the table.

#include "monitor/settings_form.h"
#include "monitor/settings_page.h"
#include "settings/setting_input.h"

#include <QTest>

using namespace picwell;

class TestSettingsForm : public QObject {
    Q_OBJECT
private slots:
    void url_mask_data();
    void url_mask();
    void good_form_changes_only_what_differs();
    void wrong_field_keeps_everything();
    void site_place_data();
    void site_place();
    void passwords_kept_when_empty();
    void page_shows_every_value_and_no_password();
};

namespace {

QString q(const char* text)
{
    return QString::fromUtf8(text);
}

FormFields form(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    FormFields fields;
    for (const auto& [name, text] : pairs) {
        fields.emplace_back(q(name), q(text));
    }
    return fields;
}

Settings sample()
{
    Settings s = Settings::defaults();
    s.page(1).url = QStringLiteral("http://bob:s3cret@cam.local/still.jpg");
    s.target(1).password = {QStringLiteral("ftp-pw"), false, QStringLiteral("1102")};
    s.monitor.status_password = {QStringLiteral("page-pw"), false, QStringLiteral("0112")};
    s.monitor.mail_password = {QStringLiteral("mail-pw"), false, {}};
    return s;
}

}  // namespace

void TestSettingsForm::url_mask_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("masked");
    QTest::newRow("user and password") << q("http://bob:s3cret@cam/a.jpg") << q("http://bob:●●●●@cam/a.jpg");
    QTest::newRow("an @ in the password") << q("rtsp://bob:p@ss@cam:554/s") << q("rtsp://bob:●●●●@cam:554/s");
    QTest::newRow("user only") << q("http://bob@cam/a.jpg") << q("http://bob@cam/a.jpg");
    QTest::newRow("an @ in the path only") << q("http://cam/a@b:c.jpg") << q("http://cam/a@b:c.jpg");
    QTest::newRow("no user") << q("https://cam/a.jpg") << q("https://cam/a.jpg");
}

// Shown masked; sent back unchanged (or with another host) it keeps the stored password.
void TestSettingsForm::url_mask()
{
    QFETCH(QString, url);
    QFETCH(QString, masked);
    QCOMPARE(masked_url(url), masked);
    QCOMPARE(unmasked_url(masked, url), url);
    QVERIFY(!masked_url(url).contains(QStringLiteral("s3cret")));
}

void TestSettingsForm::good_form_changes_only_what_differs()
{
    const Settings current = sample();
    FormFields posted = form({{"PAGE1.URL", "http://bob:●●●●@cam2.local/still.jpg"},
                          {"PAGE1.BOOT", "33"},
                          {"PAGE1.ENABLED", "0"},
                          {"PAGE1.ENABLED", "1"},  // the box ticked after its hidden 0
                          {"PAGE2.ENABLED", "0"},  // unticked: as it was
                          {"PAGE1_I1.W", "0320"},
                          {"PAGE1_FTP.PROTOCOL", "2"},
                          {"PAGE1_FTP.PASS", ""},
                          {"MONITOR.STATUS_PASS", "new-pw"}});
    posted.emplace_back(q("PAGE1_FTP.URL"), current.target(1).server);
    const SettingsFormResult r = apply_settings_form(current, posted);
    QVERIFY(r.errors.empty());
    QCOMPARE(r.changed.join(u' '),
             q("PAGE1.ENABLED PAGE1.URL PAGE1.BOOT PAGE1_I1.W PAGE1_FTP.PROTOCOL MONITOR.STATUS_PASS"));
    QCOMPARE(r.settings.page(1).url, QStringLiteral("http://bob:s3cret@cam2.local/still.jpg"));
    QCOMPARE(r.settings.page(1).base_second, 33);
    QVERIFY(r.settings.page(1).enabled);
    QCOMPARE(r.settings.page(1).size(1).width, QStringLiteral("320"));
    QCOMPARE(r.settings.target(1).protocol, FtpProtocol::sftp);
    QCOMPARE(r.settings.monitor.status_password.text, QStringLiteral("new-pw"));
    // The unchanged password keeps its stored text, so the save writes the same form again.
    QCOMPARE(r.settings.target(1).password.stored, QStringLiteral("1102"));
}

// One wrong field: its reason in Japanese under its name, and nothing usable.
void TestSettingsForm::wrong_field_keeps_everything()
{
    const SettingsFormResult r = apply_settings_form(
        sample(), form({{"PAGE1.BOOT", "61"}, {"PAGE1_I2.W", "6OO"}, {"PAGE1_I2.FILENAME", "../x"}, {"PAGE1.DIR", "/ok"}}));
    QCOMPARE(r.errors.size(), std::size_t{3});
    QVERIFY(r.errors.count(q("PAGE1.BOOT")));
    QCOMPARE(r.errors.at(q("PAGE1_I2.W")), QStringLiteral("'6OO' は整数ではありません"));
    QVERIFY(r.errors.count(q("PAGE1_I2.FILENAME")));
}

// The site's place in degrees: a value the station could not read is refused beside its
// field, shown again as typed; empty is no place.
void TestSettingsForm::site_place_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");  // empty: taken
    const QString latitude = q("緯度は -90～90 の数で入力してください (例 35.6812)");
    const QString longitude = q("経度は -180～180 の数で入力してください (例 139.7671)");
    QTest::newRow("decimal comma") << q("SITE.LAT") << q("35,68") << latitude;
    QTest::newRow("a word") << q("SITE.LON") << q("abc") << longitude;
    QTest::newRow("beyond the pole") << q("SITE.LAT") << q("91") << latitude;
    QTest::newRow("beyond the date line") << q("SITE.LON") << q("-180.5") << longitude;
    QTest::newRow("empty") << q("SITE.LAT") << q("") << QString();
    QTest::newRow("north") << q("SITE.LAT") << q("35.6812") << QString();
    QTest::newRow("south") << q("SITE.LAT") << q("-33.8688") << QString();
    QTest::newRow("the date line") << q("SITE.LON") << q("180") << QString();
}

void TestSettingsForm::site_place()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, error);
    Settings current = sample();
    current.site = {q("1.5"), q("2.5")};
    const SettingsFormResult r = apply_settings_form(current, {{name, text}});
    const QString key = name.section(u'.', 1);
    const QString& stored = key == u"LAT" ? r.settings.site.latitude : r.settings.site.longitude;
    if (error.isEmpty()) {
        QVERIFY(r.errors.empty());
        QCOMPARE(stored, text);
        QCOMPARE(r.changed, QStringList{name});
        return;
    }
    QCOMPARE(r.errors.size(), std::size_t{1});
    QCOMPARE(r.errors.at(name), error);
    QCOMPARE(stored, key == u"LAT" ? q("1.5") : q("2.5"));
    const SettingsPageView view{current, q("tok"), {}, false, r.errors, {{name, text}}, {}, {}};
    const QString html = QString::fromUtf8(settings_page_html(view));
    QVERIFY(html.contains(QStringLiteral("id=\"error-%1\">%2</span>").arg(name, error)));
    QVERIFY(html.contains(QStringLiteral("name=\"%1\" value=\"%2\"").arg(name, text)));
}

void TestSettingsForm::passwords_kept_when_empty()
{
    const Settings current = sample();
    const SettingsFormResult r = apply_settings_form(
        current, form({{"PAGE1_FTP.PASS", ""}, {"MONITOR.STATUS_PASS", "page-pw"}, {"MONITOR.MAIL_PASS", ""}}));
    QVERIFY(r.errors.empty());
    QVERIFY(r.changed.isEmpty());
    QCOMPARE(r.settings.monitor.status_password.stored, QStringLiteral("0112"));
    QCOMPARE(r.settings.monitor.mail_password.text, QStringLiteral("mail-pw"));
}

void TestSettingsForm::page_shows_every_value_and_no_password()
{
    SettingsPageView view{sample(), QStringLiteral("tok"), {}, false, {{q("PAGE1.BOOT"), q("00～59 の範囲外")}},
                          {{q("PAGE1.BOOT"), q("61")}}, {}, q("次の日の出 06:42 / 日の入り 16:31")};
    const QString html = QString::fromUtf8(settings_page_html(view));
    for (const SettingValue& v : settings_values()) {
        const QString name = form_field_name(v);
        QCOMPARE(html.contains(QStringLiteral("name=\"%1\"").arg(name)), on_settings_page(v));
    }
    for (const char* secret : {"s3cret", "ftp-pw", "page-pw", "mail-pw"}) {
        QVERIFY2(!html.contains(QLatin1String(secret)), secret);
    }
    QCOMPARE(html.count(QStringLiteral("変更しない場合は空欄")), 5);  // 3 FTP, STATUS_PASS, MAIL_PASS
    QVERIFY(html.contains(QStringLiteral("id=\"error-PAGE1.BOOT\">00～59 の範囲外")));
    QVERIFY(html.contains(QStringLiteral("<option value=\"2\">SFTP</option>")));
    QVERIFY(html.contains(QStringLiteral("name=\"PAGE1.KEEPDAYS\" value=\"0\" min=\"0\" max=\"3650\"")));
    for (const char* tab : {"カメラ1", "カメラ5", "FTP3", "保存", "監視", "場所"}) {
        QVERIFY(html.contains(QStringLiteral("<h2>%1</h2>").arg(QString::fromUtf8(tab))));
    }
    // The site's sun right after its latitude and longitude.
    const qsizetype longitude = html.indexOf(QStringLiteral("name=\"SITE.LON\""));
    const qsizetype sun = html.indexOf(QStringLiteral("<p id=\"sun\">次の日の出 06:42 / 日の入り 16:31</p>"));
    QVERIFY(longitude > 0 && sun > longitude);
    QCOMPARE(html.indexOf(QStringLiteral("</section>"), longitude), html.indexOf(QStringLiteral("</section>"), sun));
}

QTEST_GUILESS_MAIN(TestSettingsForm)
#include "test_settings_form.moc"
