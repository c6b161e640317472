/*
 * Tests the Unico driver against a simulated Unico device that has separate login and API servers.
 * The driver logs in with the password from the client settings, then polls firmware, Ethernet,
 * the node summary and the preset list, sending the token it received on every API request.
 * presetsInformation answers "request" messages with layers and presets, and the test shows that
 * it runs after a poll that is waiting rather than inside it. UnicoProbe counts presetsInformation
 * calls and those that arrive while busy. init removes any stored password, so the factory default
 * applies unless a test sets one.
 */
#include "common/paths.h"
#include "common/settings.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "devicesim/unicocontroller.h"
#include "drivers/drivercandidates.h"
#include "drivers/unicodeviceinterface.h"
#include "logcapture.h"
#include "protocols/modeltables.h"
#include "testenvironment.h"
#include "workerpoolfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {
constexpr int Timeout = WorkerPoolFixture::DeadlineMs;
// Serial of the simulated H5 profile, under which the store keeps the device.
const QString Serial = QStringLiteral("H5UNICO000042");

class UnicoProbe : public UnicoDeviceInterface
{
public:
    using UnicoDeviceInterface::UnicoDeviceInterface;

    // Returns the driver's own document, so tests on the test thread check it without the store.
    QJsonObject deviceDocument() const { return document; }
    std::atomic<int> requests { 0 };
    std::atomic<int> requestsDuringPoll { 0 };

    // Counts before forwarding, so busy is sampled at the moment the message arrives.
    void presetsInformation(QString msgType, QJsonObject data, void* custom) override
    {
        ++requests;
        if (busy.load())
            ++requestsDuringPoll;
        UnicoDeviceInterface::presetsInformation(msgType, data, custom);
    }
};

// Unlike the MX helper this keeps the path only, query string included, with no method.
QStringList paths(const QList<HttpSimRequest>& requests)
{
    QStringList list;
    for (const HttpSimRequest& request : requests)
        list.append(request.path);
    return list;
}
} // namespace

class tst_UnicoDeviceInterface : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loginUsesThePasswordSetting_data();
    void loginUsesThePasswordSetting();
    void firmwareWithoutItsSlotChangesNothing();
    void ethernetWithoutInfos();
    void unicoOnlyAddressIsChosenLastAndQuickly();
    void expiredTokenLogsInAgainOnce_data();
    void expiredTokenLogsInAgainOnce();
    void presetsRequestsAndRequestsDuringAWait();
    void faultyPresetsAndLayersReplies_data();
    void faultyPresetsAndLayersReplies();

private:
    UnicoController* startDevice(
        const QString& ip, const UnicoProfile& profile = UnicoProfiles::h5());
    std::unique_ptr<UnicoProbe> probe(const QString& ip);

    DriverTimings m_timings;
    std::vector<std::unique_ptr<UnicoController>> m_devices;
};

void tst_UnicoDeviceInterface::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void tst_UnicoDeviceInterface::init()
{
    m_timings = WorkerPoolFixture::shortDriverTimings();
    WorkerPoolFixture::setUp(driverCandidates(m_timings));
    // Removed before forgetAllDevices, so no password set by an earlier test carries over.
    ClientSettings().raw().remove(ClientSettings::KeyUnicoPassword);
    WorkerPoolFixture::forgetAllDevices();
}

void tst_UnicoDeviceInterface::cleanup()
{
    QVERIFY(WorkerPoolFixture::tearDown());
    m_devices.clear();
}

UnicoController* tst_UnicoDeviceInterface::startDevice(
    const QString& ip, const UnicoProfile& profile)
{
    auto device = std::make_unique<UnicoController>(profile);
    if (!device->start(QHostAddress(ip)))
        return nullptr;
    m_devices.push_back(std::move(device));
    return m_devices.back().get();
}

std::unique_ptr<UnicoProbe> tst_UnicoDeviceInterface::probe(const QString& ip)
{
    return WorkerPoolFixture::initDriver<UnicoProbe>(ip, m_timings);
}

// sent is the form the login body must carry for the password in use, which differs from its plain
// text; the wrong-password row sends its setting and is refused.
void tst_UnicoDeviceInterface::loginUsesThePasswordSetting_data()
{
    QTest::addColumn<QString>("setting"); // empty: none stored
    QTest::addColumn<QString>("devicePassword");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("factory default") << QString() << "ping42"
                                     << "cGluZzQy" << true;
    QTest::newRow("site password") << "Wall-7!"
                                   << "Wall-7!"
                                   << "V2FsbC03IQ==" << true;
    QTest::newRow("wrong password") << "nope"
                                    << "ping42"
                                    << "bm9wZQ==" << false;
}

