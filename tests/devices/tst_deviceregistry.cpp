/*
 * Tests DeviceRegistry, a process-wide map from device addresses to serials and offline times,
 * working with the DeviceDataStore that holds each device's JSON document. The registry reads
 * devices.json on its first use and only once, and writes back the store documents of addresses
 * that carry a real serial. Each test begins with an empty storage directory, a reset registry and
 * a cleared store. The helpers seed the file from "ip|serial|offline" rows and read the registry
 * back in the same form. The tests cover loading, saving and its failures, identify outcomes,
 * coalesced saves, how an address was found, and a multi-threaded run that must finish.
 */
#include "common/paths.h"
#include "devices/devicedatastore.h"
#include "devices/deviceregistry.h"
#include "filesizelimit.h"
#include "logcapture.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Whole seconds since the epoch. Tests read this before and after a call and accept any stamp in
// between, so a second ticking over during the call still passes.
qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

// "ip" and "serial" are inserted after copying extra, so they win over any same-named keys in
// extra.
QJsonObject deviceDoc(const QString& ip, const QString& serial, const QJsonObject& extra = {})
{
    QJsonObject d = extra;
    d.insert(QStringLiteral("ip"), ip);
    d.insert(QStringLiteral("serial"), serial);
    return d;
}

void writeDevicesFile(const QByteArray& content)
{
    // The directory is created first because init deletes the whole storage directory before each
    // test. A failed check here returns only from this helper, but QtTest still records the
    // failure.
    QVERIFY(QDir().mkpath(Paths::storageDir()));
    QFile file(Paths::devicesFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

void writeDevicesFile(const QJsonArray& elements)
{
    // QJsonDocument::toJson writes indented JSON by default, which matches the format the registry
    // itself saves.
    writeDevicesFile(QJsonDocument(elements).toJson());
}

QByteArray readDevicesFile()
{
    QFile file(Paths::devicesFile());
    // A missing or unreadable file reads as an empty byte array, which callers compare directly.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The registry's entries as sorted "ip|serial|offline" rows; an offline time within [from, to] is
// written as "now".
QStringList describeRegistry(qint64 from = -1, qint64 to = -1)
{
    DeviceRegistry& registry = DeviceRegistry::instance();
    QStringList out;
    for (const QString& ip : registry.addresses()) {
        const qint64 offline = registry.offlineSince(ip);
        // With the default from of -1, no time is rewritten and exact values are compared. With a
        // window of from 1000 and to 1001, a stamp of 1001 becomes "now", while 500 and -1 stay as
        // numbers.
        const QString time = (from >= 0 && offline >= from && offline <= to)
            ? QStringLiteral("now")
            : QString::number(offline);
        out.append(ip + QLatin1Char('|') + registry.serialForIp(ip) + QLatin1Char('|') + time);
    }
    // Sorting removes any dependence on the order of addresses().
    out.sort();
    return out;
}

// Fills devices.json from "ip|serial|offline" rows and lets the registry load it.
void loadRegistry(const QStringList& rows)
{
    QJsonArray elements;
    for (const QString& row : rows) {
        // Each row splits on '|' into address, serial and offline time. The time is parsed with
        // toLongLong, so "-1" gives -1 and "500" gives 500.
        const QStringList parts = row.split(QLatin1Char('|'));
        elements.append(
            deviceDoc(parts.at(0), parts.at(1), { { "offline", parts.at(2).toLongLong() } }));
    }
    writeDevicesFile(elements);
    // The registry reads its file only once per reset, so it must be reset before load or the new
    // file would be ignored.
    DeviceRegistry::instance().resetForTests();
    DeviceRegistry::instance().load();
}

} // namespace

class tst_DeviceRegistry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void loadFromFile_data();
    void loadFromFile();
    void loadKeepsWholeDocumentsInTheStore();
    void missingFileLoadsEmpty();
    void loadsOnceAndOnFirstUse();

    void ipForSerialAndRemoveSerial_data();
    void ipForSerialAndRemoveSerial();
    void moveSerialCarriesTheEntry();
    void setOffline_data();
    void setOffline();
    void markOnlineNeverRegisters_data();
    void markOnlineNeverRegisters();
    void setIpList_data();
    void setIpList();
    void addAddressRegistersPlaceholder();

    void saveLoadRoundTrip();
    void markAllOfflineReachesSavedDocuments();
    void saveFailsWhenStorageDirCannotBeCreated();
    void saveFailsWhenDevicesFileIsADirectory();
    void failedWriteKeepsOldFile();

    void identify_data();
    void identify();
    void identifyKeepsEveryCustomisationInASwap();
    void identificationsOfABurstAreSavedTogether();
    void removedAddressStaysRemoved_data();
    void removedAddressStaysRemoved();
    void addDiscoveredKeepsKnownAndFull();
    void announcedSerialOfAnotherAddressIsNotRecorded();
    void provenance_data();
    void provenance();
    void identifyKeepsEachAddressesProvenance();
    void setIpListTrimsLines();

    void concurrentUseFinishes();

private:
    // Temporary home directory for the whole run, removed when the test object is destroyed.
    QTemporaryDir m_home;
};

void tst_DeviceRegistry::initTestCase()
{
    QVERIFY(m_home.isValid());
    // A private home, so storage paths never reach the real user's configuration.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/config")));
    // Test mode makes QStandardPaths resolve to test-specific locations instead of the user's real
    // ones.
    QStandardPaths::setTestModeEnabled(true);
    // Turns on the registry's debug logging category, so that its log output is produced during
    // the tests.
    QLoggingCategory::setFilterRules(QStringLiteral("tarn.registry.debug=true"));
#ifndef Q_OS_WIN
    // Windows keeps the test's storage in its own test folder (test mode), not below HOME.
    QVERIFY2(Paths::storageDir().startsWith(m_home.path()), qPrintable(Paths::storageDir()));
#endif
}

void tst_DeviceRegistry::init()
{
    // removeRecursively also succeeds when the directory does not exist. The file state is cleared
    // before the reset so that the next use of the registry finds no devices.json.
    QVERIFY(QDir(Paths::storageDir()).removeRecursively());
    DeviceRegistry::instance().resetForTests();
    DeviceDataStore::instance().clear();
}

void tst_DeviceRegistry::loadFromFile_data()
{
    // content is written as devices.json byte for byte, so malformed input can be fed to load.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("two devices") << QJsonDocument(
        QJsonArray { deviceDoc("10.0.0.1", "S1", { { "offline", -1 } }),
            deviceDoc("10.0.0.2", "S2", { { "offline", 1700000000 } }) })
                                        .toJson()
                                 << QStringList { "10.0.0.1|S1|-1", "10.0.0.2|S2|1700000000" };
    QTest::newRow("missing offline loads as online")
        << QJsonDocument(QJsonArray { deviceDoc("10.0.0.1", "S1") }).toJson()
        << QStringList { "10.0.0.1|S1|-1" };
    // When two elements share an address, the earlier one keeps it, together with its offline time
    // of 5.
    QTest::newRow("duplicate address: earlier element wins") << QJsonDocument(
        QJsonArray { deviceDoc("10.0.0.1", "A", { { "offline", 5 } }), deviceDoc("10.0.0.1", "B") })
                                                                    .toJson()
                                                             << QStringList { "10.0.0.1|A|5" };
    // Anything other than a JSON array loads nothing: an object, truncated JSON or an empty file
    // all leave the registry empty.
    QTest::newRow("object instead of array")
        << QJsonDocument(deviceDoc("10.0.0.1", "S1")).toJson() << QStringList {};
    QTest::newRow("not JSON") << QByteArray("[{\"ip\": \"10.0.0.1\",") << QStringList {};
    QTest::newRow("empty file") << QByteArray() << QStringList {};
}

