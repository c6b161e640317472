#include "devices/devicedatastore.h"
#include "heapusage.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

namespace {

// A null QString leaves the key out entirely, while an empty but non-null string such as "" still
// inserts it, so rows can tell a missing serial from a blank one. "serial" and "ip" are inserted
// after copying extra, so they override any same-named keys in extra.
QJsonObject doc(const QString& serial, const QString& ip, const QJsonObject& extra = {})
{
    QJsonObject d = extra;
    if (!serial.isNull())
        d.insert(QStringLiteral("serial"), serial);
    if (!ip.isNull())
        d.insert(QStringLiteral("ip"), ip);
    return d;
}

// Reads "serial" from each document in array order, so comparisons against a QStringList also
// check the order of the results. A missing serial becomes an empty string.
QStringList serialsOf(const QJsonArray& docs)
{
    QStringList serials;
    for (const QJsonValue& d : docs)
        serials.append(d.toObject().value(QStringLiteral("serial")).toString());
    return serials;
}

} // namespace

// Every test works on the singleton returned by DeviceDataStore::instance(), so no state lives in
// the test object itself.
class tst_DeviceDataStore : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void setValueMarksOnlyRealChanges_data();
    void setValueMarksOnlyRealChanges();
    void setValueIgnoresEmptySerial();
    void valueOfMissingRecordOrKeyIsUndefined();
    void mergeDocumentMarksDifferingKeysOnce();
    void replaceDocumentMarksEveryKey();
    void setIpOnlyTouchesExistingRecords();
    void renameRecordMovesDocumentAndChanges();
    void removeRecord();

    void documentsForIp_data();
    void documentsForIp();
    void allDocumentsAndIsEmpty_data();
    void allDocumentsAndIsEmpty();

    void takeChangesSkipsUnidentifiedRecords();
    void takeChangesReportsNewestFirstAndClears();

    void rewrittenRecordStaysBounded_data();
    void rewrittenRecordStaysBounded();
};

// QtTest runs init before each test function and before each data row, and the store is shared by
// the whole process. Without this clear, records and pending changes from one row would leak into
// the next.
void tst_DeviceDataStore::init()
{
    DeviceDataStore::instance().clear();
}

// A row is "reported" only when the stored value really changes. With 40 stored, writing the
// string "40" still counts because the JSON type differs. An explicit null for an absent key also
// counts, because null is not undefined.
void tst_DeviceDataStore::setValueMarksOnlyRealChanges_data()
{
    QTest::addColumn<QJsonObject>("initial");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("reported");

    const QJsonObject base = doc("S1", "10.0.0.1", { { "name", "wall" }, { "brightness", 40 } });
    QTest::newRow("same string") << base << "name" << QJsonValue("wall") << false;
    QTest::newRow("same number") << base << "brightness" << QJsonValue(40) << false;
    QTest::newRow("new string") << base << "name" << QJsonValue("lobby") << true;
    QTest::newRow("number to string") << base << "brightness" << QJsonValue("40") << true;
    QTest::newRow("new key") << base << "monitor" << QJsonValue(true) << true;
    QTest::newRow("null for absent key") << base << "monitor" << QJsonValue() << true;
}

void tst_DeviceDataStore::setValueMarksOnlyRealChanges()
{
    QFETCH(QJsonObject, initial);
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(bool, reported);

    DeviceDataStore& store = DeviceDataStore::instance();
    // Seeding with replaceDocument marks every key, so the changes are drained straight away to
    // leave only the effect of setValue to be examined.
    store.replaceDocument("S1", initial);
    store.takeChanges();

    store.setValue("S1", key, value);
    // The read-back must equal the written value even when it is a null written under a key that
    // did not exist before.
    QCOMPARE(store.value("S1", key), value);

    const QJsonArray changes = store.takeChanges();
    if (!reported) {
        QVERIFY(changes.isEmpty());
        return;
    }
    // Several keys were already in the document, yet a single report is expected, proving the
    // report is per record and not per key.
    QCOMPARE(changes.size(), 1);
    const QJsonObject change = changes.first().toObject();
    QCOMPARE(change.value(key), value);
    // Only the changed key plus the identifying pair.
    QStringList expectedKeys { key, "ip", "serial" };
    // Duplicates are dropped in case a row ever writes "ip" or "serial" itself. The list is sorted
    // because QJsonObject::keys returns keys in sorted order.
    expectedKeys.removeDuplicates();
    expectedKeys.sort();
    QCOMPARE(change.keys(), expectedKeys);
}

