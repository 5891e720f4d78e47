// The status page's HTML from a snapshot: a card per enabled camera with its own reason
// only, the targets apart, what is off in one line, the stale still marked with its age,
// the header's facts, the links, and outside text escaped.

#include "monitor/status.h"
#include "monitor/status_page.h"

#include <QSysInfo>
#include <QTest>

using picwell::StatusSnapshot;

// Hand-made snapshots go into status_page_html, and the returned text is searched for strings that
// must or must not be there. page_data() builds its rows from base(), changing a field or two on a
// copy, and page() runs once for each row. It first cuts out the part of the page the row names,
// so a target's reason can be required in the table and forbidden in a camera's card of the same
// page. The expected ages come from the snapshot's own time, not from the clock. The metatype
// declaration lets a whole snapshot travel through a test data column.
Q_DECLARE_METATYPE(StatusSnapshot)

class TestStatusHtml : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this with page() by its name; renaming one without the other leaves page()
    // without its rows.
    void page_data();
    void page();
};

namespace {

QDateTime at(int h, int m, int s = 0)
{
    // One fixed date for every time, so ages are plain clock differences; the expected strings
    // repeat it as 2026/12/17.
    return QDateTime(QDate(2026, 12, 17), QTime(h, m, s));
}

// Camera 1 good, 2 failing with the FTP target 1 failing too, 3..5 and targets 2, 3 off.
StatusSnapshot base()
{
    StatusSnapshot s;
    s.time = at(10, 30);
    s.started = at(9, 0, 5);
    s.version = QStringLiteral("1.04");
    // The angle brackets make the header row see the name come out as &lt;cam&gt;.
    s.instance = QStringLiteral("box1/<cam>.ini");
    // With the time at 10:30, a still taken before 10:20 counts as old.
    s.offline_minutes = 10;
    s.cameras[0] = {true, {}};
    s.cameras[0].health.last_good = at(10, 29, 15);
    // The card must link by camera number, so the good camera's row forbids "image1", which both
    // of these paths contain.
    s.stills[0] = QStringLiteral("/srv/out1/image1s.jpg");
    s.full_stills[0] = QStringLiteral("/srv/out1/image1b.jpg");
    s.still_times[0] = at(10, 29, 15);
    s.next_captures[0] = at(10, 30, 15);
    // No still and no last_good are set here, which is what gives card 2 its missing-image text
    // and the dash for the last capture.
    s.cameras[1] = {true, {}};
    s.cameras[1].health.failing = true;
    s.cameras[1].health.failing_since = at(10, 20);
    s.cameras[1].health.reason = QStringLiteral("[2]理由: 接続できません");
    s.next_captures[1] = at(10, 30, 40);
    s.targets[0] = {true, {}};
    s.targets[0].health.failing = true;
    s.targets[0].health.failing_since = at(10, 25);
    s.targets[0].health.reason = QStringLiteral("[1]FTP ログインできません (530 Login incorrect.)");
    return s;
}

// The part of `html` from `start` to the first `end` after it; empty when absent.
QString part(const QString& html, const QString& start, const QString& end)
{
    const qsizetype from = html.indexOf(start);
    if (from < 0) {
        return {};
    }
    // The search starts at `from`, so cutting card 2 skips the closing tag of card 1.
    const qsizetype to = html.indexOf(end, from);
    // The end string is kept in the result: a start at 100 and "</article>" found at 160 give 60 +
    // 10 = 70 characters. Without an end, -1 takes the rest of the page.
    return html.mid(from, to < 0 ? -1 : to - from + end.size());
}

} // namespace

