/*
 * Drives the devices dialog with the real editor hooks from EditorHooks::make() against test
 * device drivers in a worker pool, and checks each editor it opens. init() builds a client,
 * registers two devices and waits until a driver exists for each address; showDialog() then builds
 * the dialog with the hooks and selects a device. Each test sets a whenModal callback before it
 * triggers an editor, because the editor runs modally inside the triggering call. The callback
 * records what the editor showed into locals and closes it. The test then checks those values, the
 * driver events and the schedule files on disk.
 */
#include "app/client.h"
#include "app/deviceactions.h"
#include "common/paths.h"
#include "devices/brightnessschedulestore.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "ui/brightnesssetup.h"
#include "ui/devicesdlg.h"
#include "ui/editorhooks.h"
#include "ui/layerconfiguration.h"
#include "ui/layerwidget.h"
#include "ui/modbussender.h"
#include "ui_devicesdlg.h"

#include "clientfixture.h"
#include "testdevicedriver.h"
#include "widgettest.h"
#include "workerpoolfixture.h"

#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

// The devices dialog with the editors it opens in the program (EditorHooks::make()): each one
// opens for the chosen device, shows what is stored for it, and what it applies reaches the
// worker and the stored files.

namespace {

// Milliseconds given to every wait in this file: for drivers, driver events and editor replies.
constexpr int Timeout = 20000;
constexpr int Vx600 = 0x620E; // one layer
const QString vxSerial = QStringLiteral("AAAA-0000-0000-0001");
const QString mxSerial = QStringLiteral("BBBB-0000-0000-0002");
// Addresses the devices are registered under; driver events carry them, so an event count per
// address shows which device's worker was reached.
const QString vxIp = QStringLiteral("127.0.0.11");
const QString mxIp = QStringLiteral("127.0.0.12");
// The devices' answer to "request" frames is the frame itself (TestDeviceDriver::rawRequest).
const QString SerialRead
    = QStringLiteral("55 AA 00 13 FE 00 00 00 00 00 00 00 16 00 00 00 08 00 84 56");

// Links the ip to the serial and replaces the stored document, so the dialog and the editors find
// the name and devtype from either the address or the serial.
void putDevice(const QString& ip, const QString& serial, const QString& name, int devtype)
{
    DeviceRegistry::instance().setSerial(ip, serial);
    DeviceDataStore::instance().replaceDocument(serial,
        QJsonObject { { "ip", ip }, { "serial", serial }, { "name", name }, { "devtype", devtype },
            { "offline", -1 } });
}

// What an editor showed while it was open.
struct SeenEditor
{
    // Each test expects the devices dialog here, so every editor must be created with that dialog
    // as its parent.
    QWidget* parent = nullptr;
    QString msgType;
    QString ip;
    QStringList rows;
    bool ready = false; // the asynchronous part the test waited for happened
};

// Edits the evening point of the schedule editor (18:00 -> 60 %) and closes it, applying.
void editAndApply(BrightnessSetup* dialog, SeenEditor* seen)
{
    // Everything is read before the close click below, which ends the editor.
    seen->parent = dialog->parentWidget();
    seen->msgType = dialog->msgType();
    seen->ip = dialog->ip();
    auto* table = child<QTableWidget>(*dialog, "tblSched");
    seen->rows = tableTexts(table);
    // With the stored schedule the table has two rows, 6:00 am and 6:00 pm; cell (1, 1) is the
    // value of the evening point, so 80 % becomes 60 %, the only difference between StoredSchedule
    // and EditedSchedule. With any other row count nothing is edited, and the later file
    // comparison fails.
    if (table->rowCount() == 2) {
        table->setCurrentCell(1, 1);
        table->item(1, 1)->setText(QStringLiteral("60 %"));
    }
    // "Apply changes before quit ?"
    whenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    // The question box opens modally inside this click, which is why its watch is set first;
    // answering Yes applies the edit.
    child<QPushButton>(*dialog, "btnClose")->click();
}

// Times are milliseconds since midnight: 21600000 ms = 6 h and 64800000 ms = 18 h, shown in the
// table as 6:00 am and 6:00 pm.
const char* StoredSchedule = R"({"type": 0, "schedule": [{"time": 21600000, "value": 20},
    {"time": 64800000, "value": 80}], "sensor": [], "sensor_poll": 60000, "sensor_port": 0,
    "sensor_index": 0, "sensor_serial": "AAAA-0000-0000-0001"})";
const char* EditedSchedule = R"({"type": 0, "schedule": [{"time": 21600000, "value": 20},
    {"time": 64800000, "value": 60}], "sensor": [], "sensor_poll": 60000, "sensor_port": 0,
    "sensor_index": 0, "sensor_serial": "AAAA-0000-0000-0001"})";

} // namespace

