/*
 * Exercises the VX driver against simulated controllers on loopback addresses, first directly on
 * the test thread through a subclass that exposes its document and serial, then inside a worker
 * picked from the real driver candidate list. Each test starts a VxController simulator in its own
 * thread and may write a screen layout file under the device serial. It then makes the driver and
 * drives it with fetchNow, preset requests, serial changes or worker commands. Assertions read
 * three places: the simulator's recorded requests and registers, the document published to
 * DeviceDataStore, and signals caught by QSignalSpy. init gives every test a fresh worker pool
 * with short timings and no known devices, and cleanup tears that pool down before it destroys the
 * simulators.
 */
#include "common/paths.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "devicesim/dscifile.h"
#include "devicesim/vxcontroller.h"
#include "documentpaths.h"
#include "drivers/drivercandidates.h"
#include "drivers/vxdeviceinterface.h"
#include "logcapture.h"
#include "protocols/frame55aa.h"
#include "protocols/modeltables.h"
#include "protocols/vxregisters.h"
#include "testenvironment.h"
#include "workerpoolfixture.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

using Request = DeviceSimulator::Request;

namespace {
// Bound for every QTRY wait in the worker tests; it is the fixture's deadline, so a wait here
// never outlasts what the pool itself allows.
constexpr int Timeout = WorkerPoolFixture::DeadlineMs;
// Serial reported by the vx600 profile, the key of its stored document and of its layout file; the
// simulator holds it as the eight bytes 11 22 33 44 55 66 77 88.
const QString Vx600Serial = QStringLiteral("1122-3344-5566-7788");
// Hex text of the first frame any init sends, whatever the model; compared as text so a mismatch
// prints readably.
const QString ModelQueryHex = QStringLiteral("55aa0000fe000000000000000200000002005756");

// The driver with its protected parts in reach.
class VxProbe : public VXDeviceInterface
{
public:
    using VXDeviceInterface::VXDeviceInterface;

    // The driver's working copy, not the stored one: a value taken over from the store (such as a
    // known MAC) can be in the store and missing here.
    QJsonObject deviceDocument() const { return document; }
    // The serial the driver works under; a rejected serial change must leave it unchanged.
    QString currentSerial() const { return serial; }
};

// Poll results are checked in the process-wide store rather than in the driver, because the store
// is what the rest of the program reads.
QJsonObject storedDocument(const QString& serial)
{
    return DeviceDataStore::instance().document(serial);
}

// Keeps the simulator's log order, so callers can check which read came first; reads and writes
// are both returned.
QList<Request> requestsTo(const VxController& device, quint8 deviceType, quint32 reg)
{
    QList<Request> found;
    for (const Request& request : device.requests()) {
        if (request.deviceType == deviceType && request.reg == reg)
            found.append(request);
    }
    return found;
}

// Only sending-card writes; a receiving-card write has to be found with requestsTo plus isWrite.
QList<Request> writesTo(const VxController& device, quint32 reg)
{
    QList<Request> found;
    for (const Request& request : requestsTo(device, Frame55AA::SendingCard, reg)) {
        if (request.isWrite())
            found.append(request);
    }
    return found;
}

// The last two bytes must hold the checksum of all bytes before them, low byte first: a sum of
// 0x1234 has to end the frame with 34 12.
bool checksumHolds(const QByteArray& frame)
{
    const quint16 sum = Frame55AA::checksum(frame.left(frame.size() - 2));
    return quint8(frame.at(frame.size() - 2)) == (sum & 0xFF)
        && quint8(frame.at(frame.size() - 1)) == (sum >> 8);
}

// Text that is not a JSON object gives an empty object, so a typo in an expected literal shows up
// as a failed comparison.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}
} // namespace

// The first group of slots calls driver methods directly, so each call has finished when it
// returns; the second group goes through a worker thread and therefore waits with QTRY.
class tst_VxDeviceInterface : public QObject
{
    Q_OBJECT
private slots:
    // Run once before all tests; the rest run around each test function and each data row.
    void initTestCase();
    void init();
    void cleanup();

    // The driver on the test's own thread.
    void initIdentifiesTheModel_data();
    void initIdentifiesTheModel();
    void firstPollReadsTheWholeDevice();
    void cardThatDoesNotAnswerIsNotConnected();
    void screenConfigurationFiles_data();
    void screenConfigurationFiles();
    void changedScreenFileIsReadOnTheNextPoll();
    void fixedPresetModel();
    void configureWritesLayersAndCrops();
    void presetNameSavesNamesAndApplies_data();
    void presetNameSavesNamesAndApplies();
    void applyPresetAndUnknownRequests();
    void rejectedSerialChanges_data();
    void rejectedSerialChanges();
    void lightSensorThroughTheFunctionCard_data();
    void lightSensorThroughTheFunctionCard();
    void rawRequestUsesASocketOfItsOwn();
    void abortedCardWalkKeepsThePublishedScreens();
    void requestRaisedDuringAPollStep_data();
    void requestRaisedDuringAPollStep();
    void unmonitoredDeviceIsNotPolled();
    void customNameAndMacComeFromTheStore();

    // The driver inside its worker, chosen from the real driver candidates.
    void workerPicksTheVxDriverAndReportsTheFirstFetch();
    void brightnessTestModeAndLockReachTheDevice();
    void requestDuringAPollStopsItEarly();
    void presetsRequestAnswersLayersCropsAndOutput();
    void serialChangeMovesTheDeviceToItsNewSerial();
    void deviceThatStopsAnsweringGoesOfflineAndComesBack();
    void removalDuringAPollStaysRemoved_data();
    void removalDuringAPollStaysRemoved();
    void commandFileStopsWhenTheWorkerQuits_data();
    void commandFileStopsWhenTheWorkerQuits();

private:
    // Returns nullptr when the simulator cannot start on that address; the caller QVERIFYs it. The
    // pointer stays valid until cleanup clears m_devices.
    VxController* startDevice(const QString& ip, const VxProfile& profile);
    // longRecords picks the 17-byte cell records instead of the 16-byte ones; the data rows of
    // screenConfigurationFiles show the driver reads both.
    static void writeLayout(
        const QString& serial, const QList<DsciScreen>& layout, bool longRecords = false);
    // Built with m_timings as they are at the call, so a test that changes the timings must do it
    // before calling this.
    std::unique_ptr<VxProbe> probe(const QString& ip);

    // The waits of the drivers this test makes; a test may change them before it makes any.
    DriverTimings m_timings;
    // Owns every simulator started by the current test; cleanup destroys them only after the pool
    // has been torn down.
    std::vector<std::unique_ptr<VxController>> m_devices;
};

void tst_VxDeviceInterface::initTestCase()
{
    // Redirects QStandardPaths to test locations, so the device files written here stay out of the
    // user's own data folders.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_VxDeviceInterface::init()
{
    // Reset for every test, so a change made by one test (commandFileStopsWhenTheWorkerQuits
    // raises the command delay limit) does not carry over.
    m_timings = WorkerPoolFixture::shortDriverTimings();
    WorkerPoolFixture::setUp(driverCandidates(m_timings));
    // Empties the registry and the store, so a serial stored by an earlier test cannot change what
    // this one reads.
    WorkerPoolFixture::forgetAllDevices();
}

void tst_VxDeviceInterface::cleanup()
{
    // A teardown that fails fails the test; the simulators are cleared only after it, so workers
    // stop while their device still answers.
    QVERIFY(WorkerPoolFixture::tearDown());
    m_devices.clear();
}

VxController* tst_VxDeviceInterface::startDevice(const QString& ip, const VxProfile& profile)
{
    auto device = std::make_unique<VxController>(profile);
    // A simulator that fails to start is dropped right here and never stored.
    if (!device->startInThread(QHostAddress(ip)))
        return nullptr;
    m_devices.push_back(std::move(device));
    return m_devices.back().get();
}

void tst_VxDeviceInterface::writeLayout(
    const QString& serial, const QList<DsciScreen>& layout, bool longRecords)
{
    // The file goes to the path the driver reads, device.scr under the serial, so the next poll
    // picks it up.
    QVERIFY(DsciFile::write(Paths::deviceFile(serial, "device.scr"), layout, longRecords));
}

std::unique_ptr<VxProbe> tst_VxDeviceInterface::probe(const QString& ip)
{
    // Unlike a plain constructor plus init, the fixture's helper also applies the timings chosen
    // for this test.
    return WorkerPoolFixture::initDriver<VxProbe>(ip, m_timings);
}

void tst_VxDeviceInterface::initIdentifiesTheModel_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QByteArray>("version");
    // A readable image name lets the driver fall back to the name block when the version bytes are
    // not usable.
    QTest::addColumn<QString>("image"); // empty: the name block cannot be read
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("name");

    // Four zero bytes count as no version, as the row after shows.
    const QByteArray zero = QByteArray(4, '\0');
    // Usable version bytes win over the image name: each byte is written in hex without padding
    // and joined by dots, so 01 0A 00 FF gives 1.A.0.FF, and the image name is never used.
    QTest::newRow("VX600") << 0x620E << QByteArray::fromHex("010A00FF") << "XX_OTHER_V9.bin" << true
                           << "1.A.0.FF"
                           << "VX600";
    // With zero version bytes the version comes from the image name: _V2.1.3 gives VX600 V2.1.3.
    QTest::newRow("0.0.0.0 gives way to the name block")
        << 0x620E << zero << "XX_VX600_V2.1.3.bin" << true << "VX600 V2.1.3"
        << "VX600";
    // These version bytes are set aside; the image name carries no version, so the firmware is the
    // model name alone.
    QTest::newRow("B.62.0.0 discarded")
        << 0x620E << QByteArray::fromHex("0B620000") << "XX_VX600.bin" << true << "VX600"
        << "VX600";
    // A suffix after the version in the image name is dropped: _V2.1.3_beta still gives VX600
    // V2.1.3.
    QTest::newRow("8.62.0.0 discarded") << 0x620E << QByteArray::fromHex("08620000")
                                        << "XX_VX600_V2.1.3_beta.bin" << true << "VX600 V2.1.3"
                                        << "VX600";
    // No version bytes and no readable name block: init refuses the device.
    QTest::newRow("no firmware anywhere") << 0x620E << zero << "" << false << ""
                                          << "";
    // The row name gives the code as it travels on the wire, low byte first.
    QTest::newRow("model bytes 2A 61")
        << 0x612A << QByteArray::fromHex("03020100") << "" << true << "3.2.1.0"
        << "VX4S-N";
    // The lowest accepted code has no table name, so the model name is the code written as 0x6100.
    QTest::newRow("lowest code of the family")
        << 0x6100 << QByteArray::fromHex("01000000") << "" << true << "1.0.0.0"
        << "0x6100";
    // This row and the ones after it check codes just outside the accepted ones; all are refused.
    QTest::newRow("0x6220 refused")
        << 0x6220 << QByteArray::fromHex("01000000") << "" << false << ""
        << "";
    QTest::newRow("0x621F refused")
        << 0x621F << QByteArray::fromHex("01000000") << "" << false << ""
        << "";
    QTest::newRow("0x622C refused")
        << 0x622C << QByteArray::fromHex("01000000") << "" << false << ""
        << "";
    QTest::newRow("0x6310 refused")
        << 0x6310 << QByteArray::fromHex("01000000") << "" << false << ""
        << "";
    QTest::newRow("an MCTRL refused")
        << 0x1103 << QByteArray::fromHex("01000000") << "" << false << ""
        << "";
}

