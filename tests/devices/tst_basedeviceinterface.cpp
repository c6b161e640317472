/*
 * Tests the driver base class through a test driver: the address and neighbour-table parsers, the
 * ARP command run through a fake command runner, publishing the driver's document into the shared
 * data store, serial registration against the registry and fetch controller, and the driver's
 * thread, timer and TCP paths. The registry, the data store and the devices file are process-wide,
 * so init() wipes all three before every test and cleanup() tears the worker pool down and clears
 * the command runner. Without that, state would carry from one test into the next.
 * TestDriverControl records what a test driver did (events, poll counts, live drivers) and sets
 * how its polls behave.
 */
#include "common/paths.h"
#include "devices/basedeviceinterface.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "devicesimulator.h"
#include "fakecommandrunner.h"
#include "heapusage.h"
#include "logcapture.h"
#include "protocols/frame55aa.h"
#include "testdevicedriver.h"
#include "testenvironment.h"
#include "workerpoolfixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>

// Registering CommandResult as a metatype lets arpCommand_data use it as a data column.
Q_DECLARE_METATYPE(CommandResult)

namespace {
// The expected MAC form is uppercase with colons, while the inputs are lowercase with dashes or
// colons. For example, "00-1a-2b-3c-4d-5e" must come back as this string.
const QString Mac = QStringLiteral("00:1A:2B:3C:4D:5E");
// The lookups return this text, not an empty string, whenever no entry matches.
const QString NotFound = QStringLiteral("NOT FOUND");

// If the file cannot be opened, this returns an empty array of bytes, so fromJson gives an empty
// array and the size checks fail visibly.
QByteArray devicesFileContent()
{
    QFile file(Paths::devicesFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
} // namespace

class tst_BaseDeviceInterface : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void normalizeAddress_data();
    void normalizeAddress();
    void parseArpOutput_data();
    void parseArpOutput();
    void parseProcNetArp_data();
    void parseProcNetArp();
    void arpCommand_data();
    void arpCommand();
    void getMacAddressWithoutEntry();

    void modelName_data();
    void modelName();
    void isMonitored_data();
    void isMonitored();
    void publishDocument();
    void republishedDocumentStaysBounded();
    void dataFilePathNeedsASafeSerial_data();
    void dataFilePathNeedsASafeSerial();

    void registerSerialKnownSerialChangesNothing();
    void registerSerialFollowsAMovedDevice();
    void registerSerialRenamesThePlaceholderRecord();
    void registerSerialWarnsAboutAnUnsafeSerial();

    void fetchNowLoadsPendingSchedule_data();
    void fetchNowLoadsPendingSchedule();
    void refreshTimerIsSingleShot();
    void sensorQueriesCrossToTheDriverThread();
    void sendCommandTalksToPort5200();
};

void tst_BaseDeviceInterface::initTestCase()
{
    // QStandardPaths test mode moves the standard locations into a test area, so files written
    // here stay out of the user's own locations.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_BaseDeviceInterface::init()
{
    // Removing the file first lets a test treat its absence as proof that nothing was saved.
    QFile::remove(Paths::devicesFile());
    DeviceRegistry::instance().resetForTests();
    DeviceDataStore::instance().clear();
}

void tst_BaseDeviceInterface::cleanup()
{
    // A failed tear-down fails the test that just ran, and the runner is cleared so the next test
    // starts with none installed.
    QVERIFY(WorkerPoolFixture::tearDown());
    CommandRunner::setInstance(nullptr);
}

void tst_BaseDeviceInterface::normalizeAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");
    // Only the lowercase "::ffff:" prefix is stripped. The uppercase form and plain IPv4 or IPv6
    // addresses come back unchanged, and the prefix alone leaves a null string.
    QTest::newRow("mapped") << "::ffff:192.168.1.5"
                            << "192.168.1.5";
    QTest::newRow("prefix is case-sensitive") << "::FFFF:192.168.1.5"
                                              << "::FFFF:192.168.1.5";
    QTest::newRow("plain IPv4") << "192.168.1.5"
                                << "192.168.1.5";
    QTest::newRow("IPv6") << "fe80::1"
                          << "fe80::1";
    QTest::newRow("prefix only") << "::ffff:" << QString();
    QTest::newRow("empty") << QString() << QString();
}

void tst_BaseDeviceInterface::normalizeAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, expected);
    QCOMPARE(BaseDeviceInterface::normalizeAddress(address), expected);
}

