/*
 * Shows the agent's devices in a table backed by DeviceListModel, with preset buttons, a
 * brightness slider and a context menu that all act on the table's current row. While the dialog
 * is shown, Client::deviceFetched reaches the model, and a reload on each show catches up on poll
 * results missed while hidden. A change of the current row, or a dataChanged that covers it, leads
 * to updateControls, which reads that device's document from DeviceActions afresh. Commands go to
 * the device through DeviceActions::withWorker, keyed by the current row's address. Editors and
 * other tools come from the owner through Hooks, and a hook left empty disables its button or menu
 * entry.
 */
#include "ui/devicesdlg.h"
#include "ui_devicesdlg.h"

#include "app/client.h"
#include "app/deviceactions.h"
#include "common/settings.h"
#include "devices/deviceinfofetcher.h"
#include "protocols/modeltables.h"
#include "ui/devicelistmodel.h"
#include "ui/deviceserialdialog.h"
#include "ui/inputbutton.h"
#include "ui/testmodedlg.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

namespace {

// The number of preset buttons built. updatePresets shows at most this many, even when a document
// lists more.
constexpr int presetCount = 10;
// Longer names are cut to this length and get "..." appended, so a 20-character name is shown as
// 18 characters.
constexpr int presetNameLength = 15;
// The slider maximum for devices with raw brightness. The value 255 is shown as 100.0%.
constexpr int vxBrightnessMax = 255;
constexpr int percentMax = 100;
// TB controllers (model codes 0x96xx) hold brightness in the same 0-255 register as the VX family.
constexpr int tbModelHighByte = 0x96;
// The brightness label of a device that reports none (a Unico processor, no connected cabinet).
const QString noBrightnessText = QStringLiteral("n/a");
// One width per column, in DeviceColumns order. A column added to the enum with no value here gets
// width 0, because the remaining elements are zero-initialised.
const int columnWidths[DevicesDlg::ColumnCount] = { 150, 150, 150, 150, 200, 150, 150, 70 };

// Returns -1 when "offline" is absent or not a number. Callers treat any negative value as online.
qint64 offlineOf(const QJsonObject& document)
{
    return document.value(QStringLiteral("offline")).toInteger(-1);
}

// Returns 0 when "devtype" is absent, which matches no family test below.
int devtypeOf(const QJsonObject& document)
{
    return document.value(QStringLiteral("devtype")).toInt(0);
}

// The brightness of the first connected cabinet, -1 when there is none.
double cabinetBrightness(const QJsonObject& document)
{
    // Walks screens, then canvases, then cabinets, and the first cabinet with a nonzero "connect"
    // decides the result. If that cabinet has no "brightness", the result is also -1, which reads
    // as unknown.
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

// Always one decimal place, so 50 gives "50.0%".
QString percentText(double percent)
{
    return QStringLiteral("%1%").arg(percent, 0, 'f', 1);
}

// The "Monitor" cell: its check box centred in the cell, toggled by a click on it or by the
// space key.
class CentredCheckDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Draws the cell without its indicator, so the style does not place the box at the left edge.
    // It then draws the indicator alone, centred in checkRect, with State_On or State_Off taken
    // from the check state and no focus frame.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
        const QModelIndex& index) const override
    {
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        const bool hasCheck = cell.features.testFlag(QStyleOptionViewItem::HasCheckIndicator);
        cell.features.setFlag(QStyleOptionViewItem::HasCheckIndicator, false);
        QStyle* style = styleOf(option);
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);
        if (!hasCheck)
            return;
        QStyleOptionViewItem check = cell;
        check.rect = checkRect(option);
        check.state.setFlag(QStyle::State_HasFocus, false);
        check.state |= cell.checkState == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, cell.widget);
    }

