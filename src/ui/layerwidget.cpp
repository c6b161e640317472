/*
 * One row of the layer list and its rectangle on the canvas, both driven from a single LayerState.
 * Device answers arrive through setLayerObject, which updates the state, the row and the rectangle
 * without raising change signals. Edits from the row's switch or source box, or from the canvas
 * rectangle, update the state and emit requestDeviceUpdate, plus updateUI when the layer is
 * selected. The dialog reads the result back through toLayerObject.
 */
#include "ui/layerwidget.h"

#include "protocols/modeltables.h"
#include "ui/layercanvas.h"
#include "ui/switchbutton.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
// Rows take these colours by index and cycle, so with six entries index 6 gets the colour of index
// 0.
constexpr QRgb LayerColors[] = { 0x00AA00, 0x55AA7F, 0xFFAA00, 0xFFAA7F, 0xAA0000, 0xFF557F };
constexpr int ColorCount = int(sizeof(LayerColors) / sizeof(LayerColors[0]));
} // namespace

LayerWidget::LayerWidget(int devtype, int index, QWidget* parent)
    : QWidget(parent)
    , m_devtype(devtype)
    , m_color(QColor::fromRgb(LayerColors[index % ColorCount]))
    , m_sources(ModelTables::layerSources(devtype))
    , m_inputs(ModelTables::inputNames(devtype))
{
    m_state.index = index;
    setFixedSize(RowWidth, RowHeight);

    m_title = new QLabel(QStringLiteral("Layer (%1)").arg(index + 1), this);
    m_switch = new SwitchButton(this, 1);
    m_size = new QLabel(this);
    m_source = new QComboBox(this);
    // Each entry shows a source name and carries its code as item data. The map iterates by
    // ascending code, which sets the list order.
    for (auto it = m_sources.cbegin(); it != m_sources.cend(); ++it)
        m_source->addItem(it.value(), it.key());

    auto* top = new QHBoxLayout();
    top->addWidget(m_title);
    top->addStretch();
    top->addWidget(m_switch);
    auto* bottom = new QHBoxLayout();
    bottom->addWidget(m_size);
    bottom->addWidget(m_source);
    bottom->addStretch();
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(15, 12, 8, 12);
    rows->addLayout(top);
    rows->addLayout(bottom);

    m_rect = new LayerItemRect(this, m_color);
    m_rect->setOn(false);
    placeRect();
    updateLabels();

    connect(m_switch, &SwitchButton::Changed, this, &LayerWidget::onOffChanged);
    connect(m_source, &QComboBox::currentIndexChanged, this, &LayerWidget::inputChanged);
}

LayerWidget::~LayerWidget()
{
    // The rectangle belongs to this row, so it is detached, taken out of any scene it is in, and
    // then deleted along with the row.
    m_rect->detach();
    if (QGraphicsScene* scene = m_rect->scene())
        scene->removeItem(m_rect);
    delete m_rect;
}

QString LayerWidget::sizeText() const
{
    return QStringLiteral("%1x%2").arg(m_state.width).arg(m_state.height);
}

bool LayerWidget::canFit() const
{
    return !(m_devtype == LayerGeometry::FixedFirstLayerModel && m_state.index == 0);
}

void LayerWidget::updateLabels()
{
    m_size->setText(sizeText());
    m_rect->setText(QStringLiteral("(%1) %2").arg(m_state.index + 1).arg(m_source->currentText()));
}

void LayerWidget::placeRect()
{
    // The caller's editable flag is restored afterwards, so a rectangle being edited stays
    // editable after a programmatic move. The z value follows priority, which keeps the canvas
    // stacking equal to the depth order.
    const bool editable = m_rect->isEditable();
    m_rect->setEditable(false);
    m_rect->setPos(m_state.x, m_state.y);
    m_rect->setSize(m_state.width, m_state.height);
    m_rect->setZValue(m_state.priority);
    m_rect->setEditable(editable);
}

