// Brightness schedules and command files driven by a server, end to end: TLS link, dispatcher,
// workers, VX drivers, 55AA frames on 127.0.0.x:5200, and the answers coming back.
#include "app/client.h"
#include "clientfixture.h"
#include "common/paths.h"
#include "devices/brightnessschedule.h"
#include "devices/brightnessschedulestore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/fetchcontroller.h"
#include "drivers/drivercandidates.h"
#include "filesizelimit.h"
#include "protocols/binfileparser.h"
#include "protocols/frame55aa.h"
#include "protocols/vxregisters.h"
#include "testenvironment.h"
#include "vxcontroller.h"
#include "vxprofiles.h"
#include "workerpoolfixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {
// In milliseconds, for the QTRY macros and QTest::qWaitFor.
constexpr int Timeout = 20000;
const QString kWallA = QStringLiteral("127.0.0.81");
const QString kWallB = QStringLiteral("127.0.0.82");
// Each wall is identified by the serial of its simulator profile, and the schedule files are
// stored under that serial.
const QString kSerialA = QStringLiteral("1122-3344-5566-7788"); // the vx600 profile's
const QString kSerialB = QStringLiteral("0A0B-0C0D-0E0F-1011"); // the vx4s-n profile's
// Noon in milliseconds since midnight, the unit the schedules' "time" fields use.
constexpr qint64 Noon = 12 * 3600000;

QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// 06:00 -> 20 %, 18:00 -> 80 %: 50 % at noon, 127 on a VX.
QJsonObject dayCurve()
{
    return json(R"({"type":0,"schedule":[{"time":21600000,"value":20},
        {"time":64800000,"value":80}]})");
}

// One brightness write to a receiving card per value, as a command file holds them (with a
// checksum of its own that the run replaces).
QByteArray commandFile(const QList<int>& values)
{
    // Each entry is a fixed frame with the value byte appended, then two bytes in place of a
    // checksum; the run has to compute the real checksum.
    QByteArray file;
    for (int value : values) {
        QByteArray frame = QByteArray::fromHex("55AA0000FE00010000000100010000020100");
        frame.append(char(value));
        file += frame + QByteArray::fromHex("DEAD");
    }
    return file;
}

// Keeps only writes of the card brightness register to receiving cards, in arrival order, so the
// result can be compared frame by frame with what the parser produces.
QList<QByteArray> brightnessWrites(const VxController& device)
{
    QList<QByteArray> frames;
    for (const DeviceSimulator::Request& request : device.requests()) {
        if (request.deviceType == Frame55AA::ReceivingCard && request.isWrite()
            && request.reg == VxRegisters::CardBrightness)
            frames.append(request.frame);
    }
    return frames;
}