void tst_BaseDeviceInterface::parseArpOutput_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("expected");

    // The header has the layout of Windows "arp -a" output with CRLF line ends, which is the form
    // the parser splits on.
    const QString header = QStringLiteral("\r\nInterface: 192.168.1.10 --- 0xb\r\n"
                                          "  Internet Address      Physical Address      Type\r\n");
    QTest::newRow("entry") << header
            + "  192.168.1.5           00-1a-2b-3c-4d-5e     dynamic   \r\n"
                           << Mac;
    // When two interface sections both list the address, the MAC from the later line is returned.
    QTest::newRow("last matching line wins")
        << header + "  192.168.1.5           11-11-11-11-11-11     dynamic   \r\n"
            + "\r\nInterface: 10.0.0.2 --- 0x5\r\n"
            + "  Internet Address      Physical Address      Type\r\n"
            + "  192.168.1.5           00-1a-2b-3c-4d-5e     static    \r\n"
        << Mac;
    QTest::newRow("among other entries")
        << header + "  192.168.1.1           aa-bb-cc-dd-ee-ff     dynamic   \r\n"
            + "  192.168.1.5           00-1a-2b-3c-4d-5e     dynamic   \r\n"
            + "  192.168.1.255         ff-ff-ff-ff-ff-ff     static    \r\n"
        << Mac;
    QTest::newRow("longer address is not a match")
        << header + "  192.168.1.50          00-1a-2b-3c-4d-5e     dynamic   \r\n"
        << NotFound;
    // A line that holds the address but no MAC counts as no entry.
    QTest::newRow("address without MAC") << header + "  192.168.1.5\r\n" << NotFound;
    QTest::newRow("no entries") << QStringLiteral("No ARP Entries Found.\r\n") << NotFound;
    QTest::newRow("empty") << QString() << NotFound;
    // Only "\r\n" separates lines: a bare '\n' leaves the address inside a longer line.
    QTest::newRow("unix line ends")
        << QStringLiteral("x\n192.168.1.5 00-1a-2b-3c-4d-5e dynamic\n") << NotFound;
}

void tst_BaseDeviceInterface::parseArpOutput()
{
    QFETCH(QString, output);
    QFETCH(QString, expected);
    // Every row looks up the same address, 192.168.1.5.
    QCOMPARE(BaseDeviceInterface::parseArpOutput(output, QStringLiteral("192.168.1.5")), expected);
}

void tst_BaseDeviceInterface::parseProcNetArp_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("expected");

    // The header follows the /proc/net/arp column layout on Linux.
    const QString header = QStringLiteral(
        "IP address       HW type     Flags       HW address            Mask     Device\n");
    QTest::newRow("entry") << header
            + "192.168.1.5      0x1         0x2         00:1a:2b:3c:4d:5e     *        eth0\n"
                           << Mac;
    QTest::newRow("last entry wins")
        << header + "192.168.1.5      0x1         0x2         11:11:11:11:11:11     *        eth0\n"
            + "192.168.1.5      0x1         0x2         00:1a:2b:3c:4d:5e     *        eth1\n"
        << Mac;
    // The row with flags 0x0 is skipped even though it comes last, so the earlier row's MAC is
    // returned.
    QTest::newRow("unresolved entry is skipped")
        << header + "192.168.1.5      0x1         0x2         00:1a:2b:3c:4d:5e     *        eth0\n"
            + "192.168.1.5      0x1         0x0         00:00:00:00:00:00     *        eth1\n"
        << Mac;
    QTest::newRow("longer address is not a match")
        << header + "192.168.1.50     0x1         0x2         00:1a:2b:3c:4d:5e     *        eth0\n"
        << NotFound;
    QTest::newRow("header only") << header << NotFound;
    QTest::newRow("empty") << QString() << NotFound;
}

