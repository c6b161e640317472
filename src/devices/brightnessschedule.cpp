#include "devices/brightnessschedule.h"

#include <QJsonArray>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QTime>

#include <algorithm>
#include <cmath>

namespace BrightnessSchedule {
namespace {

QMutex g_clockMutex;
std::function<qint64()> g_clock;

// Keys are held within this bound so that the difference of two keys never overflows; no real
// time of day or light level comes near it.
constexpr qint64 KeyLimit = qint64(1) << 50;

// The first point whose key is above `key`.
Table::const_iterator firstAbove(const Table& table, qint64 key)
{
    return std::upper_bound(table.cbegin(), table.cend(), key,
        [](qint64 value, const QPair<qint64, int>& point) { return value < point.first; });
}

Table sortedTable(const QJsonArray& points, const QLatin1String& keyName)
{
    // A later point with the same key replaces an earlier one.
    QMap<qint64, int> sorted;
    for (const QJsonValue& value : points) {
        const QJsonObject point = value.toObject();
        const qint64 key = qBound(-KeyLimit, point.value(keyName).toInteger(0), KeyLimit);
        sorted.insert(key, point.value(QLatin1String("value")).toInt(0));
    }
    Table table;
    table.reserve(sorted.size());
    for (auto it = sorted.constBegin(); it != sorted.constEnd(); ++it)
        table.append(qMakePair(it.key(), it.value()));
    return table;
}

} // namespace

Setup fromJson(const QJsonObject& object)
{
    Setup setup;
    setup.type = object.value(QLatin1String("type")).toInt(0);

    Table table;
    if (!setup.isSensor()) {
        setup.pollInterval = DefaultPollMs;
        const QJsonArray points = object.value(QLatin1String("schedule")).toArray();
        if (points.size() < 2)
            return setup;
        table = sortedTable(points, QLatin1String("time"));
    } else {
        setup.sensorPort = object.value(QLatin1String("sensor_port")).toInt(0);
        setup.sensorIndex = object.value(QLatin1String("sensor_index")).toInt(0);
        setup.pollInterval = object.value(QLatin1String("sensor_poll")).toInt(DefaultPollMs);
        // A period of 0 or less would fire the timer without pause, a busy loop on its thread.
        if (setup.pollInterval <= 0) {
            setup.pollInterval = DefaultPollMs;
            setup.pollReplaced = true;
        }
        setup.sensorSerial = object.value(QLatin1String("sensor_serial")).toString();
        table = sortedTable(object.value(QLatin1String("sensor")).toArray(), QLatin1String("lux"));
    }
    if (table.isEmpty())
        return setup;
    // The period is never 0 here, so the day is always closed.
    closeDay(table);
    setup.table = table;
    return setup;
}

void closeDay(Table& table)
{
    if (table.isEmpty())
        return;
    const QPair<qint64, int> first = table.first();
    const QPair<qint64, int> last = table.last();
    const qint64 gap = DayMs - last.first;
    const double span = double(first.first + gap);
    // Keys outside the day (or a table spanning exactly one day) leave no line across midnight:
    // the last value holds.
    double midnight = last.second;
    if (span > 0)
        midnight = last.second + double(first.second - last.second) / span * double(gap);
    // Keys outside the day can stretch the line far beyond both values; the point across midnight
    // stays between them (and within int).
    const double low = qMin(first.second, last.second);
    const double high = qMax(first.second, last.second);
    const int value
        = std::isfinite(midnight) ? int(std::trunc(qBound(low, midnight, high))) : last.second;
    // Only points that keep the table sorted are added.
    if (last.first < DayMs)
        table.append(qMakePair(DayMs, value));
    if (first.first > 0)
        table.prepend(qMakePair(qint64(0), value));
}

Lookup timeLookup(const Table& table, qint64 timeOfDayMs)
{
    Lookup result;
    const auto next = firstAbove(table, timeOfDayMs);
    if (next == table.cbegin())
        return result;
    const QPair<qint64, int>& point = *(next - 1);
    if (next == table.cend()) {
        result.value = point.second;
        return result;
    }
    if (timeOfDayMs == point.first) {
        result.value = point.second;
    } else {
        result.value = point.second
            + double(next->second - point.second) / double(next->first - point.first)
                * double(timeOfDayMs - point.first);
    }
    result.nextIntervalMs = qMin(next->first - timeOfDayMs, qint64(DefaultPollMs));
    return result;
}

double sensorLookup(const Table& table, qint64 lux)
{
    if (table.isEmpty())
        return -1.0;
    const auto next = firstAbove(table, lux);
    if (next == table.cbegin())
        return table.last().second;
    return (next - 1)->second;
}

qint64 timeOfDayMs()
{
    {
        QMutexLocker locker(&g_clockMutex);
        if (g_clock)
            return g_clock();
    }
    const QTime now = QTime::currentTime();
    return now.isValid() ? now.msecsSinceStartOfDay() : 0;
}

ScopedClock::ScopedClock(std::function<qint64()> clock)
{
    QMutexLocker locker(&g_clockMutex);
    g_clock = std::move(clock);
}

ScopedClock::~ScopedClock()
{
    QMutexLocker locker(&g_clockMutex);
    g_clock = nullptr;
}

} // namespace BrightnessSchedule
