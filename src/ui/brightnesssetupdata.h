#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// The brightness set-up an operator edits: a time-of-day schedule or a light-sensor rule, in the
// JSON form the schedule files, the server and the workers share, and the text forms the editor's
// tables show. No widgets here: the dialog only moves these values in and out of its widgets.
namespace BrightnessSetupData {

constexpr qint64 DayMs = 86400000;
constexpr int DefaultSensorPollMs = 60000;
constexpr int MaxPercent = 100;

// Time of day as the tables, the time editor and the chart show it.
extern const QString TimeFormat; // "h:mm ap"

struct Point
{
    qint64 key = 0; // milliseconds since midnight, or lux
    int value = 0; // brightness percent
    bool operator==(const Point& other) const { return key == other.key && value == other.value; }
};

struct Setup
{
    int type = 0; // 0 time of day, anything else light sensor
    QList<Point> schedule; // sorted by time, unique times
    QList<Point> sensor; // sorted by lux, unique lux
    int sensorPollMs = DefaultSensorPollMs;
    int sensorPort = 0;
    int sensorIndex = 0;
    QString sensorSerial;

    // Missing keys take their defaults; points are sorted and a later duplicate key wins.
    static Setup fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
};

// Points keyed and sorted, the later of two equal keys winning.
QList<Point> sortedUnique(const QList<Point>& points);

// Cell texts.
QString timeText(qint64 msSinceMidnight);
// Milliseconds since midnight of an "h:mm ap" text; 0 when it does not parse.
qint64 parseTime(const QString& text);
QString percentText(int value);
// "%" removed, trimmed, read as an integer; 0 when it is not a number.
int parsePercent(const QString& text);
QString luxText(qint64 lux);
// " Lux" removed, trimmed, read as an integer; 0 when it is not a number.
qint64 parseLux(const QString& text);

// A table row as its two cell texts.
struct Row
{
    QString key;
    QString value;
};
// The points of the schedule table's rows, sorted, the lower of two rows with one time winning.
QList<Point> scheduleFromRows(const QList<Row>& rows);
QList<Point> sensorFromRows(const QList<Row>& rows);
QList<Row> scheduleRows(const QList<Point>& points);
QList<Row> sensorRows(const QList<Point>& points);

// The row Insert adds after `above` (none: the first row): 12:00 am at 50 %, or ten minutes
// later than the row above (wrapping at midnight) and 5 % brighter (at most 100 %).
Row nextScheduleRow(const std::optional<Row>& above);
// 0 Lux at 50 %, or 1000 lux more than the row above and 5 % brighter (at most 100 %).
Row nextSensorRow(const std::optional<Row>& above);

// What the chart draws for a schedule, with times on the time axis as milliseconds since the
// epoch from `dayStartMs` (today's local midnight). The chart shows the day from midnight to
// midnight with a tick every three hours, and only the table's own points: the line between
// them is the interpolation the schedule follows, and after the last point the brightness it
// holds until midnight. Before the first point the schedule sets nothing, so nothing is drawn.
constexpr int ChartTickHours = 3;
constexpr int ChartTickCount = 24 / ChartTickHours + 1;
struct ChartData
{
    QList<QPointF> points; // one per schedule point
    QList<QPointF> hold; // from the last point to midnight at its value; empty without points
    qint64 rangeStart = 0;
    qint64 rangeEnd = 0;
    int tickCount = ChartTickCount;
};
ChartData chartData(const QList<Point>& schedule, qint64 dayStartMs);

// The user's own short time format (without seconds), for the chart's time axis.
QString localeTimeFormat();

// What the editor names the device it edits: "Lobby wall (VX600, 1122-...)"; the model name
// alone when the device has no name of its own.
QString editedDeviceText(const QString& customName, const QString& name, const QString& serial);

// The list entry of a device in the sensor device list: "<serial>@<label>".
QString deviceEntryText(const QString& serial, const QString& label);
// The label of a device for the global set-up: "<ip> (<customName, or name when empty>)".
QString deviceLabel(const QString& ip, const QString& customName, const QString& name);

} // namespace BrightnessSetupData
