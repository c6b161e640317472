/*
 * Exercises the devices dialog over the process-wide device registry and data store, a Client, and
 * a worker pool whose drivers come from TestDriverControl and record each command they receive as
 * a text event. Each test starts with three stored devices (an online VX-family one, an offline MX
 * with a custom name, and an online one of no known family), builds and shows a fresh dialog
 * through showDialog, and checks its table, brightness and preset controls, context menu or
 * actions. A test that needs a device to receive commands calls startWorkers for its address
 * first, then waits with a timeout for the driver's event text. Modal boxes are answered through
 * whenModal and answerNextMessageBox, which are always armed before the action that opens the box.
 */
#include "app/client.h"
#include "app/deviceactions.h"
#include "common/paths.h"
#include "common/settings.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "ui/devicelistmodel.h"
#include "ui/devicesdlg.h"
#include "ui/deviceserialdialog.h"
#include "ui/inputbutton.h"
#include "ui/testmodedlg.h"
#include "ui_devicesdlg.h"
#include "ui_deviceserialdialog.h"

#include "clientfixture.h"
#include "testdevicedriver.h"
#include "widgettest.h"
#include "workerpoolfixture.h"

#include <QDateTime>
#include <QInputDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>

namespace {

// One serial and one address per fixture device; the TB and Unico documents use .15 and .16, apart
// from these four.
const QString vxSerial = QStringLiteral("AAAA-0000-0000-0001");
const QString mxSerial = QStringLiteral("BBBB-0000-0000-0002");
const QString plainSerial = QStringLiteral("CCCC-0000-0000-0003");
const QString blankSerial = QStringLiteral("1303-0D00-0000-FFFF");
const QString vxIp = QStringLiteral("127.0.0.11");
const QString mxIp = QStringLiteral("127.0.0.12");
const QString plainIp = QStringLiteral("127.0.0.13");
const QString blankIp = QStringLiteral("127.0.0.14");
// Seconds since the epoch for the "offline" key; the status cell shows it as "Offline since " and
// the local short-format date.
const qint64 offlineTime = 1700000000;

// Puts one canvas as the only canvas of a single screen, the shape the Size column and the
// brightness controls read from.
QJsonObject screensWith(const QJsonObject& canvas)
{
    return QJsonObject { { "screens",
        QJsonArray {
            QJsonObject { { "name", "Screen" }, { "canvases", QJsonArray { canvas } } } } } };
}

// Ten entries: the first valid ones are valid and the one at activeIndex is on. Only index 1 (15
// characters) and index 2 (16 characters) get names, so presets(3, 1) shows buttons 0 to 2 with
// button 1 lit and tests how a long name is shortened.
QJsonArray presets(int valid, int activeIndex)
{
    QJsonArray list;
    for (int i = 0; i < 10; ++i) {
        QString name;
        if (i == 1)
            name = QStringLiteral("Exactly15Chars!"); // 15
        if (i == 2)
            name = QStringLiteral("SixteenCharsLong"); // 16
        list.append(
            QJsonObject { { "name", name }, { "valid", i < valid }, { "on", i == activeIndex } });
    }
    return list;
}

// A VX-family controller, online, one connected cabinet at brightness 128, three presets.
QJsonObject vxDocument()
{
    // Cabinet 0 is not connected and holds 10; the slider is expected at cabinet 1's 128, so
    // brightness is read from a connected cabinet. The canvas has no width or height, hence a Size
    // of "N/A".
    QJsonObject doc = screensWith(QJsonObject { { "id", 2048 },
        { "cabinets",
            QJsonArray { QJsonObject { { "index", 0 }, { "port", 0 }, { "connect", 0 },
                             { "brightness", 10 } },
                QJsonObject {
                    { "index", 1 }, { "port", 0 }, { "connect", 1 }, { "brightness", 128 } } } } });
    doc.insert("ip", vxIp);
    doc.insert("serial", vxSerial);
    doc.insert("name", "VX1000");
    doc.insert("customName", "");
    doc.insert("mac", "54:B5:6C:00:00:01");
    doc.insert("firmware", "V1.4.2");
    doc.insert("devtype", 0x6108);
    doc.insert("presets", presets(3, 1));
    return doc;
}

// An MX controller, offline, with its canvas size.
QJsonObject mxDocument()
{
    // The canvas gives the Size 1920 x 1080; its one cabinet's 40 is expected on a 0 to 100
    // slider, shown as 40.0%.
    QJsonObject doc = screensWith(QJsonObject { { "id", 1 }, { "width", 1920 }, { "height", 1080 },
        { "cabinets", QJsonArray { QJsonObject { { "connect", 1 }, { "brightness", 40 } } } } });
    doc.insert("ip", mxIp);
    doc.insert("serial", mxSerial);
    doc.insert("name", "MX40");
    doc.insert("customName", "Lobby wall");
    doc.insert("mac", "54:B5:6C:00:00:02");
    doc.insert("firmware", "2.1.0");
    doc.insert("devtype", 0x1A02);
    doc.insert("offline", offlineTime);
    // Unchecked in the Monitor column, and disabled there too because the device is offline.
    doc.insert("monitor", false);
    return doc;
}

// A controller of no known family, online, without names, with "rectSize".
QJsonObject plainDocument()
{
    // The empty name shows "No Name", rectSize gives 64 x 32, and the empty screens array leaves
    // no cabinet, so the slider is expected disabled at 0 of 255 with the label "n/a".
    return QJsonObject { { "ip", plainIp }, { "serial", plainSerial }, { "name", "" },
        { "offline", -1 }, { "devtype", 0x9601 },
        { "rectSize", QJsonArray { QJsonObject { { "width", 64 }, { "height", 32 } } } },
        { "screens", QJsonArray {} } };
}

// A TB controller, online, one connected cabinet at register value 153 (60 %).
QJsonObject tbDocument()
{
    // 153 on the expected 0 to 255 scale is 153 / 255 = 60.0 %.
    QJsonObject doc = screensWith(QJsonObject { { "id", 1 },
        { "cabinets", QJsonArray { QJsonObject { { "connect", 1 }, { "brightness", 153 } } } } });
    doc.insert("ip", QStringLiteral("127.0.0.15"));
    doc.insert("serial", QStringLiteral("TB30A1B2C3D4"));
    doc.insert("name", "TB30");
    doc.insert("devtype", 0x9620);
    doc.insert("offline", -1);
    return doc;
}

// A Unico processor, online: it reports no brightness.
QJsonObject unicoDocument()
{
    // No screens and so no cabinets: the slider is expected disabled at 0 of 100 and the label
    // "n/a".
    return QJsonObject { { "ip", QStringLiteral("127.0.0.16") },
        { "serial", QStringLiteral("UNICO-0001") }, { "name", "U9" }, { "devtype", 0x750B },
        { "offline", -1 } };
}

// isHidden reflects only a button's own hidden state, so the count does not depend on whether the
// preset group itself is visible.
int shownPresetButtons(const DevicesDlg* dialog)
{
    int shown = 0;
    for (const InputButton* button : dialog->presetButtons())
        shown += button->isHidden() ? 0 : 1;
    return shown;
}

// An offline device with the blank serial, stored after the dialog is shown to act as a fourth
// device.
QJsonObject blankDocument()
{
    return QJsonObject { { "ip", blankIp }, { "serial", blankSerial }, { "name", "New" },
        { "offline", offlineTime } };
}

// Registers the address and its serial first, then stores the document; the dialog only gives rows
// to devices identified this way.
void putDevice(const QJsonObject& doc)
{
    const QString serial = doc.value("serial").toString();
    DeviceRegistry::instance().setSerial(doc.value("ip").toString(), serial);
    DeviceDataStore::instance().replaceDocument(serial, doc);
}

// Flattens one level: a submenu's actions become "Parent/Child" and a disabled entry gains "
// (off)", so a whole menu compares as one list; the submenu action's own enabled state is not
// recorded.
QStringList menuEntries(QMenu* menu)
{
    QStringList entries;
    for (QAction* action : menu->actions()) {
        if (action->menu()) {
            for (QAction* sub : action->menu()->actions())
                entries.append(
                    action->text() + "/" + sub->text() + (sub->isEnabled() ? "" : " (off)"));
            continue;
        }
        entries.append(action->text() + (action->isEnabled() ? "" : " (off)"));
    }
    return entries;
}

} // namespace

