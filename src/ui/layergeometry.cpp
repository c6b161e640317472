/*
 * Pure helpers for the layer editor: which handle of a layer rectangle the mouse is over, how
 * dragging it changes the geometry, zoom steps and depth labels, opacity percentages, and turning
 * device layer JSON into LayerState and back. The functions keep no state of their own, so callers
 * pass rectangles, tables and JSON in and use what comes back. toObject turns source text into
 * codes through codeForName.
 */
#include "ui/layergeometry.h"

#include <QtMath>

namespace LayerGeometry {

Handle handleAt(const QPointF& position, const QRectF& bounds, const QPointF& p)
{
    const qreal left = position.x();
    const qreal right = position.x() + bounds.width();
    const qreal top = position.y();
    const qreal bottom = position.y() + bounds.bottom();
    // Right is tested only when left is not, and bottom only when top is not. On a rectangle no
    // wider than twice HandleMargin (40), a point near both side edges therefore counts as the
    // left edge.
    const bool nearLeft = qAbs(p.x() - left) <= HandleMargin;
    const bool nearRight = !nearLeft && qAbs(p.x() - right) <= HandleMargin;
    const bool nearTop = qAbs(p.y() - top) <= HandleMargin;
    const bool nearBottom = !nearTop && qAbs(p.y() - bottom) <= HandleMargin;
    if (nearTop)
        return nearLeft ? TopLeft : nearRight ? TopRight : Top;
    if (nearBottom)
        return nearLeft ? BottomLeft : nearRight ? BottomRight : Bottom;
    return nearLeft ? Left : nearRight ? Right : Inside;
}

Qt::CursorShape cursorFor(Handle handle)
{
    switch (handle) {
    case TopLeft:
    case BottomRight:
        return Qt::SizeFDiagCursor;
    case Top:
    case Bottom:
        return Qt::SizeVerCursor;
    case TopRight:
    case BottomLeft:
        return Qt::SizeBDiagCursor;
    case Right:
    case Left:
        return Qt::SizeHorCursor;
    case Inside:
        break;
    }
    return Qt::SizeAllCursor;
}

QRectF resized(const QRectF& geometry, Handle handle, qreal dx, qreal dy)
{
    qreal x = geometry.x();
    qreal y = geometry.y();
    qreal w = geometry.width();
    qreal h = geometry.height();
    const bool top = handle == TopLeft || handle == Top || handle == TopRight;
    const bool bottom = handle == BottomLeft || handle == Bottom || handle == BottomRight;
    const bool left = handle == TopLeft || handle == Left || handle == BottomLeft;
    const bool right = handle == TopRight || handle == Right || handle == BottomRight;
    // Example: geometry (100, 100, 200, 150) dragged by TopLeft with dx 10 and dy -20 gives (110,
    // 80, 190, 170), and the opposite corner stays put. Inside matches none of the four flags and
    // returns the geometry unchanged.
    if (top) {
        y += dy;
        h -= dy;
    }
    if (bottom)
        h += dy;
    if (left) {
        x += dx;
        w -= dx;
    }
    if (right)
        w += dx;
    return QRectF(x, y, w, h);
}

qreal zoomed(qreal scale, int angleDeltaY)
{
    // A delta of 0 is not positive, so it zooms out.
    return angleDeltaY > 0 ? scale * ZoomStep : scale / ZoomStep;
}

QStringList depthLabels(int count)
{
    QStringList labels;
    for (int i = 0; i < count; ++i) {
        QString label = QString::number(i + 1);
        // A count of 1 gives only "1-Most Back", because the first test wins. A count of 3 gives
        // "1-Most Back", "2", "3-Most Front", and a count of 0 gives an empty list.
        if (i == 0)
            label += QStringLiteral("-Most Back");
        else if (i == count - 1)
            label += QStringLiteral("-Most Front");
        labels.append(label);
    }
    return labels;
}

int opacityPercent(int opacity)
{
    // 128 maps to 50 (50.2 rounded), and going back 50 maps to 128 (127.5 rounds up). Inputs out
    // of range are clamped.
    return qBound(0, qRound(opacity * 100.0 / 255.0), 100);
}

int opacityFromPercent(int percent)
{
    return qBound(0, qRound(percent * 255.0 / 100.0), 255);
}

int codeForName(const QMap<int, QString>& table, const QString& name)
{
    // The scan runs in ascending key order, so when two codes share a name the lowest code wins.
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (it.value() == name)
            return it.key();
    }
    return 0;
}