void tst_UnicoDeviceInterface::loginUsesThePasswordSetting()
{
    QFETCH(QString, setting);
    QFETCH(QString, devicePassword);
    QFETCH(QString, sent);
    QFETCH(bool, accepted);

    // An empty setting stores nothing, so the driver uses its default password.
    if (!setting.isEmpty())
        ClientSettings().setUnicoPassword(setting);
    const QString ip = QStringLiteral("127.0.0.91");
    UnicoProfile profile = UnicoProfiles::h5();
    profile.password = devicePassword;
    UnicoController* device = startDevice(ip, profile);
    QVERIFY(device);

    LogCapture log;
    auto driver = probe(ip);
    // probe returns null when the login is refused.
    QCOMPARE(bool(driver), accepted);
    const QList<HttpSimRequest> logins = device->loginServer().requests();
    // Exactly one login request, whether accepted or refused: a refusal is not retried during
    // init.
    QCOMPARE(logins.size(), 1);
    QCOMPARE(logins.first().header("content-type"), QByteArray("application/json"));
    QJsonObject expected = QJsonDocument::fromJson(
        R"({"username": "admin", "captcha": "captcha", "captchaId": "captchaId"})")
                               .object();
    expected.insert("password", sent);
    QCOMPARE(logins.first().json(), expected);
    // The password shows in no log line, in neither form.
    QVERIFY(!log.contains(devicePassword));
    QVERIFY(!log.contains(sent));
    if (!setting.isEmpty())
        QVERIFY(!log.contains(setting));
    if (!accepted) {
        QVERIFY(log.contains(QStringLiteral("Login to %1 failed.").arg(ip)));
        return;
    }

    driver->fetchNow();
    const QList<HttpSimRequest> requests = device->apiServer().requests();
    // A poll reads firmware, Ethernet, the summary of node 1 and the preset list, in that order.
    QCOMPARE(paths(requests),
        QStringList({ "/unico/v1/node/firmware/version", "/unico/v1/node/ethernet",
            "/unico/v1/node/summary?nodeId=1", "/unico/v1/preset/list-detail" }));
    for (const HttpSimRequest& request : requests) {
        QCOMPARE(request.header("Authorization"), "Bearer " + device->currentToken().toUtf8());
        QCOMPARE(request.header("IP"), QByteArray("127.0.0.1"));
        QCOMPARE(request.header("Port"), QByteArray("8088"));
    }
}

void tst_UnicoDeviceInterface::firmwareWithoutItsSlotChangesNothing()
{
    const QString ip = QStringLiteral("127.0.0.92");
    UnicoController* device = startDevice(ip);
    QVERIFY(device);
    auto driver = probe(ip);
    QVERIFY(driver);
    driver->fetchNow();
    QCOMPARE(driver->deviceDocument().value("firmware").toString(), "V1.6.2");

    UnicoProfile other = UnicoProfiles::h5();
    // The device stops serving the firmware slot; the next poll must keep firmware, serial and
    // devtype as the first poll found them.
    other.firmwareSlot = false;
    device->setProfile(other);
    driver->fetchNow();
    const QJsonObject document = driver->deviceDocument();
    QCOMPARE(document.value("firmware").toString(), "V1.6.2");
    QCOMPARE(document.value("serial").toString(), Serial);
    QCOMPARE(document.value("devtype").toInt(), 0x750B);
}

void tst_UnicoDeviceInterface::ethernetWithoutInfos()
{
    const QString ip = QStringLiteral("127.0.0.93");
    UnicoProfile profile = UnicoProfiles::h5();
    // With no MAC, the Ethernet reply lacks its infos.
    profile.mac.clear();
    UnicoController* device = startDevice(ip, profile);
    QVERIFY(device);
    auto driver = probe(ip);
    QVERIFY(driver);

    LogCapture log;
    driver->fetchNow();
    QVERIFY(log.contains(QStringLiteral("Invalid response when getting eth info for %1").arg(ip)));
    // The driver logs the invalid reply and records the MAC as Unknown.
    QCOMPARE(driver->deviceDocument().value("mac").toString(), "Unknown");

    // A known MAC stays when a later reply has none.
    device->setProfile(UnicoProfiles::h5());
    driver->fetchNow();
    QCOMPARE(driver->deviceDocument().value("mac").toString(), "54:B5:6C:AA:00:42");
    device->setProfile(profile);
    driver->fetchNow();
    QCOMPARE(driver->deviceDocument().value("mac").toString(), "54:B5:6C:AA:00:42");
}