void LayerWidget::setLayerObject(const QJsonObject& layer)
{
    const bool selected = m_rect->isSelected();
    m_state.apply(layer);
    {
        // Blocking the switch and the source box keeps onOffChanged and inputChanged from running.
        // Without it, a value that came from the device would be sent straight back to it.
        const QSignalBlocker blocker(m_switch);
        m_switch->setValue(m_state.on);
    }
    {
        const QSignalBlocker blocker(m_source);
        // A code missing from the model's table gets a new entry labelled with its hex byte. A
        // later answer with the same code finds that entry and adds none.
        int entry = m_source->findData(m_state.source);
        if (entry < 0) {
            m_source->addItem(LayerGeometry::unknownSourceText(m_state.source), m_state.source);
            entry = m_source->count() - 1;
        }
        m_source->setCurrentIndex(entry);
    }
    placeRect();
    m_rect->setOn(m_state.on);
    {
        // The selection captured before apply is put back with editing off, so a refresh from the
        // device does not drop the user's selection.
        const bool editable = m_rect->isEditable();
        m_rect->setEditable(false);
        m_rect->setSelected(selected);
        m_rect->setEditable(editable);
    }
    updateLabels();
    if (m_selected)
        emit updateUI(this);
}

QJsonObject LayerWidget::toLayerObject() const
{
    LayerGeometry::LayerState state = m_state;
    // The on state is read from the switch the user sees, not from the stored state.
    state.on = isOn();
    return state.toObject(m_source->currentText(), m_sources, m_inputs);
}

bool LayerWidget::isOn() const
{
    return m_switch->value();
}

void LayerWidget::setPosition(int x, int y)
{
    m_state.x = x;
    m_state.y = y;
    placeRect();
}

void LayerWidget::setLayerSize(int width, int height)
{
    m_state.width = width;
    m_state.height = height;
    placeRect();
    updateLabels();
}

void LayerWidget::setOpacity(int opacity)
{
    m_state.opacity = opacity;
}

void LayerWidget::setPriority(int priority)
{
    m_state.priority = priority;
    m_rect->setZValue(priority);
}

void LayerWidget::setCrop(const QRect& crop)
{
    m_state.crop = crop;
}

void LayerWidget::setCropOn(bool on)
{
    m_state.cropOn = on;
}

void LayerWidget::setSelected(bool selected)
{
    // m_selected is set before the rectangle. If the rectangle reports back through
    // canvasSelectionChanged, it finds the value already equal and emits nothing. This method
    // itself never emits selectionChanged.
    m_selected = selected;
    if (m_rect->isSelected() != selected && m_rect->scene())
        m_rect->setSelected(selected);
    m_rect->updateAppearance();
}

void LayerWidget::takeCanvasPosition(const QPointF& position)
{
    // Unlike a resize, a move always emits requestDeviceUpdate, even when the rounded position is
    // unchanged.
    m_state.x = qRound(position.x());
    m_state.y = qRound(position.y());
    if (m_selected)
        emit updateUI(this);
    emit requestDeviceUpdate();
}

void LayerWidget::takeCanvasGeometry(const QRectF& geometry)
{
    // Position is rounded but size is truncated: (10.6, 20.4, 199.7, 150.2) becomes (11, 20, 199,
    // 150). When the result equals the stored geometry, nothing is emitted and no device update is
    // requested.
    const QRect taken(
        qRound(geometry.x()), qRound(geometry.y()), int(geometry.width()), int(geometry.height()));
    if (taken == QRect(m_state.x, m_state.y, m_state.width, m_state.height))
        return;
    m_state.x = taken.x();
    m_state.y = taken.y();
    m_state.width = taken.width();
    m_state.height = taken.height();
    updateLabels();
    if (m_selected)
        emit updateUI(this);
    emit requestDeviceUpdate();
}

void LayerWidget::canvasSelectionChanged(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    emit selectionChanged(this);
}

void LayerWidget::onOffChanged()
{
    m_state.on = m_switch->value();
    m_rect->setOn(m_state.on);
    emit requestDeviceUpdate();
}

void LayerWidget::inputChanged(int)
{
    updateLabels();
    emit requestDeviceUpdate();
}

void LayerWidget::on_fitToOutput()
{
    emit fitToOutput(this);
}

void LayerWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // The coloured block is painted first and the labels, switch and box draw over it. It leaves a
    // 10-pixel margin at the left, top and bottom of the 200x80 row.
    painter.fillRect(QRect(10, 10, 190, 60), m_color);
    QWidget::paintEvent(event);
}

void LayerWidget::contextMenuEvent(QContextMenuEvent* event)
{
    // The fixed first layer gets no menu at all.
    if (!canFit())
        return;
    QMenu menu;
    QAction* fit = menu.addAction(QStringLiteral("Fit to Output"));
    if (menu.exec(event->globalPos()) == fit)
        on_fitToOutput();
}
