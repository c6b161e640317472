// The devices dialog's model over the real registry and data store: one row per identified
// device, each cell as the dialog shows it, and per-device updates that touch only their row.
#include "app/deviceactions.h"
#include "clientfixture.h"
#include "devices/devicedatastore.h"
#include "devices/deviceregistry.h"
#include "ui/devicelistmodel.h"
#include "widgettest.h"

#include <QBrush>
#include <QDateTime>
#include <QJsonArray>
#include <QLocale>
#include <QSignalSpy>

#include <memory>

namespace {

// Seconds since the epoch, written to a document's "offline" key; the cells tests expect it to
// show as "Offline since " and the local short-format date, while a document with no "offline" key
// shows "ONLINE".
const qint64 offlineTime = 1700000000;

QString ipOf(int n)
{
    return QStringLiteral("127.0.0.%1").arg(50 + n);
}

// Device n's serial with n zero-padded to four digits: serialOf(4) is "DDDD-0000-0000-0004".
QString serialOf(int n)
{
    return QStringLiteral("DDDD-0000-0000-%1").arg(n, 4, 10, QLatin1Char('0'));
}

// Every fixture document carries "offline": -1 and no "monitor", "firmware" or "mac" key, which is
// why row 0's firmware cell is expected empty.
QJsonObject documentOf(int n)
{
    return QJsonObject { { "ip", ipOf(n) }, { "serial", serialOf(n) },
        { "name", QStringLiteral("Wall %1").arg(n) }, { "offline", -1 } };
}

// Identifies a device as a poll would: the registry maps the address to the serial, then the store
// keeps the document under that serial. A document stored without the registry step, like the
// placeholder and the record without "ip" in reloadShowsIdentifiedDevicesInOrder, is expected to
// get no row.
void putDevice(const QJsonObject& document)
{
    const QString serial = document.value("serial").toString();
    DeviceRegistry::instance().setSerial(document.value("ip").toString(), serial);
    DeviceDataStore::instance().replaceDocument(serial, document);
}

// What a model signal said, as "<signal> <first row>-<last row>".
QStringList rowsOf(const QSignalSpy& spy, const QString& name, bool modelIndexes)
{
    QStringList seen;
    // dataChanged carries (topLeft, bottomRight) model indexes, so its rows come from arguments 0
    // and 1; rowsInserted and rowsRemoved carry (parent, first, last), so theirs come from
    // arguments 1 and 2.
    for (const QList<QVariant>& arguments : spy) {
        const int first
            = modelIndexes ? arguments.at(0).toModelIndex().row() : arguments.at(1).toInt();
        const int last
            = modelIndexes ? arguments.at(1).toModelIndex().row() : arguments.at(2).toInt();
        seen.append(QStringLiteral("%1 %2-%3").arg(name).arg(first).arg(last));
    }
    return seen;
}

} // namespace

// Each test starts with devices 1 to 3 in rows 0 to 2 of a freshly reloaded model, and the spies
// are attached only after that reload, so changes() lists just what the test itself causes.
class tst_DeviceListModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void reloadShowsIdentifiedDevicesInOrder();
    void cells_data();
    void cells();
    void pollResultChangesOnlyItsRow();
    void unchangedDocumentSignalsNothing();
    void newDeviceIsAppended();
    void removedDeviceLosesItsRow_data();
    void removedDeviceLosesItsRow();
    void serialChangeKeepsTheRow();
    void monitorCheck();
    void reloadDropsWhatIsGone();

private:
    // Every signal of the model that tells a view what changed.
    QStringList changes() const;

    // The model is built over this object by reference, so it is created before the model and
    // destroyed after it.
    std::unique_ptr<DeviceActions> m_actions;
    std::unique_ptr<DeviceListModel> m_model;
    // changes() joins these three spies in a fixed order (changed, then inserted, then removed),
    // not in the order the signals were emitted.
    std::unique_ptr<QSignalSpy> m_changed;
    std::unique_ptr<QSignalSpy> m_inserted;
    std::unique_ptr<QSignalSpy> m_removed;
};

void tst_DeviceListModel::init()
{
    // The registry and the data store are process-wide instances, so each test first forgets every
    // device a previous test left behind.
    ClientFixture::forgetAllDevices();
    for (int n = 1; n <= 3; ++n)
        putDevice(documentOf(n));
    m_actions = std::make_unique<DeviceActions>(nullptr, nullptr, nullptr);
    m_model = std::make_unique<DeviceListModel>(*m_actions);
    // Fills rows 0 to 2 with devices 1 to 3 before any spy exists, so these inserts are never
    // counted.
    m_model->reload();
    m_changed = std::make_unique<QSignalSpy>(m_model.get(), &QAbstractItemModel::dataChanged);
    m_inserted = std::make_unique<QSignalSpy>(m_model.get(), &QAbstractItemModel::rowsInserted);
    m_removed = std::make_unique<QSignalSpy>(m_model.get(), &QAbstractItemModel::rowsRemoved);
}