protected:
    // Acts only on checkable, enabled cells that carry a check state. Clicks with another button,
    // or clicks outside the box, fall through to the view, so the row can still be selected. A
    // click toggles on release, and Space or Select toggles as well.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
        const QModelIndex& index) override
    {
        const Qt::ItemFlags flags = model->flags(index);
        const QVariant state = index.data(Qt::CheckStateRole);
        if (!flags.testFlag(Qt::ItemIsUserCheckable) || !flags.testFlag(Qt::ItemIsEnabled)
            || !state.isValid())
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton
                || !checkRect(option).contains(mouse->position().toPoint()))
                return false;
            // The press and a double click belong to the check box, not to the row.
            if (event->type() != QEvent::MouseButtonRelease)
                return true;
            break;
        }
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Space && key != Qt::Key_Select)
                return false;
            break;
        }
        default:
            return false;
        }
        // Checked becomes Unchecked, and any other state becomes Checked. The model's setData then
        // emits monitorChanged.
        const bool checked = state.toInt() == Qt::Checked;
        return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }

private:
    static QStyle* styleOf(const QStyleOptionViewItem& option)
    {
        return option.widget ? option.widget->style() : QApplication::style();
    }

    // The indicator size comes from the style's pixel metrics, aligned to the centre of the cell
    // according to layout direction. paint and the hit test in editorEvent share this rect, so a
    // click lands where the box is drawn.
    static QRect checkRect(const QStyleOptionViewItem& option)
    {
        QStyle* style = styleOf(option);
        const QSize size(style->pixelMetric(QStyle::PM_IndicatorWidth, &option, option.widget),
            style->pixelMetric(QStyle::PM_IndicatorHeight, &option, option.widget));
        return QStyle::alignedRect(option.direction, Qt::AlignCenter, size, option.rect);
    }
};

} // namespace

DevicesDlg::DevicesDlg(Client* client, DeviceActions* actions, QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::DevicesDlg>())
    , m_client(client)
    , m_actions(actions)
    , m_model(new DeviceListModel(*actions, this))
{
    ui->setupUi(this);
    ui->tblDevices->setModel(m_model);
    // The delegate is parented to the table, so it is deleted along with it.
    ui->tblDevices->setItemDelegateForColumn(ColMonitor, new CentredCheckDelegate(ui->tblDevices));
    for (int column = 0; column < ColumnCount; ++column)
        ui->tblDevices->setColumnWidth(column, columnWidths[column]);
    // Connected after setModel, because setModel gives the view a new selection model.
    connect(ui->tblDevices->selectionModel(), &QItemSelectionModel::currentChanged, this,
        &DevicesDlg::currentRowChanged);
    // Refreshes the controls only when the changed range includes the current row. See
    // rowsChanged.
    connect(m_model, &DeviceListModel::dataChanged, this, &DevicesDlg::rowsChanged);
    connect(m_model, &DeviceListModel::monitorChanged, this, &DevicesDlg::on_monitorChanged);

    // Counts down and prepends, so Preset 10 is inserted first and Preset 1 ends up at the front
    // of both the layout and m_presetButtons. A button's list index is therefore its preset number
    // minus one, which on_presetClicked sends as "num".
    for (int number = presetCount; number >= 1; --number) {
        auto* button = new InputButton(ui->grpPresets);
        button->setText(QStringLiteral("Preset %1").arg(number));
        m_presetButtons.prepend(button);
        ui->lyPrests->insertWidget(0, button);
        connect(button, &QPushButton::clicked, this, &DevicesDlg::on_presetClicked);
    }
    // Stays disabled until updateControls finds an online VX-family device at the current row.
    ui->grpPresets->setEnabled(false);
    // Removals are followed also while the dialog is hidden: no row outlives its device.
    connect(m_actions, &DeviceActions::deviceRemoved, m_model,
        [this](const QString&, const QString& serial) { m_model->refreshSerial(serial); });
    // Starts with no hooks, which disables the hook buttons until the owner calls setHooks.
    setHooks({});
}

DevicesDlg::~DevicesDlg() = default;

// Replaces every hook at once. The modbus and brightnessSchedule hooks have no button; they are
// checked when the menu is built and again when the action runs.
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