void tst_DeviceRegistry::loadFromFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);

    writeDevicesFile(content);
    DeviceRegistry::instance().load();
    QCOMPARE(describeRegistry(), expected);
}

void tst_DeviceRegistry::loadKeepsWholeDocumentsInTheStore()
{
    const QJsonObject first = deviceDoc("10.0.0.1", "A",
        { { "name", "lobby" }, { "monitor", true }, { "screens", QJsonArray { 1, 2 } } });
    const QJsonObject second = deviceDoc("10.0.0.1", "B", { { "offline", 77 } });
    // first has no "offline" key and is expected back unchanged, so load does not write an offline
    // time into the stored documents.
    writeDevicesFile(QJsonArray { first, second });
    DeviceRegistry::instance().load();

    // Both documents reach the store under their serials, even the one that lost the address.
    DeviceDataStore& store = DeviceDataStore::instance();
    QCOMPARE(store.document("A"), first);
    QCOMPARE(store.document("B"), second);
}

void tst_DeviceRegistry::missingFileLoadsEmpty()
{
    LogCapture log;
    // A missing file leaves the registry empty and logs the path it tried, so the load still
    // counts as done.
    DeviceRegistry::instance().load();
    QVERIFY(DeviceRegistry::instance().addresses().isEmpty());
    QVERIFY(log.contains(QStringLiteral("Failed to open devices file:")));
    QVERIFY(log.contains(Paths::devicesFile()));
}

void tst_DeviceRegistry::loadsOnceAndOnFirstUse()
{
    DeviceRegistry& registry = DeviceRegistry::instance();
    // No explicit load follows this write, so the lookup after it relies on the registry reading
    // the file on first use.
    writeDevicesFile(QJsonArray { deviceDoc("10.0.0.1", "S1") });
    // No explicit load: the first use reads the file.
    QCOMPARE(registry.serialForIp("10.0.0.1"), QStringLiteral("S1"));

    writeDevicesFile(QJsonArray { deviceDoc("10.0.0.2", "S2") });
    // A second load after the file changed is a no-op: only the first file's address is present.
    registry.load();
    QCOMPARE(registry.addresses(), QStringList { "10.0.0.1" });

    // A load that failed is not retried either.
    QVERIFY(QFile::remove(Paths::devicesFile()));
    registry.resetForTests();
    // This load fails on the missing file. The file written next is still ignored, because a
    // failed load also counts as done until resetForTests.
    registry.load();
    writeDevicesFile(QJsonArray { deviceDoc("10.0.0.2", "S2") });
    registry.load();
    QVERIFY(registry.addresses().isEmpty());
}

void tst_DeviceRegistry::ipForSerialAndRemoveSerial_data()
{
    // Loaded entries are file elements, read in file order.
    QTest::addColumn<QStringList>("fileEntries"); // loaded first
    QTest::addColumn<QStringList>("setSerials"); // "ip|serial", applied in order after loading
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("foundAfterRemove");

    QTest::newRow("unknown serial") << QStringList { "10.0.0.1|S1|-1" } << QStringList {} << ""
                                    << "";
    QTest::newRow("single") << QStringList { "10.0.0.1|S|-1" } << QStringList {} << "10.0.0.1"
                            << "";
    QTest::newRow("later registration examined first")
        << QStringList {} << QStringList { "10.0.0.1|S", "10.0.0.2|S" } << "10.0.0.2"
        << "10.0.0.1";
    // Among file elements the search order is reversed: the earlier element is found first, and
    // the later one is found once it is removed.
    QTest::newRow("earlier file element examined first")
        << QStringList { "10.0.0.1|S|-1", "10.0.0.2|S|-1" } << QStringList {} << "10.0.0.1"
        << "10.0.0.2";
    QTest::newRow("serial changed on an address")
        << QStringList {} << QStringList { "10.0.0.1|S", "10.0.0.2|S", "10.0.0.2|T" } << "10.0.0.1"
        << "";
}

void tst_DeviceRegistry::ipForSerialAndRemoveSerial()
{
    QFETCH(QStringList, fileEntries);
    QFETCH(QStringList, setSerials);
    QFETCH(QString, found);
    QFETCH(QString, foundAfterRemove);

    loadRegistry(fileEntries);
    DeviceRegistry& registry = DeviceRegistry::instance();
    for (const QString& pair : setSerials)
        registry.setSerial(
            pair.section(QLatin1Char('|'), 0, 0), pair.section(QLatin1Char('|'), 1, 1));

    QCOMPARE(registry.ipForSerial("S"), found);
    const int before = registry.addresses().size();
    registry.removeSerial("S");
    QCOMPARE(registry.ipForSerial("S"), foundAfterRemove);
    // removeSerial drops exactly one address when the serial was found and none otherwise.
    QCOMPARE(registry.addresses().size(), found.isEmpty() ? before : before - 1);
    QVERIFY(!registry.contains(found) || found.isEmpty());
}

