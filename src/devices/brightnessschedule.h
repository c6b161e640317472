#pragma once

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

#include <functional>

// The arithmetic of brightness schedules, on plain values: building the table from a set-up
// object, closing the day, and looking a brightness percentage up by time of day or by ambient
// light. No timers, no files, no clock of its own: the time of day is an argument.
//
// A set-up object ("type", "schedule", "sensor", "sensor_port", "sensor_index", "sensor_poll",
// "sensor_serial") is the same in the schedule files, the server messages and the dialog.
namespace BrightnessSchedule {

constexpr qint64 DayMs = 86400000;
// The longest wait between two ticks of a time-of-day schedule, and the default sensor period.
constexpr int DefaultPollMs = 600000;

// (time of day in ms, or lux) -> brightness percentage, sorted by key, keys unique.
using Table = QList<QPair<qint64, int>>;

struct Setup
{
    int type = 0; // 0: time of day; anything else: ambient-light sensor
    Table table; // empty: no schedule
    int pollInterval = -1; // ms; -1 none
    int sensorPort = -1;
    int sensorIndex = -1;
    QString sensorSerial; // the controller whose sensor a global schedule reads
    // The object asked for a sensor period of 0 or less, which would make the timer spin; the
    // default period was taken instead.
    bool pollReplaced = false;

    bool isSensor() const { return type != 0; }
    bool isActive() const { return !table.isEmpty(); }
};

// The schedule a set-up object describes. A time schedule needs at least two points, a sensor
// schedule at least one step; otherwise the table is empty. The table comes back closed.
Setup fromJson(const QJsonObject& setup);

// Adds the midnight points: the value on the line from the last point to the first one across
// midnight, truncated toward zero, at 86400000 (unless the last point is there) and at 0 (unless
// the first point is there).
void closeDay(Table& table);

struct Lookup
{
    double value = -1.0; // percentage; negative when the table has no point at or before `at`
    qint64 nextIntervalMs = DefaultPollMs;
};

// Linear interpolation between the points around `timeOfDayMs`; the next tick is due at the
// next point, and never later than DefaultPollMs.
Lookup timeLookup(const Table& table, qint64 timeOfDayMs);

// The step whose lux bound is the highest at or below `lux`; below every step the last step's
// value; -1 for an empty table.
double sensorLookup(const Table& table, qint64 lux);

// Milliseconds since local midnight now (0 when the clock gives no valid time). Tests replace
// the clock with a ScopedClock.
qint64 timeOfDayMs();
// Tests only: timeOfDayMs() reads `clock` instead of the system clock while this object lives.
// One at a time.
class ScopedClock
{
public:
    explicit ScopedClock(std::function<qint64()> clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace BrightnessSchedule