void tst_DeviceDataStore::setValueIgnoresEmptySerial()
{
    DeviceDataStore& store = DeviceDataStore::instance();
    // A null serial is refused outright, so no record appears under an empty key.
    store.setValue(QString(), "name", "x");
    QVERIFY(!store.hasRecord(QString()));

    // A missing record is created by setValue.
    store.setValue("S9", "monitor", true);
    QVERIFY(store.hasRecord("S9"));
    // The new record holds only the written key: setValue adds neither "serial" nor "ip" to a
    // record it creates.
    QCOMPARE(store.document("S9"), QJsonObject({ { "monitor", true } }));
}

void tst_DeviceDataStore::valueOfMissingRecordOrKeyIsUndefined()
{
    DeviceDataStore& store = DeviceDataStore::instance();
    // An unknown record and an unknown key both give an undefined value rather than null, so
    // callers can tell "never set" from a stored null.
    QVERIFY(store.value("nobody", "ip").isUndefined());
    store.replaceDocument("S1", doc("S1", "10.0.0.1"));
    QVERIFY(store.value("S1", "name").isUndefined());
    QVERIFY(store.document("nobody").isEmpty());
}

// The first merge seeds name "a" and offline -1, and its changes are drained. The second merge
// changes only name, to "b". The third sets name to "c" and adds firmware. The single report
// therefore holds name "c", firmware, ip and serial, but not offline, whose value never differed.
void tst_DeviceDataStore::mergeDocumentMarksDifferingKeysOnce()
{
    DeviceDataStore& store = DeviceDataStore::instance();
    store.mergeDocument("S1", doc("S1", "10.0.0.1", { { "name", "a" }, { "offline", -1 } }));
    store.takeChanges();

    // "name" changes twice before the report, "offline" not at all.
    store.mergeDocument("S1", doc("S1", "10.0.0.1", { { "name", "b" }, { "offline", -1 } }));
    // This merge carries neither "serial" nor "ip", yet the report still includes them, taken from
    // the stored document.
    store.mergeDocument("S1", { { "name", "c" }, { "firmware", "1.2" } });

    const QJsonArray changes = store.takeChanges();
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().toObject(),
        QJsonObject(
            { { "name", "c" }, { "firmware", "1.2" }, { "ip", "10.0.0.1" }, { "serial", "S1" } }));
    // Merged keys are added; untouched keys stay.
    QCOMPARE(store.document("S1").value("offline"), QJsonValue(-1));
}

// Unlike mergeDocument, replaceDocument reports every key of the new document even when its value
// is unchanged. It also drops keys such as "old" that the new document lacks, so the report equals
// the new document exactly.
void tst_DeviceDataStore::replaceDocumentMarksEveryKey()
{
    DeviceDataStore& store = DeviceDataStore::instance();
    store.replaceDocument("S1", doc("S1", "10.0.0.1", { { "name", "a" }, { "old", 1 } }));
    store.takeChanges();

    // Same values as before still count as changed, and keys not in the new document go.
    const QJsonObject fresh = doc("S1", "10.0.0.1", { { "name", "a" } });
    store.replaceDocument("S1", fresh);
    QCOMPARE(store.document("S1"), fresh);
    const QJsonArray changes = store.takeChanges();
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().toObject(), fresh);
}

