// A server drives a simulated VX controller through the agent, end to end: TLS link, dispatcher,
// worker, VX driver, 55AA frames on 127.0.0.x:5200, and the reports coming back.
#include "app/client.h"
#include "clientfixture.h"
#include "common/agentlatency.h"
#include "common/paths.h"
#include "devices/devicedatastore.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "drivers/drivercandidates.h"
#include "testenvironment.h"
#include "vxcontroller.h"
#include "vxprofiles.h"
#include "workerpoolfixture.h"

#include <QtTest>

#include <optional>

namespace {
// The controller listens on this loopback address, and every command below names the device by
// this same string in its "ip" field.
const QString kDevice = QStringLiteral("127.0.0.71");
const QString kSerial = QStringLiteral("1122-3344-5566-7788"); // the vx600 profile's

// Returns data.devices from a server message. A missing key at any level gives an empty array,
// because Qt's JSON conversions return default values.
QJsonArray devicesOf(const QJsonObject& message)
{
    return message.value("data").toObject().value("devices").toArray();
}
} // namespace

// Every test builds its own simulated controller and client fixture. init rebuilds the worker pool
// before each test, and cleanup dismantles the pieces in a fixed order afterwards.
class tst_ClientVxSite : public QObject
{
    Q_OBJECT

private:
    // The simulated controller runs on its own thread. The test owns it so that cleanup can stop
    // it only after the agent has been torn down.
    std::unique_ptr<VxController> m_device;
    // Holds the agent and its demo servers. messages(i, ...) returns what server i has received,
    // filtered by type and action.
    std::unique_ptr<ClientFixture> m_fixture;

    // The server hands the controller's address to the agent and waits for its first report.
    bool startSite(int servers = 1)
    {
        // The controller is started before the agent so that its address already answers when the
        // agent probes it. Any failed step returns false, which makes the calling QVERIFY fail.
        m_device = std::make_unique<VxController>(VxProfiles::vx600());
        if (!m_device->startInThread(QHostAddress(kDevice)))
            return false;
        m_fixture = std::make_unique<ClientFixture>(servers);
        if (!m_fixture->start())
            return false;
        // Sending the address is what makes the agent look for a device there. The wait succeeds
        // once server 0 holds at least one full report, or gives up after 20 seconds.
        m_fixture->server().send("deviceips", "apply", kDevice);
        return QTest::qWaitFor(
            [&]() { return !m_fixture->messages(0, "deviceinfo", "fullupdate").isEmpty(); }, 20000);
    }

    // The next poll, as the 60-second timer would run it.
    void pollNow() { FetchController::instance()->fetchNow(); }

private slots:
    // Devices remembered by an earlier test are forgotten first. Without this, startSite's full
    // report could come from a stored device instead of a fresh identification. The pool is then
    // rebuilt with a 20 ms driver settle delay.
    void init()
    {
        ClientFixture::forgetAllDevices();
        DriverTimings timings;
        timings.settleDelayMs = 20;
        WorkerPoolFixture::setUp(driverCandidates(timings), FetchTiming { 50, 200 });
    }

    // The fixture is destroyed first, so the agent stops talking to the controller before the
    // controller stops. The result of tearDown is checked, so a pool that fails to wind down fails
    // the test.
    void cleanup()
    {
        m_fixture.reset();
        QVERIFY(WorkerPoolFixture::tearDown());
        if (m_device)
            m_device->stop();
        m_device.reset();
    }

    // The first full report must carry exactly one device, whose fields come from the vx600
    // profile. Identification must also have mapped the address to the serial in the registry.
    void firstFetchIsReportedInFull()
    {
        QVERIFY(startSite());
        const QJsonArray devices
            = devicesOf(m_fixture->messages(0, "deviceinfo", "fullupdate").first());
        QCOMPARE(devices.size(), 1);
        const QJsonObject document = devices.first().toObject();
        QCOMPARE(document.value("serial").toString(), kSerial);
        QCOMPARE(document.value("ip").toString(), kDevice);
        QCOMPARE(document.value("name").toString(), QStringLiteral("VX600"));
        QCOMPARE(document.value("offline").toInt(), -1);
        QCOMPARE(DeviceRegistry::instance().serialForIp(kDevice), kSerial);
        // The identified device is kept across restarts.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Paths::devicesFile()), 20000);
    }

