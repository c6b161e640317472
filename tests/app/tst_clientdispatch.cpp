// The server message catalogue: each request does what it says, on the right device, and answers
// only the connection that asked.
#include "app/client.h"
#include "clientfixture.h"
#include "common/paths.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "logcapture.h"
#include "testdevicedriver.h"
#include "testenvironment.h"
#include "workerpoolfixture.h"

#include <QDir>
#include <QJsonDocument>
#include <QSysInfo>
#include <QtTest>

namespace {
// Address of the device that startWithDevice registers, seeds a record for and waits to see served
// by a worker with a test driver.
const QString kDevice = QStringLiteral("127.0.0.21");
// kSerial is the device's own serial; kOtherSerial serves as the target of an accepted serial
// change and as a wrong old serial in a refused one.
const QString kSerial = QStringLiteral("AAAA-BBBB-CCCC-0001");
const QString kOtherSerial = QStringLiteral("AAAA-BBBB-CCCC-0002");
// A second known device, with a record but no worker.
const QString kNeighbour = QStringLiteral("127.0.0.22");
// This serial is seeded only by serialChangeComparesNormalisedSerials, so that the normalised
// comparisons have another device's serial to collide with.
const QString kNeighbourSerial = QStringLiteral("AAAA-BBBB-CCCC-0003");
} // namespace

// Each test drives the client through server messages and checks the effects on the registry, the
// data store, the worker pool, the test driver's event log and the messages each server connection
// receives.
class tst_ClientDispatch : public QObject
{
    Q_OBJECT

private:
    // Recreated in init before the worker pool, whose factory comes from it, so every driver
    // reports to this object; it is reset only after the pool is torn down.
    std::unique_ptr<TestDriverControl> m_control;
    // Created per test by startWithDevice and reset first in cleanup, before the worker pool goes
    // away.
    std::unique_ptr<ClientFixture> m_fixture;

    // A known device with a worker whose test driver records what it is asked.
    bool startWithDevice(int servers = 2)
    {
        // The registry gets the address and serial, and the address is marked online, before the
        // fixture starts, so the controller finds the device once the client runs.
        DeviceRegistry& registry = DeviceRegistry::instance();
        registry.setSerial(kDevice, kSerial);
        registry.setOffline(kDevice, false);
        DeviceDataStore::instance().replaceDocument(kSerial,
            QJsonObject {
                { "ip", kDevice }, { "serial", kSerial }, { "name", "VX600" }, { "offline", -1 } });
        // Drains the changes the seeding just recorded, so a later delta report holds only what
        // the test itself changes; deviceUpdatedReportsFullAndDeltas relies on an empty first
        // delta.
        DeviceDataStore::instance().takeChanges();

        // The servers count sets how many server connections the fixture offers; tests that check
        // isolation between connections ask for two.
        m_fixture = std::make_unique<ClientFixture>(servers);
        if (!m_fixture->start())
            return false;
        // Returns false if within 20 s no worker for kDevice exists with its driver attached;
        // callers QVERIFY the result.
        return QTest::qWaitFor(
            [&]() {
                // The worker may not exist yet, so it is checked for null before asking about its
                // driver.
                DeviceInfoFetcher* worker = FetchController::instance()->fetcher(kDevice);
                return worker && worker->hasDriver();
            },
            20000);
    }

    // Waits until the worker has served everything queued before (requests run in order).
    bool workerIdle()
    {
        // The worker must already exist, so this is only called after startWithDevice succeeded.
        DeviceInfoFetcher* worker = FetchController::instance()->fetcher(kDevice);
        // The count is taken first because earlier unlocks may already be logged; only a rise
        // proves that this new request was served.
        const int before = m_control->count("lock " + kDevice + " 0");
        // The unlock queues behind everything sent before it, so once the driver logs it every
        // earlier request has run. It also adds a "lock <ip> 0" event, which catalogue removes
        // before comparing.
        worker->lockDevice(false);
        return QTest::qWaitFor(
            [&]() { return m_control->count("lock " + kDevice + " 0") > before; }, 20000);
    }

private slots:
    void init()
    {
        // Every test starts with no devices left over from the one before.
        ClientFixture::forgetAllDevices();
        m_control = std::make_unique<TestDriverControl>();
        // Workers created from here on get drivers made by the control's factory, so the control
        // sees every call a driver receives.
        WorkerPoolFixture::setUp({ m_control->factory() }, FetchTiming { 50, 100 });
    }

