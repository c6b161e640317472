#include "ui/devicesdlg.h"
#include "ui_devicesdlg.h"

#include "app/client.h"
#include "common/logging.h"
#include "common/paths.h"
#include "common/settings.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "protocols/modeltables.h"
#include "ui/checkitem.h"
#include "ui/deviceserialdialog.h"
#include "ui/inputbutton.h"
#include "ui/testmodedlg.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHostAddress>
#include <QInputDialog>
#include <QJsonArray>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalBlocker>

namespace {

constexpr int presetCount = 10;
constexpr int presetNameLength = 15;
constexpr int vxBrightnessMax = 255;
constexpr int percentMax = 100;
// TB controllers (model codes 0x96xx) hold brightness in the same 0-255 register as the VX family.
constexpr int tbModelHighByte = 0x96;
// The brightness label of a device that reports none (a Unico processor, no connected cabinet).
const QString noBrightnessText = QStringLiteral("n/a");
const int columnWidths[DevicesDlg::ColumnCount] = { 150, 150, 150, 150, 200, 150, 150, 70 };

// Serials of controllers still carrying the factory's blank identity.
const QString blankSerialPrefix = QStringLiteral("1303-0D00");
const QString blankSerialSuffix = QStringLiteral("-FFFF");

qint64 offlineOf(const QJsonObject& document)
{
    return document.value(QStringLiteral("offline")).toInteger(-1);
}

int devtypeOf(const QJsonObject& document)
{
    return document.value(QStringLiteral("devtype")).toInt(0);
}

// The brightness of the first connected cabinet, -1 when there is none.
double cabinetBrightness(const QJsonObject& document)
{
    const QJsonArray screens = document.value(QStringLiteral("screens")).toArray();
    for (const QJsonValue& screen : screens) {
        const QJsonArray canvases = screen.toObject().value(QStringLiteral("canvases")).toArray();
        for (const QJsonValue& canvas : canvases) {
            const QJsonArray cabinets
                = canvas.toObject().value(QStringLiteral("cabinets")).toArray();
            for (const QJsonValue& cabinet : cabinets) {
                const QJsonObject object = cabinet.toObject();
                if (object.value(QStringLiteral("connect")).toInt(0) != 0)
                    return object.value(QStringLiteral("brightness")).toDouble(-1);
            }
        }
    }
    return -1;
}

QString percentText(double percent)
{
    return QStringLiteral("%1%").arg(percent, 0, 'f', 1);
}

// Runs `use` with the worker of the address; false when it has none.
bool withWorker(const QString& ip, const std::function<void(DeviceInfoFetcher*)>& use)
{
    if (ip.isEmpty())
        return false;
    return FetchController::instance()->withFetcher(ip, use);
}

} // namespace

DevicesDlg::DevicesDlg(Client* client, QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::DevicesDlg>())
    , m_client(client)
{
    ui->setupUi(this);
    for (int column = 0; column < ColumnCount; ++column)
        ui->tblDevices->setColumnWidth(column, columnWidths[column]);

    for (int number = presetCount; number >= 1; --number) {
        auto* button = new InputButton(ui->grpPresets);
        button->setText(QStringLiteral("Preset %1").arg(number));
        m_presetButtons.prepend(button);
        ui->lyPrests->insertWidget(0, button);
        connect(button, &QPushButton::clicked, this, &DevicesDlg::on_presetClicked);
    }
    ui->grpPresets->setEnabled(false);
    connect(FetchController::instance(), &FetchController::deviceRemoved, this,
        &DevicesDlg::on_deviceRmoved);
    setHooks({});
}

DevicesDlg::~DevicesDlg() = default;

void DevicesDlg::setHooks(const Hooks& hooks)
{
    m_hooks = hooks;
    // Stays disabled inside an enabled group while there is no editor to open.
    ui->btnEditPresets->setEnabled(bool(m_hooks.editPresets));
    ui->btnGlobalBr->setEnabled(bool(m_hooks.globalBrightness));
}

bool DevicesDlg::isVxFamily(int devtype)
{
    return ModelTables::isVxFamily(devtype);
}

bool DevicesDlg::hasRawBrightness(int devtype)
{
    return isVxFamily(devtype) || (devtype >> 8) == tbModelHighByte;
}