// Each row changes one profile and checks both init's result and what it put into the driver's own
// document.
void tst_VxDeviceInterface::initIdentifiesTheModel()
{
    QFETCH(int, model);
    QFETCH(QByteArray, version);
    QFETCH(QString, image);
    QFETCH(bool, accepted);
    QFETCH(QString, firmware);
    QFETCH(QString, name);

    // Every test uses its own loopback address, so registry entries of one test never meet those
    // of another.
    const QString ip = QStringLiteral("127.0.0.21");
    VxProfile profile = VxProfiles::vx600();
    profile.modelCode = quint16(model);
    profile.firmwareVersion = version;
    profile.firmwareImage = image;
    profile.firmwareImageReadable = !image.isEmpty();
    VxController* device = startDevice(ip, profile);
    QVERIFY(device);

    // Made here instead of through probe, so init's return value can be compared against the row.
    auto driver = std::make_unique<VxProbe>(m_timings);
    QCOMPARE(driver->init(ip), accepted);
    const QList<Request> requests = device->requests();
    QVERIFY(!requests.isEmpty());
    // The model query is always the first request, even for devices that are refused.
    QCOMPARE(QString::fromLatin1(requests.first().frame.toHex()), ModelQueryHex);
    if (!accepted) {
        if (!ModelTables::isVxFamily(model))
            QCOMPARE(requests.size(), 1); // nothing more is asked of a foreign device
        return;
    }
    // Read from the driver, not the store: init has not polled, so nothing is published yet.
    const QJsonObject document = driver->deviceDocument();
    QCOMPARE(document.value("firmware").toString(), firmware);
    QCOMPARE(document.value("devtype").toInt(), model);
    QCOMPARE(document.value("ip").toString(), ip);
    QCOMPARE(driver->modelName(), name);
}

// Checks one complete poll field by field, then how the reads of one card are framed and what a
// second poll reports.
void tst_VxDeviceInterface::firstPollReadsTheWholeDevice()
{
    const QString ip = QStringLiteral("127.0.0.22");
    VxController* device = startDevice(ip, VxProfiles::vx600());
    QVERIFY(device);
    writeLayout(Vx600Serial, VxProfiles::vx600().layout);
    auto driver = probe(ip);
    QVERIFY(driver);
    // The second signal argument is the fetch status: 0 for a first complete fetch, 1 for a later
    // update.
    QSignalSpy fetched(driver.get(), &BaseDeviceInterface::deviceFetched);

    driver->fetchNow();
    // fetchNow runs the whole poll on this thread, so the signal has already been emitted when it
    // returns.
    QCOMPARE(fetched.size(), 1);
    QCOMPARE(fetched.at(0), QVariantList({ ip, 0 }));

    const QJsonObject document = storedDocument(Vx600Serial);
    QCOMPARE(document.value("serial").toString(), Vx600Serial);
    QCOMPARE(document.value("ip").toString(), ip);
    QCOMPARE(document.value("name").toString(), "VX600");
    QCOMPARE(document.value("customName").toString(), "VX600");
    QCOMPARE(document.value("firmware").toString(), "1.A.0.FF");
    QCOMPARE(document.value("devtype").toInt(), 0x620E);
    QCOMPARE(document.value("screenID").toString(), "{89d8f137-3853-47be-b875-dbccea430da7}");
    // -1 marks the device as online; a failed poll stores the time it went offline instead.
    QCOMPARE(document.value("offline").toInteger(), -1);
    QVERIFY(!document.value("mac").toString().isEmpty());
    // After the first poll the registry maps the address to the serial the device reported.
    QCOMPARE(DeviceRegistry::instance().serialForIp(ip), Vx600Serial);

    const QJsonArray screens = document.value("screens").toArray();
    QCOMPARE(screens.size(), 1);
    QCOMPARE(screens.at(0).toObject().value("name").toString(), "Screen 1");
    // The file lists index 1 first; the cabinets come out sorted.
    const QJsonArray cabinets = cabinetsOf(document);
    QCOMPARE(cabinets.size(), 2);
    QCOMPARE(cabinets.at(0).toObject(), json(R"({"id": 329, "port": 0, "index": 0,
        "x": 256, "y": 0, "out_x": 256, "out_y": 0, "width": 256, "height": 128, "connect": 1,
        "modelId": 2373, "name": "A8s", "firmware": "4.6.1.0", "brightness": 200,
        "temp_value": 40, "voltage_value": 5})"));
    // Bytes 6-9 of this card are zero (firmware from 2-5); its voltage is not flagged valid.
    QCOMPARE(cabinets.at(1).toObject(), json(R"({"id": 329, "port": 0, "index": 1,
        "x": 0, "y": 0, "out_x": 0, "out_y": 0, "width": 256, "height": 128, "connect": 1,
        "modelId": 323, "name": "MRV336", "firmware": "1.2.3.4", "brightness": 200,
        "temp_value": 45})"));

    const QJsonArray inputs = document.value("inputs").toArray();
    QCOMPARE(inputs.size(), 4);
    QCOMPARE(inputs.at(0).toObject(), json(R"({"name": "HDMI-1", "interlaced": 0, "status": 1,
        "width": 1920, "height": 1080, "refreshRate": 59.99})"));
    QCOMPARE(inputs.at(1).toObject(), json(R"({"name": "HDMI-2", "interlaced": 0, "status": 0,
        "width": 0, "height": 0, "refreshRate": 0})"));
    QCOMPARE(inputs.at(2).toObject(), json(R"({"name": "DVI", "interlaced": 1, "status": 1,
        "width": 1280, "height": 720, "refreshRate": 50})"));
    QCOMPARE(inputs.at(3).toObject().value("name").toString(), "SDI");
    QCOMPARE(inputs.at(3).toObject().value("refreshRate").toDouble(), 30.0);

    // A one-port model has no link groups: the backup block it holds is not reported.
    QCOMPARE(document.value("ports").toObject(), json(R"({"status": [0], "backupIndex": {}})"));

    const QJsonArray presets = document.value("presets").toArray();
    // Ten preset slots are always listed, valid or not; only the active one carries on.
    QCOMPARE(presets.size(), 10);
    QCOMPARE(presets.at(0).toObject(), json(R"({"name": "Opening", "valid": true})"));
    QCOMPARE(presets.at(1).toObject(),
        json(R"({"name": "Evening show wit...hts", "valid": true, "on": true})"));
    // An invalid slot keeps an empty name and has no on key.
    QCOMPARE(presets.at(2).toObject(), json(R"({"name": "", "valid": false})"));
    QCOMPARE(presets.at(3).toObject(), json(R"({"name": "Tabandcontrols", "valid": true})"));
    QCOMPARE(presets.at(9).toObject(), json(R"({"name": "Tenth", "valid": true})"));

    // The three reads of one card share the sequence byte of their header.
    const QList<Request> card1 = [&] {
        QList<Request> list;
        for (const Request& request : device->requests()) {
            if (request.deviceType == Frame55AA::ReceivingCard && request.card == 1)
                list.append(request);
        }
        return list;
    }();
    QCOMPARE(card1.size(), 3);
    QCOMPARE(card1.at(0).reg, VxRegisters::CardInformation);
    // The information read asks for 16 bytes.
    QCOMPARE(card1.at(0).length, quint16(16));
    QCOMPARE(card1.at(1).reg, VxRegisters::CardParameters);
    QCOMPARE(card1.at(2).reg, VxRegisters::CardMonitoring);
    QCOMPARE(card1.at(1).sequence, card1.at(0).sequence);
    QCOMPARE(card1.at(2).sequence, card1.at(0).sequence);

    // Later polls report an update, not a first fetch.
    driver->fetchNow();
    QCOMPARE(fetched.size(), 2);
    QCOMPARE(fetched.at(1), QVariantList({ ip, 1 }));
}