void tst_DeviceDataStore::setIpOnlyTouchesExistingRecords()
{
    DeviceDataStore& store = DeviceDataStore::instance();
    // setIp never creates a record, so an address for an unknown serial is discarded.
    store.setIp("S1", "10.0.0.1");
    QVERIFY(!store.hasRecord("S1"));

    store.replaceDocument("S1", doc("S1", "10.0.0.1"));
    store.takeChanges();
    // Even the same address is reported again, so the server learns where the device is.
    store.setIp("S1", "10.0.0.1");
    store.setIp("S1", "10.0.0.2");
    // The two setIp calls collapse into one report holding the latest address.
    const QJsonArray changes = store.takeChanges();
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().toObject(), doc("S1", "10.0.0.2"));
}

void tst_DeviceDataStore::renameRecordMovesDocumentAndChanges()
{
    DeviceDataStore& store = DeviceDataStore::instance();
    // A record whose serial is a placeholder keeps its changes pending instead of reporting them.
    store.replaceDocument("10.0.0.1@user", doc("10.0.0.1@user", "10.0.0.1", { { "name", "a" } }));
    QVERIFY(store.takeChanges().isEmpty()); // placeholder: held back

    // The rename moves the document to the new key and rewrites its "serial" to that key, as the
    // expected document shows.
    store.renameRecord("10.0.0.1@user", "S1");
    QVERIFY(!store.hasRecord("10.0.0.1@user"));
    QCOMPARE(store.document("S1"), doc("S1", "10.0.0.1", { { "name", "a" } }));

    // The changes held back under the placeholder are now reported under the real serial.
    const QJsonArray changes = store.takeChanges();
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().toObject(), doc("S1", "10.0.0.1", { { "name", "a" } }));

    // Renaming onto another device's serial is refused: neither record changes.
    store.replaceDocument("S2", doc("S2", "10.0.0.2", { { "customName", "lobby" } }));
    // renameRecord returns false when the target key already holds a record, and neither document
    // is touched.
    QVERIFY(!store.renameRecord("S1", "S2"));
    QCOMPARE(store.document("S1"), doc("S1", "10.0.0.1", { { "name", "a" } }));
    QCOMPARE(store.document("S2"), doc("S2", "10.0.0.2", { { "customName", "lobby" } }));

    // A missing source also returns false and creates nothing under the target.
    QVERIFY(!store.renameRecord("missing", "S3"));
    QVERIFY(!store.hasRecord("S3"));
}

void tst_DeviceDataStore::removeRecord()
{
    DeviceDataStore& store = DeviceDataStore::instance();
    store.replaceDocument("S1", doc("S1", "10.0.0.1"));
    // Removing twice is harmless. The changes marked by the replace are discarded with the record,
    // so takeChanges finds nothing.
    store.removeRecord("S1");
    store.removeRecord("S1");
    QVERIFY(!store.hasRecord("S1"));
    QVERIFY(store.takeChanges().isEmpty());
    QVERIFY(store.documentsForIp("10.0.0.1").isEmpty());
}

void tst_DeviceDataStore::documentsForIp_data()
{
    // Rows list documents in creation order; the test stores them under generated keys "record0",
    // "record1" and so on, not under their serials.
    QTest::addColumn<QJsonArray>("records"); // documents in creation order, keyed by "key"
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QStringList>("expected"); // serials found

    QTest::newRow("single") << QJsonArray { doc("S1", "10.0.0.1") } << "10.0.0.1"
                            << QStringList { "S1" };
    QTest::newRow("unknown address")
        << QJsonArray { doc("S1", "10.0.0.1") } << "10.0.0.9" << QStringList {};
    // When two records share an address, only the most recently created one is returned.
    QTest::newRow("newest record wins")
        << QJsonArray { doc("S1", "10.0.0.1"), doc("S2", "10.0.0.1") } << "10.0.0.1"
        << QStringList { "S2" };
    // The newest record at the address is a placeholder, so nothing is returned and the older S1
    // stays hidden rather than being picked in its place.
    QTest::newRow("placeholder hides older real record") << QJsonArray { doc("S1", "10.0.0.1"),
        doc("10.0.0.1@user", "10.0.0.1") } << "10.0.0.1" << QStringList {};
    // Records with a blank or absent serial are never returned for an address.
    QTest::newRow("empty serial") << QJsonArray { doc("", "10.0.0.1") } << "10.0.0.1"
                                  << QStringList {};
    QTest::newRow("no serial key")
        << QJsonArray { doc(QString(), "10.0.0.1") } << "10.0.0.1" << QStringList {};
}