void TestStatusHtml::page_data()
{
    QTest::addColumn<StatusSnapshot>("status");
    QTest::addColumn<QString>("within"); // the part the checks look at: "card N", "targets", "page"
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    const StatusSnapshot s = base();
    // The totals count enabled entries only: two cameras of which one is good, and one target
    // which is failing.
    QTest::newRow("header") << s << "page"
                            << QStringList{QStringLiteral("<span id=\"instance\">box1/&lt;cam&gt;.ini</span>"),
                                           QStringLiteral("ホスト ") + QSysInfo::machineHostName().toHtmlEscaped(),
                                           QStringLiteral("起動 2026/12/17 09:00:05"),
                                           QStringLiteral("Ver1.04"),
                                           QStringLiteral("<p id=\"summary\">カメラ 1/2 正常, FTP 0/1 正常</p>"),
                                           QStringLiteral("<a href=\"/health\">"),
                                           QStringLiteral("<a href=\"/status.json\">")}
                            << QStringList{};
    // From 10:29:15 to 10:30:00 is 45 seconds, hence the "under a minute" text. "/film/" is absent
    // because base() names no film.
    QTest::newRow("a good camera: its still, times and links, no reason")
        << s << "card 1"
        << QStringList{QStringLiteral("<span class=\"state ok\">正常</span>"),
                       QStringLiteral("<a href=\"/still/1-full.jpg\"><img src=\"/still/1.jpg\" alt=\"カメラ1\">"),
                       QStringLiteral("<dd>2026/12/17 10:29:15 <span class=\"age\">(1分未満)</span></dd>"),
                       QStringLiteral("<dt>次回取得</dt><dd>10:30:15</dd>"),
                       QStringLiteral("<a href=\"/still/1-full.jpg\">画像</a>")}
        << QStringList{QStringLiteral("理由"), QStringLiteral("stale"), QStringLiteral("/film/"),
                       QStringLiteral("image1")};
    StatusSnapshot small_only = base();
    small_only.full_stills[0].clear();
    QTest::newRow("the full-size still not written yet: the links go to the still")
        << small_only << "card 1"
        << QStringList{QStringLiteral("<a href=\"/still/1.jpg\"><img src=\"/still/1.jpg\""),
                       QStringLiteral("<a href=\"/still/1.jpg\">画像</a>")}
        << QStringList{QStringLiteral("-full")};
    QTest::newRow("a failing camera: its own reason, not the target's")
        << s << "card 2"
        << QStringList{QStringLiteral("<span class=\"state failing\">異常</span>"), QStringLiteral("画像なし"),
                       QStringLiteral("<dd class=\"reason\">[2]理由: 接続できません</dd>"),
                       QStringLiteral("<dt>最終取得</dt><dd>-</dd>")}
        << QStringList{QStringLiteral("FTP"), QStringLiteral("530"), QStringLiteral("<img")};
    QTest::newRow("targets apart, with their reasons")
        << s << "targets"
        << QStringList{QStringLiteral("<tr id=\"target1\"><td>1</td><td><span class=\"state failing\">異常</span>"),
                       QStringLiteral("<td class=\"reason\">[1]FTP ログインできません (530 Login incorrect.)</td>")}
        << QStringList{QStringLiteral("target2"), QStringLiteral("target3")};
    QTest::newRow("what is off in one line")
        << s << "page"
        << QStringList{QStringLiteral("<p id=\"disabled\" class=\"off\">無効: カメラ 3, 4, 5 / FTP 2, 3</p>")}
        << QStringList{QStringLiteral("id=\"camera3\""), QStringLiteral("停止")};

    // The reason text stays in the snapshot on purpose: the page must go by the failing flag, not
    // by whether a reason is present.
    StatusSnapshot recovered = base();
    recovered.cameras[1].health.failing = false;
    recovered.cameras[1].health.failing_since = {};
    recovered.cameras[1].health.last_good = at(10, 29, 40);
    QTest::newRow("a reason goes with the first success")
        << recovered << "card 2" << QStringList{QStringLiteral("正常")}
        << QStringList{QStringLiteral("理由"), QStringLiteral("接続できません")};

    // From 9:45 to 10:30 is 45 minutes, well over the limit of 10.
    StatusSnapshot stale = base();
    stale.still_times[0] = at(9, 45);
    stale.cameras[0].health.last_good = at(9, 45);
    QTest::newRow("a still older than OFFLINE_MINUTES: greyed, with its age")
        << stale << "card 1"
        << QStringList{QStringLiteral("<img src=\"/still/1.jpg\" alt=\"カメラ1\" class=\"stale\">"),
                       QStringLiteral("<span class=\"stale-mark\">古い画像 (45分前)</span>")}
        << QStringList{};
    // Copied from `stale`, so the still is the same 45 minutes old and only the limit differs.
    StatusSnapshot never = stale;
    never.offline_minutes = 0;
    QTest::newRow("OFFLINE_MINUTES 0: never stale")
        << never << "card 1" << QStringList{} << QStringList{QStringLiteral("stale")};
    StatusSnapshot young = stale;
    // This is 9 minutes 59 seconds old. last_good stays at 9:45 from `stale`, so the mark has to
    // follow the time of the still, not the last success.
    young.still_times[0] = at(10, 20, 1);
    QTest::newRow("a still just younger than OFFLINE_MINUTES")
        << young << "card 1" << QStringList{} << QStringList{QStringLiteral("stale")};

    StatusSnapshot film = base();
    film.films[0] = QStringLiteral("/srv/out1/image1m_day.mp4");
    QTest::newRow("the latest film") << film << "card 1"
                                     << QStringList{QStringLiteral("<a href=\"/film/1.mp4\">タイムラプス</a>")}
                                     << QStringList{QStringLiteral("image1m_day")};

    StatusSnapshot escaped = base();
    escaped.cameras[1].health.reason = QStringLiteral("[2]理由: <script>x</script>");
    QTest::newRow("a reason escaped") << escaped << "card 2"
                                      << QStringList{QStringLiteral("&lt;script&gt;x&lt;/script&gt;")}
                                      << QStringList{QStringLiteral("<script>")};

    StatusSnapshot no_targets = base();
    // The only enabled target goes off while its failure stays set, so all three move to the line
    // of disabled ones.
    no_targets.targets[0].enabled = false;
    QTest::newRow("no target on: no table")
        << no_targets << "page" << QStringList{QStringLiteral("FTP 1, 2, 3")} << QStringList{QStringLiteral("<table")};
}

