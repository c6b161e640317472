#pragma once

#include "devices/brightnessschedule.h"

#include <QJsonObject>
#include <QObject>
#include <QTimer>

class FetchController;

// The global brightness schedule: one schedule for every device, kept in global_brightness.json
// and run on the pool's thread. A time-of-day table sends its value at each step; a sensor table
// reads the light sensor of one device every poll interval and sends the value that reading
// maps to. The values go to the workers through the pool, which sends each worker only what
// differs from the last value it had.
class GlobalBrightnessSchedule : public QObject
{
    Q_OBJECT

public:
    explicit GlobalBrightnessSchedule(FetchController& pool, QObject* parent = nullptr);

    // Writes the file atomically and reloads the schedule; false when the file could not be
    // written (the schedule in force stays). Callable from any thread.
    bool save(const QJsonObject& setup);
    // The stored schedule; empty when there is none. Callable from any thread.
    static QJsonObject stored();
    // Rebuilds the schedule from its file and runs its first tick at once (queued onto this
    // object's thread when called from elsewhere).
    void load();
    // Stops the ticks (shut-down).
    void stop();

private:
    // One tick of the schedule.
    void tick();
    // The answer of the sensor read by a tick; ignored when the schedule was reloaded since
    // (another generation).
    void onSensorReading(quint64 generation, bool valid, int lux);

    FetchController& m_pool;
    QTimer m_timer;
    BrightnessSchedule::Setup m_setup;
    int m_sensorNumber = 0;
    quint64 m_generation = 0;
};
