/*
 * Presents the device documents of DeviceActions as a table of eight columns, one row per serial.
 * reload rebuilds the rows from every document; deviceUpdated and refreshSerial update the rows
 * for one address or serial. Two indexes sit beside m_rows: m_rowOfSerial maps each serial to its
 * row, and m_serialAtIp maps an address to the serial last shown there. put, removeRow and rekey
 * each keep both indexes in step with m_rows, and put and removeRow issue the model's insert,
 * remove or change notifications. The Monitor column is checkable, and its edits emit
 * monitorChanged with the row's serial.
 */
#include "ui/devicelistmodel.h"

#include "app/deviceactions.h"

#include <QBrush>
#include <QDateTime>
#include <QJsonArray>
#include <QLocale>
#include <QSet>

namespace {

const QString serialKey = QStringLiteral("serial");
const QString ipKey = QStringLiteral("ip");

// Serials of controllers still carrying the factory's blank identity.
const QString blankSerialPrefix = QStringLiteral("1303-0D00");
const QString blankSerialSuffix = QStringLiteral("-FFFF");

// Indexed by column number, so the order must match the Col constants.
const char* const headers[DeviceListModel::ColumnCount]
    = { "Name", "IP", "MAC", "Firmware", "Serial", "Size", "Status", "Monitor" };

qint64 offlineOf(const QJsonObject& document)
{
    // -1 when the key is missing or not a number, which counts as online; otherwise seconds since
    // the epoch, as statusText reads it.
    return document.value(QStringLiteral("offline")).toInteger(-1);
}

} // namespace

bool DeviceListModel::Row::operator==(const Row& other) const
{
    // Compares every field, so put can skip dataChanged when a refreshed document shows nothing
    // new.
    return serial == other.serial && ip == other.ip && texts == other.texts
        && monitored == other.monitored && online == other.online
        && blankSerial == other.blankSerial;
}

DeviceListModel::DeviceListModel(const DeviceActions& devices, QObject* parent)
    : QAbstractTableModel(parent)
    , m_devices(devices)
{ }

DeviceListModel::~DeviceListModel() = default;

int DeviceListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invalid root index has rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int DeviceListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const Row& row = m_rows.at(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        if (column < ColMonitor)
            return row.texts.at(size_t(column));
        break;
    case Qt::CheckStateRole:
        if (column == ColMonitor)
            return row.monitored ? Qt::Checked : Qt::Unchecked;
        break;
    case Qt::BackgroundRole:
        if (column == ColSerial && row.blankSerial)
            return QBrush(Qt::red);
        break;
    default:
        break;
    }
    return {};
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
        && section < ColumnCount)
        return QString::fromLatin1(headers[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags DeviceListModel::flags(const QModelIndex& index) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return Qt::NoItemFlags;
    if (index.column() != ColMonitor)
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Monitoring is chosen only while the device is online.
    const Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    // An offline row's box stays checkable but disabled, so the view shows its state without
    // letting it change; setData refuses it as well.
    return m_rows.at(index.row()).online ? flags | Qt::ItemIsEnabled : flags;
}

bool DeviceListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || index.column() != ColMonitor
        || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return false;
    Row& row = m_rows[index.row()];
    if (!row.online)
        return false;
    // Only Qt::Checked counts as checked; a partially checked value becomes unchecked.
    row.monitored = value.toInt() == Qt::Checked;
    emit dataChanged(index, index, { Qt::CheckStateRole });
    emit monitorChanged(row.monitored, row.serial);
    return true;
}

QString DeviceListModel::serialAt(int row) const
{
    // A row outside the table gives an empty serial; ipAt below behaves the same way.
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).serial : QString();
}

QString DeviceListModel::ipAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).ip : QString();
}

// Falls back from the custom name to the model name, then to "No Name".
QString DeviceListModel::nameText(const QJsonObject& document)
{
    QString name = document.value(QStringLiteral("customName")).toString();
    if (name.isEmpty())
        name = document.value(QStringLiteral("name")).toString();
    if (name.isEmpty())
        name = QStringLiteral("No Name");
    return name;
}

QString DeviceListModel::sizeText(const QJsonObject& document)
{
    const QJsonArray rect = document.value(QStringLiteral("rectSize")).toArray();
    QJsonObject sized;
    if (!rect.isEmpty()) {
        sized = rect.first().toObject();
    } else {
        // No driver writes "rectSize"; the canvas of the first screen carries the size.
        const QJsonArray screens = document.value(QStringLiteral("screens")).toArray();
        const QJsonArray canvases
            = screens.first().toObject().value(QStringLiteral("canvases")).toArray();
        sized = canvases.first().toObject();
    }
    const QJsonValue width = sized.value(QStringLiteral("width"));
    const QJsonValue height = sized.value(QStringLiteral("height"));
    if (!width.isDouble() || !height.isDouble())
        return QStringLiteral("N/A");
    // Example: width 128 and height 64 give "128 x 64"; a missing or non-numeric width or height
    // gives "N/A".
    return QStringLiteral("%1 x %2").arg(width.toInt()).arg(height.toInt());
}

QString DeviceListModel::statusText(const QJsonObject& document)
{
    const qint64 offline = offlineOf(document);
    if (offline < 0)
        return QStringLiteral("ONLINE");
    // In the user's own date and time format (a fixed month/day order misleads half the world).
    return QStringLiteral("Offline since %1")
        .arg(QLocale().toString(QDateTime::fromSecsSinceEpoch(offline), QLocale::ShortFormat));
}