void tst_DeviceRegistry::moveSerialCarriesTheEntry()
{
    loadRegistry({ "10.0.0.1|S1|900", "10.0.0.2|S2|-1" });
    DeviceRegistry& registry = DeviceRegistry::instance();

    registry.moveSerial("S1", "10.0.0.9");
    QCOMPARE(describeRegistry(), (QStringList { "10.0.0.2|S2|-1", "10.0.0.9|S1|900" }));

    // Onto an address that is registered: that address now belongs to the moved serial.
    registry.moveSerial("S1", "10.0.0.2");
    QCOMPARE(describeRegistry(), QStringList { "10.0.0.2|S1|900" });

    // An unknown serial moves nothing.
    registry.moveSerial("unknown", "10.0.0.5");
    QCOMPARE(describeRegistry(), QStringList { "10.0.0.2|S1|900" });
}

void tst_DeviceRegistry::setOffline_data()
{
    QTest::addColumn<qint64>("initial"); // offline time in the file, or -2: address unknown
    QTest::addColumn<QString>("steps"); // T: setOffline(true), F: setOffline(false)
    // Per step: a number, "now" (taken during the step) or "same" (the previous result).
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("unknown goes offline") << qint64(-2) << "T" << QStringList { "now" };
    QTest::newRow("unknown goes online") << qint64(-2) << "F" << QStringList { "-1" };
    // Going offline twice keeps the time from the first call, so the second step expects "same".
    QTest::newRow("offline twice keeps first time")
        << qint64(-1) << "TT" << QStringList { "now", "same" };
    QTest::newRow("already offline keeps old time")
        << qint64(1000) << "TT" << QStringList { "1000", "1000" };
    // Going online clears the old time of 1000 to -1, so the next offline stamps a fresh "now".
    QTest::newRow("online again then offline gives new time")
        << qint64(1000) << "TFT" << QStringList { "1000", "-1", "now" };
    QTest::newRow("online twice") << qint64(1000) << "FF" << QStringList { "-1", "-1" };
}

void tst_DeviceRegistry::setOffline()
{
    QFETCH(qint64, initial);
    QFETCH(QString, steps);
    QFETCH(QStringList, expected);

    const QString ip = QStringLiteral("10.0.0.1");
    // A row with -2 loads no file. The registry then finds no devices.json on first use, and
    // setOffline itself must register the address, as the final contains check shows.
    if (initial >= -1)
        loadRegistry({ QStringLiteral("%1|S1|%2").arg(ip).arg(initial) });
    DeviceRegistry& registry = DeviceRegistry::instance();

    // -3 is never a valid result, so a "same" expected on the first step would fail instead of
    // passing by chance.
    qint64 previous = -3;
    for (int i = 0; i < steps.size(); ++i) {
        const qint64 from = now();
        const qint64 got = registry.setOffline(ip, steps.at(i) == QLatin1Char('T'));
        const qint64 to = now();
        const QString& want = expected.at(i);
        if (want == QLatin1String("now"))
            QVERIFY2(got >= from && got <= to, qPrintable(QString::number(got)));
        else if (want == QLatin1String("same"))
            QCOMPARE(got, previous);
        else
            QCOMPARE(got, want.toLongLong());
        // The returned time must also be what offlineSince reports afterwards.
        QCOMPARE(registry.offlineSince(ip), got);
        previous = got;
    }
    QVERIFY(registry.contains(ip));
}

void tst_DeviceRegistry::markOnlineNeverRegisters_data()
{
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<bool>("wasRegistered");
    QTest::addColumn<QStringList>("expected");

    // Marking a registered address online clears its offline time to -1 and returns true.
    QTest::newRow("offline address")
        << QStringList { "10.0.0.1|S1|500" } << true << QStringList { "10.0.0.1|S1|-1" };
    QTest::newRow("online address")
        << QStringList { "10.0.0.1|S1|-1" } << true << QStringList { "10.0.0.1|S1|-1" };
    // For an address that is not registered, markOnline returns false and leaves every other entry
    // untouched.
    QTest::newRow("address not registered")
        << QStringList { "10.0.0.2|S2|500" } << false << QStringList { "10.0.0.2|S2|500" };
    QTest::newRow("empty registry") << QStringList {} << false << QStringList {};
}

void tst_DeviceRegistry::markOnlineNeverRegisters()
{
    QFETCH(QStringList, registered);
    QFETCH(bool, wasRegistered);
    QFETCH(QStringList, expected);

    loadRegistry(registered);
    QCOMPARE(DeviceRegistry::instance().markOnline(QStringLiteral("10.0.0.1")), wasRegistered);
    QCOMPARE(describeRegistry(), expected);
}

void tst_DeviceRegistry::setIpList_data()
{
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<QStringList>("ips");
    QTest::addColumn<QStringList>("expected");

    // Unlisted addresses are dropped and listed known ones keep their entry. New ones get the
    // placeholder serial "ip@user", built from the source argument, with an offline time stamped
    // during the call.
    QTest::newRow("keep, drop and add")
        << QStringList { "10.0.0.1|S1|500", "10.0.0.2|S2|-1" }
        << QStringList { "10.0.0.2", "10.0.0.3", "10.0.0.4" }
        << QStringList { "10.0.0.2|S2|-1", "10.0.0.3|10.0.0.3@user|now",
               "10.0.0.4|10.0.0.4@user|now" };
    QTest::newRow("known address keeps offline time")
        << QStringList { "10.0.0.1|S1|500" } << QStringList { "10.0.0.1" }
        << QStringList { "10.0.0.1|S1|500" };
    // An empty list clears the registry.
    QTest::newRow("empty list clears")
        << QStringList { "10.0.0.1|S1|500" } << QStringList {} << QStringList {};
    // Repeated addresses collapse into a single entry each.
    QTest::newRow("repeated addresses")
        << QStringList { "10.0.0.1|S1|500" }
        << QStringList { "10.0.0.1", "10.0.0.1", "10.0.0.5", "10.0.0.5" }
        << QStringList { "10.0.0.1|S1|500", "10.0.0.5|10.0.0.5@user|now" };
}