void tst_DeviceDataStore::documentsForIp()
{
    QFETCH(QJsonArray, records);
    QFETCH(QString, ip);
    QFETCH(QStringList, expected);

    DeviceDataStore& store = DeviceDataStore::instance();
    int n = 0;
    for (const QJsonValue& record : records)
        store.replaceDocument(QStringLiteral("record%1").arg(n++), record.toObject());

    const QJsonArray found = store.documentsForIp(ip);
    QCOMPARE(serialsOf(found), expected);
}

// allDocuments lists only records with a real serial and a non-empty "ip". Placeholders, blank
// serials, empty addresses and missing addresses are left out. A store holding only such records
// also counts as empty.
void tst_DeviceDataStore::allDocumentsAndIsEmpty_data()
{
    QTest::addColumn<QJsonArray>("records");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("none") << QJsonArray {} << QStringList {};
    QTest::newRow("real") << QJsonArray { doc("S1", "10.0.0.1"), doc("S2", "10.0.0.2") }
                          << QStringList { "S1", "S2" };
    QTest::newRow("unidentified or without address") << QJsonArray {
        doc("10.0.0.1@user", "10.0.0.1"), doc("", "10.0.0.2"), doc("S3", ""), doc("S4", QString())
    } << QStringList {};
    QTest::newRow("mixed") << QJsonArray { doc("10.0.0.1@user", "10.0.0.1"), doc("S2", "10.0.0.2") }
                           << QStringList { "S2" };
}

void tst_DeviceDataStore::allDocumentsAndIsEmpty()
{
    QFETCH(QJsonArray, records);
    QFETCH(QStringList, expected);

    DeviceDataStore& store = DeviceDataStore::instance();
    int n = 0;
    for (const QJsonValue& record : records)
        store.replaceDocument(QStringLiteral("record%1").arg(n++), record.toObject());

    QCOMPARE(serialsOf(store.allDocuments()), expected);
    // isEmpty applies the same filter as allDocuments. In the "unidentified or without address"
    // row the store holds four records and still reports empty.
    QCOMPARE(store.isEmpty(), expected.isEmpty());
}

void tst_DeviceDataStore::takeChangesSkipsUnidentifiedRecords()
{
    DeviceDataStore& store = DeviceDataStore::instance();
    // This record is created by setValue, so it has no "ip" at all, and its placeholder serial
    // holds its changes back.
    store.setValue("10.0.0.1@user", "name", "pending");
    store.setValue("10.0.0.1@user", "serial", "10.0.0.1@user");
    store.replaceDocument("blank", doc("", "10.0.0.2", { { "name", "b" } }));
    store.replaceDocument("S3", doc("S3", "10.0.0.3"));

    // Only S3 is reported. The placeholder and the blank-serial record keep their changes pending
    // rather than losing them.
    QCOMPARE(serialsOf(store.takeChanges()), QStringList { "S3" });

    // Once the documents carry real serials, the changes kept back are reported.
    store.setValue("10.0.0.1@user", "serial", "S1");
    // The blank record gets a real serial last, so it is the newest change and comes first in the
    // next report.
    store.setValue("blank", "serial", "S2");
    const QJsonArray changes = store.takeChanges();
    QCOMPARE(changes.size(), 2);
    QJsonObject s2 = changes.at(0).toObject();
    QJsonObject s1 = changes.at(1).toObject();
    // "serial" of the report is the record's key, the document's keys come with their values.
    QCOMPARE(s2, QJsonObject({ { "serial", "blank" }, { "ip", "10.0.0.2" }, { "name", "b" } }));
    QCOMPARE(s1, QJsonObject({ { "serial", "10.0.0.1@user" }, { "name", "pending" } }));
    // Draining clears every pending change, including those that were held back and later
    // released.
    QVERIFY(store.takeChanges().isEmpty());
}