void tst_BaseDeviceInterface::parseProcNetArp()
{
    QFETCH(QString, table);
    QFETCH(QString, expected);
    QCOMPARE(BaseDeviceInterface::parseProcNetArp(table, QStringLiteral("192.168.1.5")), expected);
}

void tst_BaseDeviceInterface::arpCommand_data()
{
    QTest::addColumn<CommandResult>("result");
    QTest::addColumn<QString>("expected");

    // A single CRLF-delimited entry line is enough, with no interface header.
    const QByteArray line = "\r\n  192.168.1.5           00-1a-2b-3c-4d-5e     dynamic   \r\n";
    QTest::newRow("standard output") << FakeCommandRunner::output(line) << Mac;
    // With empty standard output and the line only on the error channel, the lookup still finds
    // the MAC.
    QTest::newRow("error channel counts too") << FakeCommandRunner::output({}, 1, line) << Mac;
    QTest::newRow("cannot start") << FakeCommandRunner::notStarted() << NotFound;
    // A timed-out run gives NotFound even though its result carries the matching line.
    QTest::newRow("times out") << FakeCommandRunner::timedOut(line) << NotFound;
}

void tst_BaseDeviceInterface::arpCommand()
{
    QFETCH(CommandResult, result);
    QFETCH(QString, expected);

    FakeCommandRunner runner;
    // The fake runner is installed only for this scope, so every command run below goes to it.
    ScopedCommandRunner installed(&runner);
    runner.setDefaultResult(result);

    QCOMPARE(BaseDeviceInterface::macFromArpCommand(QStringLiteral("192.168.1.5")), expected);
    const QList<FakeCommandRunner::Call> calls = runner.calls();
    // Each lookup runs exactly one command: arp.exe with "-a" and the address, and a 1000 ms
    // timeout.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().program, QStringLiteral("arp.exe"));
    QCOMPARE(calls.first().arguments, QStringList({ "-a", "192.168.1.5" }));
    QCOMPARE(calls.first().timeoutMs, 1000);
}

void tst_BaseDeviceInterface::getMacAddressWithoutEntry()
{
    // Loopback never has a neighbour entry.
    QCOMPARE(BaseDeviceInterface::getMacAddress(QStringLiteral("127.0.0.1")), NotFound);
}

void tst_BaseDeviceInterface::modelName_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");
    // A listed code maps to its table name. An unknown code prints as "0x" plus lowercase hex
    // padded to an even number of digits, so 5 gives "0x05" and 0xABC gives "0x0abc".
    QTest::newRow("listed") << 0x1103 << "MCTRL4K";
    QTest::newRow("unknown, one digit") << 5 << "0x05";
    QTest::newRow("unknown, odd digits") << 0xABC << "0x0abc";
}

void tst_BaseDeviceInterface::modelName()
{
    QFETCH(int, code);
    QFETCH(QString, expected);
    TestDriverControl control;
    TestDeviceDriver driver(&control);
    driver.setModelCode(code);
    QCOMPARE(driver.modelName(), expected);
}

void tst_BaseDeviceInterface::isMonitored_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QJsonValue>("monitor");
    QTest::addColumn<bool>("expected");
    // The store record is always S1. An empty driver serial counts as monitored even though S1
    // says false, a missing key also counts as monitored, and only an explicit false turns
    // monitoring off.
    QTest::newRow("serial unknown") << QString() << QJsonValue(false) << true;
    QTest::newRow("no monitor key") << "S1" << QJsonValue(QJsonValue::Undefined) << true;
    QTest::newRow("monitored") << "S1" << QJsonValue(true) << true;
    QTest::newRow("not monitored") << "S1" << QJsonValue(false) << false;
}