QString DevicesDlg::nameText(const QJsonObject& document)
{
    QString name = document.value(QStringLiteral("customName")).toString();
    if (name.isEmpty())
        name = document.value(QStringLiteral("name")).toString();
    if (name.isEmpty())
        name = QStringLiteral("No Name");
    return name;
}

QString DevicesDlg::sizeText(const QJsonObject& document)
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
    return QStringLiteral("%1 x %2").arg(width.toInt()).arg(height.toInt());
}

QString DevicesDlg::statusText(const QJsonObject& document)
{
    const qint64 offline = offlineOf(document);
    if (offline < 0)
        return QStringLiteral("ONLINE");
    // In the user's own date and time format (a fixed month/day order misleads half the world).
    return QStringLiteral("Offline since %1")
        .arg(QLocale().toString(QDateTime::fromSecsSinceEpoch(offline), QLocale::ShortFormat));
}

void DevicesDlg::setVisible(bool visible)
{
    // The window keeps the size the user gave it, also from one start of the agent to the next.
    ClientSettings settings;
    if (visible && !m_sizeRestored) {
        m_sizeRestored = true;
        const QSize size = settings.raw().value(ClientSettings::KeyDevicesWindowSize).toSize();
        if (size.isValid())
            resize(size);
    } else if (!visible && isVisible()) {
        settings.raw().setValue(ClientSettings::KeyDevicesWindowSize, size());
    }
    if (visible && !m_fetchedConnection) {
        m_fetchedConnection
            = connect(m_client, &Client::deviceFetched, this, &DevicesDlg::deviceFetched);
        refreshTable();
    } else if (!visible && m_fetchedConnection) {
        disconnect(m_fetchedConnection);
        m_fetchedConnection = {};
    }
    QDialog::setVisible(visible);
}

void DevicesDlg::deviceFetched(QString ip, int status)
{
    Q_UNUSED(ip);
    Q_UNUSED(status);
    refreshTable();
}

void DevicesDlg::refreshTable()
{
    const QJsonArray documents = DeviceDataStore::instance().allDocuments();
    for (const QJsonValue& value : documents) {
        const QJsonObject document = value.toObject();
        // Only identified devices: allDocuments() leaves out empty and placeholder serials.
        const QString serial = document.value(QStringLiteral("serial")).toString();
        int row = m_rows.value(serial, -1);
        if (row < 0) {
            row = ui->tblDevices->rowCount();
            ui->tblDevices->insertRow(row);
            for (int column = ColumnCount - 1; column >= 0; --column)
                ui->tblDevices->setItem(row, column, new QTableWidgetItem());
            auto* check = new CheckItem();
            connect(check, &CheckItem::changed, this, &DevicesDlg::on_monitorChanged);
            ui->tblDevices->setCellWidget(row, ColMonitor, check);
            m_rows.insert(serial, row);
        }
        fillRow(document, row);
    }
    updateControls();
}

void DevicesDlg::fillRow(const QJsonObject& document, int row)
{
    QTableWidget* table = ui->tblDevices;
    const QString serial = document.value(QStringLiteral("serial")).toString();
    table->item(row, ColName)->setText(nameText(document));
    table->item(row, ColIp)->setText(document.value(QStringLiteral("ip")).toString());
    table->item(row, ColMac)->setText(document.value(QStringLiteral("mac")).toString());
    table->item(row, ColFirmware)->setText(document.value(QStringLiteral("firmware")).toString());
    table->item(row, ColSerial)->setText(serial);
    if (serial.startsWith(blankSerialPrefix) && serial.endsWith(blankSerialSuffix))
        table->item(row, ColSerial)->setBackground(Qt::red);
    table->item(row, ColSize)->setText(sizeText(document));
    table->item(row, ColStatus)->setText(statusText(document));

    if (auto* check = qobject_cast<CheckItem*>(table->cellWidget(row, ColMonitor))) {
        check->setSerial(serial);
        check->setEnabled(offlineOf(document) < 0);
        check->setCheckedSilently(document.value(QStringLiteral("monitor")).toBool(true));
    }
}

QString DevicesDlg::currentSerial() const
{
    const int row = ui->tblDevices->currentRow();
    if (row < 0 || !ui->tblDevices->item(row, ColSerial))
        return {};
    return ui->tblDevices->item(row, ColSerial)->text();
}

QString DevicesDlg::currentIp() const
{
    const int row = ui->tblDevices->currentRow();
    if (row < 0 || !ui->tblDevices->item(row, ColIp))
        return {};
    return ui->tblDevices->item(row, ColIp)->text();
}