    void cleanup()
    {
        // The fixture goes first, the pool's teardown must succeed, and the control, which the
        // drivers report to, goes last.
        m_fixture.reset();
        QVERIFY(WorkerPoolFixture::tearDown());
        m_control.reset();
    }

    void catalogue_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("subType");
        QTest::addColumn<QJsonValue>("data");
        QTest::addColumn<QString>("driverEvent"); // empty: the driver is asked nothing
        QTest::addColumn<QJsonObject>("reply"); // empty: no reply

        // Every row except "unknown address" targets the device that has a worker.
        const QString ip = kDevice;
        // A status of true reaches the driver as 1, which keeps this event distinct from the "lock
        // <ip> 0" that workerIdle adds.
        QTest::newRow("lock") << "lock"
                              << "device"
                              << QJsonValue(QJsonObject { { "ip", ip }, { "status", true } })
                              << "lock " + ip + " 1" << QJsonObject();
        QTest::newRow("brightness")
            << "brightness"
            << "apply" << QJsonValue(QJsonObject { { "ip", ip }, { "ratio", 40 } })
            << "brightness " + ip + " 40" << QJsonObject();
        QTest::newRow("testmode") << "testmode"
                                  << "apply"
                                  << QJsonValue(QJsonObject { { "ip", ip }, { "port", 1 },
                                         { "card", 2 }, { "type", 3 } })
                                  << "testmode " + ip + " 1 2 3" << QJsonObject();
        // The command reaches the driver as given, while the reply echoes it upper-cased:
        // 55aa00fe0a comes back as 55AA00FE0A.
        QTest::newRow("modbus")
            << "modbus"
            << "request" << QJsonValue(QJsonObject { { "ip", ip }, { "cmd", "55aa00fe0a" } })
            << "raw " + ip + " 55aa00fe0a"
            << QJsonObject { { "messageType", "modbus" }, { "modbusType", "reply" },
                   { "data", QJsonObject { { "ip", ip }, { "cmd", "55AA00FE0A" } } } };
        // Old serial matches the device and the new one is unused, so the driver is asked to set
        // kOtherSerial and nothing is answered.
        QTest::newRow("serial change") << "serial"
                                       << "change"
                                       << QJsonValue(QJsonObject { { "ip", ip },
                                              { "serial", kSerial }, { "new", kOtherSerial } })
                                       << "serial " + ip + " " + kOtherSerial << QJsonObject();
        // The new serial is the one already in use, so the change is refused before the driver is
        // asked, and no reply is sent.
        QTest::newRow("serial change to a serial in use")
            << "serial"
            << "change"
            << QJsonValue(QJsonObject { { "ip", ip }, { "serial", kSerial }, { "new", kSerial } })
            << QString() << QJsonObject();
        // The old serial does not belong to the device at this address, so the request is dropped.
        QTest::newRow("serial change from the wrong serial")
            << "serial"
            << "change"
            << QJsonValue(QJsonObject { { "ip", ip }, { "serial", kOtherSerial }, { "new", "X" } })
            << QString() << QJsonObject();
        // No device has this address, so no worker is asked.
        QTest::newRow("unknown address")
            << "lock"
            << "device" << QJsonValue(QJsonObject { { "ip", "127.0.0.99" }, { "status", true } })
            << QString() << QJsonObject();
        // "Device" and "Lock" differ from known names only by case, which shows that type and
        // sub-type match case-sensitively.
        QTest::newRow("unknown sub-type")
            << "lock"
            << "Device" << QJsonValue(QJsonObject { { "ip", ip }, { "status", true } }) << QString()
            << QJsonObject();
        QTest::newRow("unknown type")
            << "Lock"
            << "device" << QJsonValue(QJsonObject { { "ip", ip }, { "status", true } }) << QString()
            << QJsonObject();
        // The driver is not asked, yet the server still gets a failure reply with status false.
        QTest::newRow("reboot all")
            << "reboot"
            << "all" << QJsonValue(QJsonObject()) << QString()
            << QJsonObject { { "messageType", "reboot" }, { "rebootType", "all" },
                   { "data",
                       QJsonObject { { "status", false },
                           { "message", "Reboot type all not implemented" } } } };
        // A path leading out of the device directory is answered with the same not-found message
        // as a missing file, and nothing outside is read.
        QTest::newRow("file outside the device directory")
            << "file"
            << "request"
            << QJsonValue(QJsonObject { { "ip", ip }, { "serial", kSerial },
                   { "file", "../devices.json" }, { "type", "SCR" } })
            << QString()
            << QJsonObject { { "messageType", "file" }, { "fileType", "reply" },
                   { "data",
                       QJsonObject { { "status", false },
                           { "message",
                               "Device " + kSerial + " does not have file ../devices.json" } } } };
        // A serial of ".." is not taken as a directory name, so the request fails with the
        // not-found message.
        QTest::newRow("file with a serial that is not a directory name")
            << "file"
            << "request"
            << QJsonValue(QJsonObject { { "ip", ip }, { "serial", ".." },
                   { "file", "devices.json" }, { "type", "SCR" } })
            << QString()
            << QJsonObject { { "messageType", "file" }, { "fileType", "reply" },
                   { "data",
                       QJsonObject { { "status", false },
                           { "message", "Device .. does not have file devices.json" } } } };
        // A well-formed request for a file that is not present fails with status false.
        QTest::newRow("missing file")
            << "file"
            << "request"
            << QJsonValue(QJsonObject { { "ip", ip }, { "serial", kSerial },
                   { "file", "device.scr" }, { "type", "SCR" } })
            << QString()
            << QJsonObject {
                   { "messageType", "file" }, { "fileType", "reply" },
                   { "data",
                       QJsonObject { { "status", false },
                           { "message", "Device " + kSerial + " does not have file device.scr" } } }
               };
    }

    void catalogue()
    {
        QFETCH(QString, type);
        QFETCH(QString, subType);
        QFETCH(QJsonValue, data);
        QFETCH(QString, driverEvent);
        QFETCH(QJsonObject, reply);

        // Two connections are needed so the end of the test can check that the second one hears
        // nothing.
        QVERIFY(startWithDevice(2));
        // Driver events and received messages from startup are cleared, so only the effects of
        // this request are counted.
        m_control->clearEvents();
        m_fixture->received(0).clear();
        m_fixture->received(1).clear();

        m_fixture->server(0).send(type, subType, data);
        // The round trip is checked first; workerIdle then makes sure any driver request the
        // message queued has already run.
        QVERIFY(m_fixture->roundTrip(0));
        QVERIFY(workerIdle());
        if (!driverEvent.isEmpty()) {
            // The driver event can lag the round trip, so it is polled for up to 20 s.
            QTRY_COMPARE_WITH_TIMEOUT(m_control->count(driverEvent), 1, 20000);
        }
        QStringList asked = m_control->events();
        // The unlock added by workerIdle is removed, so the driver must have been asked exactly
        // the expected event or nothing at all.
        asked.removeAll("lock " + kDevice + " 0");
        QCOMPARE(asked, driverEvent.isEmpty() ? QStringList() : QStringList { driverEvent });

        QList<QJsonObject> answers;
        auto collect = [&]() {
            answers.clear();
            // Argument 1 of each received signal holds the message object.
            for (const QList<QVariant>& arguments : m_fixture->received(0)) {
                QJsonObject message = arguments.at(1).toJsonObject();
                // deviceips messages are skipped and never count as an answer.
                if (message.value("messageType") == "deviceips")
                    continue;
                // auth and component are stripped, so the comparison covers only the type keys and
                // the data.
                message.remove("auth");
                message.remove("component");
                answers.append(message);
            }
        };
        // With no reply expected, a second round trip gives any stray answer time to arrive before
        // checking that none did.
        if (reply.isEmpty()) {
            QVERIFY(m_fixture->roundTrip(0));
            collect();
            QCOMPARE(answers, QList<QJsonObject>());
        } else {
            // The comma expression re-collects on every poll, so answers arriving later are seen.
            QTRY_VERIFY_WITH_TIMEOUT((collect(), !answers.isEmpty()), 20000);
            QCOMPARE(answers, QList<QJsonObject> { reply });
        }
        // The other server hears nothing of it.
        QVERIFY(m_fixture->roundTrip(1));
        // One message is expected after the clear, which this round trip accounts for; any answer
        // to server 0's request would raise the count.
        QCOMPARE(m_fixture->received(1).size(), 1);
    }

    void ignoredMessagesAreLoggedOnce_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("subType");
        QTest::addColumn<QJsonValue>("data");
        QTest::addColumn<QString>("logged");

        const QJsonValue lock(QJsonObject { { "ip", kDevice }, { "status", true } });
        // Each row must log its own message exactly once, however many places handle it.
        QTest::newRow("unknown type")
            << "Lock"
            << "device" << lock << "Server message of no known type ignored: Lock/device";
        QTest::newRow("unknown sub-type")
            << "lock"
            << "Device" << lock << "Server message of no known type ignored: lock/Device";
        QTest::newRow("unknown address")
            << "lock"
            << "device" << QJsonValue(QJsonObject { { "ip", "127.0.0.99" }, { "status", true } })
            << "lock/device for an address without a device: 127.0.0.99";
        // Only the opening of the refusal text is given here.
        QTest::newRow("serial in use") << "serial"
                                       << "change"
                                       << QJsonValue(QJsonObject { { "ip", kDevice },
                                              { "serial", kSerial }, { "new", kSerial } })
                                       << "serial/change refused:";
        // The ip of a device cannot be changed through value/update, and that refusal is logged.
        QTest::newRow("identity key")
            << "value"
            << "update"
            << QJsonValue(QJsonObject { { "serial", kSerial }, { "name", "ip" }, { "value", "x" } })
            << "value/update may not change ip of a device; ignored.";
    }

    void ignoredMessagesAreLoggedOnce()
    {
        QFETCH(QString, type);
        QFETCH(QString, subType);
        QFETCH(QJsonValue, data);
        QFETCH(QString, logged);

        QVERIFY(startWithDevice(1));
        // Capture starts after startup, so messages logged while starting are not counted.
        LogCapture log;
        m_fixture->server(0).send(type, subType, data);
        QVERIFY(m_fixture->roundTrip(0));
        // A count of exactly one fails both when the message is not logged and when it is logged
        // twice.
        QCOMPARE(log.count(logged), 1);
    }

    void deviceipsApplyAndRequest()
    {
        // The blank line in the list below must not become an address.
        QVERIFY(startWithDevice(1));
        m_fixture->server().send(
            "deviceips", "apply", QStringLiteral("127.0.0.31\n\n127.0.0.32\n"));
        QVERIFY(m_fixture->roundTrip());
        // The client answers apply with a deviceips/request whose data is the address list as one
        // newline-separated string; it is sorted because its order is not checked.
        const QString answer
            = m_fixture->messages(0, "deviceips", "request").last().value("data").toString();
        QStringList listed = answer.split('\n');
        listed.sort();
        QCOMPARE(listed, (QStringList { "127.0.0.31", "127.0.0.32" }));
        const QString placeholder = DeviceRegistry::instance().serialForIp("127.0.0.31");
        QCOMPARE(placeholder, "127.0.0.31@" + m_fixture->client().getClientUuid());
        QTRY_VERIFY_WITH_TIMEOUT(FetchController::instance()->fetcher("127.0.0.31"), 20000);
        QVERIFY(FetchController::instance()->fetcher("127.0.0.32"));
        // kDevice is not in the new list, so its worker is removed.
        QTRY_VERIFY_WITH_TIMEOUT(!FetchController::instance()->fetcher(kDevice), 20000);
    }

    void removeDevice()
    {
        // Removal is requested by serial: the registry entry at kDevice, the data store record and
        // the worker all go.
        QVERIFY(startWithDevice(1));
        m_fixture->server().send("remove", "device", kSerial);
        QVERIFY(m_fixture->roundTrip());
        QVERIFY(!DeviceRegistry::instance().contains(kDevice));
        QVERIFY(!DeviceDataStore::instance().hasRecord(kSerial));
        QTRY_VERIFY_WITH_TIMEOUT(!FetchController::instance()->fetcher(kDevice), 20000);
        // The devices file is still on disk after the removal.
        QVERIFY(QFile::exists(Paths::devicesFile()));
    }

    void renameClientWithEmptyName()
    {
        // Two connections are used because both must get the renamed client's info.
        QVERIFY(startWithDevice(2));
        m_fixture->server(0).send("rename", "client", QString());
        for (int i = 0; i < 2; ++i) {
            // The first fullupdate each connection received came at startup; the second follows
            // the rename.
            QTRY_COMPARE_WITH_TIMEOUT(
                m_fixture->messages(i, "clientInfo", "fullupdate").size(), 2, 20000);
            const QJsonObject info = m_fixture->messages(i, "clientInfo", "fullupdate").last();
            // An empty name falls back to the host name, or to a fixed default when the host name
            // is empty too.
            const QString expected = QSysInfo::machineHostName().isEmpty()
                ? QStringLiteral("Varnask-Client")
                : QSysInfo::machineHostName();
            QCOMPARE(info.value("data").toObject().value("name").toString(), expected);
            QCOMPARE(info.value("component").toObject().value("name").toString(), expected);
        }
        // The name the settings hold matches the client's current name.
        QCOMPARE(ClientSettings().clientName(), m_fixture->client().clientName());
    }

    void renameDeviceAndValueUpdateReportChanges_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QJsonValue>("data");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        // A rename writes the name to the customName key: "Lobby wall" ends up as customName.
        QTest::newRow("rename device") << "rename"
                                       << QJsonValue(QJsonObject { { "ip", kDevice },
                                              { "serial", kSerial }, { "name", "Lobby wall" } })
                                       << "customName" << QJsonValue("Lobby wall");
        // A value update writes the given value under the key named by "name": false under
        // monitor.
        QTest::newRow("value update")
            << "value"
            << QJsonValue(QJsonObject { { "ip", kDevice }, { "serial", kSerial },
                   { "name", "monitor" }, { "value", false } })
            << "monitor" << QJsonValue(false);
    }

    void renameDeviceAndValueUpdateReportChanges()
    {
        QFETCH(QString, type);
        QFETCH(QJsonValue, data);
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);

        QVERIFY(startWithDevice(2));
        // rename goes with the sub-type "device", value with "update".
        m_fixture->server(0).send(type, type == "rename" ? "device" : "update", data);
        for (int i = 0; i < 2; ++i) {
            // Each of the two connections gets exactly one update.
            QTRY_COMPARE_WITH_TIMEOUT(
                m_fixture->messages(i, "deviceinfo", "update").size(), 1, 20000);
            const QJsonArray devices = m_fixture->messages(i, "deviceinfo", "update")
                                           .first()
                                           .value("data")
                                           .toObject()
                                           .value("devices")
                                           .toArray();
            QCOMPARE(devices.size(), 1);
            // The delta holds only the changed key, plus ip and serial to identify the device.
            QCOMPARE(devices.at(0).toObject(),
                (QJsonObject { { key, value }, { "ip", kDevice }, { "serial", kSerial } }));
        }
        QCOMPARE(DeviceDataStore::instance().value(kSerial, key), value);
    }

    void deviceUpdatedReportsFullAndDeltas()
    {
        QVERIFY(startWithDevice(1));
        Client& client = m_fixture->client();

        // Passing 0 reports the whole document as a fullupdate; with 1 only the pending changes go
        // out as an update.
        client.on_deviceUpdated(kDevice, 0);
        QTRY_COMPARE_WITH_TIMEOUT(
            m_fixture->messages(0, "deviceinfo", "fullupdate").size(), 1, 20000);
        const QJsonArray full = m_fixture->messages(0, "deviceinfo", "fullupdate")
                                    .first()
                                    .value("data")
                                    .toObject()
                                    .value("devices")
                                    .toArray();
        QCOMPARE(full.size(), 1);
        QCOMPARE(full.at(0).toObject().value("name").toString(), QStringLiteral("VX600"));

        // No pending change: nothing is sent.
        client.on_deviceUpdated(kDevice, 1);
        QVERIFY(m_fixture->roundTrip());
        QCOMPARE(m_fixture->messages(0, "deviceinfo", "update").size(), 0);

        // Changing firmware leaves one pending change, so the next call sends firmware with ip and
        // serial only.
        DeviceDataStore::instance().setValue(kSerial, "firmware", "1.2.3.4");
        client.on_deviceUpdated(kDevice, 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->messages(0, "deviceinfo", "update").size(), 1, 20000);
        QCOMPARE(m_fixture->messages(0, "deviceinfo", "update")
                     .first()
                     .value("data")
                     .toObject()
                     .value("devices")
                     .toArray()
                     .at(0)
                     .toObject(),
            (QJsonObject { { "firmware", "1.2.3.4" }, { "ip", kDevice }, { "serial", kSerial } }));
    }

    void knownDevicesAreSentAfterAuthentication()
    {
        // Without any request from the server, a fullupdate listing the single seeded device
        // arrives after startup.
        QVERIFY(startWithDevice(1));
        QTRY_COMPARE_WITH_TIMEOUT(
            m_fixture->messages(0, "deviceinfo", "fullupdate").size(), 1, 20000);
        const QJsonArray devices = m_fixture->messages(0, "deviceinfo", "fullupdate")
                                       .first()
                                       .value("data")
                                       .toObject()
                                       .value("devices")
                                       .toArray();
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.at(0).toObject().value("serial").toString(), kSerial);
    }

    void deviceipsApplyIgnoresDataThatIsNotAList_data()
    {
        QTest::addColumn<QJsonValue>("data");
        // Only a string counts as an address list: an object, an array, a number and a missing
        // value are all refused.
        QTest::newRow("object") << QJsonValue(QJsonObject { { "ips", "127.0.0.31" } });
        QTest::newRow("array") << QJsonValue(QJsonArray { "127.0.0.31" });
        QTest::newRow("number") << QJsonValue(7);
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
    }

    void deviceipsApplyIgnoresDataThatIsNotAList()
    {
        QFETCH(QJsonValue, data);
        QVERIFY(startWithDevice(1));
        LogCapture log;
        m_fixture->server().send("deviceips", "apply", data);
        QVERIFY(m_fixture->roundTrip());
        // The registry, the record and the worker of the existing device are left as they were.
        QCOMPARE(DeviceRegistry::instance().addresses(), QStringList { kDevice });
        QVERIFY(DeviceDataStore::instance().hasRecord(kSerial));
        QVERIFY(FetchController::instance()->fetcher(kDevice));
        QVERIFY(log.contains("deviceips/apply without an address list; ignored"));
    }

    void deviceipsApplyTrimsAndDeduplicatesLines()
    {
        QVERIFY(startWithDevice(1));
        // CRLF line ends give the same addresses as plain newlines.
        m_fixture->server().send("deviceips", "apply", QStringLiteral("10.0.0.1\r\n10.0.0.2\n"));
        QVERIFY(m_fixture->roundTrip());
        QStringList listed = DeviceRegistry::instance().addresses();
        listed.sort();
        QCOMPARE(listed, (QStringList { "10.0.0.1", "10.0.0.2" }));
        // Surrounding spaces are trimmed and repeats collapse, so three lines still give two
        // addresses.
        m_fixture->server().send(
            "deviceips", "apply", QStringLiteral(" 10.0.0.1 \r\n10.0.0.1\r\n10.0.0.2\r\n"));
        QVERIFY(m_fixture->roundTrip());
        listed = DeviceRegistry::instance().addresses();
        listed.sort();
        QCOMPARE(listed, (QStringList { "10.0.0.1", "10.0.0.2" }));
    }

    void valueUpdateMayNotChangeIdentityKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        // serial, ip and offline identify a device, so value/update cannot change any of them.
        QTest::newRow("serial") << "serial" << QJsonValue("x@y");
        QTest::newRow("ip") << "ip" << QJsonValue("127.0.0.77");
        QTest::newRow("offline") << "offline" << QJsonValue(1700000000);
    }

    void valueUpdateMayNotChangeIdentityKeys()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QVERIFY(startWithDevice(1));
        // The whole document is captured so any change at all, not only the named key, fails the
        // comparison.
        const QJsonObject before = DeviceDataStore::instance().document(kSerial);
        LogCapture log;
        m_fixture->server().send("value", "update",
            QJsonObject {
                { "ip", kDevice }, { "serial", kSerial }, { "name", key }, { "value", value } });
        QVERIFY(m_fixture->roundTrip());
        QCOMPARE(DeviceDataStore::instance().document(kSerial), before);
        // Still one document, so the refused update did not create a second record either.
        QCOMPARE(DeviceDataStore::instance().allDocuments().size(), 1);
        // A refused update sends no delta to the server.
        QCOMPARE(m_fixture->messages(0, "deviceinfo", "update").size(), 0);
        QVERIFY(log.contains("value/update may not change"));
    }

    void serverChangesDoNotCreateDevices_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("subType");
        QTest::addColumn<QJsonObject>("data");
        // NOPE-0001 names no known device, so neither message may create a record for it.
        QTest::newRow("rename device")
            << "rename"
            << "device"
            << QJsonObject { { "ip", kDevice }, { "serial", "NOPE-0001" }, { "name", "Lobby" } };
        QTest::newRow("value update") << "value"
                                      << "update"
                                      << QJsonObject { { "ip", kDevice }, { "serial", "NOPE-0001" },
                                             { "name", "monitor" }, { "value", true } };
    }

    void serverChangesDoNotCreateDevices()
    {
        QFETCH(QString, type);
        QFETCH(QString, subType);
        QFETCH(QJsonObject, data);
        QVERIFY(startWithDevice(1));
        m_fixture->server().send(type, subType, data);
        QVERIFY(m_fixture->roundTrip());
        QVERIFY(!DeviceDataStore::instance().hasRecord("NOPE-0001"));
        // Searching by serial finds nothing either.
        QCOMPARE(DeviceDataStore::instance().findSerial("NOPE-0001"), QString());
        QCOMPARE(m_fixture->messages(0, "deviceinfo", "update").size(), 0);
    }

    void serialChangeComparesNormalisedSerials_data()
    {
        QTest::addColumn<QString>("oldSerial");
        QTest::addColumn<QString>("newSerial");
        QTest::addColumn<bool>("asked");
        // The old serial is compared after normalising case and dashes, so these two rows still
        // match kSerial and the driver is asked.
        QTest::newRow("old serial in lower case")
            << kSerial.toLower() << "AAAA-BBBB-CCCC-0009" << true;
        QTest::newRow("old serial without dashes") << "AAAABBBBCCCC0001"
                                                   << "AAAA-BBBB-CCCC-0009" << true;
        // A new serial that only differs by case or dashes from the neighbour's is taken as in use
        // and refused.
        QTest::newRow("another device's serial in lower case")
            << kSerial << kNeighbourSerial.toLower() << false;
        QTest::newRow("another device's serial without dashes")
            << kSerial << "AAAABBBBCCCC0003" << false;
        // Normalised, the old serial matches the neighbour, not the device at kDevice, so the
        // request is refused.
        QTest::newRow("another device's old serial")
            << kNeighbourSerial.toLower() << "AAAA-BBBB-CCCC-0009" << false;
    }

    void serialChangeComparesNormalisedSerials()
    {
        QFETCH(QString, oldSerial);
        QFETCH(QString, newSerial);
        QFETCH(bool, asked);
        // The neighbour has a record only, without a registry entry or a worker; it is seeded
        // before startWithDevice drains the changes.
        DeviceDataStore::instance().replaceDocument(kNeighbourSerial,
            QJsonObject {
                { "ip", kNeighbour }, { "serial", kNeighbourSerial }, { "offline", -1 } });
        QVERIFY(startWithDevice(1));
        m_control->clearEvents();
        m_fixture->server().send("serial", "change",
            QJsonObject { { "ip", kDevice }, { "serial", oldSerial }, { "new", newSerial } });
        QVERIFY(m_fixture->roundTrip());
        QVERIFY(workerIdle());
        // Only events starting with "serial " are listed, so the workerIdle unlock does not show
        // up here.
        QCOMPARE(m_control->events("serial "),
            asked ? QStringList { "serial " + kDevice + " " + newSerial } : QStringList());
        // A refused or accepted change never removes the neighbour's record.
        QVERIFY(DeviceDataStore::instance().hasRecord(kNeighbourSerial));
    }

    void removeDeviceRemovesEveryEntryOfTheSerial()
    {
        // A stale second entry of the same serial, as an older devices.json may hold.
        DeviceRegistry::instance().setSerial("127.0.0.23", kSerial);
        // The stale entry is added before startup, so the client starts knowing two addresses with
        // one serial.
        QVERIFY(startWithDevice(1));
        m_fixture->server().send("remove", "device", kSerial);
        QVERIFY(m_fixture->roundTrip());
        // Removing by serial clears every address that holds that serial, not just the first one.
        QCOMPARE(DeviceRegistry::instance().addresses(), QStringList());
        QVERIFY(!DeviceDataStore::instance().hasRecord(kSerial));
        QFile file(Paths::devicesFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The serial no longer appears anywhere in the rewritten devices file.
        QVERIFY(!file.readAll().contains(kSerial.toUtf8()));
        // The controller drops the workers of both addresses.
        QTRY_VERIFY_WITH_TIMEOUT(FetchController::instance()->addresses().isEmpty(), 20000);
    }

    void removeDeviceWithoutASerialIsIgnored()
    {
        // An address never identified has no serial; data that is not a serial must not name it.
        DeviceRegistry::instance().setSerial("127.0.0.24", QString());
        QVERIFY(startWithDevice(1));
        // The data is an object rather than a serial string, so the request is ignored and the
        // address with an empty serial is not treated as a match.
        m_fixture->server().send("remove", "device", QJsonObject { { "serial", kSerial } });
        QVERIFY(m_fixture->roundTrip());
        // Both addresses and the record stay in place.
        QVERIFY(DeviceRegistry::instance().contains("127.0.0.24"));
        QVERIFY(DeviceRegistry::instance().contains(kDevice));
        QVERIFY(DeviceDataStore::instance().hasRecord(kSerial));
    }
};

TARN_ISOLATED_TEST_MAIN(tst_ClientDispatch)
#include "tst_clientdispatch.moc"