void tst_BaseDeviceInterface::isMonitored()
{
    QFETCH(QString, serial);
    QFETCH(QJsonValue, monitor);
    QFETCH(bool, expected);

    DeviceDataStore& store = DeviceDataStore::instance();
    store.mergeDocument(QStringLiteral("S1"), { { "serial", "S1" } });
    // An undefined value means the key is left out of the record entirely.
    if (!monitor.isUndefined())
        store.setValue(QStringLiteral("S1"), QStringLiteral("monitor"), monitor);
    TestDriverControl control;
    TestDeviceDriver driver(&control);
    driver.setSerial(serial);
    QCOMPARE(driver.isMonitored(), expected);
}

void tst_BaseDeviceInterface::publishDocument()
{
    DeviceDataStore& store = DeviceDataStore::instance();
    TestDriverControl control;
    TestDeviceDriver driver(&control);
    driver.deviceDocument() = { { "name", "VX1000" }, { "offline", -1 } };

    // Before init and a serial, publishing returns false and creates no record under the empty
    // serial.
    QVERIFY(!driver.publishDocument());
    QVERIFY(!store.hasRecord(QString()));

    driver.init(QStringLiteral("127.0.0.5"));
    // Publishing needs the registry to map the address to S1 and the driver to carry that serial.
    // takeChanges drains the change from the seeding, so only the change from publishing is
    // counted below.
    DeviceRegistry::instance().setSerial(QStringLiteral("127.0.0.5"), QStringLiteral("S1"));
    driver.setSerial(QStringLiteral("S1"));
    driver.deviceDocument().insert(QStringLiteral("serial"), QStringLiteral("S1"));
    store.mergeDocument(QStringLiteral("S1"), { { "serial", "S1" }, { "customName", "Hall" } });
    store.takeChanges();

    driver.publishDocument();
    const QJsonObject stored = store.document(QStringLiteral("S1"));
    QCOMPARE(stored.value("name").toString(), QStringLiteral("VX1000"));
    QCOMPARE(stored.value("customName").toString(), QStringLiteral("Hall"));
    // Publishing merges into the record, so customName survives. The single change holds only the
    // keys the driver sent, not the unchanged customName.
    const QJsonArray changes = store.takeChanges();
    QCOMPARE(changes.size(), 1);
    const QJsonObject change = changes.first().toObject();
    QVERIFY(change.contains("name"));
    QVERIFY(change.contains("offline"));
    QVERIFY(!change.contains("customName"));

    // Once the device is removed, a poll that was still running publishes nothing.
    QVERIFY(DeviceRegistry::instance().removeDevice(QStringLiteral("S1")));
    QVERIFY(!driver.publishDocument());
    QVERIFY(!store.hasRecord(QStringLiteral("S1")));
}

// A driver rewrites its document's values on every poll for as long as the agent runs.
void tst_BaseDeviceInterface::republishedDocumentStaysBounded()
{
    DeviceDataStore& store = DeviceDataStore::instance();
    TestDriverControl control;
    TestDeviceDriver driver(&control);
    driver.init(QStringLiteral("127.0.0.5"));
    DeviceRegistry::instance().setSerial(QStringLiteral("127.0.0.5"), QStringLiteral("S1"));
    driver.setSerial(QStringLiteral("S1"));
    QJsonObject& document = driver.deviceDocument();
    document = { { "name", "VX1000" }, { "serial", "S1" }, { "offline", -1 } };

    // The 89 MAC and 7 firmware variants cycle, so every round rewrites values without adding
    // keys. takeChanges runs inside the measured block, so the change records the rounds queued
    // are released before growth is read.
    const qint64 growth = heapGrowthOf([&] {
        for (int i = 0; i < heapRewriteRounds; ++i) {
            document.insert(QStringLiteral("mac"), QStringLiteral("00:11:22:33:44:%1").arg(i % 89));
            document.insert(QStringLiteral("firmware"), QStringLiteral("V%1.0").arg(i % 7));
            QVERIFY(driver.publishDocument());
        }
        store.takeChanges();
    });
    // After every round, the stored record matches the driver's last document exactly.
    QCOMPARE(store.document(QStringLiteral("S1")), document);
    // A negative growth means the allocator could not report heap use.
    if (growth < 0)
        QSKIP("The allocator cannot tell how much heap is in use");
    QVERIFY2(growth < heapRewriteAllowance, qPrintable(QString::number(growth)));
}