// A card that gives no answer still appears as a cabinet from the layout, with connect 0 and
// without the fields its answer would have filled.
void tst_VxDeviceInterface::cardThatDoesNotAnswerIsNotConnected()
{
    const QString ip = QStringLiteral("127.0.0.23");
    VxController* device = startDevice(ip, VxProfiles::vx600());
    QVERIFY(device);
    writeLayout(Vx600Serial, VxProfiles::vx600().layout);
    // Port 0, card 1 stops answering; card 0 still answers.
    device->setCardPresent(0, 1, false);
    auto driver = probe(ip);
    QVERIFY(driver);
    QSignalSpy fetched(driver.get(), &BaseDeviceInterface::deviceFetched);

    driver->fetchNow();
    QCOMPARE(fetched.size(), 1);
    const QJsonArray cabinets = cabinetsOf(storedDocument(Vx600Serial));
    QCOMPARE(cabinets.at(0).toObject().value("connect").toInt(), 1);
    const QJsonObject silent = cabinets.at(1).toObject();
    QCOMPARE(silent.value("connect").toInt(), 0);
    QVERIFY(!silent.contains("modelId"));
    QVERIFY(!silent.contains("brightness"));
    // Nothing more is asked of a card that did not answer.
    QCOMPARE(requestsTo(*device, Frame55AA::ReceivingCard, VxRegisters::CardParameters).size(), 1);
}

void tst_VxDeviceInterface::screenConfigurationFiles_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no file
    QTest::addColumn<QStringList>("screens");
    QTest::addColumn<QStringList>("cabinets");

    const QList<DsciScreen> layout = VxProfiles::vx600().layout;
    // Without a layout the driver makes one default screen named Screen with the single cabinet at
    // port 0, index 0.
    QTest::newRow("no file") << QByteArray() << QStringList { "Screen" } << QStringList { "0:0" };
    QTest::newRow("16-byte records") << DsciFile::build(layout, false) << QStringList { "Screen 1" }
                                     << QStringList { "0:0", "0:1" };
    QTest::newRow("17-byte records") << DsciFile::build(layout, true) << QStringList { "Screen 1" }
                                     << QStringList { "0:0", "0:1" };
    // The first four bytes are changed, so the file is refused and the driver falls back to the
    // default layout.
    QTest::newRow("wrong magic") << QByteArray("DSCX" + DsciFile::build(layout).mid(4))
                                 << QStringList { "Screen" } << QStringList { "0:0" };
    // Cut to 150 bytes, the file is refused the same way.
    QTest::newRow("too short") << DsciFile::build(layout).left(150) << QStringList { "Screen" }
                               << QStringList { "0:0" };
}

void tst_VxDeviceInterface::screenConfigurationFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, screens);
    QFETCH(QStringList, cabinets);

    const QString ip = QStringLiteral("127.0.0.24");
    QVERIFY(startDevice(ip, VxProfiles::vx600()));
    // Raw bytes are written directly, not through writeLayout, so malformed content reaches the
    // driver unchanged.
    if (!file.isEmpty()) {
        const QString path = Paths::deviceFile(Vx600Serial, "device.scr");
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
    }
    auto driver = probe(ip);
    QVERIFY(driver);
    driver->fetchNow();

    const QJsonObject document = storedDocument(Vx600Serial);
    QStringList screenNames;
    for (const QJsonValue& screen : document.value("screens").toArray())
        screenNames.append(screen.toObject().value("name").toString());
    QCOMPARE(screenNames, screens);
    QStringList cabinetKeys;
    for (const QJsonValue& value : cabinetsOf(document)) {
        const QJsonObject cabinet = value.toObject();
        // Every cabinet is connected with brightness 200, whichever way the layout was found,
        // because the profile's cards all answer.
        QCOMPARE(cabinet.value("connect").toInt(), 1);
        QCOMPARE(cabinet.value("brightness").toInt(), 200);
        cabinetKeys.append(QStringLiteral("%1:%2")
                               .arg(cabinet.value("port").toInt())
                               .arg(cabinet.value("index").toInt()));
    }
    QCOMPARE(cabinetKeys, cabinets);
}

// The layout file is read again on each poll; changing or removing it shows up on the very next
// fetch without a new driver.
void tst_VxDeviceInterface::changedScreenFileIsReadOnTheNextPoll()
{
    const QString ip = QStringLiteral("127.0.0.35");
    QVERIFY(startDevice(ip, VxProfiles::vx600()));
    writeLayout(Vx600Serial, VxProfiles::vx600().layout);
    auto driver = probe(ip);
    QVERIFY(driver);
    driver->fetchNow();
    QCOMPARE(cabinetsOf(storedDocument(Vx600Serial)).size(), 2);

    // Same size, other content: one cabinet moves to another card.
    DsciScreen moved = VxProfiles::vx600().layout.first();
    // No card answers at index 7, so that cabinet stays in the list but is not connected.
    moved.cells[0].index = 7;
    writeLayout(Vx600Serial, { moved });
    driver->fetchNow();
    const QJsonArray cabinets = cabinetsOf(storedDocument(Vx600Serial));
    QCOMPARE(cabinets.size(), 2);
    // Sorted by index, the moved cabinet comes last.
    QCOMPARE(cabinets.at(1).toObject().value("index").toInt(), 7);
    QCOMPARE(cabinets.at(1).toObject().value("connect").toInt(), 0);

    // With the file gone, the next poll falls back to the default screen.
    QVERIFY(QFile::remove(Paths::deviceFile(Vx600Serial, "device.scr")));
    driver->fetchNow();
    QCOMPARE(storedDocument(Vx600Serial).value("screens").toArray().at(0).toObject().value("name"),
        "Screen");
}

void tst_VxDeviceInterface::fixedPresetModel()
{
    const QString ip = QStringLiteral("127.0.0.25");
    VxProfile profile = VxProfiles::vx4sN();
    // A backup on port 1 shows up in ports as the pair 0 → 1; the vx600 profile in
    // firstPollReadsTheWholeDevice has one port and reports none.
    profile.backupIndex = 1;
    VxController* device = startDevice(ip, profile);
    QVERIFY(device);
    const QString serial = QStringLiteral("0A0B-0C0D-0E0F-1011");
    writeLayout(serial, profile.layout);
    auto driver = probe(ip);
    QVERIFY(driver);
    driver->fetchNow();

    const QJsonObject document = storedDocument(serial);
    // The firmware comes from the name block: the profile gives no usable version bytes.
    QCOMPARE(document.value("firmware").toString(), "VX4S-N V3.2.1");
    QCOMPARE(document.value("name").toString(), "VX4S-N");
    QCOMPARE(document.value("ports").toObject(),
        json(R"({"status": [1, 0, 1, 0], "backupIndex": {"0": 1}})"));
    QCOMPARE(cabinetsOf(document).size(), 3);
    // Presets are not read from the device: all ten are valid, the third is active.
    const QJsonArray presets = document.value("presets").toArray();
    QCOMPARE(presets.size(), 10);
    for (int i = 0; i < presets.size(); ++i) {
        QJsonObject expected { { "name", QStringLiteral("Preset %1").arg(i + 1) },
            { "valid", true } };
        if (i == 2)
            expected.insert("on", true);
        QCOMPARE(presets.at(i).toObject(), expected);
    }
    // Preset n lives at PresetBlock + (n − 1) × PresetBlockStep; preset 3, for example, is at
    // PresetBlock + 2 × PresetBlockStep. None of the ten is read on this model.
    for (int n = 1; n <= 10; ++n) {
        const quint32 block
            = VxRegisters::PresetBlock + quint32(n - 1) * VxRegisters::PresetBlockStep;
        QVERIFY(requestsTo(*device, Frame55AA::SendingCard, block).isEmpty());
    }
    // The one register read for the active preset on this model, once per poll; setPreset writes
    // the same register.
    QCOMPARE(requestsTo(*device, Frame55AA::SendingCard, 0x70002002).size(), 1);
    QVERIFY(requestsTo(*device, Frame55AA::SendingCard, 0x00015113).isEmpty());

    QSignalSpy answers(driver.get(), &BaseDeviceInterface::presetsInformationReady);
    // Clears the log so that only the requests of setPreset are counted below.
    device->clearRequests();
    driver->presetsInformation("setPreset", QJsonObject { { "num", 1 } }, nullptr);
    const QList<Request> applied = writesTo(*device, 0x70002002);
    QCOMPARE(applied.size(), 1);
    // One byte, the preset number.
    QCOMPARE(applied.first().data, QByteArray(1, '\x01'));
    QCOMPARE(device->currentPreset(), 1);
    QVERIFY(writesTo(*device, 0x00015113).isEmpty());

    QCOMPARE(answers.size(), 1);
    // The answer is tagged request, not setPreset.
    QCOMPARE(answers.at(0).at(1).toString(), "request");
    const QJsonObject answer = answers.at(0).at(0).toJsonObject();
    // on has moved from the third entry to the second, the one just applied.
    QVERIFY(answer.value("presets").toArray().at(1).toObject().value("on").toBool());
    QVERIFY(!answer.value("presets").toArray().at(2).toObject().contains("on"));
    // Two layers on this model; the second is off.
    QCOMPARE(answer.value("layers").toArray(),
        QJsonDocument::fromJson(R"([
            {"on": true, "prio": 0, "src": 0, "x": 0, "y": 0, "w": 1920, "h": 1080,
             "opacity": 255},
            {"on": false, "prio": 0, "src": 0, "x": 960, "y": 0, "w": 960, "h": 540,
             "opacity": 255}])")
            .array());
    QCOMPARE(answer.value("out_w").toInt(), 1920);
    QCOMPARE(answer.value("out_h").toInt(), 1080);
}

