/*
 * Keeps the list of controller addresses in one process-wide registry, guarded by m_mutex. Each
 * address maps to an Entry holding its serial, its outage start and its provenance, and m_order
 * keeps the addresses in sequence. The devices file is loaded on first access, and each saved
 * document is merged into DeviceDataStore. Addresses added by hand, by list or by discovery get a
 * placeholder serial until identify() ties a serial the device reported to its address, moving,
 * swapping or renaming entries and records. Saves after identification are coalesced through
 * saveSoonLocked(); other changes are written only by save().
 */
#include "devices/deviceregistry.h"

#include "common/logging.h"
#include "common/paths.h"
#include "devices/devicedatastore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTimer>

namespace {

const QString kIpKey = QStringLiteral("ip");
const QString kSerialKey = QStringLiteral("serial");
const QString kOfflineKey = QStringLiteral("offline");

// Outage starts are whole seconds since the epoch, and an offline value below zero means online.
qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

// Builds a serial of the form "ip@tag". It stands for an address not yet identified.
QString placeholderSerial(const QString& ip, const QString& tag)
{
    return QStringLiteral("%1@%2").arg(ip, tag);
}

// Any serial containing '@' counts as a placeholder, so saving, removeUnidentified and identify
// all rely on this one test.
bool isPlaceholder(const QString& serial)
{
    return serial.contains(QLatin1Char('@'));
}

// Address lists come from people and servers: one address a line, maybe with CR or spaces.
QStringList cleanAddressList(const QStringList& ips)
{
    // Trims each line and drops empty lines and repeats, keeping first occurrences in order. For
    // example, a line with a trailing CR and a later line with the same address yield that address
    // once.
    QStringList out;
    for (const QString& ip : ips) {
        const QString address = ip.trimmed();
        if (!address.isEmpty() && !out.contains(address))
            out.append(address);
    }
    return out;
}

} // namespace

DeviceRegistry& DeviceRegistry::instance()
{
    static DeviceRegistry registry;
    return registry;
}

// The caller must hold m_mutex. The const_cast lets const readers trigger the lazy first load.
void DeviceRegistry::ensureLoadedLocked() const
{
    if (!m_loaded)
        const_cast<DeviceRegistry*>(this)->loadLocked();
}

void DeviceRegistry::load()
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
}

void DeviceRegistry::loadLocked()
{
    // A failed load is not retried: the program then runs with the devices it is given.
    m_loaded = true;

    const QString path = Paths::devicesFile();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(lcRegistry) << "Failed to open devices file:" << path;
        return;
    }

    // A file that is not a JSON array yields an empty array, so nothing is loaded. Elements
    // without an offline key load as online (-1).
    const QJsonArray elements = QJsonDocument::fromJson(file.readAll()).array();
    DeviceDataStore& store = DeviceDataStore::instance();
    // From the last to the first, so that of two elements with the same address the earlier
    // one is applied last and wins.
    for (qsizetype i = elements.size() - 1; i >= 0; --i) {
        const QJsonObject element = elements.at(i).toObject();
        Entry entry;
        entry.serial = element.value(kSerialKey).toString();
        entry.offline = element.value(kOfflineKey).toInteger(-1);
        // Because putLocked appends, m_order ends up holding the file's addresses in reverse.
        // saveLocked walks m_order backwards, which restores the file order.
        putLocked(element.value(kIpKey).toString(), entry);
        store.mergeDocument(entry.serial, element);
    }
}

bool DeviceRegistry::save()
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    return saveLocked();
}

bool DeviceRegistry::saveLocked()
{
    const QString dirPath = Paths::storageDir();
    if (!QDir().mkpath(dirPath)) {
        qCWarning(lcRegistry) << "Failed to create storage directory:" << dirPath;
        return false;
    }

    const QString path = Paths::devicesFile();
    // QSaveFile writes beside the old file and replaces it only once the new one is complete,
    // so a failed save never leaves a truncated devices.json behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcRegistry) << "Failed to saved devices file:" << path;
        return false;
    }

    // Addresses without a document, or whose document still has a placeholder serial, are not
    // written: they were never identified.
    m_savePending = false;
    m_lastSave.start();
    const QHash<QString, QJsonObject> documents
        = DeviceDataStore::instance().identifiedDocumentsByIp();
    QJsonArray out;
    // Walks m_order backwards, undoing the reversal made by load and setIpList.
    for (auto it = m_order.crbegin(); it != m_order.crend(); ++it) {
        const auto document = documents.constFind(*it);
        if (document != documents.constEnd())
            out.append(*document);
    }

    const QByteArray content = QJsonDocument(out).toJson(QJsonDocument::Indented);
    // Flush before commit: commit() does not notice a failed flush of the write buffer and
    // would replace the old file with a truncated one (QTBUG-75077).
    if (file.write(content) != content.size() || !file.flush() || !file.commit()) {
        qCWarning(lcRegistry) << "Failed to saved devices file:" << path;
        return false;
    }
    return true;
}

