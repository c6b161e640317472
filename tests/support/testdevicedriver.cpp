/*
 * Provides a scripted driver and the control object that tests steer it with. TestDriverControl
 * hands out a factory whose drivers all point back to it. Each driver reads the control's atomic
 * knobs to decide how init and polls behave, bumps its counters, and records every call as a
 * timestamped event string under the control's mutex. Tests then query those events by prefix,
 * count or first time.
 */
#include "testdevicedriver.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QThread>

TestDriverControl::TestDriverControl()
{
    // Event timestamps, timeOf and elapsed are all measured from here.
    m_clock.start();
}

DriverFactory TestDriverControl::factory()
{
    // The lambda keeps a raw pointer to this control, which each new driver stores.
    return [this]() -> BaseDeviceInterface* { return new TestDeviceDriver(this); };
}

void TestDriverControl::record(const QString& event)
{
    QMutexLocker locker(&m_mutex);
    m_events.append({ m_clock.elapsed(), event });
}

QStringList TestDriverControl::events() const
{
    // A null prefix matches every event, so this returns all of them.
    return events(QString());
}

QStringList TestDriverControl::events(const QString& prefix) const
{
    QMutexLocker locker(&m_mutex);
    QStringList out;
    for (const auto& event : m_events) {
        if (event.second.startsWith(prefix))
            out.append(event.second);
    }
    return out;
}

int TestDriverControl::count(const QString& prefix) const
{
    return int(events(prefix).size());
}

// Scans in recording order, so the earliest match is returned.
qint64 TestDriverControl::timeOf(const QString& prefix) const
{
    QMutexLocker locker(&m_mutex);
    for (const auto& event : m_events) {
        if (event.second.startsWith(prefix))
            return event.first;
    }
    return -1;
}

void TestDriverControl::clearEvents()
{
    QMutexLocker locker(&m_mutex);
    m_events.clear();
}

TestDeviceDriver::TestDeviceDriver(TestDriverControl* control, QObject* parent)
    : BaseDeviceInterface(parent)
    , m_control(control)
{
    // liveDrivers rises here and falls in the destructor, after the deleted event is recorded.
    ++m_control->liveDrivers;
}

TestDeviceDriver::~TestDeviceDriver()
{
    m_control->record(QStringLiteral("deleted ") + ip);
    --m_control->liveDrivers;
}

bool TestDeviceDriver::init(QString address)
{
    // The base init runs first; the delay then sleeps without serving events, and the result comes
    // from acceptInit.
    BaseDeviceInterface::init(address);
    ++m_control->inits;
    m_control->record(QStringLiteral("init ") + ip);
    if (const int delay = m_control->initDelayMs.load())
        QThread::msleep(ulong(delay));
    return m_control->acceptInit.load();
}

void TestDeviceDriver::fetchDevice()
{
    ++m_control->polls;
    m_control->record(QStringLiteral("poll ") + ip);
    QElapsedTimer clock;
    clock.start();
    // pollDurationMs is read again on each pass, so lowering it ends a running poll; with 20 ms
    // and no request the loop makes about 20 one-millisecond sleeps.
    while (clock.elapsed() < m_control->pollDurationMs.load()) {
        if (m_control->serveEventsDuringPoll.load())
            QCoreApplication::processEvents();
        // A pending request ends the poll early, without incrementing completedPolls or emitting
        // deviceFetched, unless ignoreRequests is set.
        if (requestPending.load() && !m_control->ignoreRequests.load()) {
            m_control->record(QStringLiteral("poll-stopped ") + ip);
            return;
        }
        QThread::msleep(1);
    }
    if (m_control->clearSchedulePendingOnPoll.load())
        scheduleReloadPending.exchange(false);
    ++m_control->completedPolls;
    m_control->record(QStringLiteral("poll-done ") + ip);
    emit deviceFetched(ip, m_control->pollStatus.load());
}

void TestDeviceDriver::rawRequest(QByteArray cmd, void* custom)
{
    // The command is logged as hex so arbitrary bytes stay readable in the event text; the reply
    // echoes the command and the custom pointer unchanged.
    m_control->record(QStringLiteral("raw %1 %2").arg(ip, QString::fromLatin1(cmd.toHex())));
    emit rawReply(ip, cmd, custom);
}

void TestDeviceDriver::lockDevice(bool on)
{
    m_control->record(QStringLiteral("lock %1 %2").arg(ip).arg(on ? 1 : 0));
}

void TestDeviceDriver::setBrightness(double val)
{
    m_control->record(QStringLiteral("brightness %1 %2").arg(ip).arg(val));
}

void TestDeviceDriver::setTestMode(quint8 port, int card, quint8 mode)
{
    m_control->record(QStringLiteral("testmode %1 %2 %3 %4").arg(ip).arg(port).arg(card).arg(mode));
}

void TestDeviceDriver::changeDeviceSerial(QString strSerial)
{
    m_control->record(QStringLiteral("serial %1 %2").arg(ip, strSerial));
}

void TestDeviceDriver::loadBrightnessSchedule()
{
    ++m_control->scheduleLoads;
    m_control->record(QStringLiteral("schedule ") + ip);
}

void TestDeviceDriver::refreshCards()
{
    m_control->record(QStringLiteral("refresh ") + ip);
}

// Sensor, port and card are ignored; every read reports the control's current lux and validity.
void TestDeviceDriver::readSensor(int, quint8, quint16, int* value, bool* valid)
{
    *value = m_control->sensorLux.load();
    *valid = m_control->sensorValid.load();
}

void TestDeviceDriver::presetsInformation(QString msgType, QJsonObject data, void* custom)
{
    Q_UNUSED(custom);
    // The data is logged as compact JSON so the event stays on one line.
    m_control->record(
        QStringLiteral("presets %1 %2 %3")
            .arg(ip, msgType,
                QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact))));
}
