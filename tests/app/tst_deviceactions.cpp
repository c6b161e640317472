// What the servers and the desk do to a device: each action's outcome, and what it changed in the
// registry, the data store, the files and the device's worker (a test driver that records what it
// is asked).
#include "app/deviceactions.h"
#include "app/discovery.h"
#include "clientfixture.h"
#include "common/paths.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "testdevicedriver.h"
#include "testenvironment.h"
#include "workerpoolfixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

namespace {
// The device most tests act on: registered and given a record by putDevice, and a worker once init
// hands it to the FetchController.
const QString kDevice = QStringLiteral("127.0.0.31");
// Its serial; the changeSerial rows also give it in lower case and without dashes to show those
// still match.
const QString kSerial = QStringLiteral("AAAA-BBBB-CCCC-0001");
// A second known device, with a record and a worker.
const QString kNeighbour = QStringLiteral("127.0.0.32");
// Used as the serial another device already holds (SerialInUse) and as an old serial that does not
// belong to kDevice (WrongSerial).
const QString kNeighbourSerial = QStringLiteral("AAAA-BBBB-CCCC-0002");
// Registered, identified, but without a worker.
const QString kIdle = QStringLiteral("127.0.0.33");
// Used by the NoWorker row, because init passes only kDevice and kNeighbour to setDevices.
const QString kIdleSerial = QStringLiteral("AAAA-BBBB-CCCC-0003");
// Name of the command file inside a device's data directory; installCommandFile reads it back to
// see what was installed.
const QString kScriptName = QStringLiteral("device.scr");

using Outcome = DeviceActions::Outcome;

// Registers the address under the serial, marks it online and replaces the store document with ip,
// serial and offline -1, so each test starts from the same record.
void putDevice(const QString& ip, const QString& serial)
{
    DeviceRegistry::instance().setSerial(ip, serial);
    DeviceRegistry::instance().setOffline(ip, false);
    DeviceDataStore::instance().replaceDocument(
        serial, QJsonObject { { "ip", ip }, { "serial", serial }, { "offline", -1 } });
}

// Returns an empty path when the file cannot be opened or is written short, which callers catch
// with QVERIFY(!source.isEmpty()).
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    return path;
}

// An unreadable or absent file reads as "<missing>", which equals neither "old" nor any written
// content, so the comparison fails instead of matching an empty read.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
} // namespace

// Each test function runs against a fresh worker pool, Discovery and DeviceActions built in init
// and torn down in cleanup.
class tst_DeviceActions : public QObject
{
    Q_OBJECT

private:
    // Controls the test drivers: it records their events as strings such as "poll <ip>" or "lock
    // <ip>", and acceptInit decides whether a probed address is accepted.
    std::unique_ptr<TestDriverControl> m_control;
    std::unique_ptr<Discovery> m_discovery;
    std::unique_ptr<DeviceActions> m_actions;
    // Counts calls of the alignment callback, which saves the registry and hands its addresses to
    // the FetchController.
    int m_alignments = 0;
    // Counts calls of the report callback; setMonitoredStoresAndReports shows one call per
    // accepted setMonitored.
    int m_reports = 0;

    // Waits for the answer of an addition; nullopt when none came.
    std::optional<Outcome> add(const QString& address)
    {
        std::optional<Outcome> answer;
        // Context object for the callback; it is destroyed when add returns, whether or not an
        // answer came.
        QObject context;
        m_actions->addByAddress(
            address, &context, [&](const Outcome& outcome) { answer = outcome; });
        // Spins the event loop for up to 20 s until the callback has filled answer; a timeout
        // gives nullopt, which addByAddress rejects with QVERIFY.
        if (!QTest::qWaitFor([&]() { return answer.has_value(); }, 20000))
            return std::nullopt;
        return answer;
    }

private slots:
    // The order matters: old devices are forgotten, the pool is built on this test's driver
    // factory, the three devices are registered, and only then are Discovery and DeviceActions
    // created and workers started.
    void init()
    {
        WorkerPoolFixture::forgetAllDevices();
        m_control = std::make_unique<TestDriverControl>();
        WorkerPoolFixture::setUp({ m_control->factory() }, FetchTiming { 50, 100 });
        putDevice(kDevice, kSerial);
        putDevice(kNeighbour, kNeighbourSerial);
        putDevice(kIdle, kIdleSerial);
        m_alignments = 0;
        m_reports = 0;
        // No listener is opened: the probes of addByAddress reach only the test drivers.
        m_discovery = std::make_unique<Discovery>(
            []() { return QStringLiteral("test"); }, 10, Discovery::Timing {});
        // The second argument is the alignment callback and the third the report callback, counted
        // by m_alignments and m_reports.
        m_actions = std::make_unique<DeviceActions>(
            m_discovery.get(),
            [this]() {
                ++m_alignments;
                // Saving here is what lets removeDevice reload the registry from its file and see
                // the removal; setDevices then starts or stops workers to match the registry.
                DeviceRegistry::instance().save();
                FetchController::instance()->setDevices(DeviceRegistry::instance().addresses());
            },
            [this]() { ++m_reports; });
        // kIdle is left out, so it stays registered and identified but has no worker.
        FetchController::instance()->setDevices({ kDevice, kNeighbour });
        QVERIFY(WorkerPoolFixture::waitForDrivers({ kDevice, kNeighbour }));
        // Drops the events from start-up, so count() and events() see only what the test itself
        // caused.
        m_control->clearEvents();
    }