// configure writes one layer block and one crop block per listed layer that has a register on the
// model, then answers with the layers read back.
void tst_VxDeviceInterface::configureWritesLayersAndCrops()
{
    const QString ip = QStringLiteral("127.0.0.26");
    VxController* device = startDevice(ip, VxProfiles::vx600());
    QVERIFY(device);
    auto driver = probe(ip);
    QVERIFY(driver);
    QSignalSpy answers(driver.get(), &BaseDeviceInterface::presetsInformationReady);

    const QJsonObject data = json(R"({"layers": [
        {"num": 0, "on": true, "src": -96, "prio": 4, "input": 18, "x": 100, "y": -50,
         "w": 800, "h": 600, "opacity": 90, "crop_on": true, "crop_x": 1, "crop_y": 2,
         "crop_w": 300, "crop_h": 400},
        {"num": 1, "on": false, "src": 0, "prio": 0, "input": 0, "x": 0, "y": 0, "w": 0, "h": 0,
         "opacity": 0, "crop_on": false, "crop_x": 0, "crop_y": 0, "crop_w": 0, "crop_h": 0},
        {"num": 9, "on": true}]})");
    // Only its address matters: the answer must hand the same pointer back.
    int tag = 0;
    driver->presetsInformation("configure", data, &tag);

    // A layer block is 48 bytes. x, y, w and h go as 4-byte little-endian values (y = −50 is ce ff
    // ff ff, w = 800 is 20 03 00 00), and the last byte is the opacity, 90 = 5a.
    QCOMPARE(device->layerBlock(0).toHex(' '),
        QByteArray("01 00 a0 04 12 64 00 00 00 ce ff ff ff 20 03 00 00 58 02 00 00 "
            + QByteArray("00 ").repeated(26) + "5a"));
    QCOMPARE(
        device->cropBlock(0).left(11).toHex(' '), QByteArray("12 a0 01 01 00 02 00 2c 01 90 01"));
    // A layer that is off still gets a full 48-byte write, almost all zero.
    QCOMPARE(device->layerBlock(1), QByteArray::fromHex("0001") + QByteArray(46, '\0'));
    QCOMPARE(device->cropBlock(1).left(11), QByteArray(11, '\0'));
    // Layer 9 has no register on this model: nothing is written for it.
    const QList<quint32> layerRegisters = ModelTables::layerRegisters(0x620E);
    // Counts writes over every layer register of the model; layers 0 and 1 give exactly two, so
    // layer 9 produced none.
    int layerWrites = 0;
    for (const quint32 reg : layerRegisters)
        layerWrites += int(writesTo(*device, reg).size());
    QCOMPARE(layerWrites, 2);

    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.at(0).at(1).toString(), "configure");
    QCOMPARE(answers.at(0).at(2).value<void*>(), static_cast<void*>(&tag));
    // The model shows one layer; it reads back as written.
    QCOMPARE(answers.at(0).at(0).toJsonObject().value("layers").toArray(),
        QJsonDocument::fromJson(R"([{"on": true, "prio": 4, "src": -96, "x": 100, "y": -50,
            "w": 800, "h": 600, "opacity": 90, "crop_on": true, "crop_x": 1, "crop_y": 2,
            "crop_w": 300, "crop_h": 400}])")
            .array());
}

// Both rows save and apply the preset; only the model decides whether a name is written too.
void tst_VxDeviceInterface::presetNameSavesNamesAndApplies_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<bool>("nameWritten");
    QTest::newRow("VX600") << 0x620E << true;
    // This row only changes the code the simulator reports; the profile otherwise stays the vx600
    // one.
    QTest::newRow("VX4S keeps no names") << 0x6107 << false;
}

void tst_VxDeviceInterface::presetNameSavesNamesAndApplies()
{
    QFETCH(int, model);
    QFETCH(bool, nameWritten);
    const QString ip = QStringLiteral("127.0.0.27");
    VxProfile profile = VxProfiles::vx600();
    profile.modelCode = quint16(model);
    VxController* device = startDevice(ip, profile);
    QVERIFY(device);
    auto driver = probe(ip);
    QVERIFY(driver);
    // The first poll publishes the document the preset answer builds on; the log is then cleared
    // so only the request's own writes remain.
    driver->fetchNow();
    device->clearRequests();
    QSignalSpy answers(driver.get(), &BaseDeviceInterface::presetsInformationReady);
    QSignalSpy fetched(driver.get(), &BaseDeviceInterface::deviceFetched);

    driver->presetsInformation(
        "presetName", QJsonObject { { "num", 4 }, { "name", "Late night" } }, nullptr);

    // The save register gets the preset number as one byte.
    const QList<Request> saves = writesTo(*device, 0x02015113);
    QCOMPARE(saves.size(), 1);
    QCOMPARE(saves.first().data, QByteArray(1, '\x04'));
    const QList<Request> names = writesTo(*device, 0x00502013);
    QCOMPARE(names.size(), nameWritten ? 1 : 0);
    QCOMPARE(device->currentPreset(), 4);
    // The request also triggers a publish that reports an update, status 1.
    QVERIFY(hasStatus(fetched, ip, 1));

    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.at(0).at(1).toString(), "presetName");
    const QJsonObject preset
        = answers.at(0).at(0).toJsonObject().value("presets").toArray().at(4).toObject();
    if (nameWritten) {
        // The name is written as one 256-byte block.
        QCOMPARE(names.first().data.size(), 256);
        QCOMPARE(names.first().data.left(12), QByteArray("\x09Late night\0", 12));
        QCOMPARE(preset, json(R"({"name": "Late night", "valid": true, "on": true})"));
    } else {
        // The save made the preset valid; its name stays the stored one.
        QCOMPARE(preset, json(R"({"name": "Erased", "valid": true, "on": true})"));
    }
}

// applyPreset gives no preset answer, only a publish; an unknown operation gives an empty answer
// tagged with its own name.
void tst_VxDeviceInterface::applyPresetAndUnknownRequests()
{
    const QString ip = QStringLiteral("127.0.0.28");
    VxController* device = startDevice(ip, VxProfiles::vx600());
    QVERIFY(device);
    auto driver = probe(ip);
    QVERIFY(driver);
    driver->fetchNow();
    QSignalSpy answers(driver.get(), &BaseDeviceInterface::presetsInformationReady);
    QSignalSpy fetched(driver.get(), &BaseDeviceInterface::deviceFetched);

    // The preset becomes current on the device, and the stored list moves on to slot 5.
    driver->presetsInformation("applyPreset", QJsonObject { { "num", 5 } }, nullptr);
    QCOMPARE(device->currentPreset(), 5);
    QCOMPARE(answers.size(), 0);
    QCOMPARE(fetched.size(), 1);
    QCOMPARE(fetched.at(0), QVariantList({ ip, 1 }));
    const QJsonArray presets = storedDocument(Vx600Serial).value("presets").toArray();
    QVERIFY(presets.at(5).toObject().value("on").toBool());
    QVERIFY(!presets.at(1).toObject().contains("on"));

    // An unknown operation touches nothing on the device but still answers, so a caller waiting
    // for an answer is not left hanging.
    driver->presetsInformation("somethingElse", QJsonObject(), nullptr);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers.at(0).at(0).toJsonObject(), QJsonObject());
    QCOMPARE(answers.at(0).at(1).toString(), "somethingElse");
}

void tst_VxDeviceInterface::rejectedSerialChanges_data()
{
    QTest::addColumn<QString>("newSerial");
    // The empty fault checks the driver's own validation; refuse and drop make the simulator fail
    // the write.
    QTest::addColumn<QString>("fault"); // "", "refuse", "drop"
    QTest::addColumn<QStringList>("logged");
    QTest::addColumn<int>("writes");

    // Too few groups: refused before anything is sent, so zero writes.
    QTest::newRow("too short") << "0123-4567"
                               << ""
                               << QStringList { "VXDeviceInterface: Failed to change device",
                                      ". Invalid serial: 0123-4567" }
                               << 0;
    // A character that is not hex is refused the same way.
    QTest::newRow("not hex") << "0123-4567-89ab-cdeg"
                             << "" << QStringList { ". Invalid serial: 0123-4567-89ab-cdeg" } << 0;
    // The device answers the write with an error, which is logged with its code.
    QTest::newRow("device refuses")
        << "0123-4567-89ab-cdef"
        << "refuse"
        << QStringList { "VXDeviceInterface: Failed to change device 1122-3344-5566-7788 to: "
                         "0123-4567-89ab-cdef Code: 5" }
        << 1;
    // No answer at all is logged as code −1.
    QTest::newRow("no acknowledgement") << "0123-4567-89ab-cdef"
                                        << "drop" << QStringList { "Code: -1" } << 1;
}

