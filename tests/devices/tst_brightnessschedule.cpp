// The schedule arithmetic on plain values: no timers, no files, the time of day as an argument.
#include "devices/brightnessschedule.h"
#include "protocols/vxdecoders.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace BrightnessSchedule;

namespace {
// One hour in milliseconds, the unit that table keys, DayMs and poll intervals share.
constexpr qint64 Hour = 3600000;

QJsonObject json(const char* text)
{
    // Malformed text parses to an empty object, so a typo shows up as a row with no schedule.
    return QJsonDocument::fromJson(text).object();
}

QString describe(const Table& table)
{
    // Tables compare as "key:value" text so that a mismatch prints readably in the QCOMPARE
    // message.
    QStringList points;
    for (const auto& point : table)
        points.append(QStringLiteral("%1:%2").arg(point.first).arg(point.second));
    return points.join(QLatin1Char(' '));
}
} // namespace

Q_DECLARE_METATYPE(BrightnessSchedule::Table)

class tst_BrightnessSchedule : public QObject
{
    Q_OBJECT

private slots:
    void buildsAndClosesTheTable_data()
    {
        QTest::addColumn<QJsonObject>("setup");
        QTest::addColumn<Table>("table");
        QTest::addColumn<int>("pollInterval");

        // Both ends close at 50, the midpoint of the line from 80 at 18:00 to 20 at the next
        // 06:00: each is 12 hours away, and (80 + 20) / 2 = 50.
        QTest::newRow("06:00->20, 18:00->80 close at 50")
            << json(R"({"type":0,"schedule":[{"time":21600000,"value":20},
                        {"time":64800000,"value":80}]})")
            << Table { { 0, 50 }, { 6 * Hour, 20 }, { 18 * Hour, 80 }, { DayMs, 50 } } << 600000;
        // Points already at 0 and at DayMs keep their own values, and unsorted input comes out
        // sorted.
        QTest::newRow("points at 0 and 86400000 add nothing")
            << json(R"({"schedule":[{"time":86400000,"value":30},{"time":0,"value":10},
                        {"time":43200000,"value":90}]})")
            << Table { { 0, 10 }, { 12 * Hour, 90 }, { DayMs, 30 } } << 600000;
        QTest::newRow("one time point is no schedule")
            << json(R"({"type":0,"schedule":[{"time":21600000,"value":20}]})") << Table {}
            << 600000;
        QTest::newRow("a later duplicate time replaces the earlier")
            << json(R"({"schedule":[{"time":0,"value":10},{"time":0,"value":40},
                        {"time":86400000,"value":40}]})")
            << Table { { 0, 40 }, { DayMs, 40 } } << 600000;
        // Sensor steps are keyed by lux and sorted, both closing points take 20, and sensor_poll
        // becomes the poll interval.
        QTest::newRow("sensor steps 10->20, 10000->100 close at 20")
            << json(R"({"type":1,"sensor":[{"lux":10000,"value":100},{"lux":10,"value":20}],
                        "sensor_poll":5000})")
            << Table { { 0, 20 }, { 10, 20 }, { 10000, 100 }, { DayMs, 20 } } << 5000;
        QTest::newRow("empty sensor table is no schedule")
            << json(R"({"type":1,"sensor":[],"sensor_poll":5000})") << Table {} << 5000;
        // A missing, zero or negative sensor_poll falls back to 600000, and type 2 also reads the
        // sensor table.
        QTest::newRow("sensor_poll missing gives the default")
            << json(R"({"type":2,"sensor":[{"lux":0,"value":60}]})")
            << Table { { 0, 60 }, { DayMs, 60 } } << 600000;
        QTest::newRow("sensor_poll 0 would spin: the default instead")
            << json(R"({"type":1,"sensor":[{"lux":0,"value":60}],"sensor_poll":0})")
            << Table { { 0, 60 }, { DayMs, 60 } } << 600000;
        QTest::newRow("negative sensor_poll: the default instead")
            << json(R"({"type":1,"sensor":[{"lux":0,"value":60}],"sensor_poll":-5})")
            << Table { { 0, 60 }, { DayMs, 60 } } << 600000;
        // When the lux keys reach beyond DayMs, no DayMs point is added and the point at 0 takes
        // the last value, 90.
        QTest::newRow("lux steps beyond the day stay sorted")
            << json(R"({"type":1,"sensor":[{"lux":10,"value":20},{"lux":90000000,"value":90}]})")
            << Table { { 0, 90 }, { 10, 20 }, { 90000000, 90 } } << 600000;
        // A time before the day one millisecond away (across midnight) from the last point: the
        // line through them would put the midnight point at billions, beyond int.
        QTest::newRow("keys outside the day keep midnight between the values")
            << json(R"({"schedule":[{"time":-86399998,"value":0},{"time":1,"value":100}]})")
            << Table { { -86399998, 0 }, { 1, 100 }, { DayMs, 0 } } << 600000;
        // Keys are clamped to plus or minus 2^50, and no points at 0 or DayMs are added.
        QTest::newRow("extreme keys are held at the bound")
            << json(R"({"schedule":[{"time":-9223372036854775807,"value":5},
                        {"time":9223372036854775807,"value":6}]})")
            << Table { { -(qint64(1) << 50), 5 }, { qint64(1) << 50, 6 } } << 600000;
    }

    void buildsAndClosesTheTable()
    {
        QFETCH(QJsonObject, setup);
        QFETCH(Table, table);
        QFETCH(int, pollInterval);

        const Setup built = fromJson(setup);
        QCOMPARE(describe(built.table), describe(table));
        QCOMPARE(built.pollInterval, pollInterval);
        // Across these rows, a setup is active exactly when its table is not empty.
        QCOMPARE(built.isActive(), !table.isEmpty());
    }

    void sensorSetupKeepsItsSensor()
    {
        const Setup setup = fromJson(json(R"({"type":1,"sensor":[{"lux":0,"value":60}],
            "sensor_port":2,"sensor_index":3,"sensor_poll":0,"sensor_serial":"AB-CD"})"));
        QVERIFY(setup.isSensor());
        QCOMPARE(setup.sensorPort, 2);
        QCOMPARE(setup.sensorIndex, 3);
        QCOMPARE(setup.sensorSerial, QStringLiteral("AB-CD"));
        // pollReplaced is set because sensor_poll 0 was replaced by the default. A time schedule
        // ignores sensor_port, which stays -1.
        QVERIFY(setup.pollReplaced);

        const Setup time = fromJson(json(R"({"schedule":[{"time":0,"value":1},
            {"time":5,"value":2}],"sensor_port":2})"));
        QCOMPARE(time.sensorPort, -1);
        QVERIFY(!time.pollReplaced);
    }

    void timeLookup_data()
    {
        QTest::addColumn<Table>("table");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("next");

        const Table day { { 0, 50 }, { 6 * Hour, 20 }, { 18 * Hour, 80 }, { DayMs, 50 } };
        // At 12:00 the value is 20 + (80 - 20) × 6/12 = 50, and at 03:00 it is 50 - 30 × 3/6 = 35.
        // The next interval is 600000 unless a point comes sooner.
        QTest::newRow("12:00 halfway up") << day << 12 * Hour << 50.0 << qint64(600000);
        QTest::newRow("03:00 halfway down from midnight")
            << day << 3 * Hour << 35.0 << qint64(600000);
        QTest::newRow("exactly on a point") << day << 6 * Hour << 20.0 << qint64(600000);
        QTest::newRow("midnight") << day << qint64(0) << 50.0 << qint64(600000);
        // With 300000 ms to go before 18:00, the wake-up is set to the point instead of the 600000
        // interval.
        QTest::newRow("five minutes before a point: wake at the point")
            << day << 18 * Hour - 300000 << 80.0 - 60.0 * 300000 / (12 * Hour) << qint64(300000);
        QTest::newRow("not rounded")
            << Table { { 0, 0 }, { 3, 1 } } << qint64(1) << 1.0 / 3 << qint64(2);
        // Before the first point, or with no table, the value is -1 and the interval is the
        // default.
        QTest::newRow("before the first point")
            << Table { { 1000, 10 }, { 2000, 20 } } << qint64(500) << -1.0 << qint64(600000);
        QTest::newRow("empty table") << Table {} << qint64(500) << -1.0 << qint64(600000);
    }

    void timeLookup()
    {
        QFETCH(Table, table);
        QFETCH(qint64, now);
        QFETCH(double, value);
        QFETCH(qint64, next);

        const Lookup lookup = BrightnessSchedule::timeLookup(table, now);
        // Both sides are shifted by 1000 because qFuzzyCompare fails when one value is zero.
        QVERIFY2(qFuzzyCompare(lookup.value + 1000, value + 1000),
            qPrintable(QString::number(lookup.value)));
        QCOMPARE(lookup.nextIntervalMs, next);
    }

    void sensorLookup_data()
    {
        QTest::addColumn<Table>("table");
        QTest::addColumn<qint64>("lux");
        QTest::addColumn<double>("value");

        // Each lux uses the value of the largest key at or below it, so 9998 still gives 20. Below
        // every key the last value is used, as the 70 row shows.
        const Table steps { { 0, 20 }, { 10, 20 }, { 10000, 100 }, { DayMs, 20 } };
        QTest::newRow("below 10 lux") << steps << qint64(4) << 20.0;
        QTest::newRow("at 10 lux") << steps << qint64(10) << 20.0;
        QTest::newRow("between the steps") << steps << qint64(9998) << 20.0;
        QTest::newRow("at 10000 lux") << steps << qint64(10000) << 100.0;
        QTest::newRow("bright daylight") << steps << qint64(65534) << 100.0;
        QTest::newRow("below every step: the last value")
            << Table { { 10, 20 }, { 100, 70 } } << qint64(5) << 70.0;
        QTest::newRow("empty table") << Table {} << qint64(5) << -1.0;
    }

    void sensorLookup()
    {
        QFETCH(Table, table);
        QFETCH(qint64, lux);
        QFETCH(double, value);
        QCOMPARE(BrightnessSchedule::sensorLookup(table, lux), value);
    }

    void vxFamilyScale()
    {
        // What a VX-family driver sends for a schedule's percentage.
        QCOMPARE(VxDecoders::percentToDeviceBrightness(50), 127);
        QCOMPARE(VxDecoders::percentToDeviceBrightness(100), 255);
        QCOMPARE(VxDecoders::percentToDeviceBrightness(35), 89);
    }

    void clockCanBeReplaced()
    {
        {
            // The replacement clock holds only inside its scope. After it, the real time of day
            // must fall within [0, DayMs).
            const ScopedClock clock([] { return qint64(12345); });
            QCOMPARE(timeOfDayMs(), qint64(12345));
        }
        const qint64 now = timeOfDayMs();
        QVERIFY(now >= 0 && now < DayMs);
    }
};

QTEST_GUILESS_MAIN(tst_BrightnessSchedule)
#include "tst_brightnessschedule.moc"