void DeviceRegistry::saveSoonLocked()
{
    if (m_savePending)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    // A registry that never saved counts as saved long ago, so the first identification saves at
    // once.
    const qint64 since = m_lastSave.isValid() ? m_lastSave.elapsed() : SaveCoalesceMs;
    // Without an application object there is no event loop to run a timer, so the save happens
    // immediately.
    if (since >= SaveCoalesceMs || !app) {
        saveLocked();
        return;
    }
    m_savePending = true;
    // The remaining part of the coalescing interval. For example, with a 1000 ms interval, a
    // request 300 ms after the last save waits 700 ms. Further requests in that window return
    // early because m_savePending is set.
    const int delayMs = int(SaveCoalesceMs - since);
    // The timer is started on the application's thread, whichever worker identified.
    QMetaObject::invokeMethod(
        app,
        [this, app, delayMs] {
            QTimer::singleShot(delayMs, app, [this] {
                QMutexLocker locker(&m_mutex);
                // Rechecked under the lock because an explicit save() in the meantime clears
                // m_savePending and makes this save redundant.
                if (m_savePending)
                    saveLocked();
            });
        },
        Qt::QueuedConnection);
}

QString DeviceRegistry::serialForIp(const QString& ip) const
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    return m_entries.value(ip).serial;
}

// Searches from the end, so when several addresses carry the serial, the one latest in m_order is
// found. The caller holds m_mutex.
qsizetype DeviceRegistry::indexOfSerialLocked(const QString& serial) const
{
    for (qsizetype i = m_order.size() - 1; i >= 0; --i) {
        if (m_entries.value(m_order.at(i)).serial == serial)
            return i;
    }
    return -1;
}

QString DeviceRegistry::ipForSerial(const QString& serial) const
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    const qsizetype index = indexOfSerialLocked(serial);
    return index < 0 ? QString() : m_order.at(index);
}

bool DeviceRegistry::contains(const QString& ip) const
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    return m_entries.contains(ip);
}

QStringList DeviceRegistry::addresses() const
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    return m_order;
}

qint64 DeviceRegistry::offlineSince(const QString& ip) const
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    const auto it = m_entries.constFind(ip);
    return it == m_entries.constEnd() ? -1 : it->offline;
}

DeviceRegistry::Provenance DeviceRegistry::provenance(const QString& ip) const
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    return m_entries.value(ip).provenance;
}

// New addresses go to the end of m_order. Replacing an entry keeps its position.
void DeviceRegistry::putLocked(const QString& ip, const Entry& entry)
{
    if (!m_entries.contains(ip))
        m_order.append(ip);
    m_entries.insert(ip, entry);
}

void DeviceRegistry::removeLocked(const QString& ip)
{
    if (m_entries.remove(ip) > 0)
        m_order.removeOne(ip);
}

void DeviceRegistry::setSerial(const QString& ip, const QString& serial)
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    // An unknown address is added with a default Entry, so this also registers it.
    Entry entry = m_entries.value(ip);
    entry.serial = serial;
    putLocked(ip, entry);
}

void DeviceRegistry::moveSerial(const QString& serial, const QString& ip)
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    const qsizetype index = indexOfSerialLocked(serial);
    if (index < 0)
        return;
    const QString oldIp = m_order.at(index);
    if (oldIp == ip)
        return;
    const Entry entry = m_entries.take(oldIp);
    m_order.removeAt(index);
    putLocked(ip, entry);
}

void DeviceRegistry::removeSerial(const QString& serial)
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    const qsizetype index = indexOfSerialLocked(serial);
    if (index >= 0)
        removeLocked(m_order.at(index));
}

qint64 DeviceRegistry::setOffline(const QString& ip, bool offline)
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    Entry entry = m_entries.value(ip);
    // Going offline keeps an outage start already set. For example, calling it twice an hour apart
    // still returns the first time.
    if (!offline)
        entry.offline = -1;
    else if (entry.offline < 0)
        entry.offline = nowSeconds();
    putLocked(ip, entry);
    return entry.offline;
}