// Raw 0-255 brightness applies to the VX family and to devtypes whose high byte is 0x96: 0x9612 >>
// 8 gives 0x96.
bool DevicesDlg::hasRawBrightness(int devtype)
{
    return isVxFamily(devtype) || (devtype >> 8) == tbModelHighByte;
}

QString DevicesDlg::nameText(const QJsonObject& document)
{
    return DeviceListModel::nameText(document);
}

QString DevicesDlg::sizeText(const QJsonObject& document)
{
    return DeviceListModel::sizeText(document);
}

QString DevicesDlg::statusText(const QJsonObject& document)
{
    return DeviceListModel::statusText(document);
}

int DevicesDlg::rowOf(const QString& serial) const
{
    return m_model->rowOf(serial);
}

// For a serial without a row this clears the current index. currentRowChanged then disables and
// clears the controls.
void DevicesDlg::selectSerial(const QString& serial)
{
    const int row = m_model->rowOf(serial);
    ui->tblDevices->setCurrentIndex(row < 0 ? QModelIndex() : m_model->index(row, ColName));
}

// The saved size is restored only on the first show in this process and stored on each hide from a
// visible state. m_fetchedConnection also serves as the "shown" flag, so a repeated
// setVisible(true) neither connects twice nor reloads again. The base class is called last, so the
// resize happens before the window appears.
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
        m_model->reload();
        updateControls();
    } else if (!visible && m_fetchedConnection) {
        disconnect(m_fetchedConnection);
        m_fetchedConnection = {};
    }
    QDialog::setVisible(visible);
}

// The status is ignored: the model reads the device's document again in any case.
void DevicesDlg::deviceFetched(QString ip, int status)
{
    Q_UNUSED(status);
    m_model->deviceUpdated(ip);
}

void DevicesDlg::rowsChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    const int current = ui->tblDevices->currentIndex().row();
    if (current >= topLeft.row() && current <= bottomRight.row())
        updateControls();
}

// With no current row, the row is -1 and serialAt returns an empty string, so callers bail out.
QString DevicesDlg::currentSerial() const
{
    return m_model->serialAt(ui->tblDevices->currentIndex().row());
}

QString DevicesDlg::currentIp() const
{
    return m_model->ipAt(ui->tblDevices->currentIndex().row());
}

// Without a current device, the controls are left untouched here; currentRowChanged clears them
// when the selection is lost.
void DevicesDlg::updateControls()
{
    const QString serial = currentSerial();
    if (serial.isEmpty())
        return;
    const QJsonObject document = m_actions->document(serial);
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
        // Blocks the slider's signals so that setting its maximum and value does not reach
        // on_sldBrightness_valueChanged and send the value back to the device.
        const QSignalBlocker blocker(ui->sldBrightness);
        ui->sldBrightness->setEnabled(online && known);
        // An unknown brightness of -1 clamps to 0. For example, 128 gives 128 * 100 / 255 =
        // 50.196, shown as "50.2%".
        if (hasRawBrightness(devtype)) {
            ui->sldBrightness->setMaximum(vxBrightnessMax);
            const int value = qBound(0, int(qMax(0.0, brightness)), vxBrightnessMax);
            ui->sldBrightness->setValue(value);
            percent = value * 100.0 / vxBrightnessMax;
        } else {
            ui->sldBrightness->setMaximum(percentMax);
            // Percent devices report 0-100 directly, so 57.5 sets the slider to 57 and the label
            // to "57.5%".
            percent = qBound(0.0, brightness, double(percentMax));
            ui->sldBrightness->setValue(int(percent));
        }
    }
    ui->lblBrightness->setText(known ? percentText(percent) : noBrightnessText);
}

// Hides all the buttons and switches them off, so no other device's preset state stays on show.
void DevicesDlg::clearPresets()
{
    for (InputButton* button : std::as_const(m_presetButtons)) {
        button->setVisible(false);
        button->setOn(false);
    }
}

// Button i shows preset i only when that preset is "valid". Buttons past the end of the array are
// hidden, and an empty name falls back to "Preset" plus the one-based number.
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

