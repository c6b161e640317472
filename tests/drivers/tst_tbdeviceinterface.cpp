/*
 * Tests the TB driver against a simulated TB device whose register contents are paired with an
 * identity profile; the profile says which ports answer the identity query and from which address.
 * TbProbe only exposes the driver's document, so init's results can be checked directly. init
 * shortens the query wait to 400 ms before building the pool from the driver candidates, which
 * keeps the probes that wait on silent ports quick. Devices live in m_devices until cleanup, after
 * the pool has been torn down. The tests cover the identity probe alone, the worker choosing TB
 * and reading the cards, and going offline and back when parts of the device fall silent.
 */
#include "common/paths.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "devicesim/tbcontroller.h"
#include "documentpaths.h"
#include "drivers/drivercandidates.h"
#include "drivers/tbdeviceinterface.h"
#include "protocols/frame55aa.h"
#include "protocols/vxregisters.h"
#include "testenvironment.h"
#include "workerpoolfixture.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {
// Deadline for QTRY waits on the worker's thread.
constexpr int Timeout = WorkerPoolFixture::DeadlineMs;
// Serial the simulated T30 identity reports; the store and registry are checked against it.
const QString Serial = QStringLiteral("TB30A1B2C3D4");

class TbProbe : public TBDeviceInterface
{
public:
    using TBDeviceInterface::TBDeviceInterface;

    // Returns the driver's own document, filled by init before anything is published.
    QJsonObject deviceDocument() const { return document; }
};
} // namespace

class tst_TbDeviceInterface : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void identityQuery_data();
    void identityQuery();
    void workerPicksTbAndReadsTheCards();
    void silentDeviceGoesOfflineAndComesBack();

private:
    TbController* startDevice(
        const QString& ip, const TbIdentityProfile& identity = TbProfiles::t30Identity());

    DriverTimings m_timings;
    std::vector<std::unique_ptr<TbController>> m_devices;
};

void tst_TbDeviceInterface::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void tst_TbDeviceInterface::init()
{
    m_timings = WorkerPoolFixture::shortDriverTimings();
    // Set before setUp, so every driver the pool makes uses the 400 ms query wait.
    m_timings.queryTimeoutMs = 400;
    WorkerPoolFixture::setUp(driverCandidates(m_timings));
    WorkerPoolFixture::forgetAllDevices();
}

void tst_TbDeviceInterface::cleanup()
{
    QVERIFY(WorkerPoolFixture::tearDown());
    m_devices.clear();
}

TbController* tst_TbDeviceInterface::startDevice(
    const QString& ip, const TbIdentityProfile& identity)
{
    // The register contents are always the T30 set; only the identity profile varies.
    auto device = std::make_unique<TbController>(TbProfiles::t30Registers(), identity);
    if (!device->start(QHostAddress(ip)))
        return nullptr;
    m_devices.push_back(std::move(device));
    return m_devices.back().get();
}

// Answering on 15999 or only on 16601 is accepted, though the second costs the first port's wait.
// Answers coming from another address are refused even on both ports, and silence is refused.
void tst_TbDeviceInterface::identityQuery_data()
{
    QTest::addColumn<QList<quint16>>("answerPorts");
    QTest::addColumn<QString>("answerFrom");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("15999") << QList<quint16> { 15999 } << QString() << true;
    QTest::newRow("16601 after the first wait") << QList<quint16> { 16601 } << QString() << true;
    QTest::newRow("another address answers")
        << QList<quint16> { 15999, 16601 } << "127.0.0.99" << false;
    QTest::newRow("silence") << QList<quint16>() << QString() << false;
}