void tst_DeviceDataStore::takeChangesReportsNewestFirstAndClears()
{
    DeviceDataStore& store = DeviceDataStore::instance();
    store.replaceDocument("S1", doc("S1", "10.0.0.1"));
    store.replaceDocument("S2", doc("S2", "10.0.0.2"));
    store.replaceDocument("S3", doc("S3", "10.0.0.3"));
    // Records are reported newest first: S3, S2, S1 for the order in which they were replaced.
    QCOMPARE(serialsOf(store.takeChanges()), (QStringList { "S3", "S2", "S1" }));
    QVERIFY(store.takeChanges().isEmpty());

    store.setValue("S1", "name", "x");
    // After the drain, a single setValue reports just that key plus the record's identifying "ip"
    // and "serial".
    QCOMPARE(store.takeChanges(),
        QJsonArray({ QJsonObject({ { "name", "x" }, { "ip", "10.0.0.1" }, { "serial", "S1" } }) }));
}

void tst_DeviceDataStore::rewrittenRecordStaysBounded_data()
{
    // Selects the write path that rewrites the value: 0 is setValue, 1 is mergeDocument, and any
    // other value is setExistingValue.
    QTest::addColumn<int>("writer");
    QTest::newRow("setValue") << 0;
    QTest::newRow("mergeDocument") << 1;
    QTest::newRow("setExistingValue") << 2;
}

// A record lives as long as the agent and has values replaced on every poll, while readers
// copy it out between the polls.
void tst_DeviceDataStore::rewrittenRecordStaysBounded()
{
    QFETCH(int, writer);
    DeviceDataStore& store = DeviceDataStore::instance();
    const QString serial = QStringLiteral("S1");
    // The record is seeded once before the measurement so that its creation is not counted as
    // growth.
    store.mergeDocument(serial, doc(serial, QStringLiteral("127.0.0.5"), { { "name", "VX1000" } }));
    const QString key = QStringLiteral("temperature");

    // Each round copies the whole document into read, replacing the previous copy, the way a
    // reader would between polls.
    QJsonObject read;
    // heapGrowthOf returns how much the heap grew across the lambda, or a negative value when it
    // cannot tell.
    const qint64 growth = heapGrowthOf([&] {
        for (int i = 0; i < heapRewriteRounds; ++i) {
            // Values cycle through i % 997, so the stored string changes on each round and is
            // never a single constant.
            const QString value = QStringLiteral("%1.5 C").arg(i % 997);
            switch (writer) {
            case 0:
                store.setValue(serial, key, value);
                break;
            case 1:
                store.mergeDocument(serial, { { key, value } });
                break;
            default:
                // On failure, QVERIFY returns only from the lambda, which ends the rounds early
                // while the checks after the measurement still run.
                QVERIFY(store.setExistingValue(serial, key, value));
            }
            read = store.document(serial);
        }
        // The last copy and the pending changes are released inside the measured region, so
        // neither counts as growth.
        read = {};
        store.takeChanges();
    });
    // The stored value must match the final round's string, which shows that every round's write
    // took effect.
    QCOMPARE(store.value(serial, key).toString(),
        QStringLiteral("%1.5 C").arg((heapRewriteRounds - 1) % 997));
    // A negative result means the allocator gives no figure, so the bound is skipped rather than
    // failed.
    if (growth < 0)
        QSKIP("The allocator cannot tell how much heap is in use");
    QVERIFY2(growth < heapRewriteAllowance, qPrintable(QString::number(growth)));
}

// QTEST_GUILESS_MAIN provides a main that runs the test object under a QCoreApplication, with no
// GUI.
QTEST_GUILESS_MAIN(tst_DeviceDataStore)
#include "tst_devicedatastore.moc"
