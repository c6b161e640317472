#pragma once

#include "ui/layergeometry.h"

#include <QColor>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>

class LayerWidget;
class QGraphicsTextItem;

// A labelled rectangle of the layer canvas: white, half transparent, movable and selectable while
// editable.
class CustomRect : public QGraphicsRectItem
{
public:
    explicit CustomRect(QGraphicsItem* parent = nullptr);

    // Movable, selectable and reporting geometry changes, all three together.
    void setEditable(bool editable);
    bool isEditable() const { return m_editable; }
    void setSize(qreal width, qreal height);
    void setText(const QString& text);
    QString text() const;

private:
    QGraphicsTextItem* m_label = nullptr;
    bool m_editable = true;
};

// A layer on the canvas: the layer's colour, shown only while the layer is on, dragged to move it
// and by its edges to resize it. It tells its row (LayerWidget) about every change.
class LayerItemRect : public CustomRect
{
public:
    LayerItemRect(LayerWidget* owner, const QColor& color);

    void setOn(bool on);
    bool isOn() const { return m_on; }
    // The row goes away before the rectangle: no more reports.
    void detach() { m_owner = nullptr; }
    void updateAppearance();

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;

private:
    LayerWidget* m_owner;
    QColor m_color;
    bool m_on = false;
    LayerGeometry::Handle m_handle = LayerGeometry::Inside;
    QPointF m_lastScenePos;
};

// The device's output area, behind every layer.
class OutputRect : public CustomRect
{
public:
    OutputRect();
    void setArea(const QRect& area);
};

class CustomScene : public QGraphicsScene
{
    Q_OBJECT
public:
    using QGraphicsScene::QGraphicsScene;
};

// The zoomable, pannable canvas with the output area.
class CustomView : public QGraphicsView
{
    Q_OBJECT
public:
    explicit CustomView(QWidget* parent = nullptr);

    CustomScene* customScene() const { return m_scene; }
    OutputRect* outputRect() const { return m_output; }
    QRect outputArea() const { return m_outputArea; }
    // Shows the output area and fits the view to everything on the canvas.
    void setOutput(const QRect& area);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    CustomScene* m_scene;
    OutputRect* m_output;
    QRect m_outputArea;
    QPoint m_lastMousePos;
};