void tst_DeviceRegistry::setIpList()
{
    QFETCH(QStringList, registered);
    QFETCH(QStringList, ips);
    QFETCH(QStringList, expected);

    loadRegistry(registered);
    // from is read before the call, so placeholder stamps taken during setIpList are shown as
    // "now".
    const qint64 from = now();
    DeviceRegistry::instance().setIpList(ips, QStringLiteral("user"));
    QCOMPARE(describeRegistry(from, now()), expected);
}

void tst_DeviceRegistry::addAddressRegistersPlaceholder()
{
    DeviceRegistry& registry = DeviceRegistry::instance();
    registry.setSerial("10.0.0.7", "S7");
    const qint64 from = now();
    registry.addAddress("10.0.0.7", "server");
    // addAddress replaces the real serial with a placeholder built from the address and "server",
    // and stamps the address offline now.
    QCOMPARE(describeRegistry(from, now()), QStringList { "10.0.0.7|10.0.0.7@server|now" });
}

void tst_DeviceRegistry::saveLoadRoundTrip()
{
    DeviceRegistry& registry = DeviceRegistry::instance();
    DeviceDataStore& store = DeviceDataStore::instance();

    const QJsonObject s1 = deviceDoc("10.0.0.1", "S1",
        { { "name", "VX600" }, { "monitor", true },
            { "screens", QJsonArray { QJsonObject { { "name", "Screen 1" } } } } });
    const QJsonObject s2 = deviceDoc("10.0.0.2", "S2", { { "offline", 1234 } });
    store.replaceDocument("S1", s1);
    store.replaceDocument("S2", s2);
    registry.setSerial("10.0.0.1", "S1");
    registry.setSerial("10.0.0.2", "S2");
    // Never identified, or identified without a document: kept in memory only.
    registry.addAddress("10.0.0.3", "user");
    store.setValue("10.0.0.3@user", "ip", "10.0.0.3");
    store.setValue("10.0.0.3@user", "serial", "10.0.0.3@user");
    registry.setSerial("10.0.0.4", "S4");

    QVERIFY(registry.save());
    const QByteArray saved = readDevicesFile();
    // The saved file is indented JSON, not compact.
    QVERIFY(saved.contains("\n    {")); // indented
    const QJsonArray elements = QJsonDocument::fromJson(saved).array();
    QCOMPARE(elements.size(), 2);
    // The saved elements are the store documents themselves, nested arrays and extra keys
    // included.
    QVERIFY(elements.contains(s1));
    QVERIFY(elements.contains(s2));

    registry.resetForTests();
    store.clear();
    registry.load();
    // S1's document has no "offline" key, so it reloads as online (-1). S2's saved 1234 comes back
    // as its offline time.
    QCOMPARE(describeRegistry(), (QStringList { "10.0.0.1|S1|-1", "10.0.0.2|S2|1234" }));
    QCOMPARE(store.document("S1"), s1);
    QCOMPARE(store.document("S2"), s2);

    // A second round trip writes the same file: the order of the devices is kept.
    QVERIFY(registry.save());
    // Saving again after the reload produces identical bytes, so element order and formatting
    // survive a round trip.
    QCOMPARE(readDevicesFile(), saved);
}

void tst_DeviceRegistry::markAllOfflineReachesSavedDocuments()
{
    writeDevicesFile(QJsonArray { deviceDoc("10.0.0.1", "S1", { { "offline", -1 } }),
        deviceDoc("10.0.0.2", "S2", { { "offline", 1000 } }) });
    DeviceRegistry& registry = DeviceRegistry::instance();
    DeviceDataStore& store = DeviceDataStore::instance();
    registry.load();
    // These two addresses have no store record: one has the real serial S3, the other an empty
    // serial.
    registry.setSerial("10.0.0.3", "S3"); // online, no document
    registry.setSerial("10.0.0.4", ""); // online, no serial
    store.takeChanges();

    const qint64 from = now();
    // Only online addresses get stamped. S2 was already offline since 1000 and keeps that time.
    registry.markAllOffline();
    const qint64 to = now();
    const qint64 stamped = registry.offlineSince("10.0.0.1");

    QCOMPARE(describeRegistry(from, to),
        (QStringList {
            "10.0.0.1|S1|now", "10.0.0.2|S2|1000", "10.0.0.3|S3|now", "10.0.0.4||now" }));
    for (const char* ip : { "10.0.0.3", "10.0.0.4" })
        QCOMPARE(registry.offlineSince(ip), stamped);

    // Only the stamped device's "offline" changed in the store, and no records were invented.
    const QJsonObject expectedChange { { "offline", stamped }, { "ip", "10.0.0.1" },
        { "serial", "S1" } };
    // Only S1 had both a record and an online state, so only its "offline" reaches the store. S3
    // and the empty serial get no records created for them.
    QCOMPARE(store.takeChanges(), QJsonArray { expectedChange });
    QCOMPARE(store.value("S2", "offline"), QJsonValue(1000));
    QVERIFY(!store.hasRecord("S3"));
    QVERIFY(!store.hasRecord(""));

    QVERIFY(registry.save());
    registry.resetForTests();
    store.clear();
    registry.load();
    QCOMPARE(describeRegistry(),
        (QStringList { "10.0.0.1|S1|" + QString::number(stamped), "10.0.0.2|S2|1000" }));
}