    void commandsReachTheController()
    {
        QVERIFY(startSite());
        DemoServer& server = m_fixture->server();

        // Each command is checked on the controller's side. QTRY polls for up to 20 seconds
        // because commands reach the controller asynchronously through the dispatcher and worker.
        server.send("brightness", "apply", QJsonObject { { "ip", kDevice }, { "ratio", 77 } });
        QTRY_COMPARE_WITH_TIMEOUT(int(m_device->cardBrightness(0, 0)), 77, 20000);

        server.send("testmode", "apply",
            QJsonObject { { "ip", kDevice }, { "port", 0 }, { "card", 0 }, { "type", 2 } });
        QTRY_COMPARE_WITH_TIMEOUT(int(m_device->cardTestMode(0, 0)), 2, 20000);

        // Locking must change both the controller and the data store's devlocked field.
        server.send("lock", "device", QJsonObject { { "ip", kDevice }, { "status", true } });
        QTRY_VERIFY_WITH_TIMEOUT(m_device->isLocked(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(
            DeviceDataStore::instance().value(kSerial, "devlocked"), QJsonValue(true), 20000);
        // Unlocking writes nothing: the agent lets go of the connection.
        server.send("lock", "device", QJsonObject { { "ip", kDevice }, { "status", false } });
        QTRY_COMPARE_WITH_TIMEOUT(
            DeviceDataStore::instance().value(kSerial, "devlocked"), QJsonValue(false), 20000);
        // A count of one proves that only the lock command wrote to the controller.
        QCOMPARE(m_device->lockWrites(), 1);

        // The next poll reports the new brightness as a change.
        pollNow();
        // Every update received so far is scanned, because earlier updates may predate the new
        // brightness. The value read is screens[0].canvases[0].cabinets[0].brightness of the first
        // device.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&]() {
                for (const QJsonObject& update : m_fixture->messages(0, "deviceinfo", "update")) {
                    const QJsonArray screens
                        = devicesOf(update).first().toObject().value("screens").toArray();
                    const QJsonArray cabinets = screens.first()
                                                    .toObject()
                                                    .value("canvases")
                                                    .toArray()
                                                    .first()
                                                    .toObject()
                                                    .value("cabinets")
                                                    .toArray();
                    // The emptiness check skips updates whose first canvas lists no cabinets.
                    if (!cabinets.isEmpty()
                        && cabinets.first().toObject().value("brightness").toInt() == 77)
                        return true;
                }
                return false;
            }(),
            20000);
    }

    // The agent's own share of a command's latency ends when the command's first frame leaves
    // for the controller; a command for an address without a device leaves nothing waiting.
    void commandLatencyIsMeasured()
    {
        QVERIFY(startSite());
        AgentLatency& latency = AgentLatency::instance();
        latency.reset();
        DemoServer& server = m_fixture->server();
        server.send("brightness", "apply",
            QJsonObject { { "ip", QStringLiteral("127.0.0.99") }, { "ratio", 50 } });
        server.send("brightness", "apply", QJsonObject { { "ip", kDevice }, { "ratio", 66 } });
        QTRY_COMPARE_WITH_TIMEOUT(int(m_device->cardBrightness(0, 0)), 66, 20000);
        // A round trip with the server is completed before the summaries are read.
        QVERIFY(m_fixture->roundTrip());
        const QList<AgentLatency::Summary> summaries = latency.summaries();
        QCOMPARE(summaries.size(), 1);
        QCOMPARE(summaries.first().kind, QStringLiteral("brightness/apply"));
        QCOMPARE(summaries.first().count, quint64(1));
        QCOMPARE(summaries.first().unmatched, quint64(0));
        QVERIFY(summaries.first().maxMs > 0);
        QCOMPARE(latency.waiting(), 0);
    }

    void rawFramesAndPresetsAnswerTheAskingServer()
    {
        // Two servers are connected, and only server 0 asks. Server 1 must receive none of the
        // answers.
        QVERIFY(startSite(2));
        DemoServer& asking = m_fixture->server(0);
        // A raw frame is sent as a hex string. The reply is expected as upper-case hex beginning
        // with AA55.
        asking.send("modbus", "request",
            QJsonObject {
                { "ip", kDevice }, { "cmd", "55AA0000FE000000000000000200000002005756" } });
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->messages(0, "modbus", "reply").size(), 1, 20000);
        const QJsonObject reply
            = m_fixture->messages(0, "modbus", "reply").first().value("data").toObject();
        QCOMPARE(reply.value("ip").toString(), kDevice);
        const QString cmd = reply.value("cmd").toString();
        QVERIFY2(cmd.startsWith("AA55"), qPrintable(cmd));
        QCOMPARE(cmd, cmd.toUpper());