// Forwards a presets request of the given type to the worker for the address. The serial is not
// used.
void DevicesDlg::on_requestLayerData(
    QString ip, QString serial, QString type, QJsonObject dataObject)
{
    Q_UNUSED(serial);
    m_actions->withWorker(ip,
        [&](DeviceInfoFetcher* worker) { worker->presetsInformation(type, dataObject, nullptr); });
}

void DevicesDlg::on_btnClose_clicked()
{
    hide();
}

// The menu is parented to the dialog, but the caller deletes it. Each action carries its Act code
// in data(). Test mode needs an online device and Remove needs an offline one.
QMenu* DevicesDlg::buildContextMenu(const QString& serial, Qt::KeyboardModifiers modifiers)
{
    const QJsonObject document = m_actions->document(serial);
    const bool online = offlineOf(document) < 0;
    const int devtype = devtypeOf(document);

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
    // The engineering items need Ctrl+Shift held and one of these devtype tests to pass. For
    // example, 0x7234 & 0x7200 gives 0x7200, so it matches, and 0x9601 matches through its high
    // byte.
    const bool rawCapable = isVxFamily(devtype) || (devtype >= 0x621F && devtype <= 0x622C)
        || (devtype & 0x7200) == 0x7200 || ((devtype >> 8) & 0xff) == 0x96;
    if (engineering && rawCapable) {
        add(menu, QStringLiteral("Send modbus command"), ActModbus, bool(m_hooks.modbus));
        add(menu, QStringLiteral("Change device serial"), ActChangeSerial, online);
    }
    add(menu, QStringLiteral("Brightness Schedule"), ActBrightnessSchedule,
        online && bool(m_hooks.brightnessSchedule));
    // The Files submenu is always present, and Add SCR is enabled regardless of the device's
    // state.
    QMenu* files = menu->addMenu(QStringLiteral("Files"));
    add(files, QStringLiteral("Add SCR file"), ActAddScr, true);
    return menu;
}

// The menu applies to the current row, not to the row under the cursor. The modifiers are read
// when the menu opens. The signal's position is in viewport coordinates, hence the mapping, and
// the unique_ptr deletes the menu once exec returns.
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