bool DeviceRegistry::markOnline(const QString& ip)
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    const auto it = m_entries.find(ip);
    // Unknown addresses are not added, so a poll that finishes after a removal cannot bring the
    // address back.
    if (it == m_entries.end())
        return false;
    // Logs only the change from offline to online.
    if (it->offline >= 0)
        qCInfo(lcRegistry).noquote() << "Device online:" << ip << it->serial;
    it->offline = -1;
    return true;
}

void DeviceRegistry::markAllOffline()
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    const qint64 now = nowSeconds();
    DeviceDataStore& store = DeviceDataStore::instance();
    // Devices already offline keep their original outage start.
    for (const QString& ip : std::as_const(m_order)) {
        Entry& entry = m_entries[ip];
        if (entry.offline >= 0)
            continue;
        entry.offline = now;
        // The saved document must say so too, or a device that was online at exit would load
        // as online at the next start. Only existing records: a serial without a document has
        // nothing to save.
        if (store.hasRecord(entry.serial))
            store.setValue(entry.serial, kOfflineKey, now);
    }
}

void DeviceRegistry::addAddress(const QString& ip, const QString& tag)
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    // A hand-added address starts as offline, with its outage beginning now, until a poll reaches
    // it.
    putLocked(ip, Entry { placeholderSerial(ip, tag), nowSeconds(), Provenance() });
}

void DeviceRegistry::setIpList(QStringList ips, const QString& tag)
{
    ips = cleanAddressList(ips);
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    const QStringList registered = m_order;
    // Addresses that stay are reset to the default provenance, the same one addNamed gives.
    // Addresses missing from the new list are removed.
    for (auto it = registered.crbegin(); it != registered.crend(); ++it) {
        if (ips.contains(*it)) {
            ips.removeAll(*it);
            m_entries[*it].provenance = Provenance();
        } else {
            removeLocked(*it);
        }
    }
    const qint64 now = nowSeconds();
    // Appends the new addresses in reverse, matching load's reversed m_order. For example, the
    // list [a, b] with neither registered gives m_order [b, a], which saves as [a, b].
    for (auto it = ips.crbegin(); it != ips.crend(); ++it)
        putLocked(*it, Entry { placeholderSerial(*it, tag), now, Provenance() });
}

int DeviceRegistry::count() const
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    return int(m_order.size());
}

DeviceRegistry::AddOutcome DeviceRegistry::addLocked(
    const QString& ip, const QString& serial, int limit, const Provenance& provenance)
{
    if (m_entries.contains(ip))
        return AddOutcome::Known;
    // A negative limit means no limit. With limit 0, every new address is refused.
    if (limit >= 0 && m_order.size() >= limit)
        return AddOutcome::Full;
    putLocked(ip, Entry { serial, nowSeconds(), provenance });
    return AddOutcome::Added;
}

DeviceRegistry::AddOutcome DeviceRegistry::addDiscovered(
    const QString& ip, const QString& tag, int limit, DeviceFamily family)
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    return addLocked(ip, placeholderSerial(ip, tag), limit, Provenance { false, family });
}

DeviceRegistry::AddOutcome DeviceRegistry::addAnnounced(
    const QString& ip, const QString& serial, const QString& tag, int limit, DeviceFamily family)
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    // Only the device itself, once reached, can move a registered serial to another address.
    const bool claimedElsewhere = !m_entries.contains(ip) && indexOfSerialLocked(serial) >= 0;
    if (claimedElsewhere)
        qCDebug(lcRegistry).noquote()
            << "Announced serial" << serial << "of" << ip << "is registered at"
            << m_order.at(indexOfSerialLocked(serial)) << "; not recorded";
    return addLocked(ip, claimedElsewhere ? placeholderSerial(ip, tag) : serial, limit,
        Provenance { false, family });
}

DeviceRegistry::AddOutcome DeviceRegistry::addNamed(const QString& ip, const QString& tag)
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    const auto it = m_entries.find(ip);
    if (it != m_entries.end()) {
        // An address that was discovered or announced is upgraded to the default provenance and
        // reports Named, while keeping its serial and outage.
        if (it->provenance.named)
            return AddOutcome::Known;
        it->provenance = Provenance();
        return AddOutcome::Named;
    }
    return addLocked(ip, placeholderSerial(ip, tag), NoLimit, Provenance());
}

