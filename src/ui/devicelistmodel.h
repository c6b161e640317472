#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>

class DeviceActions;

// The columns of the devices table, the same for the model and the dialog that shows it.
struct DeviceColumns
{
    enum Column {
        ColName,
        ColIp,
        ColMac,
        ColFirmware,
        ColSerial,
        ColSize,
        ColStatus,
        ColMonitor,
        ColumnCount
    };
};

// The devices the agent knows, one row per identified device (a real serial and an address), as
// the devices dialog shows them. Rows keep the order in which the devices first appeared; a poll
// result changes only the row of its device, so the cost of one result does not grow with the
// number of devices.
//
// Reads the documents through DeviceActions; the owner feeds it the events (a poll result for an
// address, a removed device) and reload() for a full look.
class DeviceListModel : public QAbstractTableModel, public DeviceColumns
{
    Q_OBJECT

public:
    explicit DeviceListModel(const DeviceActions& devices, QObject* parent = nullptr);
    ~DeviceListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(
        int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Only the check state of the "Monitor" cell of an online device; emits monitorChanged.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // The row of a serial, -1 when it has none.
    int rowOf(const QString& serial) const { return m_rowOfSerial.value(serial, -1); }
    // The serial and the address a row shows; empty for a row that does not exist.
    QString serialAt(int row) const;
    QString ipAt(int row) const;

    // The cells of a document.
    static QString nameText(const QJsonObject& document);
    static QString sizeText(const QJsonObject& document);
    static QString statusText(const QJsonObject& document);
    // Controllers still carrying the factory's blank identity; their serial cell is marked.
    static bool isBlankSerial(const QString& serial);

public slots:
    // Brings every row in line with the documents: updates the known, appends the new, drops
    // those no longer there.
    void reload();
    // A poll result (or an outage) for an address: only that device's row changes, or the row
    // comes or goes. An empty address stands for all devices.
    void deviceUpdated(const QString& ip);
    // The device of the serial was removed, or its serial is no longer its own: its row goes, or
    // shows what its record says now.
    void refreshSerial(const QString& serial);

signals:
    // The operator checked or cleared the "Monitor" cell of a device.
    void monitorChanged(bool checked, QString serial);

private:
    struct Row
    {
        QString serial;
        QString ip;
        std::array<QString, ColMonitor> texts;
        bool monitored = true;
        bool online = true;
        bool blankSerial = false;

        bool operator==(const Row& other) const;
        bool operator!=(const Row& other) const { return !(*this == other); }
    };

    static bool isShown(const QString& serial);
    static Row rowFor(const QString& serial, const QJsonObject& document);
    // Updates the serial's row, or appends one.
    void put(const Row& row);
    void removeRow(int row);
    // Gives a row the serial its device now has, keeping its place.
    void rekey(const QString& oldSerial, const QString& newSerial);

    const DeviceActions& m_devices;
    QList<Row> m_rows;
    QHash<QString, int> m_rowOfSerial;
    // The serial whose row last showed the address: a poll result for the address names the row
    // to look at when the address's serial has changed since.
    QHash<QString, QString> m_serialAtIp;
};