void tst_TbDeviceInterface::identityQuery()
{
    QFETCH(QList<quint16>, answerPorts);
    QFETCH(QString, answerFrom);
    QFETCH(bool, accepted);

    const QString ip = QStringLiteral("127.0.0.81");
    TbIdentityProfile identity = TbProfiles::t30Identity();
    identity.answerPorts = answerPorts;
    // An empty column leaves answerFrom as a null address.
    identity.answerFrom = answerFrom.isEmpty() ? QHostAddress() : QHostAddress(answerFrom);
    QVERIFY(startDevice(ip, identity));
    DeviceRegistry::instance().addNamed(ip, QStringLiteral("test"));

    TbProbe driver(m_timings);
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(driver.init(ip), accepted);
    // At most one wait on each of the two ports, with room for a loaded machine.
    QVERIFY(elapsed.elapsed() < 5 * m_timings.queryTimeoutMs);
    if (!accepted)
        return;
    const QJsonObject document = driver.deviceDocument();
    QCOMPARE(document.value("serial").toString(), Serial);
    QCOMPARE(document.value("name").toString(), "T30");
    QCOMPARE(document.value("customName").toString(), "Shop window");
    QCOMPARE(document.value("firmware").toString(), "T30(Linux 4.9)");
    QCOMPARE(document.value("devtype").toInt(), 0x9620);
    // On acceptance the registry maps the address to the serial from the identity answer.
    QCOMPARE(DeviceRegistry::instance().serialForIp(ip), Serial);
}

void tst_TbDeviceInterface::workerPicksTbAndReadsTheCards()
{
    const QString ip = QStringLiteral("127.0.0.82");
    TbController* device = startDevice(ip);
    QVERIFY(device);
    QSignalSpy updates(FetchController::instance(), &FetchController::deviceUpdated);
    QVERIFY(WorkerPoolFixture::startWorker(ip, updates));

    // startWorker has returned, so the worker's first poll has already filled the store.
    const QJsonObject document = DeviceDataStore::instance().document(Serial);
    QCOMPARE(document.value("name").toString(), "T30");
    QCOMPARE(document.value("ip").toString(), ip);
    QCOMPARE(document.value("offline").toInteger(), -1);
    QVERIFY(document.contains("mac"));
    QVERIFY(document.contains("ports"));
    // Without a screen configuration file: the default screen, its card read over 55AA.
    const QJsonObject cabinet = cabinetsOf(document).at(0).toObject();
    QCOMPARE(cabinet.value("connect").toInt(), 1);
    // The brightness of 200 is read from the T30 register set of the simulator.
    QCOMPARE(cabinet.value("brightness").toInt(), 200);
    // Inputs and presets are not polled for this family.
    QVERIFY(!document.contains("inputs"));

    // Commands go through the inherited 55AA operations.
    DeviceInfoFetcher* worker = FetchController::instance()->fetcher(ip);
    QVERIFY(worker);
    worker->setBrightness(128);
    // The value 128 reaches card 0, 0 unchanged.
    QTRY_COMPARE_WITH_TIMEOUT(device->cardBrightness(0, 0), quint8(128), Timeout);
}

void tst_TbDeviceInterface::silentDeviceGoesOfflineAndComesBack()
{
    const QString ip = QStringLiteral("127.0.0.83");
    TbController* device = startDevice(ip);
    QVERIFY(device);
    QSignalSpy updates(FetchController::instance(), &FetchController::deviceUpdated);
    FetchController* controller = FetchController::instance();
    QVERIFY(WorkerPoolFixture::startWorker(ip, updates));

    // Identity silent, registers answering: still a device at work.
    device->identity().setSilent(true);
    qsizetype before = updates.size();
    controller->fetchNow();
    QTRY_VERIFY_WITH_TIMEOUT(hasStatus(updates, ip, 1, before), Timeout);
    // Checks the same stretch of updates to show that no offline status came before the online
    // one.
    QVERIFY(!hasStatus(updates, ip, -1, before));

    // Silent on both: offline since the first failure.
    device->setSilent(true);
    const qint64 failedAt = QDateTime::currentSecsSinceEpoch();
    before = updates.size();
    controller->fetchNow();
    QTRY_VERIFY_WITH_TIMEOUT(hasStatus(updates, ip, -1, before), Timeout);
    const qint64 since = DeviceRegistry::instance().offlineSince(ip);
    // The offline stamp falls within 5 s after the second failure began.
    QVERIFY(since >= failedAt && since <= failedAt + 5);
    QCOMPARE(DeviceDataStore::instance().document(Serial).value("offline").toInteger(), since);

    device->setSilent(false);
    device->identity().setSilent(false);
    before = updates.size();
    controller->fetchNow();
    QTRY_VERIFY_WITH_TIMEOUT(hasStatus(updates, ip, 1, before), Timeout);
    QCOMPARE(DeviceRegistry::instance().offlineSince(ip), qint64(-1));
}

TARN_ISOLATED_TEST_MAIN(tst_TbDeviceInterface)
#include "tst_tbdeviceinterface.moc"
