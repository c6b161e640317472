/*
 * Tests the MX driver against a simulated MX device served over HTTP. The first group calls the
 * driver directly on the test thread; the second runs it inside a worker chosen from the real
 * driver candidates. MxProbe subclasses the driver to expose its document and schedule timer, and
 * it counts brightness commands, noting those that arrive while a poll is busy or while another
 * reply is still awaited. Each test starts its device on its own loopback address through
 * startDevice, and m_devices keeps it alive until cleanup has torn the worker pool down. init
 * rebuilds the pool from driverCandidates with fresh short timings, so a test that changes
 * m_timings afterwards must set the pool up again or make its drivers later.
 */
#include "common/paths.h"
#include "devices/brightnessschedule.h"
#include "devices/brightnessschedulestore.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "devicesim/mxcontroller.h"
#include "documentpaths.h"
#include "drivers/drivercandidates.h"
#include "drivers/mxdeviceinterface.h"
#include "logcapture.h"
#include "testenvironment.h"
#include "workerpoolfixture.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {
// Deadline shared by every QTRY wait on work done by the worker's thread.
constexpr int Timeout = WorkerPoolFixture::DeadlineMs;
// Serial reported by the simulated MX40 profile; the tests read the data store by it and compare
// the registry's serialForIp with it.
const QString Serial = QStringLiteral("MX40PRO0A1B2C3");

// The counters are atomics because setBrightness may run on the worker's thread while the test
// thread reads them.
class MxProbe : public MXDeviceInterface
{
public:
    using MXDeviceInterface::MXDeviceInterface;

    // Returns the driver's own document, so init's results can be checked before any poll
    // publishes them to the store.
    QJsonObject deviceDocument() const { return document; }
    // Whether a poll was running when a request reached the driver.
    std::atomic<int> requestsDuringPoll { 0 };
    // Counts every setBrightness call, whether it comes from a command or from a schedule tick.
    std::atomic<int> requests { 0 };
    // Brightness commands that went out while the reply to another request was still awaited.
    std::atomic<int> requestsOverPendingReply { 0 };

    // Set on the worker's thread by the poll that loads the schedule, stable afterwards.
    QTimer* scheduleTimer() const { return brightnessTimer; }

    // Counts before forwarding, so busy and the pending reply are sampled at the moment the
    // command reaches the driver, before the base class sends anything.
    void setBrightness(double val) override
    {
        ++requests;
        if (busy.load())
            ++requestsDuringPoll;
        if (http->hasPending())
            ++requestsOverPendingReply;
        MXDeviceInterface::setBrightness(val);
    }
};

// QJsonDocument::fromJson yields an empty object for invalid text or a top-level array, so a
// mistyped literal shows up as a comparison failure.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// Renders each recorded request as method and path in arrival order, for example "GET
// /api/v1/screen", so a whole exchange compares as one list.
QStringList paths(const QList<HttpSimRequest>& requests)
{
    QStringList list;
    for (const HttpSimRequest& request : requests)
        list.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
    return list;
}

// Keeps only requests whose path matches exactly, in their recorded order.
QList<HttpSimRequest> requestsTo(const QList<HttpSimRequest>& requests, const QString& path)
{
    QList<HttpSimRequest> found;
    for (const HttpSimRequest& request : requests) {
        if (request.path == path)
            found.append(request);
    }
    return found;
}

// Milliseconds in an hour; the schedule's times and the test clock count milliseconds, so 21600000
// is 6 * Hour.
constexpr qint64 Hour = 3600000;
const QString ScreenPath = QStringLiteral("/api/v1/screen");
const QString HwPath = QStringLiteral("/api/v1/device/hw");
const QString BrightnessPath = QStringLiteral("/api/v1/device/cabinet/brightness");
const QString TestPatternPath = QStringLiteral("/api/v1/device/cabinet/testpattern");
} // namespace

