#pragma once

#include "ui/layergeometry.h"

#include <QColor>
#include <QJsonObject>
#include <QMap>
#include <QWidget>

class LayerItemRect;
class QComboBox;
class QLabel;
class SwitchButton;

// One layer of a video processor as a row of the layer list: its number, an on/off switch, its
// size and its source. It owns the layer's rectangle on the canvas and keeps both in step.
class LayerWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int RowWidth = 200;
    static constexpr int RowHeight = 80;

    LayerWidget(int devtype, int index, QWidget* parent = nullptr);
    ~LayerWidget() override;

    int index() const { return m_state.index; }
    int devtype() const { return m_devtype; }
    QColor color() const { return m_color; }
    LayerItemRect* rect() const { return m_rect; }
    SwitchButton* switchButton() const { return m_switch; }
    QComboBox* sourceBox() const { return m_source; }
    const LayerGeometry::LayerState& state() const { return m_state; }
    QString sizeText() const;
    // The first layer of the fixed-layer model cannot be fitted or switched.
    bool canFit() const;

    // Applies a layer object of a device's answer.
    void setLayerObject(const QJsonObject& layer);
    // The layer object sent to the device.
    QJsonObject toLayerObject() const;

    bool isOn() const;
    void setPosition(int x, int y);
    void setLayerSize(int width, int height);
    void setOpacity(int opacity);
    void setPriority(int priority);
    void setCrop(const QRect& crop);
    void setCropOn(bool on);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

    // Reports of the rectangle on the canvas.
    void takeCanvasPosition(const QPointF& position);
    void takeCanvasGeometry(const QRectF& geometry);
    void canvasSelectionChanged(bool selected);

signals:
    void updateUI(LayerWidget* me);
    void selectionChanged(LayerWidget* me);
    void fitToOutput(LayerWidget* me);
    void requestDeviceUpdate();

public slots:
    void onOffChanged();
    void inputChanged(int index);
    void on_fitToOutput();

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // Moves and sizes the rectangle without it reporting back.
    void placeRect();
    void updateLabels();

    int m_devtype;
    QColor m_color;
    LayerGeometry::LayerState m_state;
    bool m_selected = false;
    QMap<int, QString> m_sources;
    QMap<int, QString> m_inputs;
    QLabel* m_title = nullptr;
    QLabel* m_size = nullptr;
    QComboBox* m_source = nullptr;
    SwitchButton* m_switch = nullptr;
    LayerItemRect* m_rect = nullptr;
};
