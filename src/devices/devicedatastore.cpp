/*
 * Holds one JSON document per serial in a hash, plus a list of serials in creation order, all
 * under one mutex. The writers record which keys changed, and takeChanges drains those into report
 * objects, newest record first. The readers skip documents whose serial is empty or a placeholder.
 * m_order and m_records always name the same serials: recordLocked adds to both, renameRecord
 * swaps the entry in place, and removeRecord drops from both. Loops over m_order can therefore
 * dereference constFind without checking.
 */
#include "devices/devicedatastore.h"

#include <QMutexLocker>

namespace {

const QString kIpKey = QStringLiteral("ip");
const QString kSerialKey = QStringLiteral("serial");

// Empty serials and placeholders ("<ip>@<tag>") belong to devices that were never identified:
// their documents are neither reported nor saved.
bool isRealSerial(const QString& serial)
{
    // For example, "ABC@1" and "" are not real, while "ABC1" is.
    return !serial.isEmpty() && !serial.contains(QLatin1Char('@'));
}

// Keeps changedKeys free of duplicates, in the order of first change.
void markChanged(QStringList& changedKeys, const QString& key)
{
    if (!changedKeys.contains(key))
        changedKeys.append(key);
}

} // namespace

DeviceDataStore& DeviceDataStore::instance()
{
    static DeviceDataStore store;
    return store;
}

// A new serial is appended to m_order, which makes the list record creation order.
DeviceDataStore::Record& DeviceDataStore::recordLocked(const QString& serial)
{
    auto it = m_records.find(serial);
    if (it == m_records.end()) {
        m_order.append(serial);
        it = m_records.insert(serial, Record());
    }
    return it.value();
}

QJsonValue DeviceDataStore::value(const QString& serial, const QString& key) const
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_records.constFind(serial);
    if (it == m_records.constEnd())
        return QJsonValue(QJsonValue::Undefined);
    return it->document.value(key);
}

void DeviceDataStore::setValue(const QString& serial, const QString& key, const QJsonValue& value)
{
    if (serial.isEmpty())
        return;
    QMutexLocker locker(&m_mutex);
    Record& record = recordLocked(serial);
    // An equal value changes nothing: no key is marked and the compactor is not called.
    if (record.document.value(key) == value)
        return;
    markChanged(record.changedKeys, key);
    record.document.insert(key, value);
    record.compactor.afterRewrites(record.document);
}

void DeviceDataStore::mergeDocument(const QString& serial, const QJsonObject& doc)
{
    QMutexLocker locker(&m_mutex);
    Record& record = recordLocked(serial);
    // Counts the keys whose values differed. The compactor is told once, with that count, and not
    // at all when nothing differed.
    int rewrites = 0;
    for (auto it = doc.constBegin(); it != doc.constEnd(); ++it) {
        if (record.document.value(it.key()) == it.value())
            continue;
        markChanged(record.changedKeys, it.key());
        record.document.insert(it.key(), it.value());
        ++rewrites;
    }
    if (rewrites > 0)
        record.compactor.afterRewrites(record.document, rewrites);
}

void DeviceDataStore::replaceDocument(const QString& serial, const QJsonObject& doc)
{
    QMutexLocker locker(&m_mutex);
    Record& record = recordLocked(serial);
    record.document = doc;
    // Every key counts as changed, even an unchanged one. Pending changes for keys the new
    // document lacks are dropped.
    record.changedKeys = doc.keys();
}

bool DeviceDataStore::setExistingValue(
    const QString& serial, const QString& key, const QJsonValue& value)
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_records.find(serial);
    if (it == m_records.end())
        return false;
    // Returns true for an existing record even when the value was already equal.
    if (it->document.value(key) != value) {
        markChanged(it->changedKeys, key);
        it->document.insert(key, value);
        it->compactor.afterRewrites(it->document);
    }
    return true;
}

QJsonObject DeviceDataStore::document(const QString& serial) const
{
    QMutexLocker locker(&m_mutex);
    // A missing serial yields a default Record, so the result is an empty object.
    return m_records.value(serial).document;
}

bool DeviceDataStore::hasRecord(const QString& serial) const
{
    QMutexLocker locker(&m_mutex);
    return m_records.contains(serial);
}

QString DeviceDataStore::normalisedSerial(const QString& serial)
{
    // For example, "ab-12 c" becomes "AB12C".
    QString out;
    out.reserve(serial.size());
    for (const QChar c : serial) {
        if (c.isLetterOrNumber())
            out.append(c.toUpper());
    }
    return out;
}

