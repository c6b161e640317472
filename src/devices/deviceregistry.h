#pragma once

#include "devices/driverfactory.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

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
//
// The link address -> serial -> record is this object's invariant. Every change of it made
// while the agent runs (identification, move, swap, removal, outage, publication) goes through
// one of the guarded operations below, each one step under both locks: none of them registers
// an address that is no longer registered or writes into a record that was removed, and none
// overwrites the record of another device.
class DeviceRegistry
{
public:
    static DeviceRegistry& instance();

    // No limit on the number of registered addresses.
    static constexpr int NoLimit = -1;

    enum class AddOutcome {
        Added,
        Known, // the address was registered already; nothing changed
        Full, // the limit was reached; nothing changed
        Named, // the address was registered by discovery alone and is now named
    };

    // How an address came to be registered. Addresses a server or the operator gave (and those
    // of devices.json) are named; an address that only announced itself on the LAN is not, and
    // carries the family it announced itself as.
    struct Provenance
    {
        bool named = true;
        DeviceFamily family = DeviceFamily::Unknown;
    };

    // What identify() did with a serial read from the device at an address.
    struct Identification
    {
        enum Outcome {
            Refused, // the address is not registered (any more): nothing changed
            Unchanged, // the address already belonged to this serial
            Renamed, // the address's record now carries the new serial
            Adopted, // an existing record of the serial now belongs to this address
            Moved, // the serial's record and entry followed it from `otherIp`, now retired
            Swapped, // as Moved, and `otherIp` now holds the serial this address had
        };
        Outcome outcome = Refused;
        QString otherIp;
    };

    // Reads devices.json into the registry and the data store. Runs by itself on first use and
    // only once (even when it fails) until resetForTests().
    void load();
    // Writes devices.json atomically: the previous file stays until the new one is complete.
    // Returns false and logs on failure; the registry in memory is never changed by saving.
    bool save();
    // Identifications come in bursts (every controller of a site within seconds of a start):
    // one that follows a save by less than this is saved with the rest of its burst, this long
    // after that save, instead of rewriting the whole file once per controller. save() writes
    // whatever waits at once.
    static constexpr int SaveCoalesceMs = 1000;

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
    // How the address was registered; named for an unknown address.
    Provenance provenance(const QString& ip) const;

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
    // address under the placeholder serial "<ip>@<tag>", offline since now. Every address of the
    // list is named.
    void setIpList(QStringList ips, const QString& tag);

    // The number of registered addresses.
    int count() const;

    // Guarded operations (see the class comment).

    // Registers a new address that announced itself as `family` under the placeholder serial
    // "<ip>@<tag>", offline since now, unless it is registered already or `limit` addresses are.
    // The address is not named.
    AddOutcome addDiscovered(const QString& ip, const QString& tag, int limit = NoLimit,
        DeviceFamily family = DeviceFamily::Unknown);
    // Registers a new address under a serial it announced, offline since now (its worker has
    // not reached it yet), unless it is registered already or `limit` addresses are. A datagram
    // proves nothing: a serial already registered at another address is not recorded (the
    // address gets a placeholder serial, and identify() moves the device once its worker reads
    // the serial from it). The address is not named.
    AddOutcome addAnnounced(const QString& ip, const QString& serial, const QString& tag,
        int limit = NoLimit, DeviceFamily family = DeviceFamily::Unknown);
    // Registers an address the operator gave under the placeholder serial "<ip>@<tag>", offline
    // since now, named (no limit). Named when discovery alone had registered it; Known when it
    // was named already.
    AddOutcome addNamed(const QString& ip, const QString& tag);
    // Reconciles the registry and the store with the serial just read from the device at `ip`:
    // - the address already holds it: nothing;
    // - the serial is registered at another address (the device moved, or two devices swapped
    //   addresses): the serial's entry and record follow it to `ip`. When `ip` held another
    //   device's record, that device is presumed at the other address, which keeps polling for
    //   it (Swapped); otherwise the other address is retired (Moved) and its worker must go;
    // - otherwise the address's record takes the new serial (a serial change), unless a record
    //   of that serial exists already, which the address then adopts. No record is overwritten.
    // Saves devices.json when something changed. Refused for an address not registered.
    Identification identify(const QString& ip, const QString& serial);
    // Merges a driver's document into the record of `serial`, only while `ip` is registered
    // under that serial: a poll that ends after its device was removed or renamed publishes
    // nothing. Returns whether it published.
    bool publish(const QString& ip, const QString& serial, const QJsonObject& document);
    // Marks a registered address offline (an earlier outage start is kept) and writes that time
    // as "offline" into its existing record. Nothing for an address not registered.
    std::optional<qint64> markOffline(const QString& ip);
    // Removes the device with the serial: its entry and its record, in one step. Returns
    // whether anything was removed.
    bool removeDevice(const QString& serial);
    // Removes an address that was never identified (it still has its placeholder serial).
    // Returns whether it was removed.
    bool removeUnidentified(const QString& ip);

    // Tests only: empties the registry and marks it not loaded, so the next use reads the file
    // again.
    void resetForTests();

private:
    struct Entry
    {
        QString serial;
        qint64 offline = -1;
        Provenance provenance;
    };

    DeviceRegistry() = default;
    DeviceRegistry(const DeviceRegistry&) = delete;
    DeviceRegistry& operator=(const DeviceRegistry&) = delete;

    // Both expect the mutex to be held. Loading is lazy, so even const readers may fill the
    // registry on their first call.
    void ensureLoadedLocked() const;
    void loadLocked();
    bool saveLocked();
    // Saves now, or within SaveCoalesceMs of the last save (on the application's thread).
    void saveSoonLocked();
    AddOutcome addLocked(
        const QString& ip, const QString& serial, int limit, const Provenance& provenance);
    // Index into m_order of the entry holding the serial, newest first; -1 when none.
    qsizetype indexOfSerialLocked(const QString& serial) const;
    void putLocked(const QString& ip, const Entry& entry);
    void removeLocked(const QString& ip);

    mutable QMutex m_mutex;
    bool m_loaded = false;
    bool m_savePending = false; // a save is due at SaveCoalesceMs after m_lastSave
    QElapsedTimer m_lastSave; // invalid before the first save
    QStringList m_order; // registration order, oldest first
    QHash<QString, Entry> m_entries;
};