void DevicesDlg::updateControls()
{
    const QString serial = currentSerial();
    if (serial.isEmpty())
        return;
    const QJsonObject document = DeviceDataStore::instance().document(serial);
    const bool online = offlineOf(document) < 0;
    const int devtype = devtypeOf(document);
    const bool vx = isVxFamily(devtype);

    // Presets are the selected device's own: another device's buttons never stay on show.
    ui->grpPresets->setEnabled(online && vx);
    if (online && vx)
        updatePresets(document);
    else
        clearPresets();

    const double brightness = cabinetBrightness(document);
    const bool known = brightness > -1;
    double percent = 0;
    {
        const QSignalBlocker blocker(ui->sldBrightness);
        ui->sldBrightness->setEnabled(online && known);
        if (hasRawBrightness(devtype)) {
            ui->sldBrightness->setMaximum(vxBrightnessMax);
            const int value = qBound(0, int(qMax(0.0, brightness)), vxBrightnessMax);
            ui->sldBrightness->setValue(value);
            percent = value * 100.0 / vxBrightnessMax;
        } else {
            ui->sldBrightness->setMaximum(percentMax);
            percent = qBound(0.0, brightness, double(percentMax));
            ui->sldBrightness->setValue(int(percent));
        }
    }
    ui->lblBrightness->setText(known ? percentText(percent) : noBrightnessText);
}

void DevicesDlg::clearPresets()
{
    for (InputButton* button : std::as_const(m_presetButtons)) {
        button->setVisible(false);
        button->setOn(false);
    }
}

void DevicesDlg::updatePresets(const QJsonObject& document)
{
    const QJsonArray presets = document.value(QStringLiteral("presets")).toArray();
    for (int i = 0; i < m_presetButtons.size(); ++i) {
        InputButton* button = m_presetButtons.at(i);
        if (i >= presets.size()) {
            button->setVisible(false);
            continue;
        }
        const QJsonObject preset = presets.at(i).toObject();
        button->setVisible(preset.value(QStringLiteral("valid")).toBool(false));
        button->setOn(preset.value(QStringLiteral("on")).toBool(false));
        QString name = preset.value(QStringLiteral("name")).toString();
        if (name.isEmpty())
            name = QStringLiteral("Preset %1").arg(i + 1);
        if (name.size() > presetNameLength)
            name = name.left(presetNameLength) + QStringLiteral("...");
        button->setText(name);
    }
}

void DevicesDlg::on_requestLayerData(
    QString ip, QString serial, QString type, QJsonObject dataObject)
{
    Q_UNUSED(serial);
    withWorker(ip,
        [&](DeviceInfoFetcher* worker) { worker->presetsInformation(type, dataObject, nullptr); });
}

void DevicesDlg::on_btnClose_clicked()
{
    hide();
}

QMenu* DevicesDlg::buildContextMenu(const QString& serial, Qt::KeyboardModifiers modifiers)
{
    const DeviceDataStore& store = DeviceDataStore::instance();
    const bool online = store.value(serial, QStringLiteral("offline")).toInteger(-1) < 0;
    const int devtype = store.value(serial, QStringLiteral("devtype")).toInt(0);

    auto* menu = new QMenu(this);
    auto add = [](QMenu* target, const QString& text, int code, bool enabled) {
        QAction* action = target->addAction(text);
        action->setData(code);
        action->setEnabled(enabled);
    };
    add(menu, QStringLiteral("Test mode"), ActTestMode, online);
    add(menu, QStringLiteral("Remove device"), ActRemove, !online);
    const bool engineering
        = modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::ShiftModifier);
    const bool rawCapable = isVxFamily(devtype) || (devtype >= 0x621F && devtype <= 0x622C)
        || (devtype & 0x7200) == 0x7200 || ((devtype >> 8) & 0xff) == 0x96;
    if (engineering && rawCapable) {
        add(menu, QStringLiteral("Send modbus command"), ActModbus, bool(m_hooks.modbus));
        add(menu, QStringLiteral("Change device serial"), ActChangeSerial, online);
    }
    add(menu, QStringLiteral("Brightness Schedule"), ActBrightnessSchedule,
        online && bool(m_hooks.brightnessSchedule));
    QMenu* files = menu->addMenu(QStringLiteral("Files"));
    add(files, QStringLiteral("Add SCR file"), ActAddScr, true);
    return menu;
}