class tst_DevicesDlg : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void formAndHeaders();
    void rowsAndCells_data();
    void rowsAndCells();
    void placeholderSerialsGetNoRow();
    void sizeText_data();
    void sizeText();
    void isVxFamily_data();
    void isVxFamily();
    void offlineRowDisablesMonitor();
    void deviceFetchedChangesOneRowOnly();
    void hiddenDialogIgnoresDeviceFetched();
    void brightnessControls_data();
    void brightnessControls();
    void familyBrightnessAndPresets_data();
    void familyBrightnessAndPresets();
    void sliderSendsRawValueToWorker();
    void presetButtons();
    void presetClickAppliesPreset();
    void monitorCheckStoresAndReports();
    void contextMenuEntries_data();
    void contextMenuEntries();
    void removeFirstOfThreeRows();
    void addDeviceShowsError();
    void windowKeepsTheSizeTheUserGaveIt();
    void addDeviceRefusesWhatIsNoAddress_data();
    void addDeviceRefusesWhatIsNoAddress();
    void changeSerialRefusesUsedSerialThenSends();
    void removedSignalRebuildsRows();
    void testModeOpensForTheDevice();
    void addScrFileCopiesAndPolls();
    void addScrFileRefusesUnsafeSerial();
    void addScrFileFailureKeepsTheInstalledFile();
    void deviceRemovedElsewhereLosesItsRow();

private:
    void startWorkers(const QStringList& ips);
    DevicesDlg* showDialog();

    // Reset in cleanup only after the dialog, which is built over this client's deviceActions().
    std::unique_ptr<Client> m_client;
    std::unique_ptr<DevicesDlg> m_dialog;
    // Supplies the drivers the worker pool uses and records what they are asked to do, read
    // through events() and count().
    TestDriverControl m_drivers;
};

void tst_DevicesDlg::init()
{
    ClientFixture::forgetAllDevices();
    m_drivers.clearEvents();
    // Both timing values are one day in milliseconds (86,400,000), far beyond any wait in these
    // tests.
    WorkerPoolFixture::setUp({ m_drivers.factory() }, { 24 * 3600 * 1000, 24 * 3600 * 1000 });
    ClientTimings timings;
    // Likewise a day, so whatever this delay holds back does not begin during a test.
    timings.startDelayMs = 24 * 3600 * 1000;
    m_client = std::make_unique<Client>(nullptr, timings);
    QVERIFY(m_client->isPrimaryInstance());
    putDevice(vxDocument());
    putDevice(mxDocument());
    putDevice(plainDocument());
}

void tst_DevicesDlg::cleanup()
{
    // Watches left armed for a box that never opened are cancelled first, so they cannot answer a
    // box in the next test.
    cancelModalWatches();
    m_dialog.reset();
    m_client.reset();
    QVERIFY(WorkerPoolFixture::tearDown());
}

// Hands the addresses to the fetch controller and waits until a driver exists for each; tests that
// expect driver events call this before acting.
void tst_DevicesDlg::startWorkers(const QStringList& ips)
{
    FetchController::instance()->setDevices(ips);
    QVERIFY(WorkerPoolFixture::waitForDrivers(ips));
}

