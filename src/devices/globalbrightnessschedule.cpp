/*
 * Runs the global brightness schedule on this object's thread with a single-shot timer that each
 * tick restarts. load() reads the stored JSON, resets the setup and bumps a generation counter,
 * then runs the first tick; save() writes the file and then calls load(). A time-of-day tick looks
 * up the value for the current time, sends it through the pool and rearms the timer for the
 * shorter of the next step and the poll interval. A sensor tick rearms the timer first and asks
 * the sensor device's worker for a reading without waiting. The answer comes back queued to
 * onSensorReading(), which drops it if the generation has moved on.
 */
#include "devices/globalbrightnessschedule.h"

#include "common/logging.h"
#include "common/paths.h"
#include "devices/brightnessschedulestore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"

#include <QDir>
#include <QThread>

GlobalBrightnessSchedule::GlobalBrightnessSchedule(FetchController& pool, QObject* parent)
    : QObject(parent)
    , m_pool(pool)
{
    // Single-shot so that each tick chooses its own next interval; tick() starts the timer again
    // itself.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &GlobalBrightnessSchedule::tick);
}

void GlobalBrightnessSchedule::stop()
{
    m_timer.stop();
}

bool GlobalBrightnessSchedule::save(const QJsonObject& setup)
{
    const QString directory = Paths::storageDir();
    // The directory must exist before the file can be written into it; on failure the schedule in
    // force is left untouched.
    if (!QDir().mkpath(directory)) {
        qCDebug(lcDevices) << "Failed to create settings directory" << directory;
        return false;
    }
    QString reason;
    if (!BrightnessScheduleStore::writeFile(Paths::globalBrightnessFile(), setup, &reason)) {
        qCDebug(lcDevices).noquote() << "Failed to save global brightness schedule." << reason;
        return false;
    }
    // Puts the new file into force at once; load() re-posts itself when save() runs on another
    // thread.
    load();
    return true;
}

QJsonObject GlobalBrightnessSchedule::stored()
{
    return BrightnessScheduleStore::readFile(Paths::globalBrightnessFile());
}

void GlobalBrightnessSchedule::load()
{
    // The timer and setup belong to this object's thread, so a call from elsewhere is queued there
    // and returns before anything has changed.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this] { load(); }, Qt::QueuedConnection);
        return;
    }
    m_timer.stop();
    // A sensor reading still on its way belongs to the schedule being replaced.
    ++m_generation;
    // Cleared before the file is read, so an empty or missing file leaves no schedule running.
    m_setup = BrightnessSchedule::Setup();
    m_sensorNumber = 0;

    const QJsonObject object = stored();
    if (object.isEmpty())
        return;
    m_setup = BrightnessSchedule::fromJson(object);
    if (m_setup.pollReplaced)
        qCWarning(lcDevices) << "The global brightness schedule asks for a sensor_poll of 0 or"
                             << "less; reading the sensor every" << m_setup.pollInterval
                             << "ms instead";
    // An inactive schedule starts no timer: nothing runs until the next load().
    if (!m_setup.isActive())
        return;
    tick();
}

void GlobalBrightnessSchedule::tick()
{
    m_timer.stop();
    if (!m_setup.isActive())
        return;
    qint64 interval = m_setup.pollInterval;

    if (m_setup.isSensor()) {
        // The next reading is due after the period whatever becomes of this one. The reading
        // itself is asked of the sensor's worker without waiting for it: this thread serves the
        // servers, and that worker may be busy for a long time (a command file, a slow poll).
        m_timer.start(int(interval));
        const QString sensorIp = m_setup.sensorSerial.isEmpty()
            ? QString()
            : DeviceRegistry::instance().ipForSerial(m_setup.sensorSerial);
        // Stays false when the serial has no known address, the worker is still initializing or
        // has no driver, or readSensorData() declines; the reading then counts as invalid at once.
        bool asked = false;
        if (!sensorIp.isEmpty()) {
            const quint64 generation = m_generation;
            m_pool.withFetcher(sensorIp, [&](DeviceInfoFetcher* worker) {
                if (worker->isInitializing() || !worker->hasDriver())
                    return;
                asked = worker->readSensorData(m_sensorNumber, m_setup.sensorPort,
                    m_setup.sensorIndex, [this, generation](bool valid, int lux) {
                        QMetaObject::invokeMethod(
                            this,
                            [this, generation, valid, lux] {
                                onSensorReading(generation, valid, lux);
                            },
                            Qt::QueuedConnection);
                    });
            });
        }
        if (!asked)
            onSensorReading(m_generation, false, 0);
        return;
    }

    const BrightnessSchedule::Lookup lookup
        = BrightnessSchedule::timeLookup(m_setup.table, BrightnessSchedule::timeOfDayMs());
    interval = lookup.nextIntervalMs;
    // Example: a next step 3600000 ms away with a pollInterval of 60000 rechecks the table after
    // 60000 ms; a negative pollInterval leaves the step interval as it is.
    if (m_setup.pollInterval >= 0 && interval > m_setup.pollInterval)
        interval = m_setup.pollInterval;
    if (lookup.value < 0) {
        // Nothing sensible to send: the schedule stops until it is loaded again.
        qCDebug(lcDevices) << "Invalid brightness schedule table" << lookup.value
                           << "for the global schedule";
        // No timer is started here, so nothing more runs until the next load().
        return;
    }
    m_pool.sendGlobalBrightness(lookup.value);
    m_timer.start(int(interval));
}

void GlobalBrightnessSchedule::onSensorReading(quint64 generation, bool valid, int lux)
{
    if (generation != m_generation || !m_setup.isSensor())
        return;
    if (!valid) {
        qCDebug(lcDevices).noquote() << "Invalid sensor data: " << m_setup.sensorSerial
                                     << m_setup.sensorPort << m_setup.sensorIndex;
        return;
    }
    // A negative value means the table gave no usable entry; nothing is sent, and the timer
    // started by tick() brings the next reading.
    const double value = BrightnessSchedule::sensorLookup(m_setup.table, lux);
    if (value < 0) {
        qCDebug(lcDevices) << "Invalid brightness schedule table" << value
                           << "for the global schedule";
        return;
    }
    m_pool.sendGlobalBrightness(value);
}
