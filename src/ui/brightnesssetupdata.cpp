/*
 * Converts brightness set-ups between their JSON form, sorted point lists and the editor's cell
 * texts, and derives the rows Insert adds and the points the chart draws. Points read from JSON
 * and points read from table rows both pass through sortedUnique, so every point list produced
 * here is sorted by key with one value per key. The text parsers never fail: unreadable text
 * becomes 0, so a bad cell turns into a point at key 0 or value 0 instead of an error. No state is
 * kept; every function works on its arguments alone.
 */
#include "ui/brightnesssetupdata.h"

#include <QJsonArray>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>
#include <QTime>

namespace BrightnessSetupData {

const QString TimeFormat = QStringLiteral("h:mm ap");

namespace {
// The steps between an inserted row and the row above it: ten minutes on the schedule table, 1000
// lux on the sensor table, and 5 percent brighter on either.
constexpr int InsertStepSeconds = 600;
constexpr qint64 InsertStepLux = 1000;
constexpr int InsertStepPercent = 5;
constexpr int DefaultPercent = 50;

// Each element is read as an object, so a non-object element or a missing key gives key 0 and
// value 0; several such elements collapse onto key 0, and the last of them wins.
QList<Point> pointsFromArray(const QJsonArray& array, const QString& keyName)
{
    QList<Point> points;
    for (const QJsonValue& element : array) {
        const QJsonObject object = element.toObject();
        points.append(
            { object.value(keyName).toInteger(0), object.value(QStringLiteral("value")).toInt(0) });
    }
    return sortedUnique(points);
}

// The points are sorted again here, so the array comes out in key order whatever order the
// caller's list is in.
QJsonArray arrayFromPoints(const QList<Point>& points, const QString& keyName)
{
    QJsonArray array;
    for (const Point& point : sortedUnique(points)) {
        array.append(QJsonObject {
            { keyName, point.key },
            { QStringLiteral("value"), point.value },
        });
    }
    return array;
}

// Clamped only at the top: "97 %" gives 100 and "40 %" gives 45; text that is not a number reads
// as 0 and gives 5.
int steppedPercent(const QString& text)
{
    return qMin(parsePercent(text) + InsertStepPercent, MaxPercent);
}
} // namespace

// QMap::insert replaces the value of a key already present, and the map iterates in ascending key
// order. Example: (600, 20), (0, 50), (600, 30) gives (0, 50), (600, 30).
QList<Point> sortedUnique(const QList<Point>& points)
{
    QMap<qint64, int> byKey;
    for (const Point& point : points)
        byKey.insert(point.key, point.value);
    QList<Point> result;
    for (auto it = byKey.cbegin(); it != byKey.cend(); ++it)
        result.append({ it.key(), it.value() });
    return result;
}

// A missing "type" gives 0 (time of day), a missing "sensor_poll" gives DefaultSensorPollMs, and a
// missing "sensor_serial" gives an empty string.
Setup Setup::fromJson(const QJsonObject& object)
{
    Setup setup;
    setup.type = object.value(QStringLiteral("type")).toInt(0);
    setup.schedule = pointsFromArray(
        object.value(QStringLiteral("schedule")).toArray(), QStringLiteral("time"));
    setup.sensor
        = pointsFromArray(object.value(QStringLiteral("sensor")).toArray(), QStringLiteral("lux"));
    setup.sensorPollMs = object.value(QStringLiteral("sensor_poll")).toInt(DefaultSensorPollMs);
    setup.sensorPort = object.value(QStringLiteral("sensor_port")).toInt(0);
    setup.sensorIndex = object.value(QStringLiteral("sensor_index")).toInt(0);
    setup.sensorSerial = object.value(QStringLiteral("sensor_serial")).toString();
    return setup;
}

// Every key is written, including the ones unused by the chosen type, and both point arrays are
// re-sorted on the way out.
QJsonObject Setup::toJson() const
{
    return QJsonObject {
        { QStringLiteral("schedule"), arrayFromPoints(schedule, QStringLiteral("time")) },
        { QStringLiteral("type"), type },
        { QStringLiteral("sensor"), arrayFromPoints(sensor, QStringLiteral("lux")) },
        { QStringLiteral("sensor_poll"), sensorPollMs },
        { QStringLiteral("sensor_port"), sensorPort },
        { QStringLiteral("sensor_index"), sensorIndex },
        { QStringLiteral("sensor_serial"), sensorSerial },
    };
}

QString timeText(qint64 msSinceMidnight)
{
    // The key is reduced modulo DayMs first, so 86,400,000 ms shows as 12:00 am.
    return QTime(0, 0).addMSecs(int(msSinceMidnight % DayMs)).toString(TimeFormat);
}

qint64 parseTime(const QString& text)
{
    // The text must match "h:mm ap" exactly. Example: "1:30 pm" is 13.5 hours, giving 48,600,000
    // ms.
    const QTime time = QTime::fromString(text, TimeFormat);
    return time.isValid() ? time.msecsSinceStartOfDay() : 0;
}

QString percentText(int value)
{
    return QStringLiteral("%1 %").arg(value);
}

int parsePercent(const QString& text)
{
    // Example: "75 %" loses its sign and space and reads as 75; QString::toInt gives 0 when the
    // rest is not a number.
    return QString(text).remove(QLatin1Char('%')).trimmed().toInt();
}

QString luxText(qint64 lux)
{
    return QStringLiteral("%1 Lux").arg(lux);
}

qint64 parseLux(const QString& text)
{
    // Only " Lux" with its leading space is removed. Example: "1000 Lux" reads as 1000.
    return QString(text).remove(QStringLiteral(" Lux")).trimmed().toLongLong();
}

QList<Point> scheduleFromRows(const QList<Row>& rows)
{
    QList<Point> points;
    for (const Row& row : rows)
        points.append({ parseTime(row.key), parsePercent(row.value) });
    // Rows are taken in table order, so of two rows with one time the one further down wins.
    return sortedUnique(points);
}

QList<Point> sensorFromRows(const QList<Row>& rows)
{
    QList<Point> points;
    for (const Row& row : rows)
        points.append({ parseLux(row.key), parsePercent(row.value) });
    return sortedUnique(points);
}

QList<Row> scheduleRows(const QList<Point>& points)
{
    QList<Row> rows;
    for (const Point& point : points)
        rows.append({ timeText(point.key), percentText(point.value) });
    return rows;
}

QList<Row> sensorRows(const QList<Point>& points)
{
    QList<Row> rows;
    for (const Point& point : points)
        rows.append({ luxText(point.key), percentText(point.value) });
    return rows;
}

Row nextScheduleRow(const std::optional<Row>& above)
{
    if (!above)
        return { timeText(0), percentText(DefaultPercent) };
    // QTime::addSecs wraps at midnight: above "11:55 pm" at "50 %" gives "12:05 am" at "55 %".
    const QTime time = QTime(0, 0).addMSecs(int(parseTime(above->key))).addSecs(InsertStepSeconds);
    return { time.toString(TimeFormat), percentText(steppedPercent(above->value)) };
}

Row nextSensorRow(const std::optional<Row>& above)
{
    if (!above)
        return { luxText(0), percentText(DefaultPercent) };
    // Lux has no upper bound: above "9000 Lux" gives "10000 Lux".
    return { luxText(parseLux(above->key) + InsertStepLux),
        percentText(steppedPercent(above->value)) };
}

ChartData chartData(const QList<Point>& schedule, qint64 dayStartMs)
{
    ChartData chart;
    chart.rangeStart = dayStartMs;
    chart.rangeEnd = dayStartMs + DayMs;
    for (const Point& point : schedule)
        chart.points.append(QPointF(double(dayStartMs + point.key), point.value));
    if (!schedule.isEmpty()) {
        const Point& last = schedule.last();
        // Example: a last point at 6:00 pm and 30 % holds from D + 64,800,000 to D + 86,400,000 at
        // 30.
        chart.hold = { QPointF(double(dayStartMs + last.key), last.value),
            QPointF(double(chart.rangeEnd), last.value) };
    }
    return chart;
}

QString localeTimeFormat()
{
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    // Some locales' short format still carries seconds; a schedule is in minutes.
    static const QRegularExpression seconds(QStringLiteral("[:.]ss?"));
    // Removes ":ss", ".ss", ":s" or ".s", so "HH:mm:ss" becomes "HH:mm".
    format.remove(seconds);
    return format;
}

QString editedDeviceText(const QString& customName, const QString& name, const QString& serial)
{
    // Example: custom name "Lobby", name "VX", serial "S" gives "Lobby (VX, S)"; custom name empty
    // or equal to "VX" gives "VX (S)"; both names empty give "S".
    if (customName.isEmpty() || customName == name)
        return name.isEmpty() ? serial : QStringLiteral("%1 (%2)").arg(name, serial);
    return QStringLiteral("%1 (%2, %3)").arg(customName, name, serial);
}

QString deviceEntryText(const QString& serial, const QString& label)
{
    return QStringLiteral("%1@%2").arg(serial, label);
}

QString deviceLabel(const QString& ip, const QString& customName, const QString& name)
{
    return QStringLiteral("%1 (%2)").arg(ip, customName.isEmpty() ? name : customName);
}

} // namespace BrightnessSetupData