// Whatever the failure, the device, the driver and the store must all keep the old serial and the
// device must stay online.
void tst_VxDeviceInterface::rejectedSerialChanges()
{
    QFETCH(QString, newSerial);
    QFETCH(QString, fault);
    QFETCH(QStringList, logged);
    QFETCH(int, writes);

    const QString ip = QStringLiteral("127.0.0.29");
    VxController* device = startDevice(ip, VxProfiles::vx600());
    QVERIFY(device);
    auto driver = probe(ip);
    QVERIFY(driver);
    driver->fetchNow();
    device->clearRequests();
    if (fault == "refuse")
        device->refuseWrites(VxRegisters::Information);
    if (fault == "drop") {
        // The information block is read; the connection breaks on the write that follows.
        device->setReadHook([device](const DeviceSimulator::RegisterAddress& address, quint16) {
            if (address.deviceType == Frame55AA::SendingCard
                && address.reg == VxRegisters::Information)
                device->dropConnectionOnNextRequest();
            return std::optional<QByteArray>();
        });
    }
    QSignalSpy removed(driver.get(), &BaseDeviceInterface::deviceRmoved);
    QSignalSpy fetched(driver.get(), &BaseDeviceInterface::deviceFetched);
    LogCapture log;

    // Runs on this thread, so every log line and write has happened when it returns.
    driver->changeDeviceSerial(newSerial);

    for (const QString& text : logged)
        QVERIFY2(log.contains(text), qPrintable(log.text()));
    QCOMPARE(writesTo(*device, VxRegisters::Information).size(), writes);
    // The device still holds the old serial.
    QCOMPARE(device->serial(), QByteArray::fromHex("1122334455667788"));
    QCOMPARE(driver->currentSerial(), Vx600Serial);
    QCOMPARE(removed.size(), 0);
    QCOMPARE(fetched.size(), 0);
    // A failed change is not a connection failure: the device stays online.
    QCOMPARE(storedDocument(Vx600Serial).value("offline").toInteger(), -1);
}

void tst_VxDeviceInterface::lightSensorThroughTheFunctionCard_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<quint16>("sensorCard");
    QTest::addColumn<bool>("sensorValid");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("valid");
    // Only a sensor on card 0 that flags its reading valid gives a valid reading.
    QTest::newRow("valid reading") << true << quint16(0) << true << 300 << true;
    QTest::newRow("reading flagged not valid") << true << quint16(0) << false << 300 << false;
    // Without an answering sensor the reading is −1 and not valid.
    QTest::newRow("no sensor") << false << quint16(0) << true << -1 << false;
    QTest::newRow("sensor on another card") << true << quint16(1) << true << -1 << false;
}

void tst_VxDeviceInterface::lightSensorThroughTheFunctionCard()
{
    QFETCH(bool, present);
    QFETCH(quint16, sensorCard);
    QFETCH(bool, sensorValid);
    QFETCH(int, value);
    QFETCH(bool, valid);

    const QString ip = QStringLiteral("127.0.0.30");
    VxProfile profile = VxProfiles::vx600();
    profile.hasSensor = present;
    profile.sensorCard = sensorCard;
    profile.sensorValid = sensorValid;
    VxController* device = startDevice(ip, profile);
    QVERIFY(device);
    auto driver = probe(ip);
    QVERIFY(driver);
    device->clearRequests();

    // lux starts at 12345 so the test can see the driver overwrite it; every row checks the value
    // that replaced it.
    int port = 0;
    int card = 0;
    int lux = 12345;
    bool luxValid = true;
    driver->getDeviceSensorData(0, &port, &card, &lux, &luxValid);
    QCOMPARE(lux, value);
    QCOMPARE(luxValid, valid);

    const QList<Request> requests = device->requests();
    QVERIFY(!requests.isEmpty());
    // The sensor is reached by first writing a query to the function card.
    const Request query = requests.first();
    QCOMPARE(query.deviceType, quint8(Frame55AA::FunctionCard));
    QVERIFY(query.isWrite());
    QCOMPARE(query.reg, VxRegisters::Sensor);
    QCOMPARE(query.data, QByteArray::fromHex("0000000055AA010280FF81"));
    // The frame carries a valid checksum even though the query data holds its own bytes.
    QVERIFY(checksumHolds(query.frame));
    if (present && sensorCard == 0) {
        // A sensor that is present on card 0 gives a second request, a 5-byte read of the same
        // register.
        QCOMPARE(requests.size(), 2);
        const Request read = requests.at(1);
        QCOMPARE(read.deviceType, quint8(Frame55AA::FunctionCard));
        QVERIFY(!read.isWrite());
        QCOMPARE(read.reg, VxRegisters::Sensor);
        QCOMPARE(read.length, quint16(5));
    } else {
        QCOMPARE(requests.size(), 1); // a refused query is not followed by a read
    }
}

// A raw request goes out on a connection of its own, and the poll keeps using the driver's
// existing one.
void tst_VxDeviceInterface::rawRequestUsesASocketOfItsOwn()
{
    const QString ip = QStringLiteral("127.0.0.31");
    VxController* device = startDevice(ip, VxProfiles::vx600());
    QVERIFY(device);
    auto driver = probe(ip);
    QVERIFY(driver);
    // Counted after probe, so the driver's own connection is already included.
    const int connections = device->connectionCount();
    QSignalSpy replies(driver.get(), &BaseDeviceInterface::rawReply);
    int tag = 0;

    // The frame is handed over as built; the reply frame is returned whole, and replyPayload takes
    // the eight serial bytes out of it.
    driver->rawRequest(Frame55AA::makeReadRequest(VxRegisters::Serial, 8), &tag);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.at(0).at(0).toString(), ip);
    const QByteArray reply = replies.at(0).at(1).toByteArray();
    QCOMPARE(reply.size(), 28);
    QCOMPARE(Frame55AA::replyPayload(reply), QByteArray::fromHex("1122334455667788"));
    QCOMPARE(replies.at(0).at(2).value<void*>(), static_cast<void*>(&tag));
    // Exactly one more connection, the raw request's.
    QCOMPARE(device->connectionCount(), connections + 1);

    // The driver's own connection is still there for the poll.
    driver->fetchNow();
    // The poll opened nothing new.
    QCOMPARE(device->connectionCount(), connections + 1);
}

// A poll cut off in the card walk publishes nothing, and the screens stored by the last complete
// poll stay as they were.
void tst_VxDeviceInterface::abortedCardWalkKeepsThePublishedScreens()
{
    const QString ip = QStringLiteral("127.0.0.32");
    VxController* device = startDevice(ip, VxProfiles::vx600());
    QVERIFY(device);
    writeLayout(Vx600Serial, VxProfiles::vx600().layout);
    auto driver = probe(ip);
    QVERIFY(driver);
    driver->fetchNow();
    // Kept from the complete poll to compare after the aborted one.
    const QJsonArray screens = storedDocument(Vx600Serial).value("screens").toArray();
    QCOMPARE(cabinetsOf(storedDocument(Vx600Serial)).size(), 2);

    // A request turns up while the first card is being read.
    VxProbe* raw = driver.get();
    // The hook runs while the simulator answers, so the flag is raised in the middle of the first
    // card's information read.
    device->setReadHook([raw](const DeviceSimulator::RegisterAddress& address, quint16) {
        if (address.deviceType == Frame55AA::ReceivingCard
            && address.reg == VxRegisters::CardInformation)
            raw->requestPending.exchange(true);
        return std::optional<QByteArray>();
    });
    device->clearRequests();
    QSignalSpy fetched(driver.get(), &BaseDeviceInterface::deviceFetched);
    driver->fetchNow();
    QCOMPARE(fetched.size(), 0);
    // The walk stopped after that read: no other card was asked.
    QCOMPARE(requestsTo(*device, Frame55AA::ReceivingCard, VxRegisters::CardInformation).size(), 1);
    QVERIFY(requestsTo(*device, Frame55AA::SendingCard, VxRegisters::PortBackup).isEmpty());
    // The driver clears the flag when it stops, so the request that raised it can run.
    QVERIFY(!driver->requestPending.load());
    // Removing the hook keeps later reads from raising the flag again.
    device->setReadHook({});

    // The request publishes the document: the cards keep their last complete readings.
    driver->presetsInformation("applyPreset", QJsonObject { { "num", 0 } }, nullptr);
    QCOMPARE(storedDocument(Vx600Serial).value("screens").toArray(), screens);
}