void tst_UnicoDeviceInterface::unicoOnlyAddressIsChosenLastAndQuickly()
{
    const QString ip = QStringLiteral("127.0.0.94");
    QVERIFY(startDevice(ip));
    QSignalSpy updates(FetchController::instance(), &FetchController::deviceUpdated);
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(WorkerPoolFixture::startWorker(ip, updates));
    // VX and MX are refused at once, costing none of their probe waits; the TB query waits on
    // both of its ports at most.
    QVERIFY2(
        elapsed.elapsed() < 2 * m_timings.queryTimeoutMs + 2 * UnicoDeviceInterface::InitTimeoutMs,
        qPrintable(QString::number(elapsed.elapsed())));

    const QJsonObject document = DeviceDataStore::instance().document(Serial);
    QCOMPARE(document.value("serial").toString(), Serial);
    QCOMPARE(document.value("ip").toString(), ip);
    QCOMPARE(document.value("devtype").toInt(), 0x750B);
    // The name comes from the model table for the devtype rather than from the device.
    QCOMPARE(document.value("name").toString(), ModelTables::modelName(0x750B));
    QCOMPARE(document.value("firmware").toString(), "V1.6.2");
    QCOMPARE(document.value("mac").toString(), "54:B5:6C:AA:00:42");
    QCOMPARE(document.value("customName").toString(), "Stage splicer");
    QCOMPARE(document.value("offline").toInteger(), -1);
}

void tst_UnicoDeviceInterface::expiredTokenLogsInAgainOnce_data()
{
    QTest::addColumn<bool>("refuseLogin");
    QTest::newRow("new login accepted") << false;
    QTest::newRow("new login refused") << true;
}

void tst_UnicoDeviceInterface::expiredTokenLogsInAgainOnce()
{
    QFETCH(bool, refuseLogin);
    const QString ip = QStringLiteral("127.0.0.95");
    UnicoController* device = startDevice(ip);
    QVERIFY(device);
    QSignalSpy updates(FetchController::instance(), &FetchController::deviceUpdated);
    QVERIFY(WorkerPoolFixture::startWorker(ip, updates));
    // Logins so far include the one made when the worker started, so only the re-login is counted
    // below.
    const int logins = device->loginCount();

    // The next API request is answered as unauthorised.
    device->expireToken();
    device->setRefuseLogin(refuseLogin);
    const qsizetype before = updates.size();
    FetchController::instance()->fetchNow();
    if (refuseLogin) {
        QTRY_VERIFY_WITH_TIMEOUT(hasStatus(updates, ip, -1, before), Timeout);
        // A refused re-login leaves the device offline with a positive since stamp.
        QVERIFY(DeviceRegistry::instance().offlineSince(ip) > 0);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(hasStatus(updates, ip, 1, before), Timeout);
    QVERIFY(!hasStatus(updates, ip, -1, before));
    // Exactly one new login, after which the poll completes and the device never went offline.
    QCOMPARE(device->loginCount(), logins + 1);
    QCOMPARE(DeviceRegistry::instance().offlineSince(ip), qint64(-1));
    QCOMPARE(DeviceDataStore::instance().document(Serial).value("offline").toInteger(), -1);
}

void tst_UnicoDeviceInterface::presetsRequestsAndRequestsDuringAWait()
{
    // The recorded driver lets the test read the counters of the driver inside the worker.
    auto probes = std::make_shared<QList<UnicoProbe*>>();
    WorkerPoolFixture::setUp({ WorkerPoolFixture::recordingFactory(probes, m_timings) });
    const QString ip = QStringLiteral("127.0.0.96");
    UnicoController* device = startDevice(ip);
    QVERIFY(device);
    QSignalSpy updates(FetchController::instance(), &FetchController::deviceUpdated);
    QSignalSpy answers(FetchController::instance(), &FetchController::presetsInformationReady);
    DeviceInfoFetcher* worker = WorkerPoolFixture::startWorker(ip, updates);
    QVERIFY(worker);
    UnicoProbe* driver = probes->last();

    // A "setPreset" is not answered; the "request" after it is.
    int tag = 0;
    // The tag's address goes in as the custom pointer and comes back as the third signal argument,
    // so a caller can match an answer to its request.
    worker->presetsInformation("setPreset", QJsonObject { { "num", 1 } }, &tag);
    worker->presetsInformation("request", QJsonObject(), &tag);
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, Timeout);
    QCOMPARE(answers.at(0).at(1).toString(), "request");
    QCOMPARE(answers.at(0).at(2).value<void*>(), static_cast<void*>(&tag));
    const QJsonObject answer = answers.at(0).at(0).toJsonObject();
    // The simulator's H5 profile has two layers, the first showing HDMI 1.
    QCOMPARE(answer.value("layers").toArray().size(), 2);
    QCOMPARE(
        answer.value("layers").toArray().at(0).toObject().value("sourceName").toString(), "HDMI 1");
    QVERIFY(answer.value("presets").isArray());

    // A request arriving while the poll waits for the Ethernet reply runs after the poll.
    HttpSimFault slow;
    slow.delayMs = 1500;
    slow.count = 1;
    device->apiServer().setFault("/unico/v1/node/ethernet", slow);
    // Cleared so the list holds only this poll and the request below.
    device->apiServer().clearRequests();
    FetchController::instance()->fetchNow();
    QTRY_VERIFY_WITH_TIMEOUT(
        paths(device->apiServer().requests()).contains("/unico/v1/node/ethernet"), Timeout);
    const int before = driver->requests.load();
    worker->presetsInformation("request", QJsonObject(), &tag);
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, Timeout);
    // One more call, and none while busy, so the request ran once the poll had finished waiting.
    QCOMPARE(driver->requests.load(), before + 1);
    QCOMPARE(driver->requestsDuringPoll.load(), 0);
    QCOMPARE(paths(device->apiServer().requests()),
        QStringList({ "/unico/v1/node/firmware/version", "/unico/v1/node/ethernet",
            "/unico/v1/preset/list-detail", "/unico/v1/layers/list-detail" }));
}