void tst_BaseDeviceInterface::dataFilePathNeedsASafeSerial_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("hasPath");
    // Only a serial usable as one directory name yields storageDir/serial/file. An empty serial,
    // "..", anything with '/' or '\\', and a drive form such as "C:" all yield an empty path.
    QTest::newRow("real serial") << "0123-4567-89AB-CDEF" << true;
    QTest::newRow("unknown") << QString() << false;
    QTest::newRow("parent") << ".." << false;
    QTest::newRow("climbs out") << "../etc" << false;
    QTest::newRow("nested") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("drive") << "C:" << false;
}

void tst_BaseDeviceInterface::dataFilePathNeedsASafeSerial()
{
    QFETCH(QString, serial);
    QFETCH(bool, hasPath);
    TestDriverControl control;
    TestDeviceDriver driver(&control);
    driver.setSerial(serial);
    const QString path = driver.dataFilePath(QStringLiteral("brightness.json"));
    if (hasPath)
        QCOMPARE(path, Paths::storageDir() + "/" + serial + "/brightness.json");
    else
        QVERIFY2(path.isEmpty(), qPrintable(path));
}

void tst_BaseDeviceInterface::registerSerialKnownSerialChangesNothing()
{
    // When the address is already mapped to the same serial, registerSerial leaves the registry
    // and store unchanged and saves nothing.
    DeviceRegistry& registry = DeviceRegistry::instance();
    DeviceDataStore& store = DeviceDataStore::instance();
    registry.setSerial(QStringLiteral("127.0.0.5"), QStringLiteral("S1"));
    store.mergeDocument(QStringLiteral("S1"), { { "serial", "S1" }, { "ip", "127.0.0.5" } });
    store.takeChanges();

    TestDriverControl control;
    TestDeviceDriver driver(&control);
    driver.init(QStringLiteral("127.0.0.5"));
    driver.registerSerial(QStringLiteral("S1"));

    QCOMPARE(registry.addresses(), QStringList { "127.0.0.5" });
    QCOMPARE(registry.serialForIp("127.0.0.5"), QStringLiteral("S1"));
    QVERIFY(store.takeChanges().isEmpty());
    QVERIFY2(!QFile::exists(Paths::devicesFile()), "nothing changed, nothing to save");
}