// Any earlier dialog is destroyed only after the new one is built, when m_dialog is reassigned.
DevicesDlg* tst_DevicesDlg::showDialog()
{
    m_dialog = std::make_unique<DevicesDlg>(m_client.get(), &m_client->deviceActions());
    m_dialog->show();
    return m_dialog.get();
}

void tst_DevicesDlg::formAndHeaders()
{
    DevicesDlg* dialog = showDialog();
    Ui::DevicesDlg* form = dialog->form();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Devices"));
    QStringList headers;
    QList<int> widths;
    const QAbstractItemModel* model = form->tblDevices->model();
    for (int column = 0; column < model->columnCount(); ++column) {
        headers.append(model->headerData(column, Qt::Horizontal).toString());
        widths.append(form->tblDevices->columnWidth(column));
    }
    QCOMPARE(headers,
        (QStringList { "Name", "IP", "MAC", "Firmware", "Serial", "Size", "Status", "Monitor" }));
    // Widths in header order: 200 for Serial, 70 for Monitor, 150 for the rest.
    QCOMPARE(widths, (QList<int> { 150, 150, 150, 150, 200, 150, 150, 70 }));
    QCOMPARE(form->tblDevices->contextMenuPolicy(), Qt::CustomContextMenu);
    QCOMPARE(form->tblDevices->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(form->tblDevices->editTriggers(), QAbstractItemView::NoEditTriggers);

    // Before any device is selected the ten buttons read "Preset 1" to "Preset 10" in layout order
    // and their group is disabled.
    QCOMPARE(dialog->presetButtons().size(), 10);
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(dialog->presetButtons().at(i)->text(), QStringLiteral("Preset %1").arg(i + 1));
        QCOMPARE(form->lyPrests->indexOf(dialog->presetButtons().at(i)), i);
    }
    QVERIFY(!form->grpPresets->isEnabled());
    QVERIFY(form->btnClose->isDefault());
    // The editors that live elsewhere are offered only once they are hooked in.
    QVERIFY(!form->btnGlobalBr->isEnabled());
    QVERIFY(!form->btnEditPresets->isEnabled());
    // Only globalBrightness is hooked here, so only btnGlobalBr is checked for becoming enabled.
    DevicesDlg::Hooks hooks;
    hooks.globalBrightness = [](DevicesDlg*) {};
    dialog->setHooks(hooks);
    QVERIFY(form->btnGlobalBr->isEnabled());
}

void tst_DevicesDlg::rowsAndCells_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QStringList>("cells");

    const QString since = QStringLiteral("Offline since ")
        + QLocale().toString(QDateTime::fromSecsSinceEpoch(offlineTime), QLocale::ShortFormat);
    // No "offline" key reads ONLINE, and the VX canvas has no width or height, so Size is "N/A".
    QTest::newRow("VX: name, no offline key")
        << vxSerial
        << QStringList { "VX1000", vxIp, "54:B5:6C:00:00:01", "V1.4.2", vxSerial, "N/A", "ONLINE" };
    QTest::newRow("MX: custom name, canvas size, offline")
        << mxSerial
        << QStringList { "Lobby wall", mxIp, "54:B5:6C:00:00:02", "2.1.0", mxSerial, "1920 x 1080",
               since };
    QTest::newRow("no names, rectSize")
        << plainSerial
        << QStringList { "No Name", plainIp, "", "", plainSerial, "64 x 32", "ONLINE" };
}

void tst_DevicesDlg::rowsAndCells()
{
    QFETCH(QString, serial);
    QFETCH(QStringList, cells);
    DevicesDlg* dialog = showDialog();
    const QAbstractItemModel* table = dialog->form()->tblDevices->model();
    QCOMPARE(table->rowCount(), 3);
    // Rows are looked up by serial, so these checks do not depend on the order of the rows.
    const int row = dialog->rowOf(serial);
    QVERIFY(row >= 0);
    for (int column = 0; column < cells.size(); ++column)
        QCOMPARE(table->index(row, column).data().toString(), cells.at(column));
    // Each of the three fixture rows has a checkable monitor cell.
    QVERIFY(table->flags(table->index(row, DevicesDlg::ColMonitor)) & Qt::ItemIsUserCheckable);
}

void tst_DevicesDlg::placeholderSerialsGetNoRow()
{
    // A record stored without a registry entry, with the serial in the address@ form; only the
    // blank-serial device is registered, so four rows are expected, not five.
    DeviceDataStore::instance().replaceDocument(QStringLiteral("127.0.0.20@x"),
        QJsonObject { { "ip", "127.0.0.20" }, { "serial", "127.0.0.20@x" } });
    putDevice(blankDocument());
    DevicesDlg* dialog = showDialog();
    const QAbstractItemModel* table = dialog->form()->tblDevices->model();
    QCOMPARE(table->rowCount(), 4);
    QCOMPARE(dialog->rowOf(QStringLiteral("127.0.0.20@x")), -1);
    // A controller still carrying the factory's blank serial is marked.
    const int row = dialog->rowOf(blankSerial);
    // Only the blank serial's cell is red; the VX serial cell has no background at all.
    QCOMPARE(table->index(row, DevicesDlg::ColSerial).data(Qt::BackgroundRole).value<QBrush>(),
        QBrush(Qt::red));
    QVERIFY(!table->index(dialog->rowOf(vxSerial), DevicesDlg::ColSerial)
                 .data(Qt::BackgroundRole)
                 .isValid());
}