// Each row breaks the layers or presets reply with a nonzero code, a non-JSON body or HTTP 500,
// and names the log text expected; %1 stands for the device address.
void tst_UnicoDeviceInterface::faultyPresetsAndLayersReplies_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<HttpSimFault>("fault");
    QTest::addColumn<QString>("logged");

    HttpSimFault code;
    code.fields = QJsonObject { { "code", 5 } };
    HttpSimFault error;
    error.status = 500;
    HttpSimFault text;
    text.body = "<html>oops</html>";
    QTest::newRow("layers code") << "/unico/v1/layers" << code << "Error when getting layers for";
    QTest::newRow("layers not JSON")
        << "/unico/v1/layers" << text << "Error when getting layers for";
    QTest::newRow("presets code") << "/unico/v1/preset" << code
                                  << "Error when getting presets for %1 {\"code\":5";
    QTest::newRow("presets HTTP error")
        << "/unico/v1/preset" << error << "Error when getting presets for %1 InternalServerError";
}

void tst_UnicoDeviceInterface::faultyPresetsAndLayersReplies()
{
    QFETCH(QString, path);
    QFETCH(HttpSimFault, fault);
    QFETCH(QString, logged);

    const QString ip = QStringLiteral("127.0.0.97");
    UnicoController* device = startDevice(ip);
    QVERIFY(device);
    auto driver = probe(ip);
    QVERIFY(driver);
    // A first poll and a good request record the layers that the faulty reply is compared with.
    driver->fetchNow();
    QSignalSpy answers(driver.get(), &BaseDeviceInterface::presetsInformationReady);
    // On the test thread the answer is emitted before the call returns, so the spy is checked
    // without waiting.
    driver->presetsInformation("request", QJsonObject(), nullptr);
    QCOMPARE(answers.size(), 1);
    const QJsonArray layers = answers.at(0).at(0).toJsonObject().value("layers").toArray();
    QCOMPARE(layers.size(), 2);

    device->apiServer().setFault(path, fault);
    LogCapture log;
    driver->presetsInformation("request", QJsonObject(), nullptr);
    QCOMPARE(answers.size(), 2);
    // The layers known from the last good reply are answered again.
    QCOMPARE(answers.at(1).at(0).toJsonObject().value("layers").toArray(), layers);
    // The expected text is filled with the address only when it contains %1.
    QVERIFY2(log.contains(logged.contains("%1") ? logged.arg(ip) : logged), qPrintable(log.text()));
}

TARN_ISOLATED_TEST_MAIN(tst_UnicoDeviceInterface)
#include "tst_unicodeviceinterface.moc"