void tst_BaseDeviceInterface::registerSerialFollowsAMovedDevice()
{
    const QString oldIp = QStringLiteral("127.0.0.11");
    const QString newIp = QStringLiteral("127.0.0.12");
    DeviceRegistry& registry = DeviceRegistry::instance();
    DeviceDataStore& store = DeviceDataStore::instance();
    // The order of a real move: the device was known at its old address; the new address is
    // found later (a scan or an announcement) with a placeholder, and its poll reads the serial.
    registry.setSerial(oldIp, QStringLiteral("S1"));
    store.mergeDocument(QStringLiteral("S1"),
        { { "serial", "S1" }, { "ip", oldIp }, { "customName", "Lobby" }, { "monitor", true } });
    QCOMPARE(
        registry.addDiscovered(newIp, QStringLiteral("uuid")), DeviceRegistry::AddOutcome::Added);
    store.takeChanges();

    TestDriverControl workerControl;
    // The worker pool builds its drivers through a separate control object, so their events stay
    // apart from the directly built driver below.
    WorkerPoolFixture::setUp({ workerControl.factory() });
    FetchController* controller = FetchController::instance();
    DeviceInfoFetcher* oldWorker = controller->getFetcher(oldIp, false);
    DeviceInfoFetcher* newWorker = controller->getFetcher(newIp, false);
    QVERIFY(oldWorker != newWorker);
    // The QPointer turns null once the old worker's thread object is deleted, which the wait
    // further down relies on.
    QPointer<QThread> oldThread = oldWorker->thread();

    TestDriverControl control;
    TestDeviceDriver driver(&control);
    driver.init(newIp);
    QCOMPARE(
        driver.registerSerial(QStringLiteral("S1")).outcome, DeviceRegistry::Identification::Moved);

    // A move rewrites only the record's ip, so customName stays and exactly one change, carrying
    // the new ip, is queued.
    QCOMPARE(store.value(QStringLiteral("S1"), QStringLiteral("ip")).toString(), newIp);
    QCOMPARE(store.value(QStringLiteral("S1"), QStringLiteral("customName")).toString(),
        QStringLiteral("Lobby"));
    const QJsonArray changes = store.takeChanges();
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().toObject().value("ip").toString(), newIp);
    QCOMPARE(registry.addresses(), QStringList { newIp });
    QCOMPARE(registry.serialForIp(newIp), QStringLiteral("S1"));
    QCOMPARE(registry.ipForSerial(QStringLiteral("S1")), newIp);

    // The move is saved to the devices file as a single entry at the new address.
    const QJsonArray saved = QJsonDocument::fromJson(devicesFileContent()).array();
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first().toObject().value("ip").toString(), newIp);

    // The worker already serving the new address keeps it; the old address's worker ends.
    QCOMPARE(controller->fetcher(newIp), newWorker);
    QCOMPARE(controller->fetcher(oldIp), nullptr);
    QCOMPARE(controller->addresses(), QStringList { newIp });
    // This allows up to 20 s for the old worker's thread to finish and be deleted.
    QTRY_VERIFY_WITH_TIMEOUT(oldThread.isNull(), 20000);

    // The next poll at the new address changes nothing more.
    QCOMPARE(driver.registerSerial(QStringLiteral("S1")).outcome,
        DeviceRegistry::Identification::Unchanged);
    QVERIFY(store.takeChanges().isEmpty());
}

void tst_BaseDeviceInterface::registerSerialRenamesThePlaceholderRecord()
{
    const QString ip = QStringLiteral("127.0.0.7");
    const QString placeholder = ip + QStringLiteral("@added");
    DeviceRegistry& registry = DeviceRegistry::instance();
    DeviceDataStore& store = DeviceDataStore::instance();
    registry.addAddress(ip, QStringLiteral("added"));
    QCOMPARE(registry.serialForIp(ip), placeholder);
    store.mergeDocument(
        placeholder, { { "serial", placeholder }, { "ip", ip }, { "customName", "Hall" } });

    TestDriverControl control;
    TestDeviceDriver driver(&control);
    driver.init(ip);
    // The real serial replaces the placeholder: its record is renamed to S2 with the serial field
    // rewritten and customName kept, the registry maps the address to S2, and the file holds one
    // entry.
    driver.registerSerial(QStringLiteral("S2"));

    QVERIFY(!store.hasRecord(placeholder));
    QCOMPARE(store.value(QStringLiteral("S2"), QStringLiteral("serial")).toString(),
        QStringLiteral("S2"));
    QCOMPARE(store.value(QStringLiteral("S2"), QStringLiteral("customName")).toString(),
        QStringLiteral("Hall"));
    QCOMPARE(registry.serialForIp(ip), QStringLiteral("S2"));

    const QJsonArray saved = QJsonDocument::fromJson(devicesFileContent()).array();
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first().toObject().value("serial").toString(), QStringLiteral("S2"));
}