class tst_EditorHooks : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyEditorIsOffered();
    void deviceScheduleShownAndApplied();
    void globalScheduleShownAndApplied();
    void scheduleEditorNamesWhatItEditsAndReadsTheSensor_data();
    void scheduleEditorNamesWhatItEditsAndReadsTheSensor();
    void layerEditorTalksToTheWorker();
    void rawSenderSendsThroughTheWorker();

private:
    DevicesDlg* showDialog(const QString& currentSerial);

    std::unique_ptr<Client> m_client;
    std::unique_ptr<DevicesDlg> m_dialog;
    TestDriverControl m_drivers;
};

void tst_EditorHooks::init()
{
    // Forgetting all devices and deleting the three schedule files gives every test a start with
    // no stored schedule; the file-existence checks at the end of the schedule tests rely on this.
    ClientFixture::forgetAllDevices();
    for (const QString& file :
        { Paths::globalBrightnessFile(), BrightnessScheduleStore::deviceFilePath(vxSerial),
            BrightnessScheduleStore::deviceFilePath(mxSerial) })
        QFile::remove(file);
    m_drivers.clearEvents();
    // Both pool timings and the client's start delay below are one day (24 * 3600 * 1000 ms), far
    // longer than any Timeout wait, so none of them runs out during a test.
    WorkerPoolFixture::setUp({ m_drivers.factory() }, { 24 * 3600 * 1000, 24 * 3600 * 1000 });
    ClientTimings timings;
    timings.startDelayMs = 24 * 3600 * 1000;
    m_client = std::make_unique<Client>(nullptr, timings);
    QVERIFY(m_client->isPrimaryInstance());
    putDevice(vxIp, vxSerial, QStringLiteral("VX600"), Vx600);
    putDevice(mxIp, mxSerial, QStringLiteral("MX40"), 0x1A02);

    // Gives both addresses a worker; waitForDrivers returns true only once a driver exists for
    // each, so editors opened later have a worker to reach.
    FetchController::instance()->setDevices({ vxIp, mxIp });
    QVERIFY(WorkerPoolFixture::waitForDrivers({ vxIp, mxIp }, Timeout));
}

void tst_EditorHooks::cleanup()
{
    // Pending watches are cancelled first, so a callback left over from a failed test cannot catch
    // a dialog of the next one.
    cancelModalWatches();
    // The dialog was built with pointers into m_client, so it is destroyed before the client; the
    // pool goes last.
    m_dialog.reset();
    m_client.reset();
    QVERIFY(WorkerPoolFixture::tearDown());
}

DevicesDlg* tst_EditorHooks::showDialog(const QString& currentSerial)
{
    m_dialog = std::make_unique<DevicesDlg>(m_client.get(), &m_client->deviceActions());
    m_dialog->setHooks(EditorHooks::make());
    m_dialog->show();
    // Makes the device current; editors opened by button use it, while context actions name their
    // serial themselves.
    m_dialog->selectSerial(currentSerial);
    return m_dialog.get();
}

void tst_EditorHooks::everyEditorIsOffered()
{
    DevicesDlg* dialog = showDialog(vxSerial);
    QVERIFY(dialog->form()->btnEditPresets->isEnabled());
    QVERIFY(dialog->form()->btnGlobalBr->isEnabled());
    // Built with Control and Shift held; only the enabled actions are collected, by the action
    // code each keeps in its data.
    std::unique_ptr<QMenu> menu(
        dialog->buildContextMenu(vxSerial, Qt::ControlModifier | Qt::ShiftModifier));
    QList<int> enabled;
    for (QAction* action : menu->actions()) {
        if (action->isEnabled())
            enabled.append(action->data().toInt());
    }
    QVERIFY(enabled.contains(DevicesDlg::ActModbus));
    QVERIFY(enabled.contains(DevicesDlg::ActBrightnessSchedule));
}