void tst_VxDeviceInterface::requestRaisedDuringAPollStep_data()
{
    // The read during which the request turns up, the sending-card registers read after it, those
    // never read, whether the poll still publishes the new input table, and the status it emits
    // (-2: none).
    QTest::addColumn<quint8>("deviceType");
    QTest::addColumn<quint32>("reg");
    QTest::addColumn<QList<quint32>>("readAfter");
    QTest::addColumn<QList<quint32>>("notRead");
    QTest::addColumn<bool>("inputsPublished");
    QTest::addColumn<int>("emitted");

    const quint8 sending = Frame55AA::SendingCard;
    const quint32 preset1 = VxRegisters::PresetBlock;
    const quint32 preset3 = VxRegisters::PresetBlock + 2 * VxRegisters::PresetBlockStep;
    const quint32 preset4 = VxRegisters::PresetBlock + 3 * VxRegisters::PresetBlockStep;
    // The first register the model table gives for presets, read after the preset blocks.
    const quint32 currentPreset = ModelTables::presetRegisters(0x620E).first;

    // Raised during the identity read, the poll still reports an update; nothing after the
    // identity is read.
    QTest::newRow("serial: identity only, reported")
        << sending << VxRegisters::Serial << QList<quint32>()
        << QList<quint32> { VxRegisters::PortBackup, VxRegisters::Inputs, preset1 } << false << 1;
    // Raised during the last card read, the poll stops before the ports and reports nothing.
    QTest::newRow("last card: before the ports")
        << quint8(Frame55AA::ReceivingCard) << VxRegisters::CardMonitoring << QList<quint32>()
        << QList<quint32> { VxRegisters::PortBackup, VxRegisters::Inputs, preset1 } << false << -2;
    // Raised during the ports read, the inputs are still read and published, but no preset is
    // read.
    QTest::newRow("ports: inputs still read and published")
        << sending << VxRegisters::PortBackup << QList<quint32> { VxRegisters::Inputs }
        << QList<quint32> { preset1, currentPreset } << true << -2;
    QTest::newRow("inputs: published, no presets")
        << sending << VxRegisters::Inputs << QList<quint32>()
        << QList<quint32> { preset1, currentPreset } << true << -2;
    // Raised during preset 3, no preset after it is read.
    QTest::newRow("preset 3: the next preset is not read")
        << sending << preset3 << QList<quint32>() << QList<quint32> { preset4, currentPreset }
        << true << -2;
}

// Each row raises a request during one read of a second poll and checks what was read after it,
// what was never read, what was published and which status, if any, was emitted.
void tst_VxDeviceInterface::requestRaisedDuringAPollStep()
{
    QFETCH(quint8, deviceType);
    QFETCH(quint32, reg);
    QFETCH(QList<quint32>, readAfter);
    QFETCH(QList<quint32>, notRead);
    QFETCH(bool, inputsPublished);
    QFETCH(int, emitted);

    // No screen file: one cabinet, so the card's monitoring read is the last read of the walk.
    const QString ip = QStringLiteral("127.0.0.36");
    VxController* device = startDevice(ip, VxProfiles::vx600());
    QVERIFY(device);
    auto driver = probe(ip);
    QVERIFY(driver);
    driver->fetchNow();
    // The first poll stored the four inputs of the profile.
    QCOMPARE(storedDocument(Vx600Serial).value("inputs").toArray().size(), 4);

    // The device now reports one SDI input only.
    QByteArray inputs(VxRegisters::BlockSize, char(0xFF));
    // The first nine bytes describe one input and the rest of the block is 0xFF; the stored table
    // becomes a single entry once this block is published.
    inputs.replace(0, 9, QByteArray::fromHex("300001000F7008204E"));
    device->setRegister({ Frame55AA::SendingCard, 0, 0, VxRegisters::Inputs }, inputs);

    VxProbe* raw = driver.get();
    // Shared so the flag outlives whichever of the hook and the test ends last; exchange lets only
    // the first matching read raise the request.
    auto raised = std::make_shared<std::atomic<bool>>(false);
    device->setReadHook(
        [raw, raised, deviceType, reg](const DeviceSimulator::RegisterAddress& address, quint16) {
            if (address.deviceType == deviceType && address.reg == reg && !raised->exchange(true))
                raw->requestPending.exchange(true);
            return std::optional<QByteArray>();
        });
    device->clearRequests();
    QSignalSpy fetched(driver.get(), &BaseDeviceInterface::deviceFetched);
    driver->fetchNow();
    // Cleared right away, so later requests of this test run without the hook.
    device->setReadHook({});

    QVERIFY(raised->load());
    QVERIFY(!driver->requestPending.load());
    // −2 is the row's sentinel for no emission at all.
    if (emitted == -2) {
        QCOMPARE(fetched.size(), 0);
    } else {
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(fetched.at(0), QVariantList({ ip, emitted }));
    }
    for (const quint32 after : readAfter)
        QCOMPARE(requestsTo(*device, Frame55AA::SendingCard, after).size(), 1);
    for (const quint32 never : notRead)
        QVERIFY2(requestsTo(*device, Frame55AA::SendingCard, never).isEmpty(),
            qPrintable(QString::number(never, 16)));
    const QJsonArray stored = storedDocument(Vx600Serial).value("inputs").toArray();
    // Four entries means the old table from the first poll was kept.
    QCOMPARE(stored.size(), inputsPublished ? 1 : 4);
    if (inputsPublished) {
        QCOMPARE(stored.at(0).toObject(), json(R"({"name": "SDI", "interlaced": 0, "status": 1,
            "width": 3840, "height": 2160, "refreshRate": 50})"));
    }
}

// A device whose monitor flag is false in the store gets no request at all from fetchNow.
void tst_VxDeviceInterface::unmonitoredDeviceIsNotPolled()
{
    const QString ip = QStringLiteral("127.0.0.33");
    VxController* device = startDevice(ip, VxProfiles::vx600());
    QVERIFY(device);
    auto driver = probe(ip);
    QVERIFY(driver);
    driver->fetchNow();
    // Set after the first poll, which has created the record.
    DeviceDataStore::instance().setValue(Vx600Serial, "monitor", false);
    device->clearRequests();
    QSignalSpy fetched(driver.get(), &BaseDeviceInterface::deviceFetched);

    driver->fetchNow();
    QCOMPARE(device->requestCount(), 0);
    QCOMPARE(fetched.size(), 0);
}

void tst_VxDeviceInterface::customNameAndMacComeFromTheStore()
{
    const QString ip = QStringLiteral("127.0.0.34");
    QVERIFY(startDevice(ip, VxProfiles::vx600()));
    // The registry already knows the serial of this address, so the driver can take over the
    // stored values before it polls.
    DeviceRegistry::instance().setSerial(ip, Vx600Serial);
    DeviceDataStore& store = DeviceDataStore::instance();
    store.setValue(Vx600Serial, "customName", "Lobby wall");
    store.setValue(Vx600Serial, "mac", "00:11:22:33:44:55");
    auto driver = probe(ip);
    QVERIFY(driver);

    driver->fetchNow();
    const QJsonObject document = storedDocument(Vx600Serial);
    QCOMPARE(document.value("customName").toString(), "Lobby wall");
    QCOMPARE(document.value("name").toString(), "VX600");
    // The device has not moved: its known MAC is not looked up again.
    QCOMPARE(document.value("mac").toString(), "00:11:22:33:44:55");
    // The MAC came from the store: the driver did not look it up itself.
    QVERIFY(!driver->deviceDocument().contains("mac"));
}

void tst_VxDeviceInterface::workerPicksTheVxDriverAndReportsTheFirstFetch()
{
    const QString ip = QStringLiteral("127.0.0.40");
    QVERIFY(startDevice(ip, VxProfiles::vx600()));
    writeLayout(Vx600Serial, VxProfiles::vx600().layout);
    QSignalSpy updates(FetchController::instance(), &FetchController::deviceUpdated);

    // The worker is started by the fixture, which waits on the spy for the first report.
    DeviceInfoFetcher* worker = WorkerPoolFixture::startWorker(ip, updates);
    QVERIFY(worker);
    // The candidate list picked a driver for this device.
    QVERIFY(worker->hasDriver());
    // The first complete fetch is the first report, and it says 0.
    QCOMPARE(updates.first(), QVariantList({ ip, 0 }));

    const QJsonObject document = storedDocument(Vx600Serial);
    QCOMPARE(document.value("name").toString(), "VX600");
    QCOMPARE(document.value("firmware").toString(), "1.A.0.FF");
    QCOMPARE(document.value("offline").toInteger(), -1);
    QCOMPARE(cabinetsOf(document).size(), 2);
    QCOMPARE(document.value("inputs").toArray().size(), 4);
    QCOMPARE(document.value("presets").toArray().size(), 10);
    QCOMPARE(DeviceRegistry::instance().serialForIp(ip), Vx600Serial);

    // Only reports made after this index are searched for the later poll's status.
    const qsizetype before = updates.size();
    FetchController::instance()->fetchNow();
    // The next poll of the same worker reports an update, status 1.
    QTRY_VERIFY_WITH_TIMEOUT(hasStatus(updates, ip, 1, before), Timeout);
}