QString unknownSourceText(int code)
{
    // Only the low byte is shown: code 10 gives "0a" and -1 gives "ff".
    return QStringLiteral("%1").arg(code & 0xFF, 2, 16, QLatin1Char('0'));
}

void LayerState::apply(const QJsonObject& layer)
{
    // Every field except index is overwritten. A missing "w" or "h" therefore becomes 0, not the
    // struct's 1024x768 default.
    on = layer.value(QStringLiteral("on")).toBool(false);
    priority = layer.value(QStringLiteral("prio")).toInt(0);
    source = layer.value(QStringLiteral("src")).toInt(0);
    x = layer.value(QStringLiteral("x")).toInt(0);
    y = layer.value(QStringLiteral("y")).toInt(0);
    opacity = layer.value(QStringLiteral("opacity")).toInt(0);
    width = layer.value(QStringLiteral("w")).toInt(0);
    height = layer.value(QStringLiteral("h")).toInt(0);
    cropOn = layer.value(QStringLiteral("crop_on")).toBool(false);
    crop = QRect(layer.value(QStringLiteral("crop_x")).toInt(0),
        layer.value(QStringLiteral("crop_y")).toInt(0),
        layer.value(QStringLiteral("crop_w")).toInt(0),
        layer.value(QStringLiteral("crop_h")).toInt(0));
}

QJsonObject LayerState::toObject(const QString& sourceText, const QMap<int, QString>& sources,
    const QMap<int, QString>& inputs) const
{
    return QJsonObject {
        { QStringLiteral("num"), index },
        { QStringLiteral("on"), on },
        { QStringLiteral("src"), int(qint8(codeForName(sources, sourceText))) },
        { QStringLiteral("prio"), priority },
        { QStringLiteral("input"), int(qint8(codeForName(inputs, sourceText))) },
        { QStringLiteral("x"), x },
        { QStringLiteral("y"), y },
        { QStringLiteral("w"), width },
        { QStringLiteral("h"), height },
        { QStringLiteral("opacity"), opacity },
        { QStringLiteral("crop_x"), crop.x() },
        { QStringLiteral("crop_y"), crop.y() },
        { QStringLiteral("crop_w"), crop.width() },
        { QStringLiteral("crop_h"), crop.height() },
        { QStringLiteral("crop_on"), cropOn },
    };
}

Presets presetsFrom(const QJsonArray& presets)
{
    Presets result;
    for (int i = 0; i < presets.size(); ++i) {
        const QJsonObject preset = presets.at(i).toObject();
        // An invalid entry still takes its slot in names, which keeps names indexed by slot, but
        // it can never become active.
        if (!preset.value(QStringLiteral("valid")).toBool(false)) {
            result.names.append(QStringLiteral("Preset %1").arg(i + 1));
            continue;
        }
        result.names.append(preset.value(QStringLiteral("name")).toString());
        if (preset.value(QStringLiteral("on")).toBool(false))
            result.active = i;
    }
    return result;
}

QRect outputArea(const QJsonObject& answer)
{
    // Missing keys read as 0, so an answer without them gives an empty rectangle at the origin.
    return QRect(answer.value(QStringLiteral("out_x")).toInt(0),
        answer.value(QStringLiteral("out_y")).toInt(0),
        answer.value(QStringLiteral("out_w")).toInt(0),
        answer.value(QStringLiteral("out_h")).toInt(0));
}

} // namespace LayerGeometry
