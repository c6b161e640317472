/*
 * Holds the items and the view of the layer canvas. CustomRect is a rectangle with a text label
 * child. LayerItemRect adds its colour, hover cursors and edge resizing, and reports selection,
 * position and geometry changes to its LayerWidget. OutputRect sits at z -1 behind the layers, and
 * CustomView owns the scene and zooms and pans it. A resize drag bypasses Qt's move handling: the
 * press picks a handle, turns off moving and grabs the mouse, and the release restores both.
 */
#include "ui/layercanvas.h"

#include "ui/layerwidget.h"

#include <QCursor>
#include <QFont>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsTextItem>
#include <QMenu>
#include <QPen>
#include <QScrollBar>
#include <QWheelEvent>

namespace {
constexpr int LabelPointSize = 18;
constexpr int SelectedAlpha = 255;
constexpr int UnselectedAlpha = 190;
// The scene size until setOutput replaces it with the bounding rectangle of the items.
constexpr QRectF InitialSceneRect(0, 0, 1920, 1080);
} // namespace

CustomRect::CustomRect(QGraphicsItem* parent)
    : QGraphicsRectItem(0, 0, 64, 64, parent)
{
    setBrush(QColor(255, 255, 255, 128));
    setPen(QPen(Qt::white, 4));
    setPos(0, 0);
    // A child item, so the label moves with the rectangle and is deleted with it; (5,10) is in the
    // rectangle's own coordinates.
    m_label = new QGraphicsTextItem(this);
    m_label->setPos(5, 10);
    m_label->setDefaultTextColor(Qt::white);
    QFont font = m_label->font();
    font.setPointSize(LabelPointSize);
    m_label->setFont(font);
    m_label->setFlag(QGraphicsItem::ItemIsSelectable, false);
    setEditable(true);
}

void CustomRect::setEditable(bool editable)
{
    m_editable = editable;
    setFlag(ItemIsMovable, editable);
    setFlag(ItemIsSelectable, editable);
    // Without ItemSendsGeometryChanges, itemChange never gets ItemPositionHasChanged, so a
    // non-editable rectangle reports no moves.
    setFlag(ItemSendsGeometryChanges, editable);
}

void CustomRect::setSize(qreal width, qreal height)
{
    // The rectangle always starts at the item's origin, so pos() is its top-left and the size is
    // set apart from the position.
    setRect(0, 0, width, height);
}

void CustomRect::setText(const QString& text)
{
    m_label->setPlainText(text);
}

QString CustomRect::text() const
{
    return m_label->toPlainText();
}

LayerItemRect::LayerItemRect(LayerWidget* owner, const QColor& color)
    : m_owner(owner)
    , m_color(color)
{
    setAcceptHoverEvents(true);
    updateAppearance();
}

void LayerItemRect::setOn(bool on)
{
    m_on = on;
    // A hidden item gets no mouse events, so a layer that is off cannot be picked on the canvas.
    setVisible(on);
}

void LayerItemRect::updateAppearance()
{
    QColor fill = m_color;
    // A selected layer is opaque and an unselected one lets some of what lies behind show through;
    // the outline always keeps the full colour.
    fill.setAlpha(isSelected() ? SelectedAlpha : UnselectedAlpha);
    setBrush(fill);
    setPen(QPen(m_color));
}

QVariant LayerItemRect::itemChange(GraphicsItemChange change, const QVariant& value)
{
    // After detach() the owner is null, so the appearance still follows the selection but nothing
    // is reported.
    if (change == ItemSelectedHasChanged) {
        updateAppearance();
        if (m_owner)
            m_owner->canvasSelectionChanged(value.toBool());
    } else if (change == ItemPositionHasChanged && m_owner) {
        // `value` holds the new top-left in scene coordinates, since a layer has no parent item.
        m_owner->takeCanvasPosition(value.toPointF());
    }
    return CustomRect::itemChange(change, value);
}

void LayerItemRect::hoverMoveEvent(QGraphicsSceneHoverEvent* event)
{
    // The cursor shows which handle lies under the pointer; handleAt gets the item's position, its
    // bounding rectangle and the scene point.
    setCursor(LayerGeometry::cursorFor(
        LayerGeometry::handleAt(pos(), boundingRect(), event->scenePos())));
    CustomRect::hoverMoveEvent(event);
}

void LayerItemRect::hoverLeaveEvent(QGraphicsSceneHoverEvent* event)
{
    setCursor(Qt::ArrowCursor);
    CustomRect::hoverLeaveEvent(event);
}

