// The device brightness schedule as a driver runs it: file, table, tick, timer and what is sent.
#include "common/paths.h"
#include "devices/basedeviceinterface.h"
#include "devices/brightnessschedule.h"
#include "devices/brightnessschedulestore.h"
#include "logcapture.h"
#include "testenvironment.h"

#include <QDir>
#include <QJsonDocument>
#include <QTimer>
#include <QtTest>

namespace {
// One hour in milliseconds, the unit of both the clock and the rows' time points: 21600000 is 6 *
// Hour, 64800000 is 18 * Hour and 86400000 is 24 * Hour.
constexpr qint64 Hour = 3600000;
const QString Serial = QStringLiteral("5555-0000-1111-2222");

// A driver without I/O and without a light sensor of its own (the base's readSensor).
class PlainDriver : public BaseDeviceInterface
{
public:
    // Every value given to setBrightness, in order, so a test sees what was sent and that an
    // unchanged value was not sent twice.
    QList<double> sent;
    void setSerial(const QString& value) { serial = value; }
    // Null until the driver makes its brightness timer; the tests treat null and an inactive timer
    // alike as no schedule running.
    const QTimer* timer() const { return brightnessTimer; }
    using BaseDeviceInterface::updateBrightness;
    void setBrightness(double value) override { sent.append(value); }

protected:
    // Empty: nothing is read from a device, so only the schedule logic runs.
    void fetchDevice() override { }
};

// The same with a sensor whose reading the test sets, on the VX scale.
class SensorDriver : public PlainDriver
{
public:
    int lux = 0;
    bool valid = true;
    // Percent to the 0–255 scale, cut to a whole number: 20 % gives 20 * 255 / 100 = 51, and 100 %
    // gives 255.
    double toDeviceBrightness(double percent) override { return int(percent * 255.0 / 100.0); }

protected:
    // Returns whatever lux and valid hold at the moment of the call, so a test sets them before
    // each tick to script the readings.
    void readSensor(int, quint8, quint16, int* value, bool* ok) override
    {
        *value = lux;
        *ok = valid;
    }
};
} // namespace

class tst_DeviceSchedule : public QObject
{
    Q_OBJECT

private slots:
    // Each test starts with an empty storage directory, so no schedule file written by an earlier
    // row or test can be loaded by the next.
    void init() { QDir(Paths::storageDir()).removeRecursively(); }

    void tickSendsAndRearms_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<qint64>("clock");
        QTest::addColumn<QList<double>>("sent");
        QTest::addColumn<int>("interval"); // -1: no timer running