bool DeviceListModel::isBlankSerial(const QString& serial)
{
    // Both the prefix and the suffix must match; these serials get the red background in data.
    return serial.startsWith(blankSerialPrefix) && serial.endsWith(blankSerialSuffix);
}

bool DeviceListModel::isShown(const QString& serial)
{
    // Never-identified addresses carry the registry's placeholder serials "<ip>@<tag>".
    return !serial.isEmpty() && !serial.contains(QLatin1Char('@'));
}

DeviceListModel::Row DeviceListModel::rowFor(const QString& serial, const QJsonObject& document)
{
    Row row;
    row.serial = serial;
    row.ip = document.value(ipKey).toString();
    row.texts[ColName] = nameText(document);
    row.texts[ColIp] = row.ip;
    row.texts[ColMac] = document.value(QStringLiteral("mac")).toString();
    row.texts[ColFirmware] = document.value(QStringLiteral("firmware")).toString();
    row.texts[ColSerial] = serial;
    row.texts[ColSize] = sizeText(document);
    row.texts[ColStatus] = statusText(document);
    // A document without "monitor" counts as monitored.
    row.monitored = document.value(QStringLiteral("monitor")).toBool(true);
    row.online = offlineOf(document) < 0;
    row.blankSerial = isBlankSerial(serial);
    return row;
}

void DeviceListModel::put(const Row& row)
{
    const int at = rowOf(row.serial);
    // A new serial is appended at the end and entered in both indexes between beginInsertRows and
    // endInsertRows.
    if (at < 0) {
        const int appended = int(m_rows.size());
        beginInsertRows(QModelIndex(), appended, appended);
        m_rows.append(row);
        m_rowOfSerial.insert(row.serial, appended);
        m_serialAtIp.insert(row.ip, row.serial);
        endInsertRows();
        return;
    }
    Row& shown = m_rows[at];
    if (shown == row)
        return;
    // The old address is dropped only while it still points to this serial, since another device
    // may already have claimed it.
    if (shown.ip != row.ip && m_serialAtIp.value(shown.ip) == row.serial)
        m_serialAtIp.remove(shown.ip);
    m_serialAtIp.insert(row.ip, row.serial);
    shown = row;
    emit dataChanged(index(at, 0), index(at, ColumnCount - 1));
}

void DeviceListModel::removeRow(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    // Every row after the removed one moves up by one, so their serial indexes are rewritten.
    // Example: removing row 2 of 5 moves rows 3 and 4 to 2 and 3.
    const Row removed = m_rows.takeAt(row);
    m_rowOfSerial.remove(removed.serial);
    if (m_serialAtIp.value(removed.ip) == removed.serial)
        m_serialAtIp.remove(removed.ip);
    for (int later = row; later < m_rows.size(); ++later)
        m_rowOfSerial.insert(m_rows.at(later).serial, later);
    endRemoveRows();
}

void DeviceListModel::rekey(const QString& oldSerial, const QString& newSerial)
{
    // Used by deviceUpdated only when oldSerial has a row and newSerial has none; the row keeps
    // its place, and the refreshSerial that follows rewrites its texts under the new serial.
    const int row = m_rowOfSerial.take(oldSerial);
    m_rows[row].serial = newSerial;
    m_rowOfSerial.insert(newSerial, row);
    m_serialAtIp.insert(m_rows.at(row).ip, newSerial);
}

void DeviceListModel::reload()
{
    const QJsonArray documents = m_devices.documents();
    QSet<QString> present;
    present.reserve(documents.size());
    for (const QJsonValue& value : documents) {
        const QJsonObject document = value.toObject();
        const QString serial = document.value(serialKey).toString();
        present.insert(serial);
        put(rowFor(serial, document));
    }
    // Walks backwards so that each removal shifts only rows already visited.
    for (int row = int(m_rows.size()) - 1; row >= 0; --row) {
        if (!present.contains(m_rows.at(row).serial))
            removeRow(row);
    }
}

void DeviceListModel::refreshSerial(const QString& serial)
{
    // Empty serials and "<ip>@<tag>" placeholders never get a row.
    if (!isShown(serial))
        return;
    const QJsonObject document = m_devices.document(serial);
    // Gone, or no longer at an address: what reload() would not show either.
    if (document.isEmpty() || document.value(ipKey).toString().isEmpty()) {
        const int row = rowOf(serial);
        if (row >= 0)
            removeRow(row);
        return;
    }
    put(rowFor(serial, document));
}

void DeviceListModel::deviceUpdated(const QString& ip)
{
    // An empty address means everything may have changed, so every row is rebuilt.
    if (ip.isEmpty()) {
        reload();
        return;
    }
    const QString serial = m_devices.serialForIp(ip);
    // The serial whose row showed this address before, which may differ from the one the address
    // holds now.
    const QString before = m_serialAtIp.value(ip);
    if (!before.isEmpty() && before != serial) {
        // The row that showed this address belongs to a serial the address no longer holds:
        // the device was given a new serial (its record went with it), was removed, or moved.
        if (!m_devices.hasDevice(before) && isShown(serial) && rowOf(serial) < 0
            && rowOf(before) >= 0)
            rekey(before, serial);
        else
            refreshSerial(before);
    }
    // Last, the serial now at the address gets its row added or refreshed.
    refreshSerial(serial);
}