void tst_DeviceListModel::cleanup()
{
    // Spies go first, then the model they watch, then the actions the model refers to: the reverse
    // of the order init creates them in.
    m_changed.reset();
    m_inserted.reset();
    m_removed.reset();
    m_model.reset();
    m_actions.reset();
}

QStringList tst_DeviceListModel::changes() const
{
    // Because of this fixed grouping a test's expected list puts inserts before removes whatever
    // the emission order was.
    return rowsOf(*m_changed, "changed", true) + rowsOf(*m_inserted, "inserted", false)
        + rowsOf(*m_removed, "removed", false);
}

void tst_DeviceListModel::reloadShowsIdentifiedDevicesInOrder()
{
    // Placeholders of never-identified addresses and records without an address get no row.
    DeviceDataStore::instance().replaceDocument(
        "127.0.0.70@x", QJsonObject { { "ip", "127.0.0.70" }, { "serial", "127.0.0.70@x" } });
    DeviceDataStore::instance().replaceDocument(
        "EEEE-0001", QJsonObject { { "serial", "EEEE-0001" } });
    // A second reload after storing the two unidentified records: the row count must stay 3 and no
    // signal may fire.
    m_model->reload();
    QCOMPARE(m_model->rowCount(), 3);
    QCOMPARE(m_model->columnCount(), int(DeviceListModel::ColumnCount));
    for (int n = 1; n <= 3; ++n) {
        // Rows follow the order of identification, so device n is at row n-1, and rowOf, serialAt
        // and ipAt must agree on it.
        QCOMPARE(m_model->rowOf(serialOf(n)), n - 1);
        QCOMPARE(m_model->serialAt(n - 1), serialOf(n));
        QCOMPARE(m_model->ipAt(n - 1), ipOf(n));
    }
    QCOMPARE(m_model->rowOf("127.0.0.70@x"), -1);
    QCOMPARE(m_model->rowOf("EEEE-0001"), -1);
    // Past the last row serialAt gives an empty string.
    QCOMPARE(m_model->serialAt(3), QString());
    QStringList headers;
    for (int column = 0; column < m_model->columnCount(); ++column)
        headers.append(m_model->headerData(column, Qt::Horizontal).toString());
    QCOMPARE(headers,
        (QStringList { "Name", "IP", "MAC", "Firmware", "Serial", "Size", "Status", "Monitor" }));
    QVERIFY(changes().isEmpty()); // a reload of what is shown changes nothing
}

// Each row is stored as device 9, a fourth device, so its row is 3; texts covers the seven columns
// before ColMonitor, whose state is read through the check-state role instead.
void tst_DeviceListModel::cells_data()
{
    QTest::addColumn<QJsonObject>("document");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("monitored");
    QTest::addColumn<bool>("monitorEnabled");
    QTest::addColumn<bool>("redSerial");

    // Formatted with the same default locale and short format, so the expectation holds on a test
    // machine with any locale.
    const QString since = QStringLiteral("Offline since ")
        + QLocale().toString(QDateTime::fromSecsSinceEpoch(offlineTime), QLocale::ShortFormat);
    // An empty customName falls back to "name", no "offline" key reads ONLINE, no "monitor" key
    // reads checked, and the size comes from the first rectSize entry.
    QTest::newRow("online, names, rectSize")
        << QJsonObject { { "ip", ipOf(9) }, { "serial", serialOf(9) }, { "name", "VX1000" },
               { "customName", "" }, { "mac", "54:B5:6C:00:00:01" }, { "firmware", "V1.4.2" },
               { "rectSize", QJsonArray { QJsonObject { { "width", 64 }, { "height", 32 } } } } }
        << QStringList { "VX1000", ipOf(9), "54:B5:6C:00:00:01", "V1.4.2", serialOf(9), "64 x 32",
               "ONLINE" }
        << true << true << false;
    // customName wins over name, the size comes from the first screen's first canvas, and absent
    // mac and firmware leave empty cells; offline disables the check box and "monitor": false
    // unchecks it.
    QTest::newRow("offline, custom name, not monitored") << QJsonObject { { "ip", ipOf(9) },
        { "serial", serialOf(9) }, { "name", "MX40" }, { "customName", "Lobby wall" },
        { "offline", offlineTime }, { "monitor", false },
        { "screens",
            QJsonArray { QJsonObject { { "canvases",
                QJsonArray { QJsonObject { { "width", 1920 }, { "height", 1080 } } } } } } } }
                                                         << QStringList { "Lobby wall", ipOf(9), "",
                                                                "", serialOf(9), "1920 x 1080",
                                                                since }
                                                         << false << false << false;
    // With neither name key the name is "No Name", with no size source the size is "N/A", and this
    // serial alone gets the red serial cell.
    QTest::newRow("factory's blank serial, no names")
        << QJsonObject { { "ip", ipOf(9) }, { "serial", "1303-0D00-0000-FFFF" } }
        << QStringList { "No Name", ipOf(9), "", "", "1303-0D00-0000-FFFF", "N/A", "ONLINE" }
        << true << true << true;
}