void tst_DevicesDlg::sizeText_data()
{
    QTest::addColumn<QJsonObject>("document");
    QTest::addColumn<QString>("size");

    // Traced precedence: a non-empty rectSize wins over the first screen's canvas (8 x 4 over 1920
    // x 1080), while a canvas with no size, an empty rectSize without screens, or an empty
    // document each give "N/A".
    QTest::newRow("rectSize") << QJsonObject {
        { "rectSize", QJsonArray { QJsonObject { { "width", 320 }, { "height", 240 } } } }
    } << "320 x 240";
    QTest::newRow("canvas of the first screen")
        << screensWith(QJsonObject { { "width", 1920 }, { "height", 1080 } }) << "1920 x 1080";
    QTest::newRow("rectSize wins") << [] {
        QJsonObject doc = screensWith(QJsonObject { { "width", 1920 }, { "height", 1080 } });
        doc.insert("rectSize", QJsonArray { QJsonObject { { "width", 8 }, { "height", 4 } } });
        return doc;
    }() << "8 x 4";
    QTest::newRow("VX canvas without size") << vxDocument() << "N/A";
    QTest::newRow("empty rectSize, no screens")
        << QJsonObject { { "rectSize", QJsonArray {} } } << "N/A";
    QTest::newRow("nothing") << QJsonObject {} << "N/A";
}

void tst_DevicesDlg::sizeText()
{
    QFETCH(QJsonObject, document);
    QFETCH(QString, size);
    QCOMPARE(DevicesDlg::sizeText(document), size);
}

void tst_DevicesDlg::isVxFamily_data()
{
    QTest::addColumn<int>("devtype");
    QTest::addColumn<bool>("vx");
    // Values on both sides of the edges the expectations imply: 0x621E is in and 0x621F out,
    // 0x622C is out and 0x622D in, and 0x6301 and 0 are out.
    QTest::newRow("0x6108") << 0x6108 << true;
    QTest::newRow("0x6200") << 0x6200 << true;
    QTest::newRow("0x621E") << 0x621E << true;
    QTest::newRow("0x621F") << 0x621F << false;
    QTest::newRow("0x622C") << 0x622C << false;
    QTest::newRow("0x622D") << 0x622D << true;
    QTest::newRow("0x6301") << 0x6301 << false;
    QTest::newRow("0") << 0 << false;
}

void tst_DevicesDlg::isVxFamily()
{
    QFETCH(int, devtype);
    QFETCH(bool, vx);
    QCOMPARE(DevicesDlg::isVxFamily(devtype), vx);
}

void tst_DevicesDlg::offlineRowDisablesMonitor()
{
    DevicesDlg* dialog = showDialog();
    const QAbstractItemModel* table = dialog->form()->tblDevices->model();
    const QModelIndex offline = table->index(dialog->rowOf(mxSerial), DevicesDlg::ColMonitor);
    const QModelIndex online = table->index(dialog->rowOf(vxSerial), DevicesDlg::ColMonitor);
    // The offline MX's check box is disabled whatever its stored state; the online VX's is
    // enabled.
    QVERIFY(!(table->flags(offline) & Qt::ItemIsEnabled));
    QCOMPARE(offline.data(Qt::CheckStateRole), QVariant(Qt::Unchecked)); // "monitor": false
    QVERIFY(table->flags(online) & Qt::ItemIsEnabled);
    QCOMPARE(online.data(Qt::CheckStateRole), QVariant(Qt::Checked)); // no key: monitored
}

void tst_DevicesDlg::deviceFetchedChangesOneRowOnly()
{
    DevicesDlg* dialog = showDialog();
    const QAbstractItemModel* table = dialog->form()->tblDevices->model();
    const int vxRow = dialog->rowOf(vxSerial);
    const int mxRow = dialog->rowOf(mxSerial);
    QSignalSpy changed(table, &QAbstractItemModel::dataChanged);

    DeviceDataStore::instance().setValue(vxSerial, "customName", "Stage left");
    DeviceDataStore::instance().setValue(vxSerial, "offline", offlineTime);
    // The dialog refreshes the row of the device at this address; the second argument differs
    // between tests (1, 0, -1) and the checks here rest only on the address.
    emit m_client->deviceFetched(vxIp, 1);

    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(dialog->rowOf(vxSerial), vxRow);
    QCOMPARE(table->index(vxRow, DevicesDlg::ColName).data().toString(), "Stage left");
    QVERIFY(table->index(vxRow, DevicesDlg::ColStatus).data().toString().startsWith("Offline"));
    // Exactly one dataChanged, from and to the VX row: the MX row keeps its text untouched.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), vxRow);
    QCOMPARE(changed.at(0).at(1).toModelIndex().row(), vxRow);
    QCOMPARE(table->index(mxRow, DevicesDlg::ColName).data().toString(), "Lobby wall");

    // A new device is appended below the known ones.
    putDevice(blankDocument());
    // A device new to the dialog is appended as row 3, and the earlier rows keep their indexes.
    emit m_client->deviceFetched(blankIp, 0);
    QCOMPARE(table->rowCount(), 4);
    QCOMPARE(dialog->rowOf(blankSerial), 3);
    QCOMPARE(dialog->rowOf(vxSerial), vxRow);
}

void tst_DevicesDlg::hiddenDialogIgnoresDeviceFetched()
{
    DevicesDlg* dialog = showDialog();
    dialog->form()->btnClose->click();
    QVERIFY(!dialog->isVisible());
    putDevice(blankDocument());
    // While hidden the dialog does not act on deviceFetched, so the count stays at 3; showing it
    // again brings in the fourth device.
    emit m_client->deviceFetched(blankIp, 0);
    QCOMPARE(dialog->form()->tblDevices->model()->rowCount(), 3);
    dialog->show();
    QCOMPARE(dialog->form()->tblDevices->model()->rowCount(), 4);
}

void tst_DevicesDlg::brightnessControls_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("presets");

    // Raw 128 of 255 is 50.196…, shown with one decimal as "50.2%"; presets are enabled only for
    // this online VX.
    QTest::newRow("VX raw 128") << vxSerial << true << 255 << 128 << "50.2%" << true;
    // Offline, the MX shows its 40 of 100 as "40.0%" but the slider and presets stay disabled.
    QTest::newRow("offline MX") << mxSerial << false << 100 << 40 << "40.0%" << false;
    // A TB controller (0x96xx) with no connected cabinet: no brightness to show.
    QTest::newRow("no connected cabinet") << plainSerial << false << 255 << 0 << "n/a" << false;
}

