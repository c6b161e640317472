/*
 * Edits the layers of one device and sends them through the layerData signal; the answers come
 * back into updateLayerData. setDevice must come before exec(), since exec() calls prepare once.
 * prepare builds one LayerWidget row and canvas rectangle per layer of the model, then asks for
 * the current layers. Each editor change goes to the current row and then to
 * on_requestDeviceUpdate. That counts the edit, marks the window modified and, while online,
 * restarts a single-shot timer that sends every layer. m_edits against m_sentEdits tells a
 * "configure" answer whether later edits still wait, and m_savingPreset matches a "presetName"
 * answer to its save.
 */
#include "ui/layerconfiguration.h"

#include "ui_layerconfiguration.h"

#include "common/logging.h"
#include "protocols/modeltables.h"
#include "ui/layercanvas.h"
#include "ui/layergeometry.h"
#include "ui/layerwidget.h"
#include "ui/savepreset.h"
#include "ui/switchbutton.h"

#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalBlocker>

#include <utility>

namespace {
// Each type is used both as the type of a request emitted and as the msgType of its answer.
const QString RequestType = QStringLiteral("request");
const QString ConfigureType = QStringLiteral("configure");
const QString PresetNameType = QStringLiteral("presetName");

bool askWithSavePreset(
    QWidget* parent, const QStringList& names, int active, int* index, QString* name)
{
    SavePreset dialog(parent);
    dialog.setNames(names);
    dialog.setCurrentIndex(active);
    // On cancel, *index and *name are left untouched.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *index = dialog.index();
    *name = dialog.name();
    return true;
}
} // namespace