void tst_DeviceRegistry::saveFailsWhenStorageDirCannotBeCreated()
{
    DeviceRegistry& registry = DeviceRegistry::instance();
    DeviceDataStore::instance().replaceDocument("S1", deviceDoc("10.0.0.1", "S1"));
    // The registry is loaded and given its entry before HOME changes, so only the save sees the
    // blocked location.
    registry.load();
    registry.setSerial("10.0.0.1", "S1");
#ifdef Q_OS_WIN
    // The blocked location depends on HOME deciding where storage lives, which does not hold on
    // Windows.
    QSKIP("The storage directory follows HOME only outside Windows");
#endif

    // A home whose configuration root is a regular file: not even root can create a directory
    // below it.
    QTemporaryDir blockedHome;
    QVERIFY(blockedHome.isValid());
    // In test mode, QStandardPaths places its locations under ".qttest" in the home directory, so
    // a regular file there makes every directory below it impossible to create.
    QFile blocker(blockedHome.filePath(QStringLiteral(".qttest")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray realHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(blockedHome.path()));

    LogCapture log;
    // storage is read while HOME still points at the blocked home, so it is the path the failing
    // save tried.
    const bool saved = registry.save();
    const QString storage = Paths::storageDir();
    // HOME is restored before any check, so a failing check does not leave the remaining tests on
    // the blocked home.
    qputenv("HOME", realHome);

    QVERIFY(!saved);
    QVERIFY(log.contains(QStringLiteral("Failed to create storage directory:")));
    QVERIFY(log.contains(storage));
    QCOMPARE(registry.addresses(), QStringList { "10.0.0.1" });
    // With the real home back, save succeeds, which shows the failure left no lasting state in
    // memory.
    QVERIFY(registry.save());
}

void tst_DeviceRegistry::saveFailsWhenDevicesFileIsADirectory()
{
    DeviceRegistry& registry = DeviceRegistry::instance();
    DeviceDataStore::instance().replaceDocument("S1", deviceDoc("10.0.0.1", "S1"));
    registry.setSerial("10.0.0.1", "S1");
    // mkpath turns the devices file's own path into a directory, so opening it as a file must
    // fail.
    QVERIFY(QDir().mkpath(Paths::devicesFile()));

    LogCapture log;
    QVERIFY(!registry.save());
    QVERIFY(log.contains(QStringLiteral("Failed to saved devices file:")));
    QVERIFY(log.contains(Paths::devicesFile()));
    // The failed save leaves the directory in place instead of removing or replacing it.
    QVERIFY(QFileInfo(Paths::devicesFile()).isDir());
    QCOMPARE(registry.addresses(), QStringList { "10.0.0.1" });
}

void tst_DeviceRegistry::failedWriteKeepsOldFile()
{
    if (!FileSizeLimit::supported())
        QSKIP("A failed write is made with a file size limit, which this system lacks");
    DeviceRegistry& registry = DeviceRegistry::instance();
    DeviceDataStore& store = DeviceDataStore::instance();
    store.replaceDocument("S1", deviceDoc("10.0.0.1", "S1"));
    registry.setSerial("10.0.0.1", "S1");
    QVERIFY(registry.save());
    const QByteArray old = readDevicesFile();

    store.replaceDocument(
        "S2", deviceDoc("10.0.0.2", "S2", { { "name", QString(4096, QLatin1Char('x')) } }));
    registry.setSerial("10.0.0.2", "S2");

    // A file size limit makes the write fail part-way, whatever the privileges of the process.
    bool ok = true;
    {
        // The limit lasts only for this scope, so the save after the block runs without it.
        const FileSizeLimit limit(old.size());
        ok = registry.save();
    }

    QVERIFY(!ok);
    // The failed save leaves the previous file byte for byte as it was.
    QCOMPARE(readDevicesFile(), old);
    // No half-written file is left beside it, and memory still holds both devices.
    QCOMPARE(QDir(Paths::storageDir()).entryList(QDir::Files | QDir::Hidden),
        QStringList { "devices.json" });
    QCOMPARE(registry.addresses().size(), 2);

    // Once the limit is lifted, saving succeeds and writes both devices.
    QVERIFY(registry.save());
    QCOMPARE(QJsonDocument::fromJson(readDevicesFile()).array().size(), 2);
}

// Rows "serial|ip|customName" of every record, sorted.
QStringList describeRecords()
{
    QStringList out;
    // allDocuments leaves out placeholders and records without an address, so only real devices
    // appear. A missing customName shows as an empty field.
    const QJsonArray docs = DeviceDataStore::instance().allDocuments();
    for (const QJsonValue& value : docs) {
        const QJsonObject d = value.toObject();
        out.append(QStringLiteral("%1|%2|%3")
                       .arg(d.value("serial").toString(), d.value("ip").toString(),
                           d.value("customName").toString()));
    }
    out.sort();
    return out;
}

void tst_DeviceRegistry::identify_data()
{
    QTest::addColumn<QStringList>("registered"); // "ip|serial|offline", with records for real ones
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("otherIp");
    QTest::addColumn<QStringList>("expectedRegistry");
    QTest::addColumn<QStringList>("expectedRecords"); // "serial|ip|customName"

    using I = DeviceRegistry::Identification;
    // The serial at the address is the one already registered there, so nothing changes.
    QTest::newRow("known serial at its address")
        << QStringList { "10.0.0.1|S1|-1" } << "10.0.0.1"
        << "S1" << int(I::Unchanged) << "" << QStringList { "10.0.0.1|S1|-1" }
        << QStringList { "S1|10.0.0.1|name S1" };
    // The real order: the old address was known first, the new one is found later with a
    // placeholder, and its first poll reads the known serial.
    QTest::newRow("device moved to a newly found address")
        << QStringList { "10.0.0.1|S1|500", "10.0.0.9|10.0.0.9@uuid|700" } << "10.0.0.9"
        << "S1" << int(I::Moved) << "10.0.0.1" << QStringList { "10.0.0.9|S1|500" }
        << QStringList { "S1|10.0.0.9|name S1" };
    // Each address ends up with the other's serial. The records stay keyed by serial, so each
    // customName follows its device to its new address.
    QTest::newRow("two devices swapped addresses")
        << QStringList { "10.0.0.1|S1|-1", "10.0.0.2|S2|-1" } << "10.0.0.1"
        << "S2" << int(I::Swapped) << "10.0.0.2"
        << QStringList { "10.0.0.1|S2|-1", "10.0.0.2|S1|-1" }
        << QStringList { "S1|10.0.0.2|name S1", "S2|10.0.0.1|name S2" };
    // The record is rekeyed to S9 and keeps S1's customName.
    QTest::newRow("serial changed on the device")
        << QStringList { "10.0.0.1|S1|-1" } << "10.0.0.1"
        << "S9" << int(I::Renamed) << "" << QStringList { "10.0.0.1|S9|-1" }
        << QStringList { "S9|10.0.0.1|name S1" };
    // The placeholder's offline time of 700 is kept. No customName is expected because records are
    // seeded only for real serials.
    QTest::newRow("placeholder identified")
        << QStringList { "10.0.0.1|10.0.0.1@uuid|700" } << "10.0.0.1"
        << "S1" << int(I::Renamed) << "" << QStringList { "10.0.0.1|S1|700" }
        << QStringList { "S1|10.0.0.1|" };
    // identify refuses an address that is not registered, even when it reads a known serial, and
    // changes nothing.
    QTest::newRow("address no longer registered")
        << QStringList { "10.0.0.2|S2|-1" } << "10.0.0.1"
        << "S2" << int(I::Refused) << "" << QStringList { "10.0.0.2|S2|-1" }
        << QStringList { "S2|10.0.0.2|name S2" };
}

void tst_DeviceRegistry::identify()
{
    QFETCH(QStringList, registered);
    QFETCH(QString, ip);
    QFETCH(QString, serial);
    QFETCH(int, outcome);
    QFETCH(QString, otherIp);
    QFETCH(QStringList, expectedRegistry);
    QFETCH(QStringList, expectedRecords);

    loadRegistry(registered);
    DeviceDataStore& store = DeviceDataStore::instance();
    for (const QString& row : registered) {
        const QString known = row.section(QLatin1Char('|'), 1, 1);
        // Serials containing '@' are placeholders and get no record. For the others, setValue
        // creates a record holding a customName derived from the serial.
        if (!known.contains(QLatin1Char('@')))
            store.setValue(known, QStringLiteral("customName"), QStringLiteral("name ") + known);
    }

    const DeviceRegistry::Identification result = DeviceRegistry::instance().identify(ip, serial);
    QCOMPARE(int(result.outcome), outcome);
    QCOMPARE(result.otherIp, otherIp);
    QCOMPARE(describeRegistry(), expectedRegistry);
    QCOMPARE(describeRecords(), expectedRecords);
    // Every outcome that changes something is saved at once. A reload then shows the same devices,
    // minus the placeholder rows, which are never written.
    if (outcome != int(DeviceRegistry::Identification::Unchanged)
        && outcome != int(DeviceRegistry::Identification::Refused)) {
        // Saved at once, and a restart finds the same devices.
        DeviceRegistry::instance().resetForTests();
        store.clear();
        DeviceRegistry::instance().load();
        QStringList reloaded = expectedRegistry;
        reloaded.removeIf([](const QString& row) { return row.contains(QLatin1Char('@')); });
        QCOMPARE(describeRegistry(), reloaded);
    }
}

void tst_DeviceRegistry::identificationsOfABurstAreSavedTogether()
{
    // A site's start-up: every controller identified within moments of the others.
    constexpr int Devices = 200;
    DeviceRegistry& registry = DeviceRegistry::instance();
    QStringList addresses;
    QStringList rows;
    for (int i = 0; i < Devices; ++i) {
        addresses.append(QStringLiteral("10.0.%1.%2").arg(i / 200).arg(1 + i % 200));
        rows.append(QStringLiteral("%1|%1@uuid|700").arg(addresses.last()));
    }
    // One spare placeholder is kept for the explicit-save check after the burst.
    rows.append(QStringLiteral("10.0.9.1|10.0.9.1@uuid|700"));
    loadRegistry(rows);
    // Saved serials are sorted, and the zero-padded names "S000" to "S199" sort in creation order,
    // so they compare directly with expected.
    auto savedSerials = [] {
        QStringList serials;
        for (const QJsonValue& element : QJsonDocument::fromJson(readDevicesFile()).array())
            serials.append(element.toObject().value(QStringLiteral("serial")).toString());
        serials.sort();
        return serials;
    };
    QStringList expected;
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < Devices; ++i) {
        const QString serial = QStringLiteral("S%1").arg(i, 3, 10, QLatin1Char('0'));
        expected.append(serial);
        QCOMPARE(registry.identify(addresses.at(i), serial).outcome,
            DeviceRegistry::Identification::Renamed);
        // The first of a burst is on disk at once.
        if (i == 0)
            QCOMPARE(savedSerials(), QStringList { serial });
    }
    // The rest follow together once the burst's window has passed (unless a loaded machine
    // took longer than the window over the burst, which then saved on the way).
    if (burst.elapsed() < DeviceRegistry::SaveCoalesceMs)
        QVERIFY(savedSerials().size() < Devices);
    // QTRY polls until the file holds every serial, allowing up to five windows for the delayed
    // save.
    QTRY_COMPARE_WITH_TIMEOUT(savedSerials(), expected, 5 * DeviceRegistry::SaveCoalesceMs);

    // An explicit save writes what waits without waiting for the window.
    QCOMPARE(registry.identify(QStringLiteral("10.0.9.1"), QStringLiteral("LATE")).outcome,
        DeviceRegistry::Identification::Renamed);
    // save writes the pending identification at once, without waiting for the window.
    QVERIFY(registry.save());
    QVERIFY(savedSerials().contains(QStringLiteral("LATE")));
}