void tst_DevicesDlg::brightnessControls()
{
    QFETCH(QString, serial);
    QFETCH(bool, enabled);
    QFETCH(int, maximum);
    QFETCH(int, value);
    QFETCH(QString, label);
    QFETCH(bool, presets);
    DevicesDlg* dialog = showDialog();
    Ui::DevicesDlg* form = dialog->form();
    dialog->selectSerial(serial);

    QCOMPARE(form->sldBrightness->isEnabled(), enabled);
    QCOMPARE(form->sldBrightness->maximum(), maximum);
    QCOMPARE(form->sldBrightness->value(), value);
    QCOMPARE(form->lblBrightness->text(), label);
    QCOMPARE(form->grpPresets->isEnabled(), presets);

    // With no current row the slider and presets are disabled and the label is empty.
    form->tblDevices->setCurrentIndex(QModelIndex());
    QVERIFY(!form->sldBrightness->isEnabled());
    QVERIFY(!form->grpPresets->isEnabled());
    QVERIFY(form->lblBrightness->text().isEmpty());
}

void tst_DevicesDlg::familyBrightnessAndPresets_data()
{
    QTest::addColumn<QJsonObject>("document");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("label");

    QTest::newRow("TB raw 153") << tbDocument() << true << 255 << 153 << "60.0%";
    QTest::newRow("Unico without brightness") << unicoDocument() << false << 100 << 0 << "n/a";
    QTest::newRow("offline MX") << mxDocument() << false << 100 << 40 << "40.0%";
}

// Each family's brightness in percent of its own scale; the presets of the VX controller
// selected before never stay on show for a device without presets.
void tst_DevicesDlg::familyBrightnessAndPresets()
{
    QFETCH(QJsonObject, document);
    QFETCH(bool, enabled);
    QFETCH(int, maximum);
    QFETCH(int, value);
    QFETCH(QString, label);
    putDevice(document);
    DevicesDlg* dialog = showDialog();
    Ui::DevicesDlg* form = dialog->form();
    dialog->selectSerial(vxSerial);
    // Selecting the VX first shows its three preset buttons, so the final zero proves they are
    // hidden again when a device without presets is selected.
    QCOMPARE(shownPresetButtons(dialog), 3);

    dialog->selectSerial(document.value("serial").toString());
    QCOMPARE(form->sldBrightness->isEnabled(), enabled);
    QCOMPARE(form->sldBrightness->maximum(), maximum);
    QCOMPARE(form->sldBrightness->value(), value);
    QCOMPARE(form->lblBrightness->text(), label);
    QVERIFY(!form->grpPresets->isEnabled());
    QCOMPARE(shownPresetButtons(dialog), 0);
}

void tst_DevicesDlg::sliderSendsRawValueToWorker()
{
    startWorkers({ vxIp });
    DevicesDlg* dialog = showDialog();
    Ui::DevicesDlg* form = dialog->form();
    dialog->selectSerial(vxSerial);
    QVERIFY(m_drivers.events(QStringLiteral("brightness")).isEmpty()); // showing sends nothing

    // The raw 200 is sent to the VX's worker unconverted, and the label becomes 200 / 255 =
    // 78.43…, shown as "78.4%".
    form->sldBrightness->setValue(200);
    // Retried for up to 20 s because the command reaches the driver through the worker pool, not
    // within this call.
    QTRY_COMPARE_WITH_TIMEOUT(m_drivers.events(QStringLiteral("brightness")),
        QStringList { "brightness 127.0.0.11 200" }, 20000);
    QCOMPARE(form->lblBrightness->text(), QStringLiteral("78.4%"));
}

void tst_DevicesDlg::presetButtons()
{
    DevicesDlg* dialog = showDialog();
    dialog->selectSerial(vxSerial);
    const QList<InputButton*>& buttons = dialog->presetButtons();
    int visible = 0;
    for (InputButton* button : buttons)
        visible += button->isVisibleTo(dialog) ? 1 : 0;
    // presets(3, 1): only the three valid presets have visible buttons.
    QCOMPARE(visible, 3);
    // An empty name shows "Preset N", a 15-character name stays whole, and a 16-character one is
    // cut to its first 15 characters followed by "...".
    QCOMPARE(buttons.at(0)->text(), QStringLiteral("Preset 1"));
    QCOMPARE(buttons.at(1)->text(), QStringLiteral("Exactly15Chars!"));
    QCOMPARE(buttons.at(2)->text(), QStringLiteral("SixteenCharsLon..."));
    QVERIFY(buttons.at(1)->isOn());
    QVERIFY(!buttons.at(0)->isOn());
    // The active preset's lamp is RGB (76, 175, 80) and an inactive valid one's is red.
    QCOMPARE(buttons.at(1)->lampColor(), QColor(76, 175, 80));
    QCOMPARE(buttons.at(0)->lampColor(), QColor(Qt::red));

    // Offline, the group is disabled and the lamps grey.
    DeviceDataStore::instance().setValue(vxSerial, "offline", offlineTime);
    // The store already says offline; this signal makes the dialog show it, disabling the group
    // and turning the lamps grey.
    emit m_client->deviceFetched(vxIp, -1);
    QVERIFY(!dialog->form()->grpPresets->isEnabled());
    QCOMPARE(buttons.at(1)->lampColor(), QColor(Qt::gray));
}

void tst_DevicesDlg::presetClickAppliesPreset()
{
    startWorkers({ vxIp });
    DevicesDlg* dialog = showDialog();
    dialog->selectSerial(vxSerial);
    // The third button sends {"num":2}, so the preset number sent is the button's zero-based
    // index.
    dialog->presetButtons().at(2)->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_drivers.events(QStringLiteral("presets")),
        QStringList { QStringLiteral("presets %1 applyPreset {\"num\":2}").arg(vxIp) }, 20000);
}