void LayerItemRect::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    m_lastScenePos = event->scenePos();
    // The handle is chosen once, at the press, and stays until the release even if the pointer
    // leaves the edge.
    m_handle = LayerGeometry::handleAt(pos(), boundingRect(), event->scenePos());
    if (m_handle == LayerGeometry::Inside) {
        CustomRect::mousePressEvent(event);
        return;
    }
    // Moving is turned off so the base class does not drag the item while its edge is being
    // pulled; the grab keeps move events coming when the pointer leaves the rectangle.
    setFlag(ItemIsMovable, false);
    setSelected(true);
    grabMouse();
    event->accept();
}

void LayerItemRect::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (m_handle == LayerGeometry::Inside) {
        CustomRect::mouseMoveEvent(event);
        return;
    }
    // The delta is measured from the previous move, not from the press. Example: a press at
    // (100,50) and then moves to (104,49) and (110,49) give deltas of (4,-1) and (6,0).
    const QPointF delta = event->scenePos() - m_lastScenePos;
    m_lastScenePos = event->scenePos();
    const QRectF geometry
        = LayerGeometry::resized(QRectF(pos(), rect().size()), m_handle, delta.x(), delta.y());
    // The new geometry is split back into a position and a rectangle at (0,0), the form setSize
    // keeps.
    setPos(geometry.topLeft());
    setRect(0, 0, geometry.width(), geometry.height());
    if (m_owner)
        m_owner->takeCanvasGeometry(geometry);
}

void LayerItemRect::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (m_handle == LayerGeometry::Inside) {
        CustomRect::mouseReleaseEvent(event);
        return;
    }
    m_handle = LayerGeometry::Inside;
    // Moving comes back only if the item is still editable.
    setFlag(ItemIsMovable, isEditable());
    ungrabMouse();
}

void LayerItemRect::contextMenuEvent(QGraphicsSceneContextMenuEvent* event)
{
    // m_owner is checked again after exec(), since the menu runs its own event loop while it is
    // open.
    if (!m_owner || !m_owner->canFit())
        return;
    setSelected(true);
    QMenu menu;
    QAction* fit = menu.addAction(QStringLiteral("Fit to Output"));
    if (menu.exec(event->screenPos()) == fit && m_owner)
        m_owner->on_fitToOutput();
}

OutputRect::OutputRect()
{
    setEditable(false);
    setFlag(ItemSendsGeometryChanges, false);
    // Layers keep the default z of 0, so the output area is always drawn below them.
    setZValue(-1);
}

void OutputRect::setArea(const QRect& area)
{
    setRect(area);
    // For example, a 256x128 area is labelled "Output (256x128)".
    setText(QStringLiteral("Output (%1x%2)").arg(area.width()).arg(area.height()));
}

CustomView::CustomView(QWidget* parent)
    : QGraphicsView(parent)
    , m_scene(new CustomScene(this))
    , m_output(new OutputRect())
{
    m_scene->setSceneRect(InitialSceneRect);
    setScene(m_scene);
    setBackgroundBrush(Qt::black);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setInteractive(true);
    // The scene, a child of the view, owns the output rectangle from here on.
    m_scene->addItem(m_output);
}

void CustomView::setOutput(const QRect& area)
{
    m_outputArea = area;
    m_output->setArea(area);
    // The scene rectangle takes in every item, layers outside the output area too, and the view is
    // then fitted to it, keeping the aspect ratio.
    m_scene->setSceneRect(m_scene->itemsBoundingRect());
    fitInView(m_scene->sceneRect(), Qt::KeepAspectRatio);
}

void CustomView::wheelEvent(QWheelEvent* event)
{
    // zoomed gets the current horizontal scale and the wheel delta, and its result replaces the
    // whole transform with the same scale on both axes.
    const qreal scale = LayerGeometry::zoomed(transform().m11(), event->angleDelta().y());
    setTransform(QTransform::fromScale(scale, scale));
    event->accept();
}

void CustomView::mousePressEvent(QMouseEvent* event)
{
    m_lastMousePos = event->position().toPoint();
    QGraphicsView::mousePressEvent(event);
}

void CustomView::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton) {
        // Dragging right by 10 pixels lowers the horizontal scroll value by 10, so the scene
        // follows the pointer; the scroll bars are hidden but still move the view.
        const QPoint delta = event->position().toPoint() - m_lastMousePos;
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
    }
    m_lastMousePos = event->position().toPoint();
    // The event still reaches the base view, so dragging a rectangle moves it and pans the view
    // together.
    QGraphicsView::mouseMoveEvent(event);
}