// The slots run in declaration order, and each one gets its own init and cleanup.
class tst_MxDeviceInterface : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    // The driver on the test's own thread.
    void initAcceptsOnlyAnMxApi_data();
    void initAcceptsOnlyAnMxApi();
    void probingAnotherFamilyLeavesItsRecordAlone();
    void firstPollReadsTheWholeDevice();
    void unchangedDeviceReportsNoScreenChanges();
    void faultyRepliesChangeNothing_data();
    void faultyRepliesChangeNothing();
    void lateReplyIsAbandonedWhenItsWaitRunsOut();
    void commandReachesTheDeviceBeforeThePoll();

    // The driver inside its worker, chosen from the real driver candidates.
    void workerPicksMxAndCarriesOutCommands();
    void deviceThatFailsGoesOfflineAndComesBack_data();
    void deviceThatFailsGoesOfflineAndComesBack();
    void requestDuringAWaitRunsAfterThePoll();
    void scheduleTickWaitsForTheRunningExchange_data();
    void scheduleTickWaitsForTheRunningExchange();

private:
    // Returns null when the simulator cannot start on the address; callers QVERIFY the result.
    MxController* startDevice(const QString& ip, const MxProfile& profile = MxProfiles::mx40());
    // Returns a driver already initialised against ip with the current m_timings, or null when
    // init failed.
    std::unique_ptr<MxProbe> probe(const QString& ip);

    // The waits of the drivers this test makes; a test may shorten them before it makes any.
    DriverTimings m_timings;
    // Cleared only after tearDown, so no worker still talks to a server that is being destroyed.
    std::vector<std::unique_ptr<MxController>> m_devices;
};