void tst_EditorHooks::deviceScheduleShownAndApplied()
{
    const QString file = BrightnessScheduleStore::deviceFilePath(vxSerial);
    QVERIFY(BrightnessScheduleStore::writeFile(file, json(StoredSchedule)));
    DevicesDlg* dialog = showDialog(vxSerial);
    // Events caused by opening the dialog are dropped, so the counts below hold only what applying
    // the schedule caused.
    m_drivers.clearEvents();

    SeenEditor seen;
    // The callback runs while onContextAction is still inside the modal editor, so *ran can be
    // checked as soon as that call returns.
    auto ran
        = whenModal<BrightnessSetup>([&](BrightnessSetup* editor) { editAndApply(editor, &seen); });
    dialog->onContextAction(DevicesDlg::ActBrightnessSchedule, vxSerial);
    QVERIFY(*ran);
    QCOMPARE(seen.parent, dialog);
    QCOMPARE(seen.msgType, BrightnessSetup::DeviceScheduleType);
    QCOMPARE(seen.ip, vxIp);
    QCOMPARE(seen.rows, QStringList({ "6:00 am | 20 %", "6:00 pm | 80 %" }));

    // Stored in the device's file, and its driver runs the new schedule.
    QCOMPARE(BrightnessScheduleStore::readFile(file), json(EditedSchedule));
    // The schedule reaches the driver asynchronously, hence the wait; exactly one event must name
    // the VX and none the MX.
    QTRY_COMPARE_WITH_TIMEOUT(m_drivers.count(QStringLiteral("schedule ") + vxIp), 1, Timeout);
    QCOMPARE(m_drivers.count(QStringLiteral("schedule ") + mxIp), 0);
    QVERIFY(!QFile::exists(BrightnessScheduleStore::deviceFilePath(mxSerial)));
    QVERIFY(!QFile::exists(Paths::globalBrightnessFile()));
}

void tst_EditorHooks::globalScheduleShownAndApplied()
{
    QVERIFY(
        BrightnessScheduleStore::writeFile(Paths::globalBrightnessFile(), json(StoredSchedule)));
    // The MX is current but the site button is used, so the editor must open the site schedule
    // with no ip, whatever device is selected.
    DevicesDlg* dialog = showDialog(mxSerial);

    SeenEditor seen;
    auto ran
        = whenModal<BrightnessSetup>([&](BrightnessSetup* editor) { editAndApply(editor, &seen); });
    dialog->form()->btnGlobalBr->click();
    QVERIFY(*ran);
    QCOMPARE(seen.parent, dialog);
    QCOMPARE(seen.msgType, BrightnessSetup::GlobalScheduleType);
    QCOMPARE(seen.ip, QString());
    QCOMPARE(seen.rows, QStringList({ "6:00 am | 20 %", "6:00 pm | 80 %" }));

    QCOMPARE(
        BrightnessScheduleStore::readFile(Paths::globalBrightnessFile()), json(EditedSchedule));
    // Once the editor has closed, requestGlobalSchedule must already return the edited schedule.
    QCOMPARE(BrightnessScheduleStore::requestGlobalSchedule(), json(EditedSchedule));
    QVERIFY(!QFile::exists(BrightnessScheduleStore::deviceFilePath(vxSerial)));
    QVERIFY(!QFile::exists(BrightnessScheduleStore::deviceFilePath(mxSerial)));
}

void tst_EditorHooks::scheduleEditorNamesWhatItEditsAndReadsTheSensor_data()
{
    // site picks the site button over the device's context action; choices is the number of
    // entries in the editor's device box.
    QTest::addColumn<bool>("site");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("sensorSerial");
    QTest::addColumn<int>("choices");

    // The MX is the second device of the list: the box must not name the first.
    QTest::newRow("device") << false
                            << QStringLiteral("Brightness schedule \u2014 MX40 (%1)").arg(mxSerial)
                            << mxSerial << 1;
    // The site editor lists both devices, and the test picks the VX there by its serial; the
    // device editor lists only the MX.
    QTest::newRow("site") << true << "Site brightness schedule" << vxSerial << 2;
}

void tst_EditorHooks::scheduleEditorNamesWhatItEditsAndReadsTheSensor()
{
    QFETCH(bool, site);
    QFETCH(QString, title);
    QFETCH(QString, sensorSerial);
    QFETCH(int, choices);
    // Lux value the test drivers report for a sensor read; it must come back in the label text
    // checked at the end.
    m_drivers.sensorLux = 500;
    DevicesDlg* dialog = showDialog(mxSerial);

    QString seenTitle;
    QString seenSerial;
    int seenChoices = 0;
    bool read = false;
    QString reading;
    auto ran = whenModal<BrightnessSetup>([&](BrightnessSetup* editor) {
        seenTitle = editor->windowTitle();
        auto* devices = child<QComboBox>(*editor, "cmbDevices");
        seenChoices = devices->count();
        // Only the site editor needs a choice; the device editor must already show its own device
        // as the current entry.
        if (site)
            devices->setCurrentIndex(devices->findData(sensorSerial));
        seenSerial = devices->currentData().toString();
        child<QPushButton>(*editor, "btnReadSensor")->click();
        auto* lux = child<QLabel>(*editor, "lblLux");
        // The label ends in "reading..." while a read is in progress, so the wait ends at the
        // first other text; read stays false if Timeout passes first.
        read = QTest::qWaitFor(
            [lux] { return !lux->text().endsWith(QStringLiteral("reading...")); }, Timeout);
        reading = lux->text();
        // reject() closes without applying, so this test stores nothing.
        editor->reject();
    });
    if (site)
        dialog->form()->btnGlobalBr->click();
    else
        dialog->onContextAction(DevicesDlg::ActBrightnessSchedule, mxSerial);
    QVERIFY(*ran);
    QCOMPARE(seenTitle, title);
    QCOMPARE(seenSerial, sensorSerial);
    QCOMPARE(seenChoices, choices);
    QVERIFY(read);
    QCOMPARE(reading, QStringLiteral("Current light level: 500 Lux"));
}