void tst_DeviceRegistry::identifyKeepsEveryCustomisationInASwap()
{
    loadRegistry({ "10.0.0.1|S1|-1", "10.0.0.2|S2|-1" });
    DeviceDataStore& store = DeviceDataStore::instance();
    const QJsonObject settingsOf1 { { "customName", "Lobby" }, { "monitor", false },
        { "devlocked", true } };
    const QJsonObject settingsOf2 { { "customName", "Stage" }, { "monitor", true } };
    store.mergeDocument("S1", settingsOf1);
    store.mergeDocument("S2", settingsOf2);

    // Each address reads the other's serial: a DHCP swap, seen from both polls.
    DeviceRegistry& registry = DeviceRegistry::instance();
    QCOMPARE(registry.identify("10.0.0.1", "S2").outcome, DeviceRegistry::Identification::Swapped);
    QCOMPARE(
        registry.identify("10.0.0.2", "S1").outcome, DeviceRegistry::Identification::Unchanged);

    // The store documents are keyed by serial and were never moved, so every customised key of
    // each device is still under its own serial.
    for (auto it = settingsOf1.begin(); it != settingsOf1.end(); ++it)
        QCOMPARE(store.value("S1", it.key()), it.value());
    for (auto it = settingsOf2.begin(); it != settingsOf2.end(); ++it)
        QCOMPARE(store.value("S2", it.key()), it.value());
    QCOMPARE(describeRegistry(), (QStringList { "10.0.0.1|S2|-1", "10.0.0.2|S1|-1" }));
}

