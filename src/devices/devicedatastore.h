#pragma once

#include "common/jsoncompaction.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QString>
#include <QStringList>

// The latest device document of every controller, keyed by serial, with the document keys that
// changed since they were last reported to the servers.
//
// Process-wide and used from every thread: each operation holds the store's mutex. The store
// never calls the DeviceRegistry (which calls the store while holding its own mutex).
//
// Records keep the order in which they were created; "from the last to the first" below means
// newest record first.
class DeviceDataStore
{
public:
    static DeviceDataStore& instance();

    // Undefined when the record or the key is absent.
    QJsonValue value(const QString& serial, const QString& key) const;
    // Ignored for an empty serial. Creates the record when missing; a value that differs from the
    // stored one is stored and its key marked as changed.
    void setValue(const QString& serial, const QString& key, const QJsonValue& value);
    // Creates the record when missing; stores and marks every key whose value differs.
    void mergeDocument(const QString& serial, const QJsonObject& doc);
    // Replaces the document; every key of it counts as changed.
    void replaceDocument(const QString& serial, const QJsonObject& doc);
    // Only for an existing record (false, and nothing stored, when there is none); otherwise as
    // setValue(). For values that name a device the store already knows, such as a server's
    // rename: they must never create a record.
    bool setExistingValue(const QString& serial, const QString& key, const QJsonValue& value);
    // Empty when there is no record.
    QJsonObject document(const QString& serial) const;
    bool hasRecord(const QString& serial) const;
    // The serial of the record whose serial reads the same as `serial` once both are
    // normalised (see normalisedSerial); "" when none. Serials typed by people or sent by
    // servers differ from the devices' own in case and separators.
    QString findSerial(const QString& serial) const;
    // A serial's comparable form: letters and digits only, upper case.
    static QString normalisedSerial(const QString& serial);
    // Only for an existing record: sets "ip" and marks it as changed.
    void setIp(const QString& serial, const QString& ip);
    // Moves the record to the new serial and sets its document's "serial" accordingly. Refused
    // (false) when the new serial has a record of its own: no device's record is overwritten.
    bool renameRecord(const QString& oldSerial, const QString& newSerial);
    void removeRecord(const QString& serial);
    // The newest document whose "ip" is the address, as an array of one, when it carries a real
    // serial (neither empty nor a placeholder with '@'); otherwise an empty array.
    QJsonArray documentsForIp(const QString& ip) const;
    // documentsForIp() of every address at once, in one pass over the records: the document by
    // address, for the addresses whose newest document carries a real serial.
    QHash<QString, QJsonObject> identifiedDocumentsByIp() const;
    // Every document with a real serial and an address.
    QJsonArray allDocuments() const;
    // For every record with changed keys and a real serial (newest first): an object with the
    // changed keys' current values plus "ip" and "serial"; those records' changes are then
    // cleared. Records without a real serial keep their changes until they get one.
    QJsonArray takeChanges();
    // True when allDocuments() would report nothing.
    bool isEmpty() const;

    // Tests only: drops every record.
    void clear();

private:
    struct Record
    {
        QStringList changedKeys;
        QJsonObject document;
        // Records live as long as the agent and have values replaced on every poll.
        Json::Compactor compactor;
    };

    DeviceDataStore() = default;
    DeviceDataStore(const DeviceDataStore&) = delete;
    DeviceDataStore& operator=(const DeviceDataStore&) = delete;

    // Expects the mutex to be held; creates the record when missing.
    Record& recordLocked(const QString& serial);

    mutable QMutex m_mutex;
    QStringList m_order; // creation order, oldest first
    QHash<QString, Record> m_records;
};