void tst_DevicesDlg::monitorCheckStoresAndReports()
{
    DevicesDlg* dialog = showDialog();
    QTableView* view = dialog->form()->tblDevices;
    const QModelIndex cell = view->model()->index(dialog->rowOf(vxSerial), DevicesDlg::ColMonitor);
    view->scrollTo(cell);
    // Drains the store's pending changes, so the final isEmpty reflects only the click's change
    // having been taken.
    DeviceDataStore::instance().takeChanges();
    // A click on the centred check box.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
    QCOMPARE(cell.data(Qt::CheckStateRole), QVariant(Qt::Unchecked));
    // The uncheck is stored as "monitor": false under the VX serial.
    QCOMPARE(DeviceDataStore::instance().value(vxSerial, "monitor"), QJsonValue(false));
    // The change was reported (and so taken from the store).
    QVERIFY(DeviceDataStore::instance().takeChanges().isEmpty());
}

void tst_DevicesDlg::contextMenuEntries_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QStringList>("entries");

    const int none = int(Qt::NoModifier);
    const int both = int(Qt::ControlModifier | Qt::ShiftModifier);
    // Rules read from the rows: Test mode is enabled only when online and Remove device only when
    // offline; Send modbus command and Change device serial appear only with both Ctrl and Shift
    // and only for online devices, Ctrl alone adds nothing, Brightness Schedule stays off until
    // hooked, and Files holds one entry.
    QTest::newRow("online VX") << vxSerial << none
                               << QStringList { "Test mode", "Remove device (off)",
                                      "Brightness Schedule (off)", "Files/Add SCR file" };
    QTest::newRow("online VX, Ctrl+Shift")
        << vxSerial << both
        << QStringList { "Test mode", "Remove device (off)", "Send modbus command (off)",
               "Change device serial", "Brightness Schedule (off)", "Files/Add SCR file" };
    QTest::newRow("Ctrl only") << vxSerial << int(Qt::ControlModifier)
                               << QStringList { "Test mode", "Remove device (off)",
                                      "Brightness Schedule (off)", "Files/Add SCR file" };
    QTest::newRow("offline MX, Ctrl+Shift")
        << mxSerial << both
        << QStringList { "Test mode (off)", "Remove device", "Brightness Schedule (off)",
               "Files/Add SCR file" };
    QTest::newRow("0x96 family, Ctrl+Shift")
        << plainSerial << both
        << QStringList { "Test mode", "Remove device (off)", "Send modbus command (off)",
               "Change device serial", "Brightness Schedule (off)", "Files/Add SCR file" };
}

void tst_DevicesDlg::contextMenuEntries()
{
    QFETCH(QString, serial);
    QFETCH(int, modifiers);
    QFETCH(QStringList, entries);
    DevicesDlg* dialog = showDialog();
    // The test owns the returned menu, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(dialog->buildContextMenu(serial, Qt::KeyboardModifiers(modifiers)));
    QCOMPARE(menuEntries(menu.get()), entries);

    // Hooked-in editors make their entries available.
    DevicesDlg::Hooks hooks;
    hooks.modbus = [](DevicesDlg*, const QString&) {};
    hooks.brightnessSchedule = [](DevicesDlg*, const QString&, const QString&) {};
    dialog->setHooks(hooks);
    menu.reset(dialog->buildContextMenu(serial, Qt::KeyboardModifiers(modifiers)));
    const QStringList hooked = menuEntries(menu.get());
    // With hooks, "Brightness Schedule" is enabled for every row but the offline MX, and a modbus
    // entry listed off becomes enabled.
    QCOMPARE(hooked.contains(QStringLiteral("Brightness Schedule")), serial != mxSerial);
    if (entries.contains(QStringLiteral("Send modbus command (off)")))
        QVERIFY(hooked.contains(QStringLiteral("Send modbus command")));
}

void tst_DevicesDlg::removeFirstOfThreeRows()
{
    // Three offline devices; the first row's goes.
    DeviceDataStore::instance().setValue(vxSerial, "offline", offlineTime);
    DeviceDataStore::instance().setValue(plainSerial, "offline", offlineTime);
    startWorkers(DeviceRegistry::instance().addresses());
    DevicesDlg* dialog = showDialog();
    const QAbstractItemModel* table = dialog->form()->tblDevices->model();
    QCOMPARE(dialog->rowOf(vxSerial), 0);
    dialog->selectSerial(vxSerial);

    // Asked first; No keeps everything.
    SeenMessageBox declined;
    answerNextMessageBox(QMessageBox::No, &declined);
    // Answered No: the row and the registry entry stay.
    dialog->onContextAction(DevicesDlg::ActRemove, vxSerial);
    QVERIFY(declined.seen);
    QCOMPARE(declined.title, "Remove device");
    QVERIFY(declined.text.contains(vxIp));
    QCOMPARE(table->rowCount(), 3);
    QVERIFY(DeviceRegistry::instance().contains(vxIp));

    SeenMessageBox confirmed;
    answerNextMessageBox(QMessageBox::Yes, &confirmed);
    dialog->onContextAction(DevicesDlg::ActRemove, vxSerial);
    QVERIFY(confirmed.seen);

    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(dialog->rowOf(vxSerial), -1);
    QCOMPARE(dialog->rowOf(mxSerial), 0);
    QCOMPARE(dialog->rowOf(plainSerial), 1);
    QCOMPARE(table->index(0, DevicesDlg::ColSerial).data().toString(), mxSerial);
    QVERIFY(!DeviceRegistry::instance().contains(vxIp));
    QVERIFY(!DeviceDataStore::instance().hasRecord(vxSerial));
    // The fetch controller drops the address later, hence the retry; the MX address must stay.
    QTRY_VERIFY_WITH_TIMEOUT(!FetchController::instance()->addresses().contains(vxIp), 20000);
    QVERIFY(FetchController::instance()->addresses().contains(mxIp));
    // Saved: the file no longer lists it.
    DeviceRegistry::instance().resetForTests();
    QVERIFY(!DeviceRegistry::instance().contains(vxIp));
    QVERIFY(DeviceRegistry::instance().contains(mxIp));
}