void tst_VxDeviceInterface::brightnessTestModeAndLockReachTheDevice()
{
    const QString ip = QStringLiteral("127.0.0.41");
    VxController* device = startDevice(ip, VxProfiles::vx600());
    QVERIFY(device);
    writeLayout(Vx600Serial, VxProfiles::vx600().layout);
    QSignalSpy updates(FetchController::instance(), &FetchController::deviceUpdated);
    DeviceInfoFetcher* worker = WorkerPoolFixture::startWorker(ip, updates);
    QVERIFY(worker);
    device->clearRequests();

    // The value is cut to a whole step: 128.9 arrives as 128.
    worker->setBrightness(128.9);
    QTRY_COMPARE_WITH_TIMEOUT(
        requestsTo(*device, Frame55AA::ReceivingCard, VxRegisters::CardBrightness).size(), 1,
        Timeout);
    const Request brightness
        = requestsTo(*device, Frame55AA::ReceivingCard, VxRegisters::CardBrightness).first();
    // To every card of every port: destination 00, receiving card, port FF, card FF FF, write.
    QCOMPARE(brightness.frame.mid(4).toHex(' ').left(3 * 15),
        QByteArray("fe 00 01 ff ff ff 01 00 01 00 00 02 01 00 80 "));
    QVERIFY(checksumHolds(brightness.frame));
    // Both cards took the value from that one write.
    QCOMPARE(device->cardBrightness(0, 0), quint8(128));
    QCOMPARE(device->cardBrightness(0, 1), quint8(128));
    // The refresh timer reads the cards back a second later.
    QTRY_VERIFY_WITH_TIMEOUT(
        cabinetsOf(storedDocument(Vx600Serial)).at(1).toObject().value("brightness").toInt() == 128,
        Timeout);
    QCOMPARE(
        cabinetsOf(storedDocument(Vx600Serial)).at(0).toObject().value("brightness").toInt(), 128);

    // Port 0, card 1 only; card 0 keeps test mode 0.
    worker->setTestMode(0, 1, 5);
    QTRY_COMPARE_WITH_TIMEOUT(device->cardTestMode(0, 1), quint8(5), Timeout);
    const Request testMode
        = requestsTo(*device, Frame55AA::ReceivingCard, VxRegisters::CardTestMode).first();
    QCOMPARE(testMode.frame.mid(4).toHex(' ').left(3 * 15),
        QByteArray("fe 00 01 00 01 00 01 00 01 01 00 02 01 00 05 "));
    QCOMPARE(device->cardTestMode(0, 0), quint8(0));

    worker->lockDevice(true);
    QTRY_VERIFY_WITH_TIMEOUT(device->isLocked(), Timeout);
    // The lock write carries these two data bytes.
    QCOMPARE(writesTo(*device, VxRegisters::Lock).first().data, QByteArray::fromHex("0005"));
    // The next publish reports the lock in the stored document.
    QTRY_VERIFY_WITH_TIMEOUT(storedDocument(Vx600Serial).value("devlocked").toBool(), Timeout);

    // Counted before unlocking; the only new connection expected after this is the brightness
    // write's.
    const int connections = device->connectionCount();
    worker->lockDevice(false);
    // toBool(true) makes a missing key count as still locked, so the wait only ends once false is
    // stored.
    QTRY_VERIFY_WITH_TIMEOUT(!storedDocument(Vx600Serial).value("devlocked").toBool(true), Timeout);
    // Still the single write of the lock; unlocking sent no lock write.
    QCOMPARE(device->lockWrites(), 1); // unlocking only lets go of the connection
    worker->setBrightness(10);
    QTRY_COMPARE_WITH_TIMEOUT(device->cardBrightness(0, 0), quint8(10), Timeout);
    // After the unlock the brightness write needs a fresh connection, one more than before.
    QCOMPARE(device->connectionCount(), connections + 1);
}

// A command arriving from another thread stops a long card walk right after the current card, and
// it is served before the poll resumes.
void tst_VxDeviceInterface::requestDuringAPollStopsItEarly()
{
    constexpr int CardsBeforeTheRequest = 30;
    const QString ip = QStringLiteral("127.0.0.42");
    const VxProfile profile = VxProfiles::wall400();
    VxController* device = startDevice(ip, profile);
    QVERIFY(device);
    // The serial of the wall400 profile, under which its layout has to be found.
    writeLayout(QStringLiteral("CAFE-0000-0000-0400"), profile.layout);
    QSignalSpy updates(FetchController::instance(), &FetchController::deviceUpdated);
    DeviceInfoFetcher* worker = WorkerPoolFixture::startWorker(ip, updates);
    QVERIFY(worker);
    // The first fetch read all 400 cards.
    QCOMPARE(
        requestsTo(*device, Frame55AA::ReceivingCard, VxRegisters::CardInformation).size(), 400);

    // The request arrives from another thread while card 30 of 400 is being read.
    auto cardReads = std::make_shared<std::atomic<int>>(0);
    // The hook runs on the simulator's thread, so setBrightness is called from a thread other than
    // the worker's.
    device->setReadHook([worker, cardReads](
                            const DeviceSimulator::RegisterAddress& address, quint16) {
        if (address.deviceType == Frame55AA::ReceivingCard
            && address.reg == VxRegisters::CardInformation && ++*cardReads == CardsBeforeTheRequest)
            worker->setBrightness(50);
        return std::optional<QByteArray>();
    });
    device->clearRequests();
    const qsizetype before = updates.size();
    FetchController::instance()->fetchNow();

    QTRY_COMPARE_WITH_TIMEOUT(device->cardBrightness(0, 0), quint8(50), Timeout);
    const QList<Request> requests = device->requests();
    int brightnessAt = -1;
    // The first receiving-card write in the log is the brightness write.
    for (int i = 0; i < requests.size() && brightnessAt < 0; ++i) {
        if (requests.at(i).deviceType == Frame55AA::ReceivingCard && requests.at(i).isWrite())
            brightnessAt = i;
    }
    // Greater than zero, so the request before it exists.
    QVERIFY(brightnessAt > 0);
    // The poll stopped right after the card that was being read: the write came next.
    const Request previous = requests.at(brightnessAt - 1);
    QCOMPARE(previous.reg, VxRegisters::CardInformation);
    int cardsRead = 0;
    for (int i = 0; i < brightnessAt; ++i) {
        const Request& request = requests.at(i);
        // Before the write, the only sending-card register read is the serial: the poll never got
        // past the card walk.
        QVERIFY(request.deviceType != Frame55AA::SendingCard || request.reg == VxRegisters::Serial);
        if (request.deviceType == Frame55AA::ReceivingCard
            && request.reg == VxRegisters::CardInformation)
            ++cardsRead;
    }
    // Exactly the 30 cards read up to the one during which the command arrived.
    QCOMPARE(cardsRead, CardsBeforeTheRequest);
    // The stopped poll reported nothing; the refresh after the brightness change does.
    QVERIFY(!hasStatus(updates, ip, 0, before));
    device->setReadHook({});
    // Once the hook is gone, the next poll completes and reports an update.
    QTRY_VERIFY_WITH_TIMEOUT(hasStatus(updates, ip, 1, before), Timeout);
}

void tst_VxDeviceInterface::presetsRequestAnswersLayersCropsAndOutput()
{
    const QString ip = QStringLiteral("127.0.0.43");
    QVERIFY(startDevice(ip, VxProfiles::vx600()));
    QSignalSpy updates(FetchController::instance(), &FetchController::deviceUpdated);
    QSignalSpy answers(FetchController::instance(), &FetchController::presetsInformationReady);
    DeviceInfoFetcher* worker = WorkerPoolFixture::startWorker(ip, updates);
    QVERIFY(worker);
    int tag = 0;

    // The tag pointer must come back through the controller's signal unchanged.
    worker->presetsInformation("request", QJsonObject(), &tag);
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, Timeout);
    QCOMPARE(answers.at(0).at(1).toString(), "request");
    QCOMPARE(answers.at(0).at(2).value<void*>(), static_cast<void*>(&tag));
    const QJsonObject answer = answers.at(0).at(0).toJsonObject();
    // The presets in the answer match the stored list exactly.
    QCOMPARE(
        answer.value("presets").toArray(), storedDocument(Vx600Serial).value("presets").toArray());
    // One layer for this model, with its crop.
    QCOMPARE(answer.value("layers").toArray(),
        QJsonDocument::fromJson(R"([{"on": true, "prio": 1, "src": 0, "x": 0, "y": 0,
            "w": 1920, "h": 1080, "opacity": 200, "crop_on": true, "crop_x": 10,
            "crop_y": 20, "crop_w": 1900, "crop_h": 1060}])")
            .array());
    QCOMPARE(answer.value("out_w").toInt(), 1920);
    QCOMPARE(answer.value("out_h").toInt(), 1080);
}

// A successful serial change removes the old serial and records the device under the new one, both
// in the store and in the registry.
void tst_VxDeviceInterface::serialChangeMovesTheDeviceToItsNewSerial()
{
    const QString ip = QStringLiteral("127.0.0.44");
    const QString newSerial = QStringLiteral("0123-4567-89AB-CDEF");
    VxController* device = startDevice(ip, VxProfiles::vx600());
    QVERIFY(device);
    // Kept to check that the change alters only the serial bytes of the block.
    const QByteArray information = device->informationBlock();
    QSignalSpy updates(FetchController::instance(), &FetchController::deviceUpdated);
    QSignalSpy removed(FetchController::instance(), &FetchController::deviceRemoved);
    DeviceInfoFetcher* worker = WorkerPoolFixture::startWorker(ip, updates);
    QVERIFY(worker);
    const qsizetype before = updates.size();

    // Given in lowercase; stored and reported in uppercase.
    QVERIFY(worker->changeDeviceSerial("0123-4567-89ab-cdef"));
    QTRY_COMPARE_WITH_TIMEOUT(removed.size(), 1, Timeout);
    // Removal is reported with the address and the old serial.
    QCOMPARE(removed.at(0), QVariantList({ ip, Vx600Serial }));
    // The poll right after the change is a first fetch under the new serial.
    QTRY_VERIFY_WITH_TIMEOUT(hasStatus(updates, ip, 0, before), Timeout);

    QCOMPARE(device->serial(), QByteArray::fromHex("0123456789ABCDEF"));
    QByteArray expected = information;
    // The serial sits in bytes 22 to 29 of the information block; nothing else may change.
    expected.replace(22, 8, QByteArray::fromHex("0123456789ABCDEF"));
    QCOMPARE(device->informationBlock(), expected);

    DeviceDataStore& store = DeviceDataStore::instance();
    // The old record is gone rather than copied.
    QVERIFY(!store.hasRecord(Vx600Serial));
    const QJsonObject document = storedDocument(newSerial);
    QCOMPARE(document.value("serial").toString(), newSerial);
    QCOMPARE(document.value("offline").toInteger(), -1);
    QCOMPARE(document.value("presets").toArray().size(), 10);
    QCOMPARE(DeviceRegistry::instance().serialForIp(ip), newSerial);
    // The registry also shows the device as online under the new serial.
    QCOMPARE(DeviceRegistry::instance().offlineSince(ip), -1);

    const qsizetype afterChange = updates.size();
    FetchController::instance()->fetchNow();
    QTRY_VERIFY_WITH_TIMEOUT(hasStatus(updates, ip, 1, afterChange), Timeout);
    // The later poll keeps the new serial.
    QCOMPARE(storedDocument(newSerial).value("serial").toString(), newSerial);
}

