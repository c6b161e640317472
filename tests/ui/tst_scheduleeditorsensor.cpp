// The schedule editors against a simulated controller with a light sensor, wired as the program
// wires them (EditorHooks): Read Sensor in a device's own editor and in the site editor must read
// the same controller's sensor.

#include "app/client.h"
#include "app/deviceactions.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "devicesim/vxcontroller.h"
#include "drivers/drivercandidates.h"
#include "ui/brightnesssetup.h"
#include "ui/devicesdlg.h"
#include "ui/editorhooks.h"
#include "ui_devicesdlg.h"

#include "clientfixture.h"
#include "widgettest.h"
#include "workerpoolfixture.h"

#include <QComboBox>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>

namespace {
// Upper bound in milliseconds for every wait in this test: the first fetch, the sensor answer, and
// retiring or tearing down the worker pool.
constexpr int Timeout = 20000;
const QString Ip = QStringLiteral("127.0.0.77");
} // namespace

class tst_ScheduleEditorSensor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void readSensor_data();
    void readSensor();

private:
    std::unique_ptr<VxController> m_device;
    std::unique_ptr<Client> m_client;
    std::unique_ptr<DevicesDlg> m_dialog;
};

void tst_ScheduleEditorSensor::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void tst_ScheduleEditorSensor::init()
{
    WorkerPoolFixture::setUp(driverCandidates(WorkerPoolFixture::shortDriverTimings()));
}

// Watches are cancelled first so no pending whenModal callback writes to a finished case's
// variables. The dialog holds the client, so it goes before the client. The simulated controller
// stops only after the worker pool is torn down.
void tst_ScheduleEditorSensor::cleanup()
{
    cancelModalWatches();
    m_dialog.reset();
    QVERIFY(WorkerPoolFixture::retireAllWorkers(Timeout));
    m_client.reset();
    QVERIFY(WorkerPoolFixture::tearDown(Timeout));
    m_device.reset();
}

void tst_ScheduleEditorSensor::readSensor_data()
{
    QTest::addColumn<bool>("site");
    QTest::newRow("device editor") << false;
    QTest::newRow("site editor") << true;
}

void tst_ScheduleEditorSensor::readSensor()
{
    QFETCH(bool, site);
    ClientFixture::forgetAllDevices();
    m_device = std::make_unique<VxController>(VxProfiles::vx600());
    // The controller reports 500 lux, the value both editors must show in the final comparison.
    m_device->setSensorReading(500, true);
    QVERIFY(m_device->startInThread(QHostAddress(Ip)));
    ClientTimings timings;
    // A start delay of a day keeps the client's delayed start from running within the test.
    timings.startDelayMs = 24 * 3600 * 1000;
    m_client = std::make_unique<Client>(nullptr, timings);
    // The spy exists before setDevices() so the first update cannot be missed.
    QSignalSpy updates(FetchController::instance(), &FetchController::deviceUpdated);
    DeviceRegistry::instance().addNamed(Ip, QStringLiteral("test"));
    FetchController::instance()->setDevices({ Ip });
    // Waits for an update naming Ip with 0 as its second argument; updates for other addresses or
    // with other values are passed over.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QList<QVariant>& update : updates) {
                if (update.at(0).toString() == Ip && update.at(1).toInt() == 0)
                    return true;
            }
            return false;
        }(),
        Timeout);
    // Read once the update has arrived; both paths locate the controller by this serial.
    const QString serial = DeviceRegistry::instance().serialForIp(Ip);

    m_dialog = std::make_unique<DevicesDlg>(m_client.get(), &m_client->deviceActions());
    m_dialog->setHooks(EditorHooks::make());
    m_dialog->show();
    m_dialog->selectSerial(serial);

    QString reading;
    // The watch is set before the click because each editor opens modally, and the click returns
    // only after the editor closes.
    auto ran = whenModal<BrightnessSetup>([&](BrightnessSetup* editor) {
        auto* devices = child<QComboBox>(*editor, "cmbDevices");
        // The site editor must be pointed at this controller through the serial stored as item
        // data; the device editor is already opened for it.
        if (site)
            devices->setCurrentIndex(devices->findData(serial));
        child<QPushButton>(*editor, "btnReadSensor")->click();
        auto* lux = child<QLabel>(*editor, "lblLux");
        // The label ends in 'reading...' while the request is out. A timeout is not checked here,
        // since the text compared below then fails.
        const bool answered = QTest::qWaitFor(
            [lux] { return !lux->text().endsWith(QStringLiteral("reading...")); }, Timeout);
        Q_UNUSED(answered); // the text below tells
        reading = lux->text();
        editor->reject();
    });
    if (site)
        m_dialog->form()->btnGlobalBr->click();
    else
        m_dialog->onContextAction(DevicesDlg::ActBrightnessSchedule, serial);
    QVERIFY(*ran);
    QCOMPARE(reading, QStringLiteral("Current light level: 500 Lux"));
}

TARN_ISOLATED_WIDGET_TEST_MAIN(tst_ScheduleEditorSensor)

#include "tst_scheduleeditorsensor.moc"