DeviceRegistry::Identification DeviceRegistry::identify(const QString& ip, const QString& serial)
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    Identification result;
    // An unregistered address yields the default Identification and causes no save.
    if (!m_entries.contains(ip))
        return result;

    DeviceDataStore& store = DeviceDataStore::instance();
    const QString known = m_entries.value(ip).serial;
    QString otherIp;
    for (qsizetype i = m_order.size() - 1; i >= 0; --i) {
        const QString& address = m_order.at(i);
        if (address != ip && m_entries.value(address).serial == serial) {
            otherIp = address;
            break;
        }
    }

    if (otherIp.isEmpty()) {
        // Only the Unchanged case skips saveSoonLocked.
        if (known == serial) {
            result.outcome = Identification::Unchanged;
            return result;
        }
        m_entries[ip].serial = serial;
        if (store.hasRecord(serial)) {
            // The device's record outlived its entry; it is never overwritten by the record this
            // address had.
            store.setIp(serial, ip);
            result.outcome = Identification::Adopted;
        } else {
            // The placeholder record of this address takes the reported serial's name.
            store.renameRecord(known, serial);
            result.outcome = Identification::Renamed;
        }
    } else {
        // The serial's entry (with its outage) and its record follow the device to this address.
        // How each address came to be registered stays with the address, not with the device.
        const Entry moved = m_entries.value(otherIp);
        const Entry displaced = m_entries.value(ip);
        // For example, if A holds "A@tag" and B holds S, and the device at A reports S, then A
        // takes S with B's outage, B is removed, and A's placeholder record is deleted (Moved).
        m_entries[ip] = Entry { serial, moved.offline, displaced.provenance };
        store.setIp(serial, ip);
        result.otherIp = otherIp;
        if (known != serial && !isPlaceholder(known) && store.hasRecord(known)) {
            // Two identified devices swapped addresses: the one this address had is presumed at
            // the other address, which goes on polling and corrects that if it is wrong.
            m_entries[otherIp] = Entry { displaced.serial, displaced.offline, moved.provenance };
            store.setIp(known, otherIp);
            result.outcome = Identification::Swapped;
        } else {
            removeLocked(otherIp);
            if (isPlaceholder(known))
                store.removeRecord(known);
            result.outcome = Identification::Moved;
        }
    }
    saveSoonLocked();
    return result;
}

bool DeviceRegistry::publish(const QString& ip, const QString& serial, const QJsonObject& document)
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    const auto it = m_entries.constFind(ip);
    // Merges only when the address still carries this serial. A poll that finishes after
    // identify() or a removal changed the address therefore cannot write under the wrong serial.
    if (serial.isEmpty() || it == m_entries.constEnd() || it->serial != serial)
        return false;
    DeviceDataStore::instance().mergeDocument(serial, document);
    return true;
}

std::optional<qint64> DeviceRegistry::markOffline(const QString& ip)
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    const auto it = m_entries.find(ip);
    if (it == m_entries.end())
        return std::nullopt;
    // Keeps the start of an outage already running. Either way the stored document receives the
    // outage time.
    if (it->offline < 0) {
        it->offline = nowSeconds();
        qCInfo(lcRegistry).noquote() << "Device offline:" << ip << it->serial;
    }
    DeviceDataStore::instance().setExistingValue(it->serial, kOfflineKey, it->offline);
    return it->offline;
}

bool DeviceRegistry::removeDevice(const QString& serial)
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    bool removed = false;
    // Repeats the search because more than one address can carry the same serial. Every one of
    // them is removed.
    for (qsizetype index = indexOfSerialLocked(serial); index >= 0;
         index = indexOfSerialLocked(serial)) {
        removeLocked(m_order.at(index));
        removed = true;
    }
    DeviceDataStore& store = DeviceDataStore::instance();
    // The record is removed even when no address held the serial. The result is true when either
    // step removed something.
    if (store.hasRecord(serial)) {
        store.removeRecord(serial);
        removed = true;
    }
    return removed;
}

bool DeviceRegistry::removeUnidentified(const QString& ip)
{
    QMutexLocker locker(&m_mutex);
    ensureLoadedLocked();
    const auto it = m_entries.constFind(ip);
    // Identified addresses are refused, so their records survive.
    if (it == m_entries.constEnd() || !isPlaceholder(it->serial))
        return false;
    const QString placeholder = it->serial;
    removeLocked(ip);
    DeviceDataStore::instance().removeRecord(placeholder);
    return true;
}

void DeviceRegistry::resetForTests()
{
    QMutexLocker locker(&m_mutex);
    // With m_loaded cleared, the next access reloads the file. A queued save timer does nothing
    // because m_savePending is false.
    m_loaded = false;
    m_savePending = false;
    m_lastSave.invalidate();
    m_order.clear();
    m_entries.clear();
}