// Function-card writes stand for sensor queries; the tests use the count to know the schedule has
// polled again.
int sensorQueries(const VxController& device)
{
    int count = 0;
    for (const DeviceSimulator::Request& request : device.requests()) {
        if (request.deviceType == Frame55AA::FunctionCard && request.isWrite())
            ++count;
    }
    return count;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // Returns an empty array when the file cannot be opened; failedSaveKeepsTheScheduleInForce
    // relies on this to show the files existed beforehand.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_ClientSchedules : public QObject
{
    Q_OBJECT

private:
    // Every schedule of these tests reads noon.
    const BrightnessSchedule::ScopedClock m_noon { [] { return Noon; } };
    std::unique_ptr<VxController> m_a;
    std::unique_ptr<VxController> m_b;
    std::unique_ptr<ClientFixture> m_fixture;

    // Returns false instead of failing, so callers wrap it in QVERIFY. Wall B is only started when
    // asked for, which leaves m_b null otherwise. Success means the server has received at least
    // one full update per wall.
    bool startSite(bool withB = false, int servers = 1)
    {
        m_a = std::make_unique<VxController>(VxProfiles::vx600());
        if (!m_a->startInThread(QHostAddress(kWallA)))
            return false;
        QString ips = kWallA;
        if (withB) {
            m_b = std::make_unique<VxController>(VxProfiles::vx4sN());
            if (!m_b->startInThread(QHostAddress(kWallB)))
                return false;
            ips += "\n" + kWallB;
        }
        // servers is the number of server links the fixture opens; tests that check which server
        // hears an answer use two.
        m_fixture = std::make_unique<ClientFixture>(servers);
        if (!m_fixture->start())
            return false;
        m_fixture->server().send("deviceips", "apply", ips);
        const int expected = withB ? 2 : 1;
        return QTest::qWaitFor(
            [&]() { return m_fixture->messages(0, "deviceinfo", "fullupdate").size() >= expected; },
            Timeout);
    }

    void sendDeviceSchedule(const QString& ip, const QJsonObject& setup, int server = 0)
    {
        m_fixture->server(server).send(
            "deviceBrightnessSchedule", "apply", QJsonObject { { "ip", ip }, { "setup", setup } });
    }

    // Runs a command file of the device's data directory for server 0 and waits for its result.
    QJsonObject runCommandFile(const QString& name)
    {
        // Counting the results first means an earlier command file's result is not mistaken for
        // this one's.
        const int before = m_fixture->messages(0, "load", "result").size();
        m_fixture->server().send("load", "binfile",
            QJsonObject {
                { "ip", kWallA }, { "name", name }, { "dest", 0 }, { "port", 0 }, { "card", 0 } });
        if (!QTest::qWaitFor(
                [&]() { return m_fixture->messages(0, "load", "result").size() > before; },
                Timeout))
            return {};
        return m_fixture->messages(0, "load", "result").last().value("data").toObject();
    }

private slots:
    void init()
    {
        ClientFixture::forgetAllDevices();
        // Removes saved schedules and command files, so nothing stored by an earlier test is
        // loaded again.
        QDir(Paths::storageDir()).removeRecursively();
        DriverTimings timings;
        // Short delays keep the command-file runs and the schedule writes fast.
        timings.settleDelayMs = 20;
        timings.commandDelayLimitMs = 20;
        WorkerPoolFixture::setUp(driverCandidates(timings), FetchTiming { 50, 200 });
    }

    void cleanup()
    {
        // The client goes first, then the worker pool, and the simulators are stopped last.
        m_fixture.reset();
        QVERIFY(WorkerPoolFixture::tearDown());
        for (auto* device : { &m_a, &m_b }) {
            // m_b is null when startSite ran without the second wall.
            if (*device)
                (*device)->stop();
            device->reset();
        }
    }

    void deviceScheduleReachesTheWallAndIsAnswered()
    {
        QVERIFY(startSite(false, 2));
        sendDeviceSchedule(kWallA, dayCurve());
        QTRY_COMPARE_WITH_TIMEOUT(int(m_a->cardBrightness(0, 0)), 127, Timeout);
        // Both cards of the wall get the same value, not only the first.
        QCOMPARE(int(m_a->cardBrightness(0, 1)), 127);
        // The saved file under serial A's directory must hold exactly the setup the server sent.
        QCOMPARE(QJsonDocument::fromJson(fileBytes(Paths::deviceFile(kSerialA, "brightness.json")))
                     .object(),
            dayCurve());

        m_fixture->server().send(
            "deviceBrightnessSchedule", "request", QJsonObject { { "ip", kWallA } });
        QTRY_COMPARE_WITH_TIMEOUT(
            m_fixture->messages(0, "deviceBrightnessSchedule", "request").size(), 1, Timeout);
        const QJsonObject answer = m_fixture->messages(0, "deviceBrightnessSchedule", "request")
                                       .first()
                                       .value("data")
                                       .toObject();
        QCOMPARE(answer.value("ip").toString(), kWallA);
        QCOMPARE(answer.value("setup").toObject(), dayCurve());

        // Only the asking server hears the answer; an address without a worker gets none.
        m_fixture->server().send(
            "deviceBrightnessSchedule", "request", QJsonObject { { "ip", "127.0.0.99" } });
        // A round trip on each link gives pending messages time to arrive before the counts below
        // are checked; server 1 never asked, so it must hear nothing.
        QVERIFY(m_fixture->roundTrip(0));
        QVERIFY(m_fixture->roundTrip(1));
        QCOMPARE(m_fixture->messages(0, "deviceBrightnessSchedule", "request").size(), 1);
        QCOMPARE(m_fixture->messages(1, "deviceBrightnessSchedule").size(), 0);
    }

    // What the brightness dialog does, through the same operations as the dispatcher.
    void dialogOperationsAndSensorQuery()
    {
        QVERIFY(startSite());
        // A flat 40 % all day; 40 × 255 / 100 = 102.
        const QJsonObject flat = json(R"({"schedule":[{"time":0,"value":40},
            {"time":86400000,"value":40}]})");
        QVERIFY(BrightnessScheduleStore::applyDeviceSchedule(kWallA, flat));
        QCOMPARE(BrightnessScheduleStore::requestDeviceSchedule(kWallA), flat);
        QTRY_COMPARE_WITH_TIMEOUT(int(m_a->cardBrightness(0, 0)), 102, Timeout);
        // An address without a worker is refused, and asking for its schedule gives an empty
        // object.
        QVERIFY(!BrightnessScheduleStore::applyDeviceSchedule("127.0.0.99", flat));
        QCOMPARE(BrightnessScheduleStore::requestDeviceSchedule("127.0.0.99"), QJsonObject());

        QVERIFY(BrightnessScheduleStore::applyGlobalSchedule(flat));
        QCOMPARE(BrightnessScheduleStore::requestGlobalSchedule(), flat);

        DeviceInfoFetcher* worker = FetchController::instance()->fetcher(kWallA);
        QVERIFY(worker);
        // The answer comes from the worker's thread; it is collected on this one.
        QList<QVariantList> readings;
        // Using this as the context object queues each call onto the test's thread, where the QTRY
        // loop below runs events and collects it.
        connect(worker, &DeviceInfoFetcher::brightnessSensorReady, this,
            [&readings](int sensor, bool valid, int lux) {
                readings.append({ sensor, valid, lux });
            });
        worker->querySensorBrightness(0, 0, 0);
        QTRY_COMPARE_WITH_TIMEOUT(readings.size(), 1, Timeout);
        // The simulator's default reading is 300 lux, and it is valid.
        QCOMPARE(readings.first(), QVariantList({ 0, true, 300 }));

        // The dialog's way: by address, or by the serial a global schedule names.
        m_a->setSensorReading(1200, true);
        QList<QVariantList> answers;
        const auto collect = [&answers](bool valid, int lux) { answers.append({ valid, lux }); };
        // Wall A can be reached by its address or by its serial; an unknown serial returns false
        // and produces no answer, so exactly two answers are expected.
        QVERIFY(BrightnessScheduleStore::querySensor(kWallA, QString(), 0, 0, this, collect));
        QVERIFY(BrightnessScheduleStore::querySensor(QString(), kSerialA, 0, 0, this, collect));
        QVERIFY(!BrightnessScheduleStore::querySensor(
            QString(), "no-such-serial", 0, 0, this, collect));
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, Timeout);
        QCOMPARE(answers.at(0), QVariantList({ true, 1200 }));
        QCOMPARE(answers.at(1), QVariantList({ true, 1200 }));
    }

    void samePercentageIsSentOnce()
    {
        QVERIFY(startSite());
        // Drops the requests made during start-up, so only writes caused by this schedule are
        // counted.
        m_a->clearRequests();
        sendDeviceSchedule(
            kWallA, json(R"({"type":1,"sensor":[{"lux":0,"value":30},{"lux":10000,"value":90}],
                "sensor_port":0,"sensor_index":0,"sensor_poll":100})"));
        // The sensor (300 lux) is read again and again; 30 % goes out once.
        QTRY_VERIFY_WITH_TIMEOUT(sensorQueries(*m_a) >= 5, Timeout);
        // At least five polls with the same result have produced only one write: an unchanged
        // percentage is not sent again.
        QCOMPARE(brightnessWrites(*m_a).size(), 1);
        QCOMPARE(int(m_a->cardBrightness(0, 0)), 76);

        m_a->setSensorReading(20000, true);
        QTRY_COMPARE_WITH_TIMEOUT(int(m_a->cardBrightness(0, 0)), 229, Timeout);
        const int queries = sensorQueries(*m_a);
        // Three more polls at the same reading must add no write beyond the second one.
        QTRY_VERIFY_WITH_TIMEOUT(sensorQueries(*m_a) >= queries + 3, Timeout);
        QCOMPARE(brightnessWrites(*m_a).size(), 2);

        // An invalid reading leaves the brightness alone.
        m_a->setSensorReading(0, false);
        const int later = sensorQueries(*m_a);
        QTRY_VERIFY_WITH_TIMEOUT(sensorQueries(*m_a) >= later + 3, Timeout);
        QCOMPARE(brightnessWrites(*m_a).size(), 2);
    }

    void globalScheduleFollowsOneSensorOnEveryWall()
    {
        QVERIFY(startSite(true));
        // sensor_serial names wall A, so its sensor drives every wall.
        const QJsonObject setup = json(R"({"type":1,"sensor":[{"lux":0,"value":20},
            {"lux":1000,"value":80}],"sensor_port":0,"sensor_index":0,"sensor_poll":100,
            "sensor_serial":"1122-3344-5566-7788"})");
        m_fixture->server().send(
            "globalBrightnessSchedule", "apply", QJsonObject { { "setup", setup } });
        // 300 lux at wall A: 20 %, 51, on both walls and all their cards.
        QTRY_COMPARE_WITH_TIMEOUT(int(m_a->cardBrightness(0, 0)), 51, Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(int(m_b->cardBrightness(2, 0)), 51, Timeout);
        // Wall B is never polled; it follows wall A's reading.
        QCOMPARE(sensorQueries(*m_b), 0);

        m_a->setSensorReading(2000, true);
        // 2000 lux lies past the 1000 lux point, so 80 % = 204 on both walls.
        QTRY_COMPARE_WITH_TIMEOUT(int(m_a->cardBrightness(0, 1)), 204, Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(int(m_b->cardBrightness(0, 0)), 204, Timeout);
        const int writesOfB = brightnessWrites(*m_b).size();
        const int queries = sensorQueries(*m_a);
        QTRY_VERIFY_WITH_TIMEOUT(sensorQueries(*m_a) >= queries + 3, Timeout);
        // With the reading unchanged, wall B gets no further writes.
        QCOMPARE(brightnessWrites(*m_b).size(), writesOfB);

        m_fixture->server().send("globalBrightnessSchedule", "request", QJsonObject());
        QTRY_COMPARE_WITH_TIMEOUT(
            m_fixture->messages(0, "globalBrightnessSchedule", "request").size(), 1, Timeout);
        QCOMPARE(m_fixture->messages(0, "globalBrightnessSchedule", "request")
                     .first()
                     .value("data")
                     .toObject()
                     .value("setup")
                     .toObject(),
            setup);
    }

    void failedSaveKeepsTheScheduleInForce()
    {
        // The failed save is caused by a process file size limit, so the test skips where no such
        // limit can be set.
        if (!FileSizeLimit::supported())
            QSKIP("A failed save is made with a file size limit, which this system lacks");
        QVERIFY(startSite());
        sendDeviceSchedule(kWallA, dayCurve());
        // The global schedule is sent too, so its file can be checked the same way below.
        m_fixture->server().send("globalBrightnessSchedule", "apply",
            QJsonObject { { "setup", json(R"({"type":1,"sensor":[{"lux":0,"value":10}]})") } });
        // Wall A follows the day curve, 127 at noon.
        QTRY_COMPARE_WITH_TIMEOUT(int(m_a->cardBrightness(0, 0)), 127, Timeout);
        // Makes sure the dispatcher has handled both apply messages and written their files before
        // the bytes are read.
        QVERIFY(m_fixture->roundTrip());
        const QString devicePath = Paths::deviceFile(kSerialA, "brightness.json");
        const QByteArray deviceBefore = fileBytes(devicePath);
        const QByteArray globalBefore = fileBytes(Paths::globalBrightnessFile());
        QVERIFY(!deviceBefore.isEmpty());
        QVERIFY(!globalBefore.isEmpty());

        QJsonObject larger = dayCurve();
        // With the 400-character note, the JSON cannot fit in the 256-byte limit set below, so
        // both saves must fail.
        larger.insert("note", QString(400, QLatin1Char('x')));
        {
            // The limit only holds inside this block, so the reads below are not affected by it.
            const FileSizeLimit limit(256);
            sendDeviceSchedule(kWallA, larger);
            m_fixture->server().send(
                "globalBrightnessSchedule", "apply", QJsonObject { { "setup", larger } });
            // The dispatcher writes the files before it answers the next message.
            QVERIFY(m_fixture->roundTrip());
        }
        // The failed saves must leave both files byte for byte as they were.
        QCOMPARE(fileBytes(devicePath), deviceBefore);
        QCOMPARE(fileBytes(Paths::globalBrightnessFile()), globalBefore);
    }

    void serialChangeLoadsTheNewSerialsSchedule()
    {
        QVERIFY(startSite());
        sendDeviceSchedule(kWallA, dayCurve());
        QTRY_COMPARE_WITH_TIMEOUT(int(m_a->cardBrightness(0, 0)), 127, Timeout);

        const QString newSerial = QStringLiteral("0123-4567-89AB-CDEF");
        // A schedule is prepared in advance under the new serial: a flat 20 % that gives 51.
        QDir().mkpath(Paths::deviceDir(newSerial));
        QFile file(Paths::deviceFile(newSerial, "brightness.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(json(R"({"schedule":[{"time":0,"value":20},
            {"time":86400000,"value":20}]})"))
                       .toJson());
        file.close();

        // Once the serial changes, the worker must load the new serial's file; reaching 51 instead
        // of 127 shows it did.
        m_fixture->server().send("serial", "change",
            QJsonObject { { "ip", kWallA }, { "serial", kSerialA }, { "new", newSerial } });
        QTRY_COMPARE_WITH_TIMEOUT(int(m_a->cardBrightness(0, 0)), 51, Timeout);
    }

    void commandFileRunsFrameByFrameForTheAskingServer()
    {
        QVERIFY(startSite(false, 2));
        QVERIFY(QDir().mkpath(Paths::deviceDir(kSerialA)));
        // Three frames set brightness 10, 20 and 30; the last one leaves the card at 30.
        const QByteArray content = commandFile({ 10, 20, 30 });
        QFile file(Paths::deviceFile(kSerialA, "fade.scr"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // Clears the start-up requests, so brightnessWrites sees only the file's frames.
        m_a->clearRequests();

        const QJsonObject result = runCommandFile("fade.scr");
        QVERIFY(!result.isEmpty());
        QVERIFY2(!result.contains("error"), qPrintable(result.value("error").toString()));
        const QJsonArray replies = result.value("commands").toArray();
        QCOMPARE(replies.size(), 3);
        // Each reply must look like an answer frame, starting with AA55.
        for (const QJsonValue& reply : replies)
            QVERIFY(reply.toString().startsWith("AA55"));

        // The frames arrive in order, exactly as the parser made them.
        BinFileParser parser;
        // Parsing the same bytes with the same destination, port and card must give exactly the
        // frames that arrived, in order, including the checksums the run computed.
        QCOMPARE(brightnessWrites(*m_a), parser.parse(content, 0, 0, 0));
        QCOMPARE(int(m_a->cardBrightness(0, 0)), 30);

        // One progress message per frame: "current" counts from 0 while the message text counts
        // from 1.
        const QList<QJsonObject> progress = m_fixture->messages(0, "statusupdate", "device");
        QCOMPARE(progress.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QJsonObject status = progress.at(i).value("data").toObject();
            QCOMPARE(
                status.value("message").toString(), QStringLiteral("Executing %1 of 3").arg(i + 1));
            QCOMPARE(status.value("current").toInt(), i);
            QCOMPARE(status.value("total").toInt(), 3);
            QCOMPARE(status.value("serial").toString(), kSerialA);
        }
        // Server 1 did not ask, so after a round trip it must have neither progress nor a result.
        QVERIFY(m_fixture->roundTrip(1));
        QCOMPARE(m_fixture->messages(1, "statusupdate").size(), 0);
        QCOMPARE(m_fixture->messages(1, "load").size(), 0);
    }

    void commandFileFailures()
    {
        QVERIFY(startSite());
        QVERIFY(QDir().mkpath(Paths::deviceDir(kSerialA)));
        QFile file(Paths::deviceFile(kSerialA, "four.scr"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(commandFile({ 1, 2, 3, 4 }));
        file.close();

        // Nothing leaves the device's data directory, and a missing file has run nothing.
        QCOMPARE(runCommandFile("../devices.json").value("error").toString(),
            QStringLiteral("Invalid command file name ../devices.json"));
        // A missing file is reported by name, without running anything.
        QCOMPARE(runCommandFile("missing.scr").value("error").toString(),
            QStringLiteral("Can not open command file missing.scr"));

        // The controller stops answering after the second frame.
        m_a->clearRequests();
        // Counts the receiving-card frames longer than 12 bytes, and silences the simulator once
        // the second one arrives.
        int seen = 0;
        VxController* device = m_a.get();
        const QMetaObject::Connection watch = connect(
            device, &DeviceSimulator::requestReceived, device,
            [device, &seen](const QByteArray& frame) {
                if (frame.size() > 12 && quint8(frame.at(6)) == Frame55AA::ReceivingCard
                    && ++seen == 2)
                    device->setSilent(true);
            },
            Qt::DirectConnection);
        const QJsonObject result = runCommandFile("four.scr");
        // The watch is removed before the simulator talks again, so later frames do not change
        // seen.
        disconnect(watch);
        m_a->setSilent(false);
        QCOMPARE(result.value("error").toString(),
            QStringLiteral("Device did not answer 2 of 4 commands"));
        const QJsonArray replies = result.value("commands").toArray();
        // The reply list keeps one entry per frame, and unanswered frames stay as empty strings.
        QCOMPARE(replies.size(), 4);
        QVERIFY(!replies.at(1).toString().isEmpty());
        QCOMPARE(replies.at(2).toString(), QString());
        QCOMPARE(replies.at(3).toString(), QString());
    }
};

TARN_ISOLATED_TEST_MAIN(tst_ClientSchedules)
#include "tst_clientschedules.moc"