void tst_MxDeviceInterface::initTestCase()
{
    // Test mode sends QStandardPaths locations, such as the schedule files written later, to test
    // directories instead of the user's.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_MxDeviceInterface::init()
{
    // Reset on every test, so a wait shortened by one test never carries over to the next.
    m_timings = WorkerPoolFixture::shortDriverTimings();
    WorkerPoolFixture::setUp(driverCandidates(m_timings));
    WorkerPoolFixture::forgetAllDevices();
}

void tst_MxDeviceInterface::cleanup()
{
    // Cleanup fails the test when the fixture reports that tearing down the pool did not succeed.
    QVERIFY(WorkerPoolFixture::tearDown());
    m_devices.clear();
}

MxController* tst_MxDeviceInterface::startDevice(const QString& ip, const MxProfile& profile)
{
    auto device = std::make_unique<MxController>(profile);
    if (!device->start(QHostAddress(ip)))
        return nullptr;
    m_devices.push_back(std::move(device));
    return m_devices.back().get();
}

std::unique_ptr<MxProbe> tst_MxDeviceInterface::probe(const QString& ip)
{
    return WorkerPoolFixture::initDriver<MxProbe>(ip, m_timings);
}

// Only the row that serves an unfaulted hw reply is accepted. The others offer no listener, status
// 500, a non-JSON body, a message other than Success, or no reply at all.
void tst_MxDeviceInterface::initAcceptsOnlyAnMxApi_data()
{
    QTest::addColumn<bool>("serve");
    QTest::addColumn<HttpSimFault>("fault");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("MX API") << true << HttpSimFault() << true;
    QTest::newRow("nothing listens") << false << HttpSimFault() << false;
    // Each fault applies only to HwPath, the path init probes.
    HttpSimFault error;
    error.status = 500;
    QTest::newRow("HTTP error status") << true << error << false;
    HttpSimFault text;
    text.body = "<html>login</html>";
    QTest::newRow("not JSON") << true << text << false;
    HttpSimFault busy;
    busy.fields = json(R"({"message": "Busy"})");
    QTest::newRow("message not Success") << true << busy << false;
    HttpSimFault silent;
    silent.silent = true;
    QTest::newRow("silence") << true << silent << false;
}

void tst_MxDeviceInterface::initAcceptsOnlyAnMxApi()
{
    QFETCH(bool, serve);
    QFETCH(HttpSimFault, fault);
    QFETCH(bool, accepted);

    const QString ip = QStringLiteral("127.0.0.61");
    // When serve is false no simulator is started, so the probe finds nothing at the address.
    if (serve) {
        MxController* device = startDevice(ip);
        QVERIFY(device);
        device->server().setFault(HwPath, fault);
    }
    // The address is registered under a name first; on acceptance the registry maps it to the
    // serial the probe read.
    DeviceRegistry::instance().addNamed(ip, QStringLiteral("test"));
    MxProbe driver(m_timings);
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(driver.init(ip), accepted);
    // A silent device is given up after the probe's wait, not after a poll's.
    QVERIFY(elapsed.elapsed() < 2 * MxProbe::InitTimeoutMs);
    if (accepted) {
        const QJsonObject document = driver.deviceDocument();
        // The hw reply alone fills devtype and firmware into the driver's document during init.
        QCOMPARE(document.value("devtype").toInt(), 0x1A21);
        QCOMPARE(document.value("firmware").toString(), "V1.4.0");
        QCOMPARE(DeviceRegistry::instance().serialForIp(ip), Serial);
    }
}

// A refused MX probe must not mark the address offline, either in the registry or in the store
// record of the other family's serial.
void tst_MxDeviceInterface::probingAnotherFamilyLeavesItsRecordAlone()
{
    // A known, online device of another family: the MX probe finds no API there.
    const QString ip = QStringLiteral("127.0.0.62");
    DeviceRegistry::instance().addNamed(ip, QStringLiteral("test"));
    // Identifying the named address with a new serial reports Renamed; markOnline and the store's
    // -1 then set up an online record that the probe must leave untouched.
    QCOMPARE(DeviceRegistry::instance().identify(ip, "OTHER-1").outcome,
        DeviceRegistry::Identification::Renamed);
    DeviceRegistry::instance().markOnline(ip);
    DeviceDataStore::instance().setValue("OTHER-1", "offline", -1);

    MxProbe driver(m_timings);
    QVERIFY(!driver.init(ip));
    QCOMPARE(DeviceRegistry::instance().offlineSince(ip), qint64(-1));
    QCOMPARE(DeviceDataStore::instance().value("OTHER-1", "offline").toInteger(), qint64(-1));
}

void tst_MxDeviceInterface::firstPollReadsTheWholeDevice()
{
    const QString ip = QStringLiteral("127.0.0.63");
    MxController* device = startDevice(ip);
    QVERIFY(device);
    auto driver = probe(ip);
    QVERIFY(driver);
    // The spy is attached after init, so it sees only the polls below.
    QSignalSpy fetched(driver.get(), &BaseDeviceInterface::deviceFetched);

    driver->fetchNow();
    // One poll emits deviceFetched three times for the address, with status 1, then 1, then 0.
    QCOMPARE(fetched.size(), 3);
    QCOMPARE(fetched.at(0), QVariantList({ ip, 1 }));
    QCOMPARE(fetched.at(1), QVariantList({ ip, 1 }));
    QCOMPARE(fetched.at(2), QVariantList({ ip, 0 }));
    // The hw path appears twice: once from init's probe and once from the poll, which then reads
    // screen, cabinets, input sources and monitoring in that order.
    QCOMPARE(paths(device->server().requests()),
        QStringList({ "GET /api/v1/device/hw", "GET /api/v1/device/hw", "GET /api/v1/screen",
            "GET /api/v1/device/cabinet", "GET /api/v1/device/input/sources",
            "GET /api/v1/device/monitor/info" }));

    const QJsonObject document = DeviceDataStore::instance().document(Serial);
    QCOMPARE(document.value("serial").toString(), Serial);
    QCOMPARE(document.value("ip").toString(), ip);
    QCOMPARE(document.value("name").toString(), "MX40");
    QCOMPARE(document.value("customName").toString(), "Lobby wall");
    QCOMPARE(document.value("mac").toString(), "54:B5:6C:00:12:34");
    QCOMPARE(document.value("firmware").toString(), "V1.4.0");
    QCOMPARE(document.value("devtype").toInt(), 0x1A21);
    QCOMPARE(document.value("offline").toInteger(), -1);

    // The screen's position and name and its canvas size come from the screen reply.
    const QJsonObject screen = document.value("screens").toArray().at(0).toObject();
    QCOMPARE(screen.value("x").toInt(), 10);
    QCOMPARE(screen.value("y").toInt(), 20);
    QCOMPARE(screen.value("name").toString(), "Main");
    const QJsonObject canvas = screen.value("canvases").toArray().at(0).toObject();
    QCOMPARE(canvas.value("s_width").toInt(), 1920);
    const QJsonArray cabinets = cabinetsOf(document);
    QStringList order;
    for (const QJsonValue& cabinet : cabinets)
        order.append(QString::number(cabinet.toObject().value("id").toInt()));
    // The ids are turned into text only for comparison; the cabinets come out as 1, 2, 11, 12.
    QCOMPARE(order, QStringList({ "1", "2", "11", "12" }));
    // One cabinet object merges layout fields from the screen, details from the cabinet reply and
    // temperature and voltage readings from monitoring.
    QCOMPARE(cabinets.at(0).toObject(), json(R"({"id": 1, "x": 0, "y": 0, "width": 500,
        "height": 500, "connect": 1, "port": 0, "index": 0, "name": "A10s Pro",
        "brightness": 80, "firmware": "4.7.3.0", "backup_mode": 0, "backup_status": 0,
        "temp_value": 36.5, "voltage_value": 5.12})"));
    // The cabinet whose monitoring lists no card has no readings.
    const QJsonObject last = cabinets.at(3).toObject();
    // Brightness keeps its fractional value rather than being rounded.
    QCOMPARE(last.value("brightness").toDouble(), 12.34);
    QVERIFY(!last.contains("temp_value"));

    // Every input source is listed, including one reported as Unknown with zero size and rate.
    QCOMPARE(document.value("inputs").toArray(),
        QJsonDocument::fromJson(R"([
        {"name": "HDMI 2.0-1", "status": 1, "width": 3840, "height": 2160, "refreshRate": 59.94},
        {"name": "Internal", "status": 1, "width": 1920, "height": 1080, "refreshRate": 60},
        {"name": "Unknown", "status": 0, "width": 0, "height": 0, "refreshRate": 0}])")
            .array());

    // A second poll on an unchanged device ends with status 1 instead of the first poll's final 0.
    driver->fetchNow();
    QCOMPARE(fetched.last(), QVariantList({ ip, 1 }));
}