QString DeviceDataStore::findSerial(const QString& serial) const
{
    const QString wanted = normalisedSerial(serial);
    if (wanted.isEmpty())
        return {};
    QMutexLocker locker(&m_mutex);
    // The scan runs oldest first, so among serials that normalise alike the oldest real one is
    // returned.
    for (const QString& known : m_order) {
        if (isRealSerial(known) && normalisedSerial(known) == wanted)
            return known;
    }
    return {};
}

void DeviceDataStore::setIp(const QString& serial, const QString& ip)
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_records.find(serial);
    if (it == m_records.end())
        return;
    // Unlike setValue, there is no comparison: "ip" is marked even when it is unchanged.
    it->document.insert(kIpKey, ip);
    markChanged(it->changedKeys, kIpKey);
}

bool DeviceDataStore::renameRecord(const QString& oldSerial, const QString& newSerial)
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_records.find(oldSerial);
    if (it == m_records.end())
        return false;
    // Renaming to the same serial only rewrites the "serial" field and marks nothing.
    if (oldSerial == newSerial) {
        it->document.insert(kSerialKey, newSerial);
        return true;
    }
    if (m_records.contains(newSerial))
        return false;
    // The record is copied with its pending changedKeys and compactor. takeChanges reports the
    // hash key as "serial", so the next report carries the new name.
    Record record = it.value();
    record.document.insert(kSerialKey, newSerial);
    m_records.erase(it);
    // The record keeps its place in the order.
    m_order[m_order.indexOf(oldSerial)] = newSerial;
    m_records.insert(newSerial, record);
    return true;
}

void DeviceDataStore::removeRecord(const QString& serial)
{
    QMutexLocker locker(&m_mutex);
    if (m_records.remove(serial) > 0)
        m_order.removeOne(serial);
}

QJsonArray DeviceDataStore::documentsForIp(const QString& ip) const
{
    QMutexLocker locker(&m_mutex);
    // The search runs newest first and stops at the first document with this address. If that
    // document's serial is a placeholder, the result is empty even when an older record of the
    // address is real.
    for (auto it = m_order.crbegin(); it != m_order.crend(); ++it) {
        const QJsonObject& doc = m_records.constFind(*it)->document;
        if (doc.value(kIpKey).toString() != ip)
            continue;
        if (isRealSerial(doc.value(kSerialKey).toString()))
            return QJsonArray { doc };
        return {};
    }
    return {};
}

QHash<QString, QJsonObject> DeviceDataStore::identifiedDocumentsByIp() const
{
    QMutexLocker locker(&m_mutex);
    // Oldest first, so the newest document of an address is the one left.
    QHash<QString, const QJsonObject*> newest;
    newest.reserve(m_order.size());
    for (const QString& serial : m_order) {
        const QJsonObject& doc = m_records.constFind(serial)->document;
        newest.insert(doc.value(kIpKey).toString(), &doc);
    }
    QHash<QString, QJsonObject> out;
    out.reserve(newest.size());
    for (auto it = newest.cbegin(); it != newest.cend(); ++it) {
        if (isRealSerial(it.value()->value(kSerialKey).toString()))
            out.insert(it.key(), *it.value());
    }
    return out;
}

QJsonArray DeviceDataStore::allDocuments() const
{
    QMutexLocker locker(&m_mutex);
    QJsonArray docs;
    for (const QString& serial : m_order) {
        const QJsonObject& doc = m_records.constFind(serial)->document;
        if (isRealSerial(doc.value(kSerialKey).toString())
            && !doc.value(kIpKey).toString().isEmpty())
            docs.append(doc);
    }
    return docs;
}

QJsonArray DeviceDataStore::takeChanges()
{
    QMutexLocker locker(&m_mutex);
    QJsonArray changes;
    for (auto it = m_order.crbegin(); it != m_order.crend(); ++it) {
        // The document's "serial" field decides whether a record is reported, but the record's
        // hash key is what goes out as "serial".
        Record& record = m_records[*it];
        if (record.changedKeys.isEmpty()
            || !isRealSerial(record.document.value(kSerialKey).toString()))
            continue;
        QJsonObject change;
        for (const QString& key : std::as_const(record.changedKeys))
            change.insert(key, record.document.value(key));
        // "ip" is always included, changed or not, so every report can be matched to an address.
        change.insert(kIpKey, record.document.value(kIpKey));
        change.insert(kSerialKey, *it);
        changes.append(change);
        record.changedKeys.clear();
    }
    return changes;
}

bool DeviceDataStore::isEmpty() const
{
    // Records exist even when this is true, namely those lacking a real serial or an address.
    return allDocuments().isEmpty();
}

void DeviceDataStore::clear()
{
    QMutexLocker locker(&m_mutex);
    m_order.clear();
    m_records.clear();
}
