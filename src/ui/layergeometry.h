#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <Qt>

// The arithmetic of the layer editor, free of widgets: which edge of a layer the mouse grabs, how a
// drag on it changes the layer, zoom steps, the depth-order entries, the layer objects received
// from and sent to a device, and the presets of a device's answer.
namespace LayerGeometry {

// The part of a layer rectangle under the mouse: its corners and edges, or the inside.
enum Handle {
    Inside = 0,
    TopLeft = 1,
    Top = 2,
    TopRight = 3,
    Right = 4,
    BottomRight = 5,
    Bottom = 6,
    BottomLeft = 7,
    Left = 8,
};

// How close to an edge (in scene units) the mouse grabs it.
constexpr qreal HandleMargin = 20;
constexpr qreal ZoomStep = 1.1;
// The device type whose first layer is fixed and whose depth order cannot change (VX4S-N).
constexpr int FixedFirstLayerModel = 0x612A;

// The handle of a rectangle at `position` with the bounding rectangle `bounds` (in item
// coordinates) under the scene point. Left and right are tested before top and bottom.
Handle handleAt(const QPointF& position, const QRectF& bounds, const QPointF& scenePoint);
Qt::CursorShape cursorFor(Handle handle);
// A layer's geometry (position and size) after dragging the handle by (dx, dy): top and left edges
// move the layer and shrink it, bottom and right edges grow it. No minimum, no snapping.
QRectF resized(const QRectF& geometry, Handle handle, qreal dx, qreal dy);
// The view scale after one wheel step: larger for a positive vertical delta, smaller otherwise.
qreal zoomed(qreal scale, int angleDeltaY);

// Depth-order entries for `count` layers: "1-Most Back", the plain numbers, "<count>-Most Front".
QStringList depthLabels(int count);

// A layer's opacity (0-255) as the percentage the editor shows, and back.
int opacityPercent(int opacity);
int opacityFromPercent(int percent);

// The code of a name in a code -> name table; 0 when the name is not there.
int codeForName(const QMap<int, QString>& table, const QString& name);
// The text shown for a source code that the model's table lacks: two lower-case hex digits.
QString unknownSourceText(int code);

// One layer as the editor holds it.
struct LayerState
{
    int index = 0;
    bool on = false;
    int priority = 0;
    int source = 0;
    int x = 0;
    int y = 0;
    int width = 1024;
    int height = 768;
    int opacity = 255;
    bool cropOn = false;
    QRect crop;

    // Takes a layer object of a device's answer ("on", "prio", "src", "x", "y", "w", "h",
    // "opacity", "crop_*"; missing keys are 0 or false).
    void apply(const QJsonObject& layer);
    // The layer object sent to the device, with the source named by `sourceText`: "src" and
    // "input" are that name's codes in the model's source and input tables (0 when missing), sent
    // as signed bytes.
    QJsonObject toObject(const QString& sourceText, const QMap<int, QString>& sources,
        const QMap<int, QString>& inputs) const;
};

// The presets of a device's answer: the names (a preset that is not valid is "Preset <n>") and the
// active one (-1 when none is on; the last one on wins).
struct Presets
{
    QStringList names;
    int active = -1;
};
Presets presetsFrom(const QJsonArray& presets);

// The output area of a device's answer ("out_x", "out_y", "out_w", "out_h").
QRect outputArea(const QJsonObject& answer);

} // namespace LayerGeometry