void tst_MxDeviceInterface::unchangedDeviceReportsNoScreenChanges()
{
    const QString ip = QStringLiteral("127.0.0.64");
    QVERIFY(startDevice(ip));
    auto driver = probe(ip);
    QVERIFY(driver);
    driver->fetchNow();
    // Drains the changes made by the first poll, so only the second poll's changes are checked
    // below.
    DeviceDataStore::instance().takeChanges();

    // Every step publishes; none of them may strip the cabinets of their details meanwhile.
    driver->fetchNow();
    const QJsonArray changes = DeviceDataStore::instance().takeChanges();
    for (const QJsonValue& change : changes)
        QVERIFY2(!change.toObject().contains("screens"),
            qPrintable(QJsonDocument(change.toObject()).toJson()));
}

// Each row breaks one reply of a poll that follows a good one: non-JSON text, a message that is
// not Success, an empty cabinet list, or empty monitoring data.
void tst_MxDeviceInterface::faultyRepliesChangeNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<HttpSimFault>("fault");

    HttpSimFault text;
    text.body = "not json at all";
    HttpSimFault busy;
    busy.fields = json(R"({"message": "Device busy"})");
    HttpSimFault emptyData;
    emptyData.fields = json(R"({"data": {}})");
    HttpSimFault emptyList;
    emptyList.fields = json(R"({"data": []})");
    QTest::newRow("screens not JSON") << ScreenPath << text;
    QTest::newRow("screens message") << ScreenPath << busy;
    QTest::newRow("cabinets message") << "/api/v1/device/cabinet" << busy;
    QTest::newRow("cabinets empty") << "/api/v1/device/cabinet" << emptyList;
    QTest::newRow("monitoring empty") << "/api/v1/device/monitor/info" << emptyData;
}

