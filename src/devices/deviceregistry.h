#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Which controller addresses the agent serves, the serial behind each address and since when each
// has been unreachable. Kept across runs in devices.json, together with the device documents of
// the DeviceDataStore.
//
// Process-wide and used from every thread: each operation holds the registry's mutex for its
// whole duration. Operations that need the data store call it while holding that mutex, so the
// lock order is always registry, then store.
//
// Addresses keep the order in which they were registered; "from the last to the first" below
// means newest registration first. Loading applies the file's elements from the last to the
// first, and saving writes the addresses from the last to the first, so a load/save round trip
// keeps the file's order.
class DeviceRegistry
{
public:
    static DeviceRegistry& instance();

    // Reads devices.json into the registry and the data store. Runs by itself on first use and
    // only once (even when it fails) until resetForTests().
    void load();
    // Writes devices.json atomically: the previous file stays until the new one is complete.
    // Returns false and logs on failure; the registry in memory is never changed by saving.
    bool save();

    // "" when the address is unknown.
    QString serialForIp(const QString& ip) const;
    // The address whose entry holds the serial, examining addresses from the last to the first;
    // "" when none.
    QString ipForSerial(const QString& serial) const;
    bool contains(const QString& ip) const;
    QStringList addresses() const;
    // Seconds since the epoch since which the controller has been unreachable; -1 while online or
    // when the address is unknown.
    qint64 offlineSince(const QString& ip) const;

    // Creates the entry (online) when missing.
    void setSerial(const QString& ip, const QString& serial);
    // Moves the entry that holds the serial, with its offline time, to the new address.
    void moveSerial(const QString& serial, const QString& ip);
    // Removes the entry that holds the serial (the one ipForSerial() would find).
    void removeSerial(const QString& serial);
    // Creates the entry when missing. Going offline keeps an earlier offline time and returns
    // it; going online returns -1.
    qint64 setOffline(const QString& ip, bool offline);
    // Marks the address online when it is registered; an address that is not registered stays
    // so. Returns whether it was registered. One step under the mutex, so an address another
    // thread removes meanwhile is never brought back.
    bool markOnline(const QString& ip);
    // Stamps every online entry with the current time, and the same time as "offline" in the
    // stored document of each such entry's serial, so they are saved and reloaded as offline.
    void markAllOffline();
    // Registers the address under the placeholder serial "<ip>@<tag>", offline since now.
    void addAddress(const QString& ip, const QString& tag);
    // Keeps the entries of addresses in the list, drops the others, and registers each new
    // address under the placeholder serial "<ip>@<tag>", offline since now.
    void setIpList(QStringList ips, const QString& tag);

    // Tests only: empties the registry and marks it not loaded, so the next use reads the file
    // again.
    void resetForTests();

private:
    struct Entry
    {
        QString serial;
        qint64 offline = -1;
    };

    DeviceRegistry() = default;
    DeviceRegistry(const DeviceRegistry&) = delete;
    DeviceRegistry& operator=(const DeviceRegistry&) = delete;

    // Both expect the mutex to be held. Loading is lazy, so even const readers may fill the
    // registry on their first call.
    void ensureLoadedLocked() const;
    void loadLocked();
    // Index into m_order of the entry holding the serial, newest first; -1 when none.
    qsizetype indexOfSerialLocked(const QString& serial) const;
    void putLocked(const QString& ip, const Entry& entry);
    void removeLocked(const QString& ip);

    mutable QMutex m_mutex;
    bool m_loaded = false;
    QStringList m_order; // registration order, oldest first
    QHash<QString, Entry> m_entries;
};