void tst_BaseDeviceInterface::registerSerialWarnsAboutAnUnsafeSerial()
{
    const QString ip = QStringLiteral("127.0.0.8");
    DeviceRegistry::instance().addAddress(ip, QStringLiteral("added"));
    LogCapture log;
    TestDriverControl control;
    TestDeviceDriver driver(&control);
    driver.init(ip);
    driver.registerSerial(QStringLiteral("../S3"));

    // The log must name the problem; its full text is printed if the check fails.
    QVERIFY2(log.contains(QStringLiteral("cannot name a data directory")), qPrintable(log.text()));
    // It still identifies the device; it only never becomes a path.
    QCOMPARE(DeviceRegistry::instance().serialForIp(ip), QStringLiteral("../S3"));
    driver.setSerial(QStringLiteral("../S3"));
    QVERIFY(driver.dataFilePath(QStringLiteral("brightness.json")).isEmpty());
}

void tst_BaseDeviceInterface::fetchNowLoadsPendingSchedule_data()
{
    // The columns give whether a schedule reload is pending, the poll's status, whether the poll
    // clears the pending flag itself, how many schedule loads to expect, and the flag afterwards.
    QTest::addColumn<bool>("pending");
    QTest::addColumn<int>("pollStatus");
    QTest::addColumn<bool>("pollClearsFlag");
    QTest::addColumn<int>("expectedLoads");
    QTest::addColumn<bool>("pendingAfter");

    // A pending reload is loaded even when the fetch fails. The flag is then still set, and it
    // clears only when the poll clears it.
    QTest::newRow("pending, fetch failed") << true << -1 << false << 1 << true;
    QTest::newRow("pending, fetch established the serial") << true << 1 << true << 1 << false;
    QTest::newRow("nothing pending") << false << 1 << false << 0 << false;
}

void tst_BaseDeviceInterface::fetchNowLoadsPendingSchedule()
{
    QFETCH(bool, pending);
    QFETCH(int, pollStatus);
    QFETCH(bool, pollClearsFlag);
    QFETCH(int, expectedLoads);
    QFETCH(bool, pendingAfter);

    TestDriverControl control;
    control.pollStatus = pollStatus;
    control.pollDurationMs = 5;
    control.clearSchedulePendingOnPoll = pollClearsFlag;
    TestDeviceDriver driver(&control);
    QVERIFY(driver.init(QStringLiteral("127.0.0.9")));
    driver.scheduleReloadPending = pending;
    // A request that was served before this poll must not cut it short.
    driver.requestPending = true;

    bool busyDuringFetch = false;
    connect(&driver, &BaseDeviceInterface::deviceFetched, this,
        [&] { busyDuringFetch = driver.busy.load(); });
    driver.fetchNow();

    // No "poll-stopped" event and exactly one completed poll show that the earlier request did not
    // cut the fetch short.
    QCOMPARE(control.count("poll-stopped"), 0);
    QCOMPARE(control.completedPolls.load(), 1);
    // busy must be true while deviceFetched is emitted and false once fetchNow returns.
    QVERIFY(busyDuringFetch);
    QVERIFY(!driver.busy.load());
    QCOMPARE(control.scheduleLoads.load(), expectedLoads);
    QCOMPARE(driver.scheduleReloadPending.load(), pendingAfter);
    if (expectedLoads > 0)
        QCOMPARE(control.events().last(), QStringLiteral("schedule 127.0.0.9"));
}

void tst_BaseDeviceInterface::refreshTimerIsSingleShot()
{
    TestDriverControl control;
    TestDeviceDriver driver(&control);
    // The timer exists only after init.
    QVERIFY(!driver.refreshTimerForTests());
    QVERIFY(driver.init(QStringLiteral("127.0.0.9")));
    QTimer* timer = driver.refreshTimerForTests();
    QVERIFY(timer);
    QCOMPARE(timer->interval(), BaseDeviceInterface::RefreshIntervalMs);
    QVERIFY(timer->isSingleShot());
    QVERIFY(!timer->isActive());

    // Once started, the single-shot timer fires once, with "refresh" recorded, and then stays
    // inactive. The wait allows up to 20 intervals.
    driver.restartRefreshTimer();
    QTRY_COMPARE_WITH_TIMEOUT(
        control.count("refresh"), 1, 20 * BaseDeviceInterface::RefreshIntervalMs);
    QVERIFY(!timer->isActive());
}