void tst_MxDeviceInterface::faultyRepliesChangeNothing()
{
    QFETCH(QString, path);
    QFETCH(HttpSimFault, fault);

    const QString ip = QStringLiteral("127.0.0.65");
    MxController* device = startDevice(ip);
    QVERIFY(device);
    auto driver = probe(ip);
    QVERIFY(driver);
    // The first, unfaulted poll fills the store so there is a document to compare against.
    driver->fetchNow();
    const QJsonObject before = DeviceDataStore::instance().document(Serial);

    device->server().setFault(path, fault);
    QSignalSpy fetched(driver.get(), &BaseDeviceInterface::deviceFetched);
    driver->fetchNow();
    // The poll still ends with status 1, and the screens stored by the good poll stay exactly as
    // they were.
    QCOMPARE(fetched.last(), QVariantList({ ip, 1 }));
    QCOMPARE(
        DeviceDataStore::instance().document(Serial).value("screens"), before.value("screens"));
}

void tst_MxDeviceInterface::lateReplyIsAbandonedWhenItsWaitRunsOut()
{
    // Set before probe, so this driver waits 300 ms for a reply.
    m_timings.replyTimeoutMs = 300;
    const QString ip = QStringLiteral("127.0.0.66");
    MxController* device = startDevice(ip);
    QVERIFY(device);
    auto driver = probe(ip);
    QVERIFY(driver);
    HttpSimFault slow;
    // The screen reply comes after 1500 ms, five times the 300 ms wait, and only once.
    slow.delayMs = 1500;
    slow.count = 1;
    device->server().setFault(ScreenPath, slow);

    LogCapture log;
    driver->fetchNow();
    // The log names the request tag and the full URL on port 8001.
    QVERIFY(log.contains(QStringLiteral("HTTP reply abandoned, its wait ran out: SCR_INF "
                                        "http://%1:8001/api/v1/screen")
                             .arg(ip)));
    QCOMPARE(log.count("HTTP reply abandoned"), 1);
    // Dropped when its wait ran out, not left for the next request to replace.
    QVERIFY(!log.contains("Overwriting http reply"));
    // The poll went on with the next steps.
    QVERIFY(paths(device->server().requests()).contains("GET /api/v1/device/monitor/info"));
}

// setBrightness is issued and then followed straight away by a poll on the same thread.
void tst_MxDeviceInterface::commandReachesTheDeviceBeforeThePoll()
{
    const QString ip = QStringLiteral("127.0.0.67");
    MxController* device = startDevice(ip);
    QVERIFY(device);
    auto driver = probe(ip);
    QVERIFY(driver);
    driver->fetchNow();

    LogCapture log;
    // The poll right after the command must not cancel it.
    driver->setBrightness(50);
    driver->fetchNow();
    // A brightness of 50 reaches the device as a ratio of 0.5, here read on cabinet 12.
    QCOMPARE(device->cabinetBrightness(12), 0.5);
    QVERIFY(!log.contains("Overwriting http reply"));
}