        // 35 matches a straight line from 80 at 18:00 to 20 at 06:00 the next day, taken 9 h into
        // its 12 h: 80 - 60 * 9 / 12 = 35.
        QTest::newRow("03:00 on the day curve")
            << QByteArray(R"({"schedule":[{"time":21600000,"value":20},
                {"time":64800000,"value":80}]})")
            << 3 * Hour << QList<double> { 35 } << 600000;
        QTest::newRow("one time point: no schedule")
            << QByteArray(R"({"schedule":[{"time":21600000,"value":20}]})") << 3 * Hour
            << QList<double> {} << -1;
        // The sensor reading here is the base's, not SensorDriver's: nothing is sent, yet the
        // timer runs at the 5000 ms sensor_poll.
        QTest::newRow("no sensor on this driver: nothing sent, read again later")
            << QByteArray(R"({"type":1,"sensor":[{"lux":0,"value":50}],"sensor_poll":5000})")
            << 3 * Hour << QList<double> {} << 5000;
        QTest::newRow("sensor_poll 0 is read at the default period")
            << QByteArray(R"({"type":1,"sensor":[{"lux":0,"value":50}],"sensor_poll":0})")
            << 3 * Hour << QList<double> {} << 600000;
        QTest::newRow("negative value stops the schedule")
            << QByteArray(R"({"schedule":[{"time":0,"value":-5},{"time":86400000,"value":-5}]})")
            << 3 * Hour << QList<double> {} << -1;
        QTest::newRow("not a JSON object")
            << QByteArray("[1, 2]") << 3 * Hour << QList<double> {} << -1;
    }

    void tickSendsAndRearms()
    {
        QFETCH(QByteArray, setup);
        QFETCH(qint64, clock);
        QFETCH(QList<double>, sent);
        QFETCH(int, interval);

        QVERIFY(QDir().mkpath(Paths::deviceDir(Serial)));
        QFile file(BrightnessScheduleStore::deviceFilePath(Serial));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(setup);
        file.close();
        // The lambda fixes the time the schedule sees to this row's clock, so the curve is
        // evaluated at 03:00 whatever the real time is.
        const BrightnessSchedule::ScopedClock scopedClock([clock] { return clock; });

        PlainDriver driver;
        driver.setSerial(Serial);
        // Loading alone must send the first value: sent is checked right after it, with no tick in
        // between.
        driver.loadBrightnessSchedule();
        QCOMPARE(driver.sent, sent);
        const bool running = driver.timer() && driver.timer()->isActive();
        QCOMPARE(running ? driver.timer()->interval() : -1, interval);
    }

    void badSensorPollIsReportedOncePerLoad()
    {
        QVERIFY(BrightnessScheduleStore::writeFile(BrightnessScheduleStore::deviceFilePath(Serial),
            QJsonDocument::fromJson(R"({"type":1,"sensor":[{"lux":0,"value":50}],
                "sensor_poll":0})")
                .object()));
        LogCapture log;
        SensorDriver driver;
        driver.setSerial(Serial);
        driver.loadBrightnessSchedule();
        for (int i = 0; i < 3; ++i)
            driver.updateBrightness();
        // Three ticks after the load add no second copy of the warning.
        QCOMPARE(log.count("sensor_poll of 0 or less"), 1);
        QCOMPARE(driver.timer()->interval(), 600000);
    }

    void sensorStepsAndRepeatedValues()
    {
        QVERIFY(BrightnessScheduleStore::writeFile(BrightnessScheduleStore::deviceFilePath(Serial),
            QJsonDocument::fromJson(R"({"type":1,"sensor":[{"lux":10,"value":20},
                {"lux":10000,"value":100}],"sensor_poll":5000})")
                .object()));
        SensorDriver driver;
        driver.setSerial(Serial);
        // 4 lux is below the first point at 10 lux, so the load sends that point's 20 %, which is
        // 51 on the device scale.
        driver.lux = 4;
        driver.loadBrightnessSchedule();
        QCOMPARE(driver.timer()->interval(), 5000);
        driver.updateBrightness(); // same reading, same value: not sent again
        driver.lux = 10000;
        driver.updateBrightness();
        driver.valid = false;
        driver.lux = 10;
        driver.updateBrightness(); // an invalid reading changes nothing
        driver.valid = true;
        driver.updateBrightness();
        // 51 from the load, 255 for 10000 lux at 100 %, nothing for the repeat or the invalid
        // reading, then 51 again once 10 lux reads as valid.
        QCOMPARE(driver.sent, (QList<double> { 51, 255, 51 }));
    }

    void serialUnknownOrFileMissingMeansNoSchedule()
    {
        PlainDriver driver;
        driver.loadBrightnessSchedule();
        // Without a serial there is no file to look for, so no timer is created at all.
        QVERIFY(!driver.timer());
        driver.setSerial(Serial);
        driver.loadBrightnessSchedule();
        // With the serial but no file, since init emptied the storage directory, there is still no
        // timer.
        QVERIFY(!driver.timer());
        QVERIFY(driver.sent.isEmpty());
    }
};

TARN_ISOLATED_TEST_MAIN(tst_DeviceSchedule)
#include "tst_deviceschedule.moc"