void tst_DeviceRegistry::removedAddressStaysRemoved_data()
{
    QTest::addColumn<QString>("step"); // what a poll that outlived the removal does
    QTest::newRow("identify") << "identify";
    QTest::newRow("publish") << "publish";
    QTest::newRow("markOffline") << "markOffline";
    QTest::newRow("markOnline") << "markOnline";
}

void tst_DeviceRegistry::removedAddressStaysRemoved()
{
    QFETCH(QString, step);
    loadRegistry({ "10.0.0.1|S1|-1", "10.0.0.2|S2|-1" });
    DeviceRegistry& registry = DeviceRegistry::instance();
    DeviceDataStore& store = DeviceDataStore::instance();
    // removeDevice drops both the address and the store record, and the save makes the removal
    // durable.
    QVERIFY(registry.removeDevice("S1"));
    QVERIFY(registry.save());
    QVERIFY(!store.hasRecord("S1"));

    const QJsonObject polled = deviceDoc("10.0.0.1", "S1", { { "name", "VX600" } });
    if (step == "identify")
        QCOMPARE(
            registry.identify("10.0.0.1", "S1").outcome, DeviceRegistry::Identification::Refused);
    else if (step == "publish")
        QVERIFY(!registry.publish("10.0.0.1", "S1", polled));
    else if (step == "markOffline")
        QVERIFY(!registry.markOffline("10.0.0.1"));
    else
        QVERIFY(!registry.markOnline("10.0.0.1"));

    QCOMPARE(describeRegistry(), QStringList { "10.0.0.2|S2|-1" });
    QVERIFY(!store.hasRecord("S1"));
    QVERIFY(registry.save());
    const QJsonArray saved = QJsonDocument::fromJson(readDevicesFile()).array();
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first().toObject().value("serial").toString(), QStringLiteral("S2"));
}

void tst_DeviceRegistry::addDiscoveredKeepsKnownAndFull()
{
    loadRegistry({ "10.0.0.1|S1|-1" });
    DeviceRegistry& registry = DeviceRegistry::instance();
    using Add = DeviceRegistry::AddOutcome;
    // An address already registered returns Known regardless of the cap.
    QCOMPARE(registry.addDiscovered("10.0.0.1", "uuid", 5), Add::Known);
    QCOMPARE(registry.addDiscovered("10.0.0.2", "uuid", 2), Add::Added);
    // With a cap of 2, the second address fits but the third is refused as Full. addAnnounced
    // obeys the same cap.
    QCOMPARE(registry.addDiscovered("10.0.0.3", "uuid", 2), Add::Full);
    QCOMPARE(registry.addAnnounced("10.0.0.3", "S3", "uuid", 2), Add::Full);
    QCOMPARE(registry.addAnnounced("10.0.0.3", "S3", "uuid"), Add::Added);
    const qint64 offline = registry.offlineSince("10.0.0.3");
    // An announced address starts with an offline time set, not online.
    QVERIFY(offline > 0);
    QCOMPARE(registry.serialForIp("10.0.0.1"), QStringLiteral("S1"));
    QCOMPARE(registry.serialForIp("10.0.0.2"), QStringLiteral("10.0.0.2@uuid"));
    // The refused attempts added nothing: the registry holds S1, the discovered placeholder and
    // the announced address.
    QCOMPARE(registry.count(), 3);
}

void tst_DeviceRegistry::announcedSerialOfAnotherAddressIsNotRecorded()
{
    // A spoofed scan reply naming a registered device's serial must not take the device over.
    loadRegistry({ "10.0.0.1|S1|-1" });
    DeviceRegistry& registry = DeviceRegistry::instance();
    QCOMPARE(registry.addAnnounced("10.0.0.9", "S1", "uuid"), DeviceRegistry::AddOutcome::Added);
    // The announced address gets a placeholder serial, and S1 stays with its registered address.
    QCOMPARE(registry.serialForIp("10.0.0.9"), QStringLiteral("10.0.0.9@uuid"));
    QCOMPARE(registry.ipForSerial("S1"), QStringLiteral("10.0.0.1"));
    // The device itself, once reached there, still moves its record.
    QCOMPARE(registry.identify("10.0.0.9", "S1").outcome, DeviceRegistry::Identification::Moved);
    // Only identify, which reads the serial from the device at that address, may move S1's entry.
    QCOMPARE(registry.ipForSerial("S1"), QStringLiteral("10.0.0.9"));
}

void tst_DeviceRegistry::provenance_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("named");
    QTest::addColumn<int>("family");
    const int unknown = int(DeviceFamily::Unknown);
    // Addresses loaded from the file, added by hand, or not registered at all count as named, with
    // family Unknown.
    QTest::newRow("loaded from devices.json") << "file" << true << unknown;
    QTest::newRow("announced (MX)") << "discovered" << false << int(DeviceFamily::Mx);
    QTest::newRow("scan reply with serial (TB)") << "announced" << false << int(DeviceFamily::Tb);
    QTest::newRow("added by hand") << "named" << true << unknown;
    QTest::newRow("announced, then added by hand") << "discovered+named" << true << unknown;
    // Being added by hand or appearing in a server list makes a discovered address named and
    // resets its family to Unknown.
    QTest::newRow("announced, then in a server's list") << "discovered+list" << true << unknown;
    QTest::newRow("unknown address") << "none" << true << unknown;
}