void tst_MxDeviceInterface::workerPicksMxAndCarriesOutCommands()
{
    const QString ip = QStringLiteral("127.0.0.68");
    MxController* device = startDevice(ip);
    QVERIFY(device);
    // The spy on the controller lets startWorker and hasStatus follow the worker's updates.
    QSignalSpy updates(FetchController::instance(), &FetchController::deviceUpdated);
    DeviceInfoFetcher* worker = WorkerPoolFixture::startWorker(ip, updates);
    QVERIFY(worker);
    // An MX devtype in the store shows that the MX candidate won the probe.
    QCOMPARE(DeviceDataStore::instance().document(Serial).value("devtype").toInt(), 0x1A21);

    worker->setBrightness(50);
    QTRY_COMPARE_WITH_TIMEOUT(device->cabinetBrightness(1), 0.5, Timeout);
    const QList<HttpSimRequest> brightness
        = requestsTo(device->server().requests(), BrightnessPath);
    // One PUT carries all four cabinet ids, with the level sent as ratio 0.5 for 50, nit 0 and
    // ratioCol false.
    QCOMPARE(brightness.size(), 1);
    QCOMPARE(brightness.first().method, QByteArray("PUT"));
    QCOMPARE(brightness.first().header("content-type"), QByteArray("application/json"));
    QCOMPARE(brightness.first().json(),
        json(R"({"idList": [1, 2, 11, 12], "nit": 0, "ratio": 0.5, "ratioCol": false})"));

    // These arguments arrive as testmode 5 for cabinets 11 and 12 only; cabinet 1 keeps -1,
    // meaning no test mode was set on it.
    worker->setTestMode(1, 65535, 3);
    QTRY_COMPARE_WITH_TIMEOUT(device->cabinetTestMode(11), 5, Timeout);
    QCOMPARE(device->cabinetTestMode(12), 5);
    QCOMPARE(device->cabinetTestMode(1), -1);
    const QList<HttpSimRequest> patterns = requestsTo(device->server().requests(), TestPatternPath);
    QCOMPARE(patterns.size(), 1);
    QCOMPARE(patterns.first().json(), json(R"({"testmode": 5, "idList": [11, 12]})"));

    // The next poll reports the new brightness.
    const qsizetype before = updates.size();
    FetchController::instance()->fetchNow();
    QTRY_VERIFY_WITH_TIMEOUT(hasStatus(updates, ip, 1, before), Timeout);
    // The store shows 50 again, converted back from the device's ratio of 0.5.
    QTRY_COMPARE_WITH_TIMEOUT(cabinetsOf(DeviceDataStore::instance().document(Serial))
                                  .at(3)
                                  .toObject()
                                  .value("brightness"),
        QJsonValue(50), Timeout);
}

// Three ways to fail: the server stopped, no reply at all, or HTTP status 503.
void tst_MxDeviceInterface::deviceThatFailsGoesOfflineAndComesBack_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("stopped") << "stopped";
    QTest::newRow("silent") << "silent";
    QTest::newRow("HTTP error") << "error";
}

