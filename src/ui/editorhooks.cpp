/*
 * Builds the DevicesDlg hooks, each of which opens a modal editor on the stack, and wires the
 * brightness schedule editor to BrightnessScheduleStore. Both schedule hooks go through
 * runScheduleEditor. It fills a BrightnessSetup either with the one edited device or with every
 * stored device as a sensor choice, gives it scheduleOperations bound to that same dialog, then
 * starts and runs it. The operations reach the dialog through a QPointer, so a sensor query made
 * after the dialog is gone does nothing.
 */
#include "ui/editorhooks.h"

#include "devices/brightnessschedulestore.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "ui/brightnesssetup.h"
#include "ui/brightnesssetupdata.h"
#include "ui/layerconfiguration.h"
#include "ui/modbussender.h"

#include <QJsonArray>
#include <QMessageBox>
#include <QPointer>

namespace {

// `dialog` may be null once the editor is destroyed, and the box then opens without a parent.
void reportStoreFailure(QWidget* dialog)
{
    QMessageBox::critical(dialog, QStringLiteral("Brightness schedule"),
        QStringLiteral("The schedule could not be stored; the one in force stays."));
}

// Every identified device (allDocuments() leaves out the others) as a choice of light sensor.
void addSensorDevices(BrightnessSetup& dialog)
{
    const QJsonArray documents = DeviceDataStore::instance().allDocuments();
    for (const QJsonValue& value : documents) {
        const QJsonObject document = value.toObject();
        // The sensor is chosen by serial, and the label only shows the address and names.
        dialog.addDevice(document.value(QStringLiteral("serial")).toString(),
            BrightnessSetupData::deviceLabel(document.value(QStringLiteral("ip")).toString(),
                document.value(QStringLiteral("customName")).toString(),
                document.value(QStringLiteral("name")).toString()));
    }
}

// `serial` is the device whose schedule is edited; empty for the site schedule.
void runScheduleEditor(
    DevicesDlg* parent, const QString& msgType, const QString& serial, const QString& ip)
{
    BrightnessSetup dialog(parent);
    dialog.setMsgType(msgType);
    if (serial.isEmpty()) {
        addSensorDevices(dialog);
    } else {
        const QJsonObject document = DeviceDataStore::instance().document(serial);
        dialog.setEditedDevice(serial,
            BrightnessSetupData::editedDeviceText(
                document.value(QStringLiteral("customName")).toString(),
                document.value(QStringLiteral("name")).toString(), serial));
    }
    // The operations are bound to this stack dialog, which lives until exec() returns.
    dialog.setOperations(EditorHooks::scheduleOperations(&dialog));
    dialog.start(ip);
    dialog.exec();
}

} // namespace

namespace EditorHooks {

BrightnessScheduleOperations scheduleOperations(QWidget* dialog)
{
    // The guarded pointer reads null once the widget is destroyed, and querySensor checks for
    // that.
    QPointer<QWidget> target(dialog);
    BrightnessScheduleOperations operations;
    // Reading a schedule needs no dialog, so these are plain function pointers into the store;
    // only storing and sensor queries report back.
    operations.deviceSchedule = &BrightnessScheduleStore::requestDeviceSchedule;
    operations.globalSchedule = &BrightnessScheduleStore::requestGlobalSchedule;
    operations.applyDeviceSchedule = [target](const QString& ip, const QJsonObject& setup) {
        if (!BrightnessScheduleStore::applyDeviceSchedule(ip, setup))
            reportStoreFailure(target);
    };
    operations.applyGlobalSchedule = [target](const QJsonObject& setup) {
        if (!BrightnessScheduleStore::applyGlobalSchedule(setup))
            reportStoreFailure(target);
    };
    operations.querySensor
        = [target](const QString& ip, const QString& sensorSerial, int port, int card) {
              // Only a BrightnessSetup can take a reading; any other widget, or a destroyed one,
              // makes the query a no-op.
              auto* setup = qobject_cast<BrightnessSetup*>(target.data());
              if (!setup)
                  return;
              const bool asked = BrightnessScheduleStore::querySensor(ip, sensorSerial, port, card,
                  setup, [setup](bool valid, int lux) { setup->setSensorReading(valid, lux); });
              // When the store says it did not ask, the dialog is told at once of an invalid
              // reading with lux 0.
              if (!asked)
                  setup->setSensorReading(false, 0);
          };
    return operations;
}

DevicesDlg::Hooks make()
{
    DevicesDlg::Hooks hooks;
    hooks.modbus = [](DevicesDlg* parent, const QString& serial) {
        // The dialog is destroyed when this lambda returns, right after exec().
        ModbusSender dialog(parent);
        dialog.setDevice(serial);
        dialog.exec();
    };
    hooks.brightnessSchedule = [](DevicesDlg* parent, const QString& serial, const QString& ip) {
        runScheduleEditor(parent, BrightnessSetup::DeviceScheduleType, serial, ip);
    };
    hooks.globalBrightness = [](DevicesDlg* parent) {
        runScheduleEditor(parent, BrightnessSetup::GlobalScheduleType, QString(), QString());
    };
    hooks.editPresets = [](DevicesDlg* parent, const QJsonObject& document) {
        LayerConfiguration dialog(parent);
        dialog.setDevice(document);
        const QString ip = document.value(QStringLiteral("ip")).toString();
        // Layer requests go up to the devices dialog, which passes them on.
        QObject::connect(
            &dialog, &LayerConfiguration::layerData, parent, &DevicesDlg::on_requestLayerData);
        // The worker's own answers: the controller's are for every device.
        FetchController::instance()->withFetcher(ip, [&dialog](DeviceInfoFetcher* worker) {
            // The dialog is the receiver, so Qt drops this connection when the dialog is destroyed
            // at the end of the lambda, and the worker outlives it harmlessly.
            QObject::connect(worker, &DeviceInfoFetcher::presetsInformationReady, &dialog,
                &LayerConfiguration::updateLayerData);
        });
        // LayerConfiguration's own exec() emits the first layer request, so both connections must
        // exist before this call for the answer to reach updateLayerData.
        dialog.exec();
    };
    return hooks;
}

} // namespace EditorHooks