void tst_DevicesDlg::addDeviceShowsError()
{
    DevicesDlg* dialog = showDialog();
    QString boxTitle;
    QString boxText;
    auto asked = whenModal<QInputDialog>([&](QInputDialog* input) {
        QCOMPARE(input->windowTitle(), QStringLiteral("Add device"));
        QCOMPARE(input->labelText(), QStringLiteral("Device Address"));
        // Padded with spaces; the error quotes the bare address, so the input is trimmed before
        // the duplicate check.
        input->setTextValue(QStringLiteral("  ") + vxIp + QStringLiteral(" "));
        input->accept();
    });
    // Armed before the click; the error box can come after the click returns, hence the retry on
    // shown.
    auto shown = whenModal<QMessageBox>([&](QMessageBox* box) {
        boxTitle = box->windowTitle();
        boxText = box->text();
        box->accept();
    });
    dialog->form()->btnAddDevice->click();
    QVERIFY(*asked);
    QTRY_VERIFY_WITH_TIMEOUT(*shown, 20000);
    QCOMPARE(boxTitle, QStringLiteral("Add device"));
    QCOMPARE(boxText,
        QStringLiteral("Failed to add this device.\nDevice with IP %1 already exist").arg(vxIp));
    // After the failure the button is back to "Add Device" and enabled.
    QCOMPARE(dialog->form()->btnAddDevice->text(), QStringLiteral("Add Device"));
    QVERIFY(dialog->form()->btnAddDevice->isEnabled());
}

void tst_DevicesDlg::windowKeepsTheSizeTheUserGaveIt()
{
    DevicesDlg* dialog = showDialog();
    // A size the user can give: no smaller than the layout allows (wider where fonts are wider).
    const QSize given = dialog->minimumSizeHint().expandedTo(QSize(1400, 700)) + QSize(20, 20);
    dialog->resize(given);
    // Close hides the dialog, so showing it again keeps the size given.
    dialog->form()->btnClose->click();
    dialog->show();
    QCOMPARE(dialog->size(), given);
    dialog->hide();
    // The next start of the agent opens it at that size too.
    DevicesDlg* again = showDialog();
    QCOMPARE(again->size(), given);
    again->hide();
    // Removes the saved size so later tests and runs start from the default.
    ClientSettings().raw().remove(ClientSettings::KeyDevicesWindowSize);
}

void tst_DevicesDlg::addDeviceRefusesWhatIsNoAddress_data()
{
    QTest::addColumn<QString>("typed");
    // An octet above 255, too few parts, and a word are all refused.
    QTest::newRow("number out of range") << "192.168.0.300";
    QTest::newRow("three numbers") << "10.0.1";
    QTest::newRow("a word") << "lobby";
}

void tst_DevicesDlg::addDeviceRefusesWhatIsNoAddress()
{
    QFETCH(QString, typed);
    DevicesDlg* dialog = showDialog();
    auto asked = whenModal<QInputDialog>([&](QInputDialog* input) {
        input->setTextValue(typed);
        input->accept();
    });
    SeenMessageBox box;
    answerNextMessageBox(QMessageBox::Ok, &box);
    const QStringList before = DeviceRegistry::instance().addresses();
    dialog->form()->btnAddDevice->click();
    QVERIFY(*asked);
    QVERIFY(box.seen);
    QCOMPARE(box.title, QStringLiteral("Add device"));
    QVERIFY2(box.text.contains(QStringLiteral("is not a device address")), qPrintable(box.text));
    QVERIFY(dialog->form()->btnAddDevice->isEnabled());
    // A refused entry leaves the registry's addresses unchanged.
    QCOMPARE(DeviceRegistry::instance().addresses(), before);
}

void tst_DevicesDlg::changeSerialRefusesUsedSerialThenSends()
{
    startWorkers({ vxIp });
    DevicesDlg* dialog = showDialog();
    dialog->selectSerial(vxSerial);

    QStringList prefilled;
    QString refusal;
    const QString fresh = QStringLiteral("AAAA-0000-0000-00FF");
    // The second serial dialog: it is expected prefilled with the VX serial again, not the refused
    // one, and gets the fresh serial in lower case.
    std::function<void(DeviceSerialDialog*)> second = [&](DeviceSerialDialog* serialDialog) {
        prefilled.append(serialDialog->form()->edtSerial->text());
        serialDialog->setSerial(fresh.toLower());
        serialDialog->form()->btnOk->click();
    };
    auto first = whenModal<DeviceSerialDialog>([&](DeviceSerialDialog* serialDialog) {
        prefilled.append(serialDialog->form()->edtSerial->text());
        serialDialog->setSerial(mxSerial); // the MX controller's
        // Each watch is armed inside the previous callback, just before the box it answers opens:
        // the refusal box, then the reopened serial dialog.
        whenModal<QMessageBox>([&](QMessageBox* box) {
            refusal = box->windowTitle() + ": " + box->text();
            whenModal<DeviceSerialDialog>(second);
            box->accept();
        });
        serialDialog->form()->btnOk->click();
    });
    dialog->on_changeSerial();
    QVERIFY(*first);
    QCOMPARE(prefilled, (QStringList { vxSerial, vxSerial }));
    QCOMPARE(refusal,
        QStringLiteral("Change Serial: Serial number %1 is used by device with address %2")
            .arg(mxSerial, mxIp));
    // The driver receives the fresh serial in upper case although it was typed in lower case.
    QTRY_COMPARE_WITH_TIMEOUT(m_drivers.events(QStringLiteral("serial")),
        QStringList { QStringLiteral("serial %1 %2").arg(vxIp, fresh) }, 20000);
}