void tst_MxDeviceInterface::deviceThatFailsGoesOfflineAndComesBack()
{
    QFETCH(QString, failure);
    // init built the pool with the earlier timings, so the pool is set up again after the wait is
    // shortened to 500 ms.
    m_timings.replyTimeoutMs = 500;
    WorkerPoolFixture::setUp(driverCandidates(m_timings));
    const QString ip = QStringLiteral("127.0.0.69");
    MxController* device = startDevice(ip);
    QVERIFY(device);
    QSignalSpy updates(FetchController::instance(), &FetchController::deviceUpdated);
    QVERIFY(WorkerPoolFixture::startWorker(ip, updates));
    FetchController* controller = FetchController::instance();

    HttpSimFault fault;
    if (failure == "stopped")
        device->stop();
    else if (failure == "silent")
        fault.silent = true;
    else
        fault.status = 503;
    // With "stopped" the fault is a default one, and only the stopped server makes the requests
    // fail.
    device->server().setFault(QString(), fault);
    // Seconds since the epoch; the offline stamp must fall within 5 s after this.
    const qint64 failedAt = QDateTime::currentSecsSinceEpoch();

    qsizetype before = updates.size();
    controller->fetchNow();
    QTRY_VERIFY_WITH_TIMEOUT(hasStatus(updates, ip, -1, before), Timeout);
    const qint64 since = DeviceRegistry::instance().offlineSince(ip);
    QVERIFY(since >= failedAt && since <= failedAt + 5);
    QCOMPARE(DeviceDataStore::instance().document(Serial).value("offline").toInteger(), since);

    // A second failure keeps the time of the first.
    QTest::qWait(1100);
    before = updates.size();
    controller->fetchNow();
    QTRY_VERIFY_WITH_TIMEOUT(hasStatus(updates, ip, -1, before), Timeout);
    QCOMPARE(DeviceRegistry::instance().offlineSince(ip), since);

    // Faults are cleared, and a stopped server is restarted on the same address.
    device->server().clearFaults();
    if (failure == "stopped")
        QVERIFY(device->start(QHostAddress(ip)));
    before = updates.size();
    controller->fetchNow();
    QTRY_VERIFY_WITH_TIMEOUT(hasStatus(updates, ip, 1, before), Timeout);
    // The registry is back to -1 as soon as status 1 arrives; the store may catch up later, hence
    // the QTRY.
    QCOMPARE(DeviceRegistry::instance().offlineSince(ip), qint64(-1));
    QTRY_COMPARE_WITH_TIMEOUT(
        DeviceDataStore::instance().document(Serial).value("offline").toInteger(), qint64(-1),
        Timeout);
}

void tst_MxDeviceInterface::requestDuringAWaitRunsAfterThePoll()
{
    // The pool's only factory records each driver it makes, so the test reads the counters of the
    // driver inside the worker.
    auto probes = std::make_shared<QList<MxProbe*>>();
    WorkerPoolFixture::setUp({ WorkerPoolFixture::recordingFactory(probes, m_timings) });
    const QString ip = QStringLiteral("127.0.0.70");
    MxController* device = startDevice(ip);
    QVERIFY(device);
    QSignalSpy updates(FetchController::instance(), &FetchController::deviceUpdated);
    DeviceInfoFetcher* worker = WorkerPoolFixture::startWorker(ip, updates);
    QVERIFY(worker);
    // The last driver made is the one the worker uses.
    MxProbe* driver = probes->last();

    // The screens reply keeps the poll waiting in its local event loop.
    HttpSimFault slow;
    slow.delayMs = 1500;
    slow.count = 1;
    device->server().setFault(ScreenPath, slow);
    // Cleared so the list holds only this poll and the command below.
    device->server().clearRequests();
    FetchController::instance()->fetchNow();
    // Once the screen request is on record, the poll is waiting for the delayed reply.
    QTRY_VERIFY_WITH_TIMEOUT(
        !requestsTo(device->server().requests(), ScreenPath).isEmpty(), Timeout);

    worker->setBrightness(50);
    QTRY_COMPARE_WITH_TIMEOUT(device->cabinetBrightness(1), 0.5, Timeout);
    // Exactly one command arrived, and not while busy, so it ran only after the poll had given up
    // its wait.
    QCOMPARE(driver->requests.load(), 1);
    QCOMPARE(driver->requestsDuringPoll.load(), 0);
    // The poll stopped at the step it was waiting for; the command came next.
    QCOMPARE(paths(device->server().requests()),
        QStringList({ "GET /api/v1/device/hw", "GET /api/v1/screen",
            "PUT /api/v1/device/cabinet/brightness" }));
}

// In both rows the slow exchange completes first, and the single brightness PUT from the delayed
// tick comes last.
void tst_MxDeviceInterface::scheduleTickWaitsForTheRunningExchange_data()
{
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("slowPath");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("poll") << "poll" << HwPath
                          << QStringList({ "GET /api/v1/device/hw", "GET /api/v1/screen",
                                 "GET /api/v1/device/cabinet", "GET /api/v1/device/input/sources",
                                 "GET /api/v1/device/monitor/info",
                                 "PUT /api/v1/device/cabinet/brightness" });
    QTest::newRow("command") << "command" << TestPatternPath
                             << QStringList({ "PUT /api/v1/device/cabinet/testpattern",
                                    "PUT /api/v1/device/cabinet/brightness" });
}