void tst_BaseDeviceInterface::sensorQueriesCrossToTheDriverThread()
{
    TestDriverControl control;
    control.sensorLux = 321;
    // Everything the driver's thread touches exists before the thread starts.
    std::atomic<QThread*> servedOn { nullptr };
    QThread thread;
    auto* driver = new TestDeviceDriver(&control);
    driver->moveToThread(&thread);
    thread.start();

    int readings = 0;
    bool readingValid = false;
    int readingLux = 0;
    // This slot's context is the test object on the main thread, so the reading arrives queued,
    // and QTRY_COMPARE spins the event loop until it does.
    connect(driver, &BaseDeviceInterface::brightnessSensorReady, this,
        [&](int sensor, bool valid, int lux) {
            QCOMPARE(sensor, 4);
            ++readings;
            readingValid = valid;
            readingLux = lux;
        });
    // The direct connection runs on the emitting thread, so it records where the driver served the
    // query; that must be the driver's thread.
    connect(
        driver, &BaseDeviceInterface::brightnessSensorReady, driver,
        [&servedOn] { servedOn = QThread::currentThread(); }, Qt::DirectConnection);

    // The asynchronous query returns at once with requestPending set, and the result comes later
    // through the signal.
    driver->querySensorBrightness(4, 1, 2);
    QVERIFY(driver->requestPending.load());
    QTRY_COMPARE_WITH_TIMEOUT(readings, 1, 10000);
    QVERIFY(readingValid);
    QCOMPARE(readingLux, 321);
    QCOMPARE(servedOn.load(), &thread);

    // The blocking form fills the results before it returns.
    control.sensorLux = 654;
    int port = 1;
    int card = 2;
    int value = 0;
    bool valid = false;
    // Unlike querySensorBrightness, this fills value and valid before it returns, so the new lux
    // 654 is read straight away.
    driver->getDeviceSensorData(0, &port, &card, &value, &valid);
    QCOMPARE(value, 654);
    QVERIFY(valid);

    // deleteLater is posted before quit so the driver is destroyed on its own thread. A live count
    // of 0 after the wait confirms the destruction.
    driver->deleteLater();
    thread.quit();
    QVERIFY(thread.wait(10000));
    QCOMPARE(control.liveDrivers.load(), 0);
}

void tst_BaseDeviceInterface::sendCommandTalksToPort5200()
{
    DeviceSimulator simulator;
    // The simulator runs on its own thread, so the blocking sendCommand below can be served.
    QVERIFY(simulator.startInThread(QHostAddress(QStringLiteral("127.0.0.1"))));

    TestDriverControl control;
    TestDeviceDriver driver(&control);
    QVERIFY(driver.init(QStringLiteral("127.0.0.1")));
    QTcpSocket socket;
    const QByteArray request = Frame55AA::makeReadRequest(0x00000002, 4);
    // sendCommand uses the caller's socket and blocks for up to 5000 ms for the reply.
    const QByteArray reply = driver.sendCommand(&socket, request, 5000);
    QVERIFY(reply.startsWith(QByteArray(Frame55AA::ReplyHead, 2)));
    // The reply is the minimum frame plus 4 bytes, the same 4 passed to makeReadRequest.
    QCOMPARE(reply.size(), Frame55AA::MinimumFrameSize + 4);
    QCOMPARE(simulator.requestCount(), 1);
    socket.close();
    simulator.stop();

    // Nothing listens there: an empty reply.
    TestDeviceDriver unreachable(&control);
    QVERIFY(unreachable.init(QStringLiteral("127.0.0.2")));
    QTcpSocket other;
    QVERIFY(unreachable.sendCommand(&other, request, 1000).isEmpty());
}

TARN_ISOLATED_TEST_MAIN(tst_BaseDeviceInterface)
#include "tst_basedeviceinterface.moc"