void tst_DeviceListModel::cells()
{
    QFETCH(QJsonObject, document);
    QFETCH(QStringList, texts);
    QFETCH(bool, monitored);
    QFETCH(bool, monitorEnabled);
    QFETCH(bool, redSerial);
    putDevice(document);
    // deviceUpdated takes the address, not the serial; device 9 is new to the model, so it is
    // expected to be appended after the three fixture rows.
    m_model->deviceUpdated(ipOf(9));
    const int row = m_model->rowOf(document.value("serial").toString());
    QCOMPARE(row, 3);

    QStringList shown;
    for (int column = 0; column < DeviceListModel::ColMonitor; ++column)
        shown.append(m_model->index(row, column).data().toString());
    QCOMPARE(shown, texts);
    const QModelIndex monitor = m_model->index(row, DeviceListModel::ColMonitor);
    // The monitor cell has no display text; its state lives only in the check-state role, it is
    // checkable in every row and enabled only where monitorEnabled says.
    QVERIFY(!monitor.data().isValid());
    QCOMPARE(monitor.data(Qt::CheckStateRole), QVariant(monitored ? Qt::Checked : Qt::Unchecked));
    QVERIFY(m_model->flags(monitor) & Qt::ItemIsUserCheckable);
    QCOMPARE(bool(m_model->flags(monitor) & Qt::ItemIsEnabled), monitorEnabled);
    // Only the serial cell of the redSerial row has a background; the name cell never has a
    // background, a check state or the checkable flag.
    const QVariant background
        = m_model->index(row, DeviceListModel::ColSerial).data(Qt::BackgroundRole);
    QCOMPARE(background.isValid(), redSerial);
    if (redSerial)
        QCOMPARE(background.value<QBrush>(), QBrush(Qt::red));
    QVERIFY(!m_model->index(row, DeviceListModel::ColName).data(Qt::BackgroundRole).isValid());
    QVERIFY(!m_model->index(row, DeviceListModel::ColName).data(Qt::CheckStateRole).isValid());
    QVERIFY(
        !(m_model->flags(m_model->index(row, DeviceListModel::ColName)) & Qt::ItemIsUserCheckable));
}

void tst_DeviceListModel::pollResultChangesOnlyItsRow()
{
    // Two keys change under device 2's serial, yet the update arrives by address and must give one
    // dataChanged covering row 1 only, not one per column and not a reset.
    DeviceDataStore::instance().setValue(serialOf(2), "firmware", "2.0");
    DeviceDataStore::instance().setValue(serialOf(2), "offline", offlineTime);
    m_model->deviceUpdated(ipOf(2));
    QCOMPARE(changes(), QStringList { "changed 1-1" });
    QCOMPARE(m_model->index(1, DeviceListModel::ColFirmware).data().toString(), "2.0");
    QVERIFY(m_model->index(1, DeviceListModel::ColStatus).data().toString().startsWith("Offline"));
    QCOMPARE(m_model->index(0, DeviceListModel::ColFirmware).data().toString(), "");
}

void tst_DeviceListModel::unchangedDocumentSignalsNothing()
{
    // Device 2's document is the same as at reload, so this update must emit nothing.
    m_model->deviceUpdated(ipOf(2));
    // An address with no identified device and an unknown address change nothing either.
    DeviceRegistry::instance().addAddress("127.0.0.71", "x");
    m_model->deviceUpdated("127.0.0.71");
    m_model->deviceUpdated("127.0.0.72");
    QVERIFY(changes().isEmpty());
    QCOMPARE(m_model->rowCount(), 3);
}

void tst_DeviceListModel::newDeviceIsAppended()
{
    putDevice(documentOf(4));
    // Device 4 is unknown to the model until this update, so it is inserted as row 3 and the
    // earlier rows keep their indexes.
    m_model->deviceUpdated(ipOf(4));
    QCOMPARE(changes(), QStringList { "inserted 3-3" });
    QCOMPARE(m_model->rowOf(serialOf(4)), 3);
    QCOMPARE(m_model->rowOf(serialOf(1)), 0);
}