void DevicesDlg::on_tblDevices_customContextMenuRequested(QPoint pos)
{
    const QString serial = currentSerial();
    if (serial.isEmpty())
        return;
    std::unique_ptr<QMenu> menu(
        buildContextMenu(serial, QGuiApplication::queryKeyboardModifiers()));
    QAction* chosen = menu->exec(ui->tblDevices->viewport()->mapToGlobal(pos));
    if (chosen)
        onContextAction(chosen->data().toInt(), serial);
}

void DevicesDlg::onContextAction(int code, const QString& serial)
{
    switch (code) {
    case ActTestMode: {
        TestModeDlg dialog(this);
        dialog.setDevice(DeviceDataStore::instance().document(serial));
        dialog.exec();
        break;
    }
    case ActAddScr:
        addScrFile(serial);
        break;
    case ActRemove:
        removeDevice(serial);
        break;
    case ActModbus:
        on_modbus();
        break;
    case ActChangeSerial:
        on_changeSerial();
        break;
    case ActBrightnessSchedule:
        on_brightnessSchedule();
        break;
    default:
        break;
    }
}

void DevicesDlg::on_tblDevices_currentItemChanged(
    QTableWidgetItem* current, QTableWidgetItem* previous)
{
    Q_UNUSED(previous);
    if (current) {
        updateControls();
        return;
    }
    ui->grpPresets->setEnabled(false);
    clearPresets();
    ui->sldBrightness->setEnabled(false);
    ui->lblBrightness->clear();
}

void DevicesDlg::on_sldBrightness_valueChanged(int value)
{
    const bool sent = withWorker(
        currentIp(), [value](DeviceInfoFetcher* worker) { worker->setBrightness(double(value)); });
    if (sent)
        ui->lblBrightness->setText(percentText(100.0 / ui->sldBrightness->maximum() * value));
}

void DevicesDlg::on_monitorChanged(bool checked, QString serial)
{
    if (serial.isEmpty())
        return;
    DeviceDataStore::instance().setValue(serial, QStringLiteral("monitor"), checked);
    m_client->sendUpdatedDeviceInfo();
}