    // m_actions is reset before m_discovery because it holds m_discovery's raw pointer, and both
    // go before the pool is torn down.
    void cleanup()
    {
        m_actions.reset();
        m_discovery.reset();
        QVERIFY(WorkerPoolFixture::tearDown());
    }

    void removeDevice_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("result");
        QTest::newRow("known") << kSerial << int(Outcome::Done);
        QTest::newRow("unknown") << "NOPE-0001" << int(Outcome::UnknownSerial);
        // An empty serial is answered like any serial that is not in the store.
        QTest::newRow("empty") << "" << int(Outcome::UnknownSerial);
    }

    void removeDevice()
    {
        QFETCH(QString, serial);
        QFETCH(int, result);
        // Only Done rows count as removals; they expect an empty message, all other rows a
        // non-empty one.
        const bool removed = result == Outcome::Done;
        // The spy is attached before the call, so a signal emitted within removeDevice is still
        // counted.
        QSignalSpy signalled(m_actions.get(), &DeviceActions::deviceRemoved);

        const Outcome outcome = m_actions->removeDevice(serial);
        QCOMPARE(int(outcome.result), result);
        QCOMPARE(outcome.message.isEmpty(), removed);
        // The list is saved and the workers aligned in any case.
        QCOMPARE(m_alignments, 1);
        QCOMPARE(DeviceRegistry::instance().contains(kDevice), !removed);
        QCOMPARE(DeviceDataStore::instance().hasRecord(kSerial), !removed);
        QCOMPARE(signalled.size(), removed ? 1 : 0);
        if (removed) {
            // The signal carries the address first and the serial second.
            QCOMPARE(signalled.at(0).at(0).toString(), kDevice);
            QCOMPARE(signalled.at(0).at(1).toString(), kSerial);
            // The worker goes away asynchronously after the alignment, so this polls for up to 20
            // s until kDevice has no fetcher.
            QTRY_VERIFY_WITH_TIMEOUT(!FetchController::instance()->fetcher(kDevice), 20000);
        }
        // Only the device with that serial goes; the neighbour stays registered.
        QVERIFY(DeviceRegistry::instance().contains(kNeighbour));
        // Saved: the file holds what the registry holds.
        DeviceRegistry::instance().resetForTests();
        QCOMPARE(DeviceRegistry::instance().contains(kDevice), !removed);
    }

    // The rows show the old serial matched regardless of case and dashes, a new serial refused
    // when it has no letter or digit, and a collision detected the same way, even with the
    // device's own serial.
    void changeSerial_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("oldSerial");
        QTest::addColumn<QString>("newSerial");
        QTest::addColumn<int>("result");

        // A serial that no registered device holds.
        const QString fresh = QStringLiteral("AAAA-BBBB-CCCC-0009");
        QTest::newRow("accepted") << kDevice << kSerial << fresh << int(Outcome::Done);
        QTest::newRow("old serial in lower case")
            << kDevice << kSerial.toLower() << fresh << int(Outcome::Done);
        QTest::newRow("old serial without dashes")
            << kDevice << "AAAABBBBCCCC0001" << fresh << int(Outcome::Done);
        QTest::newRow("new serial without a letter or digit")
            << kDevice << kSerial << "--" << int(Outcome::InvalidSerial);
        QTest::newRow("empty new serial")
            << kDevice << kSerial << "" << int(Outcome::InvalidSerial);
        QTest::newRow("another device's serial")
            << kDevice << kSerial << kNeighbourSerial << int(Outcome::SerialInUse);
        QTest::newRow("another device's serial in lower case")
            << kDevice << kSerial << kNeighbourSerial.toLower() << int(Outcome::SerialInUse);
        QTest::newRow("another device's serial without dashes")
            << kDevice << kSerial << "aaaabbbbcccc0002" << int(Outcome::SerialInUse);
        QTest::newRow("its own serial")
            << kDevice << kSerial << kSerial << int(Outcome::SerialInUse);
        // The old serial must belong to the given address; the neighbour's serial with kDevice's
        // address is refused.
        QTest::newRow("another device's old serial")
            << kDevice << kNeighbourSerial << fresh << int(Outcome::WrongSerial);
        // Three different causes (unregistered, empty and worker-less address) give the same
        // NoWorker result and message.
        QTest::newRow("address not registered")
            << "127.0.0.39" << kSerial << fresh << int(Outcome::NoWorker);
        QTest::newRow("no address") << "" << kSerial << fresh << int(Outcome::NoWorker);
        QTest::newRow("registered without a worker")
            << kIdle << kIdleSerial << fresh << int(Outcome::NoWorker);
    }

    void changeSerial()
    {
        QFETCH(QString, ip);
        QFETCH(QString, oldSerial);
        QFETCH(QString, newSerial);
        QFETCH(int, result);

        const Outcome outcome = m_actions->changeSerial(ip, oldSerial, newSerial);
        QCOMPARE(int(outcome.result), result);
        if (result == Outcome::SerialInUse)
            QCOMPARE(outcome.message,
                QStringLiteral("Serial number %1 is used by device with address %2")
                    .arg(newSerial,
                        DeviceRegistry::instance().ipForSerial(
                            DeviceDataStore::instance().findSerial(newSerial))));
        if (result == Outcome::NoWorker)
            QCOMPARE(outcome.message,
                QStringLiteral(
                    "Can not change this device serial. Failed to get the device interface."));
        // Every result except Done carries a message.
        QCOMPARE(outcome.message.isEmpty(), result == Outcome::Done);

        // The worker is asked only when the change is accepted: a marker request queued after
        // it shows that nothing else was.
        const QStringList expected = result == Outcome::Done
            ? QStringList { QStringLiteral("serial %1 %2").arg(kDevice, newSerial) }
            : QStringList();
        FetchController::instance()->withFetcher(
            kDevice, [](DeviceInfoFetcher* worker) { worker->lockDevice(true); });
        QTRY_VERIFY_WITH_TIMEOUT(m_control->count("lock " + kDevice) >= 1, 20000);
        // Compares the driver's events that start with "serial ".
        QCOMPARE(m_control->events("serial "), expected);
    }

    // accept sets whether the test drivers accept the probe; registered is checked against the
    // trimmed address.
    void addByAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("registered");

        QTest::newRow("a word") << "lobby" << true << int(Outcome::NotAnAddress)
                                << "\"lobby\" is not a device address. Type the controller's "
                                   "IPv4 address, for example 192.168.0.10."
                                << false;
        // The address is trimmed before it is checked and quoted, so " 10.0.1 " appears as
        // "10.0.1".
        QTest::newRow("three numbers") << " 10.0.1 " << true << int(Outcome::NotAnAddress)
                                       << "\"10.0.1\" is not a device address. Type the "
                                          "controller's IPv4 address, for example 192.168.0.10."
                                       << false;
        // After trimming the address matches kDevice, so it is refused as known and stays
        // registered.
        QTest::newRow("known address, spaces around")
            << " " + kDevice + " " << true << int(Outcome::AddressKnown)
            << "Device with IP " + kDevice + " already exist" << true;
        // An address that is not registered and that the drivers accept is added, with an empty
        // message.
        QTest::newRow("found") << "127.0.0.35" << true << int(Outcome::Done) << "" << true;
        // With the drivers refusing the probe nothing is registered.
        QTest::newRow("nothing there") << "127.0.0.36" << false << int(Outcome::NothingFound)
                                       << "Can not find any known device at 127.0.0.36" << false;
    }

    void addByAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, accept);
        QFETCH(int, result);
        QFETCH(QString, message);
        QFETCH(bool, registered);
        // Set before the call, so the probe made during addByAddress sees it.
        m_control->acceptInit = accept;

        const std::optional<Outcome> outcome = add(address);
        QVERIFY(outcome.has_value());
        QCOMPARE(int(outcome->result), result);
        QCOMPARE(outcome->message, message);
        QCOMPARE(DeviceRegistry::instance().contains(address.trimmed()), registered);
        // A device that was added also gets a worker, which polls it; only the Done row's address
        // has no spaces, so it can be used untrimmed here.
        if (result == Outcome::Done)
            QTRY_VERIFY_WITH_TIMEOUT(m_control->count("poll " + address) >= 1, 20000);
    }

    // Without a Discovery the answer comes at once, inside addByAddress, with no context object
    // and with empty callbacks.
    void addByAddressWithoutDiscoveryFails()
    {
        DeviceActions actions(nullptr, {}, {});
        std::optional<Outcome> answer;
        actions.addByAddress(
            QStringLiteral("127.0.0.37"), nullptr, [&](const Outcome& o) { answer = o; });
        // No waiting is needed: the callback has already run.
        QVERIFY(answer.has_value());
        QCOMPARE(int(answer->result), int(Outcome::NoInterface));
        QVERIFY(!DeviceRegistry::instance().contains(QStringLiteral("127.0.0.37")));
    }

    // A size of -1 means that no source file exists.
    void installCommandFile_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");

        QTest::newRow("installed") << kSerial << qint64(8) << int(Outcome::Done) << "";
        // Exactly CommandFileMaxBytes is accepted, and one byte more is refused with a message
        // that names the limit.
        QTest::newRow("largest allowed")
            << kSerial << DeviceActions::CommandFileMaxBytes << int(Outcome::Done) << "";
        QTest::newRow("one byte too large")
            << kSerial << DeviceActions::CommandFileMaxBytes + 1 << int(Outcome::FileTooLarge)
            << QStringLiteral("The SCR file is larger than %1 bytes")
                   .arg(DeviceActions::CommandFileMaxBytes);
        QTest::newRow("no source file")
            << kSerial << qint64(-1) << int(Outcome::CopyFailed) << "Failed to copy SCR file";
        // A serial that would lead out of the storage directory is refused before anything is
        // copied.
        QTest::newRow("serial that is no directory name")
            << "../../evil" << qint64(8) << int(Outcome::NoDirectory)
            << "Failed to create device data directory.";
    }

    void installCommandFile()
    {
        QFETCH(QString, serial);
        QFETCH(qint64, size);
        QFETCH(int, result);
        QFETCH(QString, message);

        QTemporaryDir sources;
        // qMax turns the -1 size into empty content.
        const QByteArray content(qMax<qint64>(size, 0), 'c');
        // For size -1 the source is a path in the temporary directory that is never written, which
        // gives CopyFailed.
        const QString source = size < 0 ? sources.filePath(QStringLiteral("missing.scr"))
                                        : writeFile(sources, QStringLiteral("wall.scr"), content);
        QVERIFY(!source.isEmpty());
        // The target is always kSerial's file, even for the rejected serial row, and is filled
        // with "old" first so that a refused install shows no change.
        const QString target = Paths::deviceFile(kSerial, kScriptName);
        QVERIFY(QDir().mkpath(Paths::deviceDir(kSerial)));
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();

        const Outcome outcome = m_actions->installCommandFile(serial, source);
        QCOMPARE(int(outcome.result), result);
        QCOMPARE(outcome.message, message);
        // A refused file leaves the one in place as it was.
        QCOMPARE(readFile(target), result == Outcome::Done ? content : QByteArray("old"));
        // The rejected serial must not have created a file outside the storage directory.
        QVERIFY(!QFile::exists(Paths::storageDir() + QStringLiteral("/../../evil/device.scr")));
        // After a successful install the device's worker polls it.
        if (result == Outcome::Done)
            QTRY_VERIFY_WITH_TIMEOUT(m_control->count("poll " + kDevice) >= 1, 20000);
    }

    void setMonitoredStoresAndReports()
    {
        // The flag is stored as "monitor" in the device's document and reported once; an empty
        // serial neither stores anything nor reports.
        m_actions->setMonitored(kSerial, false);
        QCOMPARE(DeviceDataStore::instance().value(kSerial, "monitor"), QJsonValue(false));
        QCOMPARE(m_reports, 1);
        m_actions->setMonitored(QString(), false);
        QCOMPARE(m_reports, 1);
    }

    // DeviceActions re-emits the FetchController's deviceRemoved with the same address and serial.
    void deviceRemovedOfAWorkerIsRelayed()
    {
        QSignalSpy signalled(m_actions.get(), &DeviceActions::deviceRemoved);
        emit FetchController::instance()->deviceRemoved(kDevice, kSerial);
        QCOMPARE(signalled.size(), 1);
        QCOMPARE(signalled.at(0).at(1).toString(), kSerial);
    }
};

TARN_ISOLATED_TEST_MAIN(tst_DeviceActions)
#include "tst_deviceactions.moc"