        asking.send(
            "presets", "request", QJsonObject { { "ip", kDevice }, { "info", QJsonObject() } });
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->messages(0, "presets", "request").size(), 1, 20000);
        const QJsonObject presets
            = m_fixture->messages(0, "presets", "request").first().value("data").toObject();
        // The vx600 profile answers with ten presets, a non-empty layer list and a positive output
        // width.
        QCOMPARE(presets.value("presets").toArray().size(), 10);
        QVERIFY(!presets.value("layers").toArray().isEmpty());
        QVERIFY(presets.value("out_w").toInt() > 0);

        // The round trip with server 1 gives any stray reply time to arrive before its absence is
        // checked.
        QVERIFY(m_fixture->roundTrip(1));
        QCOMPARE(m_fixture->messages(1, "modbus").size(), 0);
        QCOMPARE(m_fixture->messages(1, "presets").size(), 0);
    }

    void serialChangeReportsTheNewSerial()
    {
        QVERIFY(startSite());
        const QString newSerial = QStringLiteral("0123-4567-89AB-CDEF");
        // The command carries both the current and the new serial. The controller must end up
        // holding the new one as eight bytes, the dashed string's hex digits without the dashes.
        m_fixture->server().send("serial", "change",
            QJsonObject { { "ip", kDevice }, { "serial", kSerial }, { "new", newSerial } });
        QTRY_COMPARE_WITH_TIMEOUT(
            m_device->serial(), QByteArray::fromHex("0123456789ABCDEF"), 20000);
        // The changed serial shows up in a full report rather than an update. The registry must
        // also map the address to the new serial.
        pollNow();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&]() {
                for (const QJsonObject& full : m_fixture->messages(0, "deviceinfo", "fullupdate")) {
                    if (devicesOf(full).first().toObject().value("serial") == newSerial)
                        return true;
                }
                return false;
            }(),
            20000);
        QCOMPARE(DeviceRegistry::instance().serialForIp(kDevice), newSerial);
    }

    // The controller is started without startSite, so the device is added directly by address
    // instead of through a deviceips message.
    void addDeviceByIp()
    {
        m_device = std::make_unique<VxController>(VxProfiles::vx600());
        QVERIFY(m_device->startInThread(QHostAddress(kDevice)));
        m_fixture = std::make_unique<ClientFixture>(1);
        QVERIFY(m_fixture->start());

        // An empty string means success. A second add of the same address returns the duplicate
        // message and changes nothing.
        QCOMPARE(m_fixture->addDeviceByIp(kDevice), QString());
        QVERIFY(DeviceRegistry::instance().contains(kDevice));
        QTRY_VERIFY_WITH_TIMEOUT(
            !m_fixture->messages(0, "deviceinfo", "fullupdate").isEmpty(), 20000);
        QCOMPARE(m_fixture->addDeviceByIp(kDevice),
            QStringLiteral("Device with IP %1 already exist").arg(kDevice));

        // Nothing listens on this address: no driver recognises it and the worker goes.
        const QString silent = QStringLiteral("127.0.0.73");
        // Nothing listens on this address, so the add fails with an error. The device is not
        // registered, and its fetcher disappears within 20 seconds.
        QCOMPARE(m_fixture->addDeviceByIp(silent),
            QStringLiteral("Can not find any known device at %1").arg(silent));
        QVERIFY(!DeviceRegistry::instance().contains(silent));
        QTRY_VERIFY_WITH_TIMEOUT(!FetchController::instance()->fetcher(silent), 20000);
    }

    void renameAndRemove()
    {
        QVERIFY(startSite());
        // A rename shows up in a later update as customName on the first device.
        m_fixture->server().send("rename", "device",
            QJsonObject { { "ip", kDevice }, { "serial", kSerial }, { "name", "Lobby" } });
        QTRY_VERIFY_WITH_TIMEOUT(
            [&]() {
                for (const QJsonObject& update : m_fixture->messages(0, "deviceinfo", "update")) {
                    if (devicesOf(update).first().toObject().value("customName") == "Lobby")
                        return true;
                }
                return false;
            }(),
            20000);

        // Removal is addressed by serial. Afterwards the address must have no fetcher and no
        // registry entry.
        m_fixture->server().send("remove", "device", kSerial);
        QTRY_VERIFY_WITH_TIMEOUT(!FetchController::instance()->fetcher(kDevice), 20000);
        QVERIFY(!DeviceRegistry::instance().contains(kDevice));
        QVERIFY(m_fixture->roundTrip());
        // After the removal, the last deviceips request received by server 0 carries an empty
        // string.
        QCOMPARE(m_fixture->messages(0, "deviceips", "request").last().value("data").toString(),
            QString());
    }
};

TARN_ISOLATED_TEST_MAIN(tst_ClientVxSite)
#include "tst_clientvxsite.moc"