void tst_DeviceListModel::removedDeviceLosesItsRow_data()
{
    // Both ways must end in the same single removal: refreshSerial with the serial, and
    // deviceUpdated with the address whose device is gone.
    QTest::addColumn<bool>("byPollResult");
    QTest::newRow("told by serial") << false;
    QTest::newRow("the address's outage") << true;
}

void tst_DeviceListModel::removedDeviceLosesItsRow()
{
    QFETCH(bool, byPollResult);
    // The registry drops device 1 first; the model learns of it only through the call below.
    QVERIFY(DeviceRegistry::instance().removeDevice(serialOf(1)));
    if (byPollResult)
        m_model->deviceUpdated(ipOf(1));
    else
        m_model->refreshSerial(serialOf(1));
    // Removing row 0 shifts the rows below up by one: device 2 moves to row 0 and device 3 to row
    // 1.
    QCOMPARE(changes(), QStringList { "removed 0-0" });
    QCOMPARE(m_model->rowCount(), 2);
    QCOMPARE(m_model->rowOf(serialOf(1)), -1);
    QCOMPARE(m_model->rowOf(serialOf(2)), 0);
    QCOMPARE(m_model->rowOf(serialOf(3)), 1);
    QCOMPARE(m_model->serialAt(0), serialOf(2));
    // Told again, nothing more happens.
    m_model->refreshSerial(serialOf(1));
    QCOMPARE(m_model->rowCount(), 2);
}

void tst_DeviceListModel::serialChangeKeepsTheRow()
{
    // The device at the second address reports a new serial: its record takes it.
    const QString renamed = QStringLiteral("DDDD-0000-0000-0099");
    // Identifying an already identified address with a different serial is expected to report
    // Renamed.
    QCOMPARE(DeviceRegistry::instance().identify(ipOf(2), renamed).outcome,
        DeviceRegistry::Identification::Renamed);
    m_model->deviceUpdated(ipOf(2));
    // The rename is a dataChanged on the same row, not a removal and insert, and the old serial no
    // longer finds a row.
    QCOMPARE(changes(), QStringList { "changed 1-1" });
    QCOMPARE(m_model->rowOf(serialOf(2)), -1);
    QCOMPARE(m_model->rowOf(renamed), 1);
    QCOMPARE(m_model->index(1, DeviceListModel::ColSerial).data().toString(), renamed);
}

void tst_DeviceListModel::monitorCheck()
{
    // monitorChanged carries (monitored, serial), read as arguments 0 and 1 below.
    QSignalSpy monitored(m_model.get(), &DeviceListModel::monitorChanged);
    const QModelIndex cell = m_model->index(0, DeviceListModel::ColMonitor);
    // Row 0 is device 1, online with no "monitor" key and so checked; unchecking it succeeds,
    // changes the cell and emits once.
    QVERIFY(m_model->setData(cell, Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(cell.data(Qt::CheckStateRole), QVariant(Qt::Unchecked));
    QCOMPARE(monitored.size(), 1);
    QCOMPARE(monitored.at(0).at(0).toBool(), false);
    QCOMPARE(monitored.at(0).at(1).toString(), serialOf(1));
    // Nothing else is editable, and an offline device's monitoring is not chosen.
    QVERIFY(!m_model->setData(m_model->index(0, DeviceListModel::ColName), "x"));
    // Device 2 goes offline through the store and the model hears of it by address; afterwards
    // setData on its monitor cell fails and emits nothing, so the count stays at 1.
    DeviceDataStore::instance().setValue(serialOf(2), "offline", offlineTime);
    m_model->deviceUpdated(ipOf(2));
    QVERIFY(!m_model->setData(
        m_model->index(1, DeviceListModel::ColMonitor), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(monitored.size(), 1);
}

void tst_DeviceListModel::reloadDropsWhatIsGone()
{
    QVERIFY(DeviceRegistry::instance().removeDevice(serialOf(2)));
    putDevice(documentOf(5));
    // reload reconciles instead of resetting. "inserted 3-3" shows device 5 was inserted while
    // device 2's row still stood: had the removal come first, only two rows would be left and the
    // insert would be at row 2.
    m_model->reload();
    QCOMPARE(changes(), (QStringList { "inserted 3-3", "removed 1-1" }));
    // Afterwards rows 0, 1 and 2 hold devices 1, 3 and 5.
    QCOMPARE(m_model->rowOf(serialOf(3)), 1);
    QCOMPARE(m_model->rowOf(serialOf(5)), 2);
}

TARN_ISOLATED_WIDGET_TEST_MAIN(tst_DeviceListModel)
#include "tst_devicelistmodel.moc"