void DevicesDlg::on_btnAddDevice_clicked()
{
    const QString address = QInputDialog::getText(
        this, QStringLiteral("Add device"), QStringLiteral("Device Address"))
                                .trimmed();
    if (address.isEmpty())
        return;
    // Controllers are reached by IPv4 address: anything else is refused before any probe.
    // Four numbers in full: the shorthand forms the parser also takes ("10.0.1") are slips.
    static const QRegularExpression dotted(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    const QHostAddress parsed(address);
    if (!dotted.match(address).hasMatch() || parsed.protocol() != QAbstractSocket::IPv4Protocol) {
        showError(QStringLiteral("Add device"),
            QStringLiteral("\"%1\" is not a device address. Type the controller's IPv4 "
                           "address, for example 192.168.0.10.")
                .arg(address));
        return;
    }
    // The probe runs without blocking; the button says so until the answer arrives (never once
    // this dialog is gone).
    const QString buttonText = ui->btnAddDevice->text();
    ui->btnAddDevice->setEnabled(false);
    ui->btnAddDevice->setText(QStringLiteral("Probing %1...").arg(parsed.toString()));
    m_client->addDeviceByIp(parsed.toString(), this, [this, buttonText](const QString& message) {
        ui->btnAddDevice->setText(buttonText);
        ui->btnAddDevice->setEnabled(true);
        if (!message.isEmpty())
            showError(QStringLiteral("Add device"),
                QStringLiteral("Failed to add this device.\n%1").arg(message));
    });
}

void DevicesDlg::on_btnEditPresets_clicked()
{
    const QString serial = currentSerial();
    if (serial.isEmpty() || !m_hooks.editPresets)
        return;
    const QJsonObject document = DeviceDataStore::instance().document(serial);
    if (!FetchController::instance()->fetcher(document.value(QStringLiteral("ip")).toString()))
        return;
    m_hooks.editPresets(this, document);
}

void DevicesDlg::on_presetClicked()
{
    const int index = m_presetButtons.indexOf(qobject_cast<InputButton*>(sender()));
    if (index < 0)
        return;
    withWorker(currentIp(), [index](DeviceInfoFetcher* worker) {
        worker->presetsInformation(QStringLiteral("applyPreset"),
            QJsonObject { { QStringLiteral("num"), index } }, nullptr);
    });
}

void DevicesDlg::on_modbus()
{
    const QString serial = currentSerial();
    if (serial.isEmpty() || !m_hooks.modbus)
        return;
    m_hooks.modbus(this, serial);
}

void DevicesDlg::on_changeSerial()
{
    DeviceDataStore& store = DeviceDataStore::instance();
    for (;;) {
        const QString serial = currentSerial();
        if (serial.isEmpty())
            return;
        DeviceSerialDialog dialog(this);
        dialog.setSerial(serial);
        if (dialog.exec() != QDialog::Accepted)
            return;
        const QString newSerial = dialog.serial();
        // Serials typed by hand differ from the devices' own only in case and separators.
        const QString existing = store.findSerial(newSerial);
        if (!existing.isEmpty()) {
            showError(QStringLiteral("Change Serial"),
                QStringLiteral("Serial number %1 is used by device with address %2")
                    .arg(newSerial, store.value(existing, QStringLiteral("ip")).toString()));
            continue;
        }
        const QString ip = DeviceRegistry::instance().ipForSerial(serial);
        const bool found = withWorker(
            ip, [&newSerial](DeviceInfoFetcher* worker) { worker->changeDeviceSerial(newSerial); });
        if (!found)
            showError(QStringLiteral("Change Serial"),
                QStringLiteral(
                    "Can not change this device serial. Failed to get the device interface."));
        return;
    }
}

void DevicesDlg::clearRows()
{
    ui->tblDevices->setRowCount(0);
    m_rows.clear();
}

void DevicesDlg::on_deviceRmoved(QString ip, QString serial)
{
    Q_UNUSED(ip);
    Q_UNUSED(serial);
    setUpdatesEnabled(false);
    clearRows();
    refreshTable();
    setUpdatesEnabled(true);
}

void DevicesDlg::on_brightnessSchedule()
{
    const QString serial = currentSerial();
    if (serial.isEmpty() || !m_hooks.brightnessSchedule)
        return;
    m_hooks.brightnessSchedule(this, serial, DeviceRegistry::instance().ipForSerial(serial));
}

void DevicesDlg::on_btnGlobalBr_clicked()
{
    if (m_hooks.globalBrightness)
        m_hooks.globalBrightness(this);
}

void DevicesDlg::addScrFile(const QString& serial)
{
    const QString source = QFileDialog::getOpenFileName(
        this, QStringLiteral("Select SCR file"), QString(), QStringLiteral("SCR Files (*.scr)"));
    if (source.isEmpty())
        return;
    installScrFile(serial, source);
}

bool DevicesDlg::installScrFile(const QString& serial, const QString& source)
{
    // A serial names the directory only when it is a plain path component.
    const QString directory = Paths::deviceDir(serial);
    if (directory.isEmpty() || !QDir().mkpath(directory)) {
        showError(
            QStringLiteral("Add SCR"), QStringLiteral("Failed to create device data directory."));
        return false;
    }
    const QString target = QDir(directory).filePath(QStringLiteral("device.scr"));
    QFile::remove(target);
    if (!QFile::copy(source, target)) {
        showError(QStringLiteral("Add SCR"), QStringLiteral("Failed to copy SCR file"));
        return false;
    }
    withWorker(DeviceRegistry::instance().ipForSerial(serial),
        [](DeviceInfoFetcher* worker) { worker->fetchNow(); });
    return true;
}

void DevicesDlg::removeDevice(const QString& serial)
{
    if (currentIp().isEmpty() || !m_rows.contains(serial))
        return;
    // Removing forgets the device, its name and its schedule: never on a slip of the mouse.
    const QString name = nameText(DeviceDataStore::instance().document(serial));
    if (QMessageBox::question(this, QStringLiteral("Remove device"),
            QStringLiteral("Remove %1 (%2, %3) from this site?").arg(name, currentIp(), serial),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    const int row = m_rows.take(serial);
    ui->tblDevices->removeRow(row);
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it) {
        if (it.value() > row)
            --it.value();
    }
    DeviceRegistry::instance().removeDevice(serial);
    m_client->alignWorkers();
}

void DevicesDlg::showError(const QString& title, const QString& text)
{
    QMessageBox::critical(this, title, text, QMessageBox::Ok);
}