void TestStatusHtml::page()
{
    QFETCH(StatusSnapshot, status);
    QFETCH(QString, within);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    const QString html = QString::fromUtf8(picwell::status_page_html(status, {QStringLiteral("10:29:15 [1]処理開始")}));
    QString checked = html;
    if (within.startsWith(u"card ")) {
        // mid(5) drops "card ", so "card 2" looks for id "camera2". The start string leaves the
        // tag open, so further attributes may follow the id.
        checked = part(html, QStringLiteral("<article class=\"card\" id=\"camera%1\"").arg(within.mid(5)),
                       QStringLiteral("</article>"));
    } else if (within == u"targets") {
        checked = part(html, QStringLiteral("<table id=\"targets\">"), QStringLiteral("</table>"));
    }
    // An empty part would pass every "absent" check, so a missing card or table has to fail here
    // first.
    QVERIFY2(!checked.isEmpty(), qPrintable(html));
    for (const QString& text : present) {
        QVERIFY2(checked.contains(text), qPrintable(text + QStringLiteral("\n--- in ---\n") + checked));
    }
    for (const QString& text : absent) {
        QVERIFY2(!checked.contains(text), qPrintable(text + QStringLiteral("\n--- in ---\n") + checked));
    }
    // Checked on the whole page in every row: the one log line passed in above, followed by a
    // newline.
    QVERIFY(html.contains(u"<pre id=\"log\">10:29:15 [1]処理開始\n</pre>"));
}

QTEST_GUILESS_MAIN(TestStatusHtml)
#include "test_status_html.moc"