LayerConfiguration::LayerConfiguration(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
    , ui(std::make_unique<Ui::LayerConfiguration>())
{
    ui->setupUi(this);
    // The layer rows keep their full width; the canvas takes whatever else the dialog has.
    ui->lstLayers->setMinimumWidth(qMin(ui->lstLayers->maximumWidth(),
        LayerWidget::RowWidth + 2 * ui->lstLayers->frameWidth()
            + ui->lstLayers->verticalScrollBar()->sizeHint().width()));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    ui->verticalLayout_3->addWidget(m_status);
    // One shot, restarted by each edit, so a burst of edits while online leads to a single send,
    // SendDelayMs after the last edit.
    m_sendTimer.setSingleShot(true);
    m_sendTimer.setInterval(SendDelayMs);
    // setupUi connects the X, W and crop X boxes by name. Their partners reuse the same handlers,
    // since each handler reads all the boxes it needs.
    connect(ui->spnLY, &QSpinBox::valueChanged, this, &LayerConfiguration::on_spnLX_valueChanged);
    connect(ui->spnLH, &QSpinBox::valueChanged, this, &LayerConfiguration::on_spnLW_valueChanged);
    for (QSpinBox* crop : { ui->spnCropY, ui->spnCropW, ui->spnCropH })
        connect(crop, &QSpinBox::valueChanged, this, &LayerConfiguration::on_spnCropX_valueChanged);
    connect(&m_sendTimer, &QTimer::timeout, this, &LayerConfiguration::on_updateTimer);
    // choosePreset calls this only while it is set.
    m_askPresetName = [this](const QStringList& names, int active, int* index, QString* name) {
        return askWithSavePreset(this, names, active, index, name);
    };
}

LayerConfiguration::~LayerConfiguration()
{
    // The rows take their rectangles off the canvas before the canvas goes.
    qDeleteAll(m_layers);
}

void LayerConfiguration::setDevice(const QJsonObject& document)
{
    m_serial = document.value(QStringLiteral("serial")).toString();
    m_ip = document.value(QStringLiteral("ip")).toString();
    // A document without a model code gives 0, which prepare treats as an unknown device.
    m_devtype = document.value(QStringLiteral("devtype")).toInt(0);
}

void LayerConfiguration::prepare()
{
    // buildLayers appends rows, so showing the dialog again must not build them again.
    if (m_opened)
        return;
    m_opened = true;
    // An unknown device gets no rows and no request, and the dialog opens empty.
    if (m_devtype == 0) {
        qCDebug(lcUi) << "LayerConfiguration: Unknown device";
        return;
    }
    buildLayers();
    emit layerData(m_ip, m_serial, RequestType, QJsonObject());
}

int LayerConfiguration::exec()
{
    prepare();
    return QDialog::exec();
}

void LayerConfiguration::buildLayers()
{
    const int count = ModelTables::layerCount(m_devtype);
    // One depth label per layer, so a combo index is a layer priority.
    const QStringList depth = LayerGeometry::depthLabels(count);
    for (int i = 0; i < count; ++i) {
        auto* layer = new LayerWidget(m_devtype, i);
        auto* item = new QListWidgetItem(ui->lstLayers);
        // The list row takes the widget's size, so every row shows the whole widget.
        item->setSizeHint(layer->size());
        ui->lstLayers->setItemWidget(item, layer);
        ui->cmbDepth->addItem(depth.at(i));
        connect(layer, &LayerWidget::updateUI, this, &LayerConfiguration::on_updateUI);
        connect(
            layer, &LayerWidget::selectionChanged, this, &LayerConfiguration::on_updateSelection);
        connect(layer, &LayerWidget::fitToOutput, this, &LayerConfiguration::on_fitToOutput);
        connect(layer, &LayerWidget::requestDeviceUpdate, this,
            &LayerConfiguration::on_requestDeviceUpdate);
        // Row j of the list, m_layers[j] and layer j of the device's answer all stay in the same
        // order.
        ui->grView->customScene()->addItem(layer->rect());
        m_layers.append(layer);
    }
    // Making row 0 current runs on_lstLayers_currentItemChanged, which selects that layer and
    // fills the editors; with no layers there is no row.
    ui->lstLayers->setCurrentRow(0);
    // For this model the first layer is kept on and no layer's depth can change.
    if (m_devtype == LayerGeometry::FixedFirstLayerModel && !m_layers.isEmpty()) {
        ui->cmbDepth->setEnabled(false);
        m_layers.first()->switchButton()->setValue(true);
        m_layers.first()->switchButton()->setEnabled(false);
    }
}

LayerWidget* LayerConfiguration::layerAt(int row) const
{
    // The -1 of a list with no current row gives null.
    return row >= 0 && row < m_layers.size() ? m_layers.at(row) : nullptr;
}

LayerWidget* LayerConfiguration::currentLayer() const
{
    return layerAt(ui->lstLayers->currentRow());
}

void LayerConfiguration::updateLayerData(QJsonObject dataObject, QString msgType, void*)
{
    // The controller's answer to an APPLY: what was sent is on the device now.
    if (msgType == ConfigureType) {
        // exchange reads and clears the flag, so only the first "configure" answer after a send
        // counts. Example: a send at m_edits 3 sets m_sentEdits to 3. One more edit before the
        // answer makes m_edits 4, so the window stays modified and Send stays enabled.
        const bool answersApply = std::exchange(m_applyPending, false);
        if (answersApply && m_edits == m_sentEdits) {
            setWindowModified(false);
            ui->btnSend->setEnabled(false);
        }
        return;
    }
    if (msgType == PresetNameType) {
        showSavedPreset(dataObject);
        return;
    }
    if (msgType != RequestType)
        return;
    const LayerGeometry::Presets presets
        = LayerGeometry::presetsFrom(dataObject.value(QStringLiteral("presets")).toArray());
    m_presetNames = presets.names;
    m_activePreset = presets.active;
    const QJsonArray layers = dataObject.value(QStringLiteral("layers")).toArray();
    // Layers are matched to rows by index; entries past the last row are logged and dropped.
    for (int j = 0; j < layers.size(); ++j) {
        if (LayerWidget* layer = layerAt(j))
            layer->setLayerObject(layers.at(j).toObject());
        else
            qCDebug(lcUi) << "Invalid layer number " << j;
    }
    ui->grView->setOutput(LayerGeometry::outputArea(dataObject));
    // The rows now hold what the device reported, so nothing is left unsent.
    setWindowModified(false);
}

QString LayerConfiguration::statusText() const
{
    return m_status->text();
}

void LayerConfiguration::showSavedPreset(const QJsonObject& answer)
{
    // The slot is taken and cleared first, so an answer with no save pending is ignored.
    const int slot = m_savingPreset;
    m_savingPreset = -1;
    if (slot < 0)
        return;
    const LayerGeometry::Presets presets
        = LayerGeometry::presetsFrom(answer.value(QStringLiteral("presets")).toArray());
    // The names are kept when the answer lists none, while the active preset is always taken.
    if (!presets.names.isEmpty())
        m_presetNames = presets.names;
    m_activePreset = presets.active;
    // A slot outside the answer's array reads as an empty object, which gives the "not saved"
    // text.
    const QJsonObject saved = answer.value(QStringLiteral("presets")).toArray().at(slot).toObject();
    if (saved.value(QStringLiteral("valid")).toBool(false))
        m_status->setText(tr("Preset %1 saved as \u201c%2\u201d.")
                              .arg(slot + 1)
                              .arg(saved.value(QStringLiteral("name")).toString()));
    else
        m_status->setText(tr("Preset %1 was not saved by the device.").arg(slot + 1));
}

void LayerConfiguration::on_btnClose_clicked()
{
    // The question is asked only while edits remain unsent.
    if (isWindowModified()
        && QMessageBox::question(this, QStringLiteral("Close"),
               QStringLiteral("Changes were not applied to the device. Close anyway ?"),
               QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::No)
        return;
    reject();
}

void LayerConfiguration::on_btnRefresh_clicked()
{
    emit layerData(m_ip, m_serial, RequestType, QJsonObject());
}

void LayerConfiguration::on_lstLayers_currentItemChanged(
    QListWidgetItem* current, QListWidgetItem* previous)
{
    if (previous) {
        // The previous row is deselected before the new one is selected, so only one rectangle
        // stays selected.
        if (auto* layer = qobject_cast<LayerWidget*>(ui->lstLayers->itemWidget(previous)))
            layer->setSelected(false);
    }
    auto* layer
        = current ? qobject_cast<LayerWidget*>(ui->lstLayers->itemWidget(current)) : nullptr;
    if (!layer) {
        for (QWidget* w : std::initializer_list<QWidget*> {
                 ui->spnLX, ui->spnLY, ui->spnLW, ui->spnLH, ui->spnOpacity, ui->cmbDepth })
            w->setEnabled(false);
        // Blocked so that unchecking here does not run on_chkCrop_stateChanged, which would change
        // a layer and count an edit.
        const QSignalBlocker blocker(ui->chkCrop);
        ui->chkCrop->setChecked(false);
        ui->chkCrop->setEnabled(false);
        return;
    }
    layer->setSelected(true);
    on_updateUI(layer);
}

void LayerConfiguration::on_updateUI(LayerWidget* wdg)
{
    const LayerGeometry::LayerState& s = wdg->state();
    const QList<QWidget*> editors { ui->spnLX, ui->spnLY, ui->spnLW, ui->spnLH, ui->spnOpacity,
        ui->cmbDepth, ui->chkCrop, ui->spnCropX, ui->spnCropY, ui->spnCropW, ui->spnCropH };
    // Signals stay blocked for the whole function. Otherwise each setValue would run a value
    // handler, write the value back to the layer and count an edit. QSignalBlocker cannot be
    // copied, hence the shared pointers.
    QList<std::shared_ptr<QSignalBlocker>> blockers;
    for (QWidget* editor : editors)
        blockers.append(std::make_shared<QSignalBlocker>(editor));
    ui->spnLX->setValue(s.x);
    ui->spnLY->setValue(s.y);
    ui->spnLW->setValue(s.width);
    ui->spnLH->setValue(s.height);
    ui->spnOpacity->setValue(LayerGeometry::opacityPercent(s.opacity));
    bool cropOn = s.cropOn;
    // A null crop means the layer has no crop: it reads as off, and the crop boxes keep their old
    // values.
    if (s.crop.isNull()) {
        cropOn = false;
        ui->chkCrop->setEnabled(false);
    } else {
        ui->chkCrop->setEnabled(true);
        ui->spnCropX->setValue(s.crop.x());
        ui->spnCropY->setValue(s.crop.y());
        ui->spnCropW->setValue(s.crop.width());
        ui->spnCropH->setValue(s.crop.height());
    }
    ui->chkCrop->setChecked(cropOn);
    for (QSpinBox* crop : { ui->spnCropX, ui->spnCropY, ui->spnCropW, ui->spnCropH })
        crop->setEnabled(cropOn);
    // The priority is the combo index directly.
    ui->cmbDepth->setCurrentIndex(s.priority);
    for (QWidget* w : std::initializer_list<QWidget*> {
             ui->spnLX, ui->spnLY, ui->spnLW, ui->spnLH, ui->spnOpacity })
        w->setEnabled(true);
    ui->cmbDepth->setEnabled(m_devtype != LayerGeometry::FixedFirstLayerModel);
}

void LayerConfiguration::on_updateSelection(LayerWidget* wdg)
{
    // The row is found by identity, and the list's selection then mirrors the canvas.
    for (int row = int(m_layers.size()) - 1; row >= 0; --row) {
        if (m_layers.at(row) != wdg)
            continue;
        QListWidgetItem* item = ui->lstLayers->item(row);
        if (wdg->isSelected()) {
            // Making the row current runs on_lstLayers_currentItemChanged, which fills the editors
            // from this layer.
            ui->lstLayers->setCurrentItem(item);
            item->setSelected(true);
        } else {
            item->setSelected(false);
        }
        return;
    }
}

void LayerConfiguration::on_spnLX_valueChanged(int)
{
    LayerWidget* layer = currentLayer();
    if (!layer)
        return;
    // Both boxes are read, so a change of either X or Y lands here.
    layer->setPosition(ui->spnLX->value(), ui->spnLY->value());
    on_requestDeviceUpdate();
}

void LayerConfiguration::on_spnLW_valueChanged(int)
{
    LayerWidget* layer = currentLayer();
    if (!layer)
        return;
    layer->setLayerSize(ui->spnLW->value(), ui->spnLH->value());
    on_requestDeviceUpdate();
}

void LayerConfiguration::on_spnOpacity_valueChanged(int)
{
    LayerWidget* layer = currentLayer();
    if (!layer)
        return;
    layer->setOpacity(LayerGeometry::opacityFromPercent(ui->spnOpacity->value()));
    on_requestDeviceUpdate();
}

void LayerConfiguration::on_spnCropX_valueChanged(int)
{
    LayerWidget* layer = currentLayer();
    if (!layer)
        return;
    // All four boxes are read, so a change in any of them sends the whole rectangle.
    layer->setCrop(QRect(ui->spnCropX->value(), ui->spnCropY->value(), ui->spnCropW->value(),
        ui->spnCropH->value()));
    on_requestDeviceUpdate();
}

void LayerConfiguration::on_chkCrop_stateChanged(int)
{
    const bool checked = ui->chkCrop->isChecked();
    // The crop boxes follow the check box even when there is no current layer.
    for (QSpinBox* crop : { ui->spnCropX, ui->spnCropY, ui->spnCropW, ui->spnCropH })
        crop->setEnabled(checked);
    LayerWidget* layer = currentLayer();
    if (!layer)
        return;
    layer->setCropOn(checked);
    on_requestDeviceUpdate();
}

void LayerConfiguration::on_cmbDepth_currentIndexChanged(int index)
{
    LayerWidget* layer = currentLayer();
    if (!layer)
        return;
    layer->setPriority(index);
    on_requestDeviceUpdate();
}

void LayerConfiguration::on_requestDeviceUpdate()
{
    // The timer is stopped before it is started, so each edit restarts the full delay.
    m_sendTimer.stop();
    ++m_edits;
    setWindowModified(true);
    ui->btnSend->setEnabled(true);
    // Offline, edits wait for the Send button.
    if (ui->btnOnline->isChecked())
        m_sendTimer.start();
}

void LayerConfiguration::on_updateTimer()
{
    sendConfiguration();
}

void LayerConfiguration::on_btnSend_clicked()
{
    sendConfiguration();
}

void LayerConfiguration::on_btnOnline_clicked()
{
    // Turning online sends any unsent edits at once.
    if (ui->btnOnline->isChecked())
        sendConfiguration();
}

void LayerConfiguration::sendConfiguration()
{
    // An unmodified window sends nothing, so a timer that fires after a refresh does no harm.
    if (!isWindowModified())
        return;
    QJsonArray layers;
    for (LayerWidget* layer : qAsConst(m_layers))
        layers.append(layer->toLayerObject());
    // With no rows there is nothing to send and no answer is awaited.
    if (layers.isEmpty())
        return;
    // This remembers which edit count the send covers, for the "configure" answer.
    m_sentEdits = m_edits;
    m_applyPending = true;
    emit layerData(
        m_ip, m_serial, ConfigureType, QJsonObject { { QStringLiteral("layers"), layers } });
}

void LayerConfiguration::on_fitToOutput(LayerWidget* me)
{
    const QRect area = ui->grView->outputArea();
    me->setPosition(area.x(), area.y());
    me->setLayerSize(area.width(), area.height());
    // The editors are refilled with this layer's new position and size before the edit is counted.
    on_updateUI(me);
    on_requestDeviceUpdate();
}

void LayerConfiguration::on_btnPresets_clicked()
{
    QMenu menu;
    menu.addSection(QStringLiteral("Activate preset"));
    // Each entry carries its preset index, with the active one checked, while "Save..." carries
    // -1.
    for (int i = 0; i < m_presetNames.size(); ++i) {
        QAction* action = menu.addAction(m_presetNames.at(i));
        action->setData(i);
        action->setCheckable(true);
        action->setChecked(i == m_activePreset);
    }
    menu.addSeparator();
    menu.addAction(QStringLiteral("Save..."))->setData(-1);
    // The menu opens just below the button.
    QAction* chosen = menu.exec(ui->btnPresets->mapToGlobal(QPoint(0, ui->btnPresets->height())));
    if (chosen)
        choosePreset(chosen->data().toInt());
}

void LayerConfiguration::choosePreset(int choice)
{
    // Unsent edits go first, so the preset is activated or saved after the device has them.
    sendConfiguration();
    if (choice >= 0) {
        emit layerData(m_ip, m_serial, QStringLiteral("setPreset"),
            QJsonObject { { QStringLiteral("num"), choice } });
        return;
    }
    int index = 0;
    QString name;
    // Cancelling leaves no save pending.
    if (!m_askPresetName || !m_askPresetName(m_presetNames, m_activePreset, &index, &name))
        return;
    // The slot is remembered for showSavedPreset, and the status counts from 1: index 2 reads
    // "Saving preset 3...".
    m_savingPreset = index;
    m_status->setText(tr("Saving preset %1...").arg(index + 1));
    emit layerData(m_ip, m_serial, PresetNameType,
        QJsonObject { { QStringLiteral("num"), index }, { QStringLiteral("name"), name } });
}