// Codes without a case, which includes a dismissed menu's absent action, do nothing. Test mode
// gets a snapshot of the document and runs modally.
void DevicesDlg::onContextAction(int code, const QString& serial)
{
    switch (code) {
    case ActTestMode: {
        TestModeDlg dialog(this);
        dialog.setDevice(m_actions->document(serial));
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

// A valid index refreshes the controls from that device. Losing the selection disables and clears
// everything that updateControls would set.
void DevicesDlg::currentRowChanged(const QModelIndex& current)
{
    if (current.isValid()) {
        updateControls();
        return;
    }
    ui->grpPresets->setEnabled(false);
    clearPresets();
    ui->sldBrightness->setEnabled(false);
    ui->lblBrightness->clear();
}

// Runs only on operator changes, since updateControls blocks the signals. The label is updated
// only once the value has gone to a worker. For example, maximum 255 and value 51 give 100 / 255 *
// 51 = "20.0%".
void DevicesDlg::on_sldBrightness_valueChanged(int value)
{
    const bool sent = m_actions->withWorker(
        currentIp(), [value](DeviceInfoFetcher* worker) { worker->setBrightness(double(value)); });
    if (sent)
        ui->lblBrightness->setText(percentText(100.0 / ui->sldBrightness->maximum() * value));
}

void DevicesDlg::on_monitorChanged(bool checked, QString serial)
{
    m_actions->setMonitored(serial, checked);
}

// An empty or cancelled entry does nothing. The button is disabled only when the text resolves to
// an address, but the callback always restores its text and enables it.
void DevicesDlg::on_btnAddDevice_clicked()
{
    const QString address = QInputDialog::getText(
        this, QStringLiteral("Add device"), QStringLiteral("Device Address"))
                                .trimmed();
    if (address.isEmpty())
        return;
    // The probe runs without blocking; the button says so until the answer arrives (never once
    // this dialog is gone). What is no address is refused at once, before any probe.
    const QString buttonText = ui->btnAddDevice->text();
    const QString ip = DeviceActions::deviceAddress(address);
    if (!ip.isEmpty()) {
        ui->btnAddDevice->setEnabled(false);
        ui->btnAddDevice->setText(QStringLiteral("Probing %1...").arg(ip));
    }
    m_actions->addByAddress(
        address, this, [this, buttonText](const DeviceActions::Outcome& outcome) {
            ui->btnAddDevice->setText(buttonText);
            ui->btnAddDevice->setEnabled(true);
            if (outcome.done())
                return;
            // A NotAnAddress outcome shows its message as it stands; other failures get a general
            // line in front.
            showError(QStringLiteral("Add device"),
                outcome.result == DeviceActions::Outcome::NotAnAddress
                    ? outcome.message
                    : QStringLiteral("Failed to add this device.\n%1").arg(outcome.message));
        });
}

// Opens the editor only when the device at its document's "ip" has a worker.
void DevicesDlg::on_btnEditPresets_clicked()
{
    const QString serial = currentSerial();
    if (serial.isEmpty() || !m_hooks.editPresets)
        return;
    const QJsonObject document = m_actions->document(serial);
    if (!m_actions->hasWorker(document.value(QStringLiteral("ip")).toString()))
        return;
    m_hooks.editPresets(this, document);
}

// Finds which button was clicked by its place in m_presetButtons, and sends the zero-based index
// as the preset number.
void DevicesDlg::on_presetClicked()
{
    const int index = m_presetButtons.indexOf(qobject_cast<InputButton*>(sender()));
    if (index < 0)
        return;
    m_actions->withWorker(currentIp(), [index](DeviceInfoFetcher* worker) {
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

// The current serial is read again on each pass, so a retry works on whatever row is current after
// the error box closes.
void DevicesDlg::on_changeSerial()
{
    for (;;) {
        const QString serial = currentSerial();
        if (serial.isEmpty())
            return;
        DeviceSerialDialog dialog(this);
        dialog.setSerial(serial);
        if (dialog.exec() != QDialog::Accepted)
            return;
        const DeviceActions::Outcome outcome
            = m_actions->changeSerial(m_actions->ipForSerial(serial), serial, dialog.serial());
        if (outcome.done())
            return;
        showError(QStringLiteral("Change Serial"), outcome.message);
        // A serial in use is a slip of the keyboard: the operator gets the dialog again.
        if (outcome.result != DeviceActions::Outcome::SerialInUse)
            return;
    }
}

void DevicesDlg::on_brightnessSchedule()
{
    const QString serial = currentSerial();
    if (serial.isEmpty() || !m_hooks.brightnessSchedule)
        return;
    m_hooks.brightnessSchedule(this, serial, m_actions->ipForSerial(serial));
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

// Shows any failure itself and reports success, so callers need not show it again.
bool DevicesDlg::installScrFile(const QString& serial, const QString& source)
{
    const DeviceActions::Outcome outcome = m_actions->installCommandFile(serial, source);
    if (!outcome.done())
        showError(QStringLiteral("Add SCR"), outcome.message);
    return outcome.done();
}

// Needs both an address for the current row and a row for the serial. The confirmation defaults to
// No.
void DevicesDlg::removeDevice(const QString& serial)
{
    if (currentIp().isEmpty() || m_model->rowOf(serial) < 0)
        return;
    // Removing forgets the device, its name and its schedule: never on a slip of the mouse.
    const QString name = nameText(m_actions->document(serial));
    if (QMessageBox::question(this, QStringLiteral("Remove device"),
            QStringLiteral("Remove %1 (%2, %3) from this site?").arg(name, currentIp(), serial),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // The row goes with the device (DeviceActions::deviceRemoved).
    const DeviceActions::Outcome outcome = m_actions->removeDevice(serial);
    if (!outcome.done())
        showError(QStringLiteral("Remove device"), outcome.message);
}

void DevicesDlg::showError(const QString& title, const QString& text)
{
    QMessageBox::critical(this, title, text, QMessageBox::Ok);
}
