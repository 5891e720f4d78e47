// Sunrise and sunset on the box against the published tables, and the daylight window a
// page captures in. Reference times: the tables' minutes (NAOJ, timeanddate.com), checked
// against an independent ephemeris (PyEphem: upper limb at -0°34', no pressure) and
// rounded to the minute.

#include "schedule/almanac.h"
#include "schedule/daylight.h"

#include <QTimeZone>
#include <QtTest>

#include <algorithm>

using namespace picwell;

namespace {

constexpr qint64 tolerance_s = 120;

struct Place {
    const char* name;
    double latitude;
    double longitude;
    const char* zone;
};

constexpr Place tokyo{"Tokyo", 35.6895, 139.6917, "Asia/Tokyo"};
constexpr Place sapporo{"Sapporo", 43.0642, 141.3469, "Asia/Tokyo"};
constexpr Place naha{"Naha", 26.2124, 127.6809, "Asia/Tokyo"};
constexpr Place sydney{"Sydney", -33.8688, 151.2093, "Australia/Sydney"};
constexpr Place reykjavik{"Reykjavik", 64.1466, -21.9426, "Atlantic/Reykjavik"};
constexpr Place longyearbyen{"Longyearbyen", 78.2232, 15.6267, "Arctic/Longyearbyen"};

QDateTime at(const Place& place, const char* text)
{
    QDateTime t = QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd HH:mm"));
    return QDateTime(t.date(), t.time(), QTimeZone(place.zone));
}

} // namespace

Q_DECLARE_METATYPE(SunDay::Kind)

class TestAlmanac : public QObject {
    Q_OBJECT
private slots:
    void sun_times_data();
    void sun_times();
    void cleanupTestCase();
    void daylight_window_data();
    void daylight_window();

private:
    qint64 worst_s_ = 0;
};

void TestAlmanac::sun_times_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<SunDay::Kind>("kind");
    QTest::addColumn<QDateTime>("rise");
    QTest::addColumn<QDateTime>("set");
    const auto row = [](const Place& p, const char* date, const char* rise, const char* set) {
        QTest::addRow("%s %s", p.name, date)
            << p.latitude << p.longitude << QDate::fromString(QLatin1String(date), Qt::ISODate) << SunDay::Kind::normal
            << at(p, rise) << at(p, set);
    };
    row(tokyo, "2025-06-21", "2025-06-21 04:26", "2025-06-21 19:00");
    row(tokyo, "2025-12-21", "2025-12-21 06:47", "2025-12-21 16:31");
    row(sapporo, "2025-06-21", "2025-06-21 03:55", "2025-06-21 19:17");
    row(sapporo, "2025-12-21", "2025-12-21 07:03", "2025-12-21 16:03");
    row(naha, "2025-06-21", "2025-06-21 05:38", "2025-06-21 19:25");
    row(naha, "2025-12-21", "2025-12-21 07:12", "2025-12-21 17:42");
    row(sydney, "2025-06-21", "2025-06-21 07:00", "2025-06-21 16:54");
    row(sydney, "2025-12-21", "2025-12-21 05:41", "2025-12-21 20:06");
    // The June sunset comes after local midnight: still the day's.
    row(reykjavik, "2025-06-21", "2025-06-21 02:55", "2025-06-22 00:04");
    row(reykjavik, "2025-12-21", "2025-12-21 11:22", "2025-12-21 15:30");
    const auto polar = [](const Place& p, const char* date, SunDay::Kind kind) {
        QTest::addRow("%s %s", p.name, date)
            << p.latitude << p.longitude << QDate::fromString(QLatin1String(date), Qt::ISODate) << kind << QDateTime()
            << QDateTime();
    };
    polar(longyearbyen, "2025-06-21", SunDay::Kind::always_up);
    polar(longyearbyen, "2025-12-21", SunDay::Kind::always_down);
}

void TestAlmanac::sun_times()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(QDate, date);
    QFETCH(SunDay::Kind, kind);
    QFETCH(QDateTime, rise);
    QFETCH(QDateTime, set);
    const SunDay day = sun_day(latitude, longitude, date);
    QCOMPARE(day.kind, kind);
    if (kind != SunDay::Kind::normal) {
        return;
    }
    for (const auto& [got, want] : {std::pair{day.rise, rise}, std::pair{day.set, set}}) {
        const qint64 off = std::abs(want.secsTo(got));
        worst_s_ = std::max(worst_s_, off);
        QVERIFY2(off <= tolerance_s, qPrintable(got.toTimeZone(want.timeZone()).toString(Qt::ISODate) +
                                                QStringLiteral(" against ") + want.toString(Qt::ISODate)));
    }
}

void TestAlmanac::cleanupTestCase()
{
    qInfo("largest difference from the tables: %lld s", static_cast<long long>(worst_s_));
}

// Whether a page captures at a local time, and the sunrise its resting line names: the
// reference's instant (PyEphem) and, where it is clear of a minute's edge, the text.
void TestAlmanac::daylight_window_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QDateTime>("sunrise");
    QTest::addColumn<QString>("text");
    const auto row = [](const char* name, const Place& p, const char* now, bool open, const char* sunrise,
                        const char* text) {
        QTest::newRow(name) << p.latitude << p.longitude << at(p, now) << open
                            << (*sunrise ? at(p, sunrise) : QDateTime()) << QString::fromUtf8(text);
    };
    // Tokyo on 21 December: sunrise 06:47, sunset 16:31; 30 minutes on each side.
    row("Tokyo before the window", tokyo, "2025-12-21 06:10", false, "2025-12-21 06:47", "06:47");
    row("Tokyo in the morning margin", tokyo, "2025-12-21 06:20", true, "2025-12-21 06:47", "06:47");
    row("Tokyo at noon", tokyo, "2025-12-21 12:00", true, "2025-12-22 06:47", "");
    row("Tokyo in the evening margin", tokyo, "2025-12-21 16:55", true, "2025-12-22 06:47", "");
    row("Tokyo after the window", tokyo, "2025-12-21 17:05", false, "2025-12-22 06:47", "");
    // Reykjavík's June sunset after midnight keeps its margin into the next day.
    row("Reykjavik after midnight", reykjavik, "2025-06-22 00:20", true, "2025-06-22 02:56", "");
    row("Reykjavik short night", reykjavik, "2025-06-22 01:00", false, "2025-06-22 02:56", "");
    row("Sydney summer evening", sydney, "2025-12-21 20:30", true, "2025-12-22 05:41", "");
    // Polar day: always on. Polar night: always off, until the first sunrise of February.
    row("Longyearbyen polar day", longyearbyen, "2025-06-21 00:30", true, "", "");
    row("Longyearbyen polar night", longyearbyen, "2025-12-21 12:00", false, "2026-02-15 11:58", "2/15 11:58");
}

void TestAlmanac::daylight_window()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(QDateTime, now);
    QFETCH(bool, open);
    QFETCH(QDateTime, sunrise);
    QFETCH(QString, text);
    const Daylight d = daylight_at(Site{latitude, longitude}, 30, 30, now);
    QCOMPARE(d.open, open);
    if (sunrise.isValid()) {
        QVERIFY2(std::abs(sunrise.secsTo(d.next_sunrise)) <= tolerance_s,
                 qPrintable(d.next_sunrise.toString(Qt::ISODate)));
    }
    if (!text.isEmpty()) {
        QCOMPARE(sun_time_text(d.next_sunrise, now), text);
    }
}

QTEST_GUILESS_MAIN(TestAlmanac)
#include "test_almanac.moc"