void tst_EditorHooks::layerEditorTalksToTheWorker()
{
    DevicesDlg* dialog = showDialog(vxSerial);
    m_drivers.clearEvents();
    // Exact event text the driver logs for the editor's first request: an empty request object for
    // the VX's address.
    const QString request = QStringLiteral("presets %1 request {}").arg(vxIp);

    SeenEditor seen;
    int layerCount = 0;
    bool answered = false;
    QString sizeText;
    auto ran = whenModal<LayerConfiguration>([&](LayerConfiguration* editor) {
        seen.parent = editor->parentWidget();
        // Read as soon as the editor opens, before any answer arrives, so the count comes from the
        // model alone.
        layerCount = int(editor->layers().size());
        // The editor's first request reaches the device's worker ...
        seen.ready = QTest::qWaitFor(
            [&] { return m_drivers.events(QStringLiteral("presets")).contains(request); }, Timeout);
        // ... and the worker's answer reaches the editor.
        FetchController::instance()->withFetcher(vxIp, [](DeviceInfoFetcher* worker) {
            // Emitting the worker's own signal checks the path from worker to editor; its single
            // 1280x720 layer gives a size the wait below can recognise.
            emit worker->presetsInformationReady(
                json(R"({"presets": [{"name": "Opening", "valid": true}], "out_w": 1920,
                    "out_h": 1080, "layers": [{"on": true, "prio": 0, "src": 1, "x": 0, "y": 0,
                    "w": 1280, "h": 720, "opacity": 255}]})"),
                QStringLiteral("request"), nullptr);
        });
        // Waits until the editor shows that size; sizeText is read again afterwards and is empty
        // if the editor has no layers.
        answered = QTest::qWaitFor(
            [&] {
                return !editor->layers().isEmpty()
                    && editor->layers().first()->sizeText() == "1280x720";
            },
            Timeout);
        sizeText = editor->layers().isEmpty() ? QString() : editor->layers().first()->sizeText();
        editor->reject();
    });
    dialog->form()->btnEditPresets->click();
    QVERIFY(*ran);
    QCOMPARE(seen.parent, dialog);
    QVERIFY(layerCount >= 1); // the model's layers
    QVERIFY(seen.ready);
    QVERIFY(answered);
    QCOMPARE(sizeText, QStringLiteral("1280x720"));
    // Only the device's own worker was asked.
    QCOMPARE(m_drivers.events(QStringLiteral("presets")), QStringList { request });
}

void tst_EditorHooks::rawSenderSendsThroughTheWorker()
{
    DevicesDlg* dialog = showDialog(vxSerial);
    m_drivers.clearEvents();

    SeenEditor seen;
    QString serial;
    QString reply;
    auto ran = whenModal<ModbusSender>([&](ModbusSender* sender) {
        seen.parent = sender->parentWidget();
        seen.ip = sender->ip();
        serial = sender->serial();
        child<QPlainTextEdit>(*sender, "edtRaw")->setPlainText(SerialRead);
        child<QPushButton>(*sender, "btnSend")->click();
        auto* response = child<QPlainTextEdit>(*sender, "edtResponse");
        seen.ready = QTest::qWaitFor([&] { return !response->toPlainText().isEmpty(); }, Timeout);
        reply = response->toPlainText();
        sender->reject();
    });
    // The context action names the VX, so the sender's ip and serial must both be the VX's.
    dialog->onContextAction(DevicesDlg::ActModbus, vxSerial);
    QVERIFY(*ran);
    QCOMPARE(seen.parent, dialog);
    QCOMPARE(seen.ip, vxIp);
    QCOMPARE(serial, vxSerial);
    // The driver logs the frame as lowercase hex with no spaces; the reply is compared after
    // simplified() and dropping spaces, against the same hex in uppercase.
    const QString hex = QString(SerialRead).remove(' ').toLower();
    QCOMPARE(m_drivers.events(QStringLiteral("raw")), QStringList { "raw " + vxIp + " " + hex });
    QVERIFY(seen.ready);
    QCOMPARE(reply.simplified().remove(' '), hex.toUpper());
}

TARN_ISOLATED_WIDGET_TEST_MAIN(tst_EditorHooks)
#include "tst_editorhooks.moc"