void tst_DeviceRegistry::provenance()
{
    QFETCH(QString, how);
    QFETCH(bool, named);
    QFETCH(int, family);
    loadRegistry({ "10.0.0.1|S1|-1" });
    DeviceRegistry& registry = DeviceRegistry::instance();
    using Add = DeviceRegistry::AddOutcome;
    QString ip = QStringLiteral("10.0.0.2");
    if (how == "file")
        ip = QStringLiteral("10.0.0.1");
    else if (how == "discovered")
        QCOMPARE(registry.addDiscovered(ip, "uuid", 10, DeviceFamily::Mx), Add::Added);
    else if (how == "announced")
        QCOMPARE(registry.addAnnounced(ip, "S2", "uuid", 10, DeviceFamily::Tb), Add::Added);
    else if (how == "named")
        QCOMPARE(registry.addNamed(ip, "uuid"), Add::Added);
    else if (how == "discovered+named") {
        registry.addDiscovered(ip, "uuid", 10, DeviceFamily::Vx);
        // addNamed returns Named when it upgrades a discovered address, and Known when the address
        // is already named.
        QCOMPARE(registry.addNamed(ip, "uuid"), Add::Named);
        QCOMPARE(registry.addNamed(ip, "uuid"), Add::Known);
    } else if (how == "discovered+list") {
        registry.addDiscovered(ip, "uuid", 10, DeviceFamily::Vx);
        registry.setIpList({ "10.0.0.1", ip }, "uuid");
    }
    QCOMPARE(registry.provenance(ip).named, named);
    QCOMPARE(int(registry.provenance(ip).family), family);
}

void tst_DeviceRegistry::identifyKeepsEachAddressesProvenance()
{
    // Trust belongs to an address: a device found at an announced address does not make that
    // address named, nor does the named address it left lose its standing.
    loadRegistry({ "10.0.0.1|S1|-1", "10.0.0.2|S2|-1" });
    DeviceRegistry& registry = DeviceRegistry::instance();
    DeviceDataStore::instance().mergeDocument("S2", deviceDoc("10.0.0.2", "S2"));
    registry.addDiscovered("10.0.0.3", "uuid", 10, DeviceFamily::Mx);
    QCOMPARE(registry.identify("10.0.0.3", "S1").outcome, DeviceRegistry::Identification::Moved);
    QVERIFY(!registry.provenance("10.0.0.3").named);

    // A swap between a named and an announced address.
    QCOMPARE(registry.identify("10.0.0.3", "S2").outcome, DeviceRegistry::Identification::Swapped);
    QVERIFY(!registry.provenance("10.0.0.3").named);
    QVERIFY(registry.provenance("10.0.0.2").named);
}

void tst_DeviceRegistry::setIpListTrimsLines()
{
    loadRegistry({ "10.0.0.1|S1|500" });
    DeviceRegistry::instance().setIpList(
        { "10.0.0.1\r", " 10.0.0.2 ", "10.0.0.2", "\r", "" }, QStringLiteral("user"));
    QCOMPARE(DeviceRegistry::instance().addresses(), (QStringList { "10.0.0.1", "10.0.0.2" }));
    // The known address keeps its serial after the list is applied.
    QCOMPARE(DeviceRegistry::instance().serialForIp("10.0.0.1"), QStringLiteral("S1"));
}

void tst_DeviceRegistry::concurrentUseFinishes()
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;

    // unique_ptr owns each QThread, and the waits below finish before the vector is destroyed at
    // the end of the test.
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(QThread::create([t] {
            DeviceRegistry& registry = DeviceRegistry::instance();
            DeviceDataStore& store = DeviceDataStore::instance();
            for (int i = 0; i < kRounds; ++i) {
                // Each thread uses its own third octet, so per-address calls do not overlap across
                // threads. markAllOffline, save, setIpList and the listing calls still touch every
                // thread's entries.
                const QString ip = QStringLiteral("10.0.%1.%2").arg(t).arg(i % 16);
                const QString serial = QStringLiteral("S%1-%2").arg(t).arg(i % 16);
                registry.setSerial(ip, serial);
                store.mergeDocument(serial, deviceDoc(ip, serial, { { "round", i } }));
                registry.setOffline(ip, i % 3 == 0);
                if (i % 5 == 0)
                    registry.markOnline(ip);
                store.setValue(serial, QStringLiteral("offline"), registry.offlineSince(ip));
                store.takeChanges();
                store.documentsForIp(ip);
                registry.ipForSerial(serial);
                registry.addresses();
                if (i % 7 == 0)
                    registry.markAllOffline();
                if (i % 25 == 0)
                    registry.save();
                if (i % 11 == 0) {
                    registry.removeSerial(serial);
                    store.removeRecord(serial);
                }
                if (i % 13 == 0)
                    registry.moveSerial(serial, ip + QStringLiteral("0"));
                // Every fourth round identifies with the next serial in the cycle, which drives
                // the swap and rename paths alongside the plain ones.
                registry.identify(
                    ip, i % 4 == 0 ? QStringLiteral("S%1-%2").arg(t).arg((i + 1) % 16) : serial);
                registry.publish(ip, serial, deviceDoc(ip, serial, { { "round", i } }));
                registry.markOffline(ip);
                if (i % 17 == 0)
                    registry.removeDevice(serial);
                if (i % 50 == 0)
                    registry.setIpList(registry.addresses().mid(1), QStringLiteral("t"));
                store.allDocuments();
                store.isEmpty();
            }
        }));
    }
    for (auto& thread : threads)
        thread->start();
    // Each thread gets a 60000 ms deadline. A timeout fails the test with the deadlock message
    // instead of hanging.
    for (auto& thread : threads)
        QVERIFY2(thread->wait(QDeadlineTimer(60000)), "registry and store deadlocked");

    QVERIFY(DeviceRegistry::instance().save());
    // After the concurrent run, a final save must still produce a JSON array.
    QVERIFY(QJsonDocument::fromJson(readDevicesFile()).isArray());
}

QTEST_GUILESS_MAIN(tst_DeviceRegistry)
#include "tst_deviceregistry.moc"