void tst_DevicesDlg::removedSignalRebuildsRows()
{
    DevicesDlg* dialog = showDialog();
    DeviceRegistry::instance().removeDevice(vxSerial);
    // After the registry drops the VX, the controller's deviceRemoved makes the dialog drop its
    // row, and the rows below move up.
    emit FetchController::instance()->deviceRemoved(vxIp, vxSerial);
    QCOMPARE(dialog->form()->tblDevices->model()->rowCount(), 2);
    QCOMPARE(dialog->rowOf(vxSerial), -1);
    QCOMPARE(dialog->rowOf(mxSerial), 0);
    QCOMPARE(dialog->rowOf(plainSerial), 1);
}

void tst_DevicesDlg::testModeOpensForTheDevice()
{
    DevicesDlg* dialog = showDialog();
    QString shown;
    QWidget* parent = nullptr;
    auto ran = whenModal<TestModeDlg>([&](TestModeDlg* testMode) {
        shown = testMode->findChild<QLabel*>(QStringLiteral("lblDevice"))->text();
        parent = testMode->parentWidget();
        testMode->reject();
    });
    dialog->onContextAction(DevicesDlg::ActTestMode, vxSerial);
    QVERIFY(*ran);
    // The test mode dialog names the device as "name/address (serial)" and is opened with the
    // devices dialog as its parent.
    QCOMPARE(shown, QStringLiteral("VX1000/%1 (%2)").arg(vxIp, vxSerial));
    QCOMPARE(parent, dialog);
}

void tst_DevicesDlg::addScrFileCopiesAndPolls()
{
    startWorkers({ vxIp });
    QTemporaryDir source;
    const QString chosen = source.filePath(QStringLiteral("wall.scr"));
    QFile file(chosen);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("55aa0001");
    file.close();
    // An existing device.scr with other content, so the copy must replace it.
    QDir().mkpath(Paths::deviceDir(vxSerial));
    QFile old(Paths::deviceFile(vxSerial, QStringLiteral("device.scr")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    DevicesDlg* dialog = showDialog();
    // Earlier driver events are cleared, so the poll counted below is one after the dialog was
    // shown.
    m_drivers.clearEvents();
    QVERIFY(dialog->installScrFile(vxSerial, chosen));
    QFile copied(Paths::deviceFile(vxSerial, QStringLiteral("device.scr")));
    QVERIFY(copied.open(QIODevice::ReadOnly));
    QCOMPARE(copied.readAll(), QByteArray("55aa0001"));
    // The next poll reads the new file.
    QTRY_VERIFY_WITH_TIMEOUT(m_drivers.count(QStringLiteral("poll ") + vxIp) >= 1, 20000);
}

void tst_DevicesDlg::addScrFileRefusesUnsafeSerial()
{
    // A serial comes from the device: one that is not a plain name must not choose a path.
    const QString unsafe = QStringLiteral("../../evil");
    // Stored only in the data store, under a serial that points outside the storage directory.
    DeviceDataStore::instance().replaceDocument(
        unsafe, QJsonObject { { "ip", "127.0.0.40" }, { "serial", unsafe } });
    QTemporaryDir source;
    const QString chosen = source.filePath(QStringLiteral("x.scr"));
    QFile file(chosen);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    DevicesDlg* dialog = showDialog();
    QString error;
    auto shown = whenModal<QMessageBox>([&](QMessageBox* box) {
        error = box->windowTitle() + ": " + box->text();
        box->accept();
    });
    // Refused with the directory error, and no file appears at the path the serial points to.
    QVERIFY(!dialog->installScrFile(unsafe, chosen));
    QVERIFY(*shown);
    QCOMPARE(error, QStringLiteral("Add SCR: Failed to create device data directory."));
    QVERIFY(!QFile::exists(Paths::storageDir() + QStringLiteral("/../../evil/device.scr")));
}

void tst_DevicesDlg::addScrFileFailureKeepsTheInstalledFile()
{
    QDir().mkpath(Paths::deviceDir(vxSerial));
    const QString installed = Paths::deviceFile(vxSerial, QStringLiteral("device.scr"));
    QFile old(installed);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("55aa-old");
    old.close();
    QTemporaryDir source;

    DevicesDlg* dialog = showDialog();
    QString error;
    auto shown = whenModal<QMessageBox>([&](QMessageBox* box) {
        error = box->windowTitle() + ": " + box->text();
        box->accept();
    });
    // The chosen source never exists, so the copy fails; the installed file must keep its old
    // content.
    QVERIFY(!dialog->installScrFile(vxSerial, source.filePath(QStringLiteral("gone.scr"))));
    QVERIFY(*shown);
    QCOMPARE(error, QStringLiteral("Add SCR: Failed to copy SCR file"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("55aa-old"));
}

// A server's remove/device while the dialog is open: the row goes when the address's worker
// reports its end.
void tst_DevicesDlg::deviceRemovedElsewhereLosesItsRow()
{
    DevicesDlg* dialog = showDialog();
    QVERIFY(DeviceRegistry::instance().removeDevice(mxSerial));
    // The second argument is -1 and the registry no longer knows the MX serial, so its row goes
    // and the VX and plain rows move to 0 and 1.
    emit m_client->deviceFetched(mxIp, -1);
    QCOMPARE(dialog->form()->tblDevices->model()->rowCount(), 2);
    QCOMPARE(dialog->rowOf(mxSerial), -1);
    QCOMPARE(dialog->rowOf(vxSerial), 0);
    QCOMPARE(dialog->rowOf(plainSerial), 1);
}

TARN_ISOLATED_WIDGET_TEST_MAIN(tst_DevicesDlg)
#include "tst_devicesdlg.moc"