void tst_MxDeviceInterface::scheduleTickWaitsForTheRunningExchange()
{
    QFETCH(QString, running);
    QFETCH(QString, slowPath);
    QFETCH(QStringList, expected);

    // As in requestDuringAWaitRunsAfterThePoll, the recorded driver gives access to the worker's
    // timer and counters.
    auto probes = std::make_shared<QList<MxProbe*>>();
    WorkerPoolFixture::setUp({ WorkerPoolFixture::recordingFactory(probes, m_timings) });
    // 20 % at 06:00 rising to 80 % at 18:00: 35 % at 03:00, 50 % at noon.
    QVERIFY(BrightnessScheduleStore::writeFile(BrightnessScheduleStore::deviceFilePath(Serial),
        json(R"({"type": 0, "schedule": [{"time": 21600000, "value": 20},
            {"time": 64800000, "value": 80}]})")));
    // Shared with the clock, which the worker's thread may still read after the test.
    const auto clock = std::make_shared<std::atomic<qint64>>(3 * Hour);
    const BrightnessSchedule::ScopedClock scopedClock([clock] { return clock->load(); });

    const QString ip = QStringLiteral("127.0.0.71");
    MxController* device = startDevice(ip);
    QVERIFY(device);
    QSignalSpy updates(FetchController::instance(), &FetchController::deviceUpdated);
    DeviceInfoFetcher* worker = WorkerPoolFixture::startWorker(ip, updates);
    QVERIFY(worker);
    MxProbe* driver = probes->last();
    // The first poll loaded the schedule, whose first tick set 35 %.
    QTRY_COMPARE_WITH_TIMEOUT(device->cabinetBrightness(1), 0.35, Timeout);
    QTimer* timer = driver->scheduleTimer();
    QVERIFY(timer);
    // Reset after the first tick, so only the delayed tick is counted below.
    driver->requests.store(0);
    driver->requestsDuringPoll.store(0);

    HttpSimFault slow;
    slow.delayMs = 2000;
    slow.count = 1;
    device->server().setFault(slowPath, slow);
    device->server().clearRequests();
    // Noon lies halfway between 06:00 and 18:00, so the next tick computes 50 %.
    clock->store(12 * Hour);
    LogCapture log;
    if (running == "poll")
        FetchController::instance()->fetchNow();
    else
        worker->setTestMode(1, 65535, 3);
    // Once the slow request is on record, the poll or the command is waiting for its delayed
    // reply.
    QTRY_VERIFY_WITH_TIMEOUT(!requestsTo(device->server().requests(), slowPath).isEmpty(), Timeout);

    // The tick falls due while the driver waits for the slow reply in its local event loop.
    QMetaObject::invokeMethod(
        timer, [timer] { timer->start(0); }, Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(device->cabinetBrightness(1), 0.5, Timeout);
    QCOMPARE(paths(device->server().requests()), expected);
    // One brightness command, sent neither during the poll nor while another reply was pending,
    // and listed after the slow exchange in the expected order.
    QCOMPARE(driver->requests.load(), 1);
    QCOMPARE(driver->requestsDuringPoll.load(), 0);
    QCOMPARE(driver->requestsOverPendingReply.load(), 0);
    QVERIFY(!log.contains("Overwriting http reply"));
    // The schedule goes on after its delayed tick (once the command's reply is in).
    const auto rearmed = [timer] {
        bool active = false;
        QMetaObject::invokeMethod(
            timer, [timer, &active] { active = timer->isActive(); }, Qt::BlockingQueuedConnection);
        return active;
    };
    QTRY_VERIFY_WITH_TIMEOUT(rearmed(), Timeout);
}

TARN_ISOLATED_TEST_MAIN(tst_MxDeviceInterface)
#include "tst_mxdeviceinterface.moc"