void tst_VxDeviceInterface::deviceThatStopsAnsweringGoesOfflineAndComesBack()
{
    const QString ip = QStringLiteral("127.0.0.45");
    VxController* device = startDevice(ip, VxProfiles::vx600());
    QVERIFY(device);
    QSignalSpy updates(FetchController::instance(), &FetchController::deviceUpdated);
    QVERIFY(WorkerPoolFixture::startWorker(ip, updates));
    FetchController* controller = FetchController::instance();

    // The simulator stops answering but keeps its connection.
    device->setSilent(true);
    // Taken before the fetch, so the stored offline time can be no earlier than this.
    const qint64 wentSilent = QDateTime::currentSecsSinceEpoch();
    qsizetype before = updates.size();
    controller->fetchNow();
    QTRY_VERIFY_WITH_TIMEOUT(hasStatus(updates, ip, -1, before), Timeout);
    const qint64 offline = storedDocument(Vx600Serial).value("offline").toInteger();
    QVERIFY(offline >= wentSilent);
    QVERIFY(offline <= QDateTime::currentSecsSinceEpoch());
    // Store and registry carry the same offline time.
    QCOMPARE(DeviceRegistry::instance().offlineSince(ip), offline);

    // A later failure keeps the time of the first one.
    QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentSecsSinceEpoch() > offline, Timeout);
    before = updates.size();
    controller->fetchNow();
    QTRY_VERIFY_WITH_TIMEOUT(hasStatus(updates, ip, -1, before), Timeout);
    QCOMPARE(storedDocument(Vx600Serial).value("offline").toInteger(), offline);

    // Once it answers again, the next poll reports an update and clears the offline time in both
    // places.
    device->setSilent(false);
    before = updates.size();
    controller->fetchNow();
    QTRY_VERIFY_WITH_TIMEOUT(hasStatus(updates, ip, 1, before), Timeout);
    QCOMPARE(storedDocument(Vx600Serial).value("offline").toInteger(), -1);
    QCOMPARE(DeviceRegistry::instance().offlineSince(ip), -1);
}

void tst_VxDeviceInterface::removalDuringAPollStaysRemoved_data()
{
    // Both rows keep the poll waiting on the device while the removal comes in.
    QTest::addColumn<bool>("silent"); // else: slow replies, the serial read still succeeds
    QTest::newRow("slow serial read") << false;
    QTest::newRow("silent controller timing out") << true;
}

// A device removed while its poll is waiting must not be written back when that poll ends, neither
// in the registry nor in the store, and not after a reload either.
void tst_VxDeviceInterface::removalDuringAPollStaysRemoved()
{
    QFETCH(bool, silent);
    const QString ip = QStringLiteral("127.0.0.46");
    VxController* device = startDevice(ip, VxProfiles::vx600());
    QVERIFY(device);
    QSignalSpy updates(FetchController::instance(), &FetchController::deviceUpdated);
    DeviceInfoFetcher* worker = WorkerPoolFixture::startWorker(ip, updates);
    QVERIFY(worker);
    // Becomes null once the worker's thread object is deleted, which marks the worker as gone.
    QPointer<QThread> workerThread = worker->thread();
    DeviceRegistry& registry = DeviceRegistry::instance();
    QCOMPARE(registry.serialForIp(ip), Vx600Serial);

    if (silent)
        device->setSilent(true);
    else
        device->setReplyDelay(400);
    device->clearRequests();
    FetchController::instance()->fetchNow();
    // The poll has sent its first request and is waiting.
    QTRY_VERIFY_WITH_TIMEOUT(!device->requests().isEmpty(), Timeout);

    // The server's "remove"/"device" arrives while the poll waits for the device.
    QVERIFY(registry.removeDevice(Vx600Serial));
    QVERIFY(registry.save());
    // Handing over the reduced list stops the removed device's worker.
    FetchController::instance()->setDevices(registry.addresses());
    QTRY_VERIFY_WITH_TIMEOUT(workerThread.isNull(), Timeout);

    QVERIFY(!registry.contains(ip));
    QVERIFY(!DeviceDataStore::instance().hasRecord(Vx600Serial));
    // Saved again after the poll has ended, so anything it wrote back would be persisted.
    QVERIFY(registry.save());
    // The reset and clear throw away the in-memory state, so the reload only sees what was saved.
    registry.resetForTests();
    DeviceDataStore::instance().clear();
    registry.load();
    QVERIFY(registry.addresses().isEmpty());
    QVERIFY(DeviceDataStore::instance().allDocuments().isEmpty());
}

void tst_VxDeviceInterface::commandFileStopsWhenTheWorkerQuits_data()
{
    QTest::addColumn<bool>("shutdown");
    QTest::newRow("device removed") << false;
    QTest::newRow("agent shut down") << true;
}

// A command file running through its pauses must stop within half the pause once its worker quits,
// whether the device was removed or the whole controller shut down.
void tst_VxDeviceInterface::commandFileStopsWhenTheWorkerQuits()
{
    QFETCH(bool, shutdown);
    const QString ip = QStringLiteral("127.0.0.47");
    VxController* device = startDevice(ip, VxProfiles::vx600());
    QVERIFY(device);
    // Four writes of a register the device needs a long pause after (16 s, shortened here to a
    // pause still far longer than a stop may take).
    constexpr int Pause = 4000;
    constexpr quint32 SlowRegister = 0x0C000001;
    // The pool is built again so the next worker uses the raised limit.
    m_timings.commandDelayLimitMs = Pause;
    WorkerPoolFixture::setUp(driverCandidates(m_timings));
    QSignalSpy updates(FetchController::instance(), &FetchController::deviceUpdated);
    DeviceInfoFetcher* worker = WorkerPoolFixture::startWorker(ip, updates);
    QVERIFY(worker);
    QByteArray file;
    for (int i = 0; i < 4; ++i) {
        // Data byte i makes each of the four frames differ; each gets its checksum before being
        // appended.
        QByteArray frame = Frame55AA::makeWriteRequest(SlowRegister, QByteArray(1, char(i)));
        Frame55AA::appendChecksum(frame);
        file += frame;
    }
    // The file sits in the device folder, where loadBinFile looks for it by name.
    QVERIFY(QDir().mkpath(Paths::deviceDir(Vx600Serial)));
    QFile scr(Paths::deviceFile(Vx600Serial, "long.scr"));
    QVERIFY(scr.open(QIODevice::WriteOnly));
    scr.write(file);
    scr.close();

    // Collected on this thread: the controller may be gone when the result is emitted.
    QList<QJsonObject> statuses;
    QList<QJsonObject> results;
    QObject receiver;
    // Queued to a receiver on this thread, so the lists are only touched here, in the QTRY loops.
    connect(
        worker, &DeviceInfoFetcher::loadStatus, &receiver,
        [&](QString, QString subType, QJsonObject result, void*) {
            (subType == "result" ? results : statuses).append(result);
        },
        Qt::QueuedConnection);
    device->clearRequests();
    // dest, port and card are 0.
    worker->loadBinFile(
        QJsonObject { { "name", "long.scr" }, { "dest", 0 }, { "port", 0 }, { "card", 0 } },
        nullptr);
    // The first command is out: its pause has begun.
    QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 1, Timeout);

    QElapsedTimer clock;
    clock.start();
    if (shutdown) {
        FetchController::shutdown();
        // After shutdown no worker thread may still be running.
        QVERIFY(!FetchController::threadsLeftRunning());
    } else {
        FetchController::instance()->setDevices({});
    }
    // Within 2000 ms, half the pause, so the stop did not wait out the pause.
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, Pause / 2);
    QVERIFY2(clock.elapsed() < Pause / 2, qPrintable(QString::number(clock.elapsed())));

    const QJsonObject result = results.first();
    QCOMPARE(result.value("stopped").toBool(), true);
    // The result says how many of the four commands went out before the stop.
    QCOMPARE(result.value("error").toString(), QString("Stopped after 1 of 4 commands"));
    QCOMPARE(result.value("commands").toArray().size(), 1);
    QCOMPARE(statuses.size(), 1);
    // Only the first command reached the device.
    QCOMPARE(writesTo(*device, SlowRegister).size(), 1);
}

TARN_ISOLATED_TEST_MAIN(tst_VxDeviceInterface)
#include "tst_vxdeviceinterface.moc"
