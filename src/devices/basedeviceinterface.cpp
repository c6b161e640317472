/*
 * Implements the part every controller driver shares: default virtual operations that send nothing
 * and only clear the command's latency stamp, the stop handshake, the brightness-schedule loop,
 * the fetch entry point, registry glue and MAC lookups. fetchNow() wraps a driver's fetchDevice()
 * with the requestPending and busy flags, and reloads the schedule when asked or when the serial
 * changed. loadBrightnessSchedule() resets all schedule state, reads the serial's file and, for an
 * active setup, starts a single-shot timer whose ticks reach updateBrightness(), which restarts
 * it. Timers are created without a parent, moved to the driver's thread and deleted by the
 * destructor.
 */
#include "devices/basedeviceinterface.h"

#include "common/agentlatency.h"
#include "common/logging.h"
#include "common/paths.h"
#include "common/ports.h"
#include "devices/brightnessschedule.h"
#include "devices/brightnessschedulestore.h"
#include "devices/devicedatastore.h"
#include "devices/fetchcontroller.h"
#include "platform/commandrunner.h"
#include "protocols/frameexchange.h"
#include "protocols/modeltables.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMetaMethod>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

namespace {
// How long arp.exe may run, in milliseconds, before the lookup gives up.
constexpr int ArpTimeoutMs = 1000;
const QString NotFound = QStringLiteral("NOT FOUND");
} // namespace

BaseDeviceInterface::BaseDeviceInterface(QObject* parent)
    : QObject(parent)
{ }

// Both timers have no QObject parent, so the driver owns them and must delete them here.
BaseDeviceInterface::~BaseDeviceInterface()
{
    delete refreshTimer;
    delete brightnessTimer;
}

// Deleting the old timer first lets init run again without leaving a second timer connected to
// refreshCards.
bool BaseDeviceInterface::init(QString address)
{
    ip = address;
    delete refreshTimer;
    refreshTimer = new QTimer();
    // The timer must live on the driver's thread so its timeouts call refreshCards there.
    refreshTimer->moveToThread(thread());
    connect(refreshTimer, &QTimer::timeout, this, &BaseDeviceInterface::refreshCards);
    refreshTimer->setInterval(RefreshIntervalMs);
    // Single shot, so each restartRefreshTimer() pushes the refresh back: two changes 200 ms apart
    // give one refresh 500 ms after the second.
    refreshTimer->setSingleShot(true);
    return true;
}

void BaseDeviceInterface::requestStop()
{
    // Set under the mutex, so a pause that has just looked at the flag is already waiting when
    // the wake-up comes.
    QMutexLocker locker(&stopMutex);
    stopRequested.exchange(true);
    stopSignal.wakeAll();
}

bool BaseDeviceInterface::pauseUnlessStopped(int milliseconds)
{
    // A negative wait becomes zero, whose deadline has already expired, so the call returns true
    // at once unless a stop was already requested.
    const QDeadlineTimer deadline(qMax(0, milliseconds));
    QMutexLocker locker(&stopMutex);
    while (!stopRequested.load()) {
        if (deadline.hasExpired())
            return true;
        // The wait releases stopMutex while sleeping, and requestStop takes that mutex, so a stop
        // cannot fall between the flag check and the wait. The loop re-checks both flag and
        // deadline after every wake-up, including spurious ones.
        stopSignal.wait(&stopMutex, deadline);
    }
    return false;
}

// A family without a feature sends nothing for its command; the command's latency stamp goes
// with it, so no later frame is taken for its answer.
void BaseDeviceInterface::rawRequest(QByteArray, void*)
{
    AgentLatency::instance().nothingToSend(ip);
}

void BaseDeviceInterface::lockDevice(bool) { }

void BaseDeviceInterface::setBrightness(double)
{
    AgentLatency::instance().nothingToSend(ip);
}

void BaseDeviceInterface::setTestMode(quint8, int, quint8)
{
    AgentLatency::instance().nothingToSend(ip);
}

void BaseDeviceInterface::loadBinFile(QJsonObject, void*)
{
    AgentLatency::instance().nothingToSend(ip);
}

void BaseDeviceInterface::presetsInformation(QString, QJsonObject, void*)
{
    AgentLatency::instance().nothingToSend(ip);
}

void BaseDeviceInterface::changeDeviceSerial(QString) { }

// Everything is reset first, so an unknown serial, a missing or empty file or an inactive setup
// leaves no timer and no table. The schedule is then off. lastBrightness at -1 makes the first
// tick of a new schedule send its value even when it matches one sent before.
void BaseDeviceInterface::loadBrightnessSchedule()
{
    delete brightnessTimer;
    brightnessTimer = nullptr;
    scheduleTable.clear();
    lastBrightness = -1.0;
    pollInterval = -1;
    sensorPort = -1;
    sensorIndex = -1;
    if (serial.isEmpty())
        return;

    const QJsonObject object
        = BrightnessScheduleStore::readFile(BrightnessScheduleStore::deviceFilePath(serial));
    if (object.isEmpty())
        return;
    const BrightnessSchedule::Setup setup = BrightnessSchedule::fromJson(object);
    scheduleType = setup.type;
    pollInterval = setup.pollInterval;
    sensorPort = setup.sensorPort;
    sensorIndex = setup.sensorIndex;
    if (setup.pollReplaced)
        qCWarning(lcDevices) << "Brightness schedule of" << ip
                             << "asks for a sensor_poll of 0 or less; reading the sensor every"
                             << pollInterval << "ms instead";
    // An inactive setup keeps its parsed fields, but without brightnessTimer updateBrightness
    // returns at once.
    if (!setup.isActive())
        return;

    brightnessTimer = new QTimer();
    brightnessTimer->moveToThread(thread());
    brightnessTimer->setSingleShot(true);
    brightnessTimer->setInterval(pollInterval);
    connect(brightnessTimer, &QTimer::timeout, this, &BaseDeviceInterface::onBrightnessTimer);
    scheduleTable = setup.table;
    // The first tick runs immediately: it sends the current value and starts the timer.
    updateBrightness();
}

double BaseDeviceInterface::toDeviceBrightness(double percent)
{
    // The base scale is the percentage itself: 40 stays 40.
    return percent;
}

QByteArray BaseDeviceInterface::sendCommand(QTcpSocket* socket, QByteArray request, int timeout)
{
    return exchangeFrame(socket, ip, Ports::Frame55AA, request, timeout);
}

void BaseDeviceInterface::refreshCards() { }

// A non-zero scheduleType maps a sensor's lux through the table and retries after pollInterval.
// Type 0 looks up the time of day and waits the lookup's own interval, capped at pollInterval when
// that is not negative. For example, 90000 with a pollInterval of 60000 waits 60000, and with -1
// waits 90000.
void BaseDeviceInterface::updateBrightness()
{
    if (!brightnessTimer || scheduleTable.isEmpty())
        return;

    qint64 interval = pollInterval;
    double value = -1.0;
    if (scheduleType != 0) {
        int lux = 0;
        bool valid = true;
        readSensor(sensorNumber, quint8(sensorPort), quint16(sensorIndex), &lux, &valid);
        // A failed reading leaves the brightness as it is; the sensor is read again later.
        if (!valid) {
            qCDebug(lcDevices).noquote()
                << "Invalid sensor data: " << ip << sensorPort << sensorIndex;
            brightnessTimer->start(int(interval));
            return;
        }
        value = BrightnessSchedule::sensorLookup(scheduleTable, lux);
    } else {
        const BrightnessSchedule::Lookup lookup
            = BrightnessSchedule::timeLookup(scheduleTable, BrightnessSchedule::timeOfDayMs());
        value = lookup.value;
        interval = lookup.nextIntervalMs;
        if (pollInterval >= 0 && interval > pollInterval)
            interval = pollInterval;
    }

    // A negative value from either lookup means the table gave no brightness; the timer is not
    // restarted, so no further ticks come.
    if (value < 0) {
        // The schedule stops until it is loaded again.
        qCDebug(lcDevices) << "Invalid brightness schedule table" << value << "for" << ip;
        return;
    }
    const double deviceValue = toDeviceBrightness(value);
    // The same value is never sent twice in a row.
    if (deviceValue != lastBrightness) {
        lastBrightness = deviceValue;
        setBrightness(deviceValue);
    }
    // The timer is single shot, so each tick arms the next one.
    brightnessTimer->start(int(interval));
}

void BaseDeviceInterface::runBrightnessTick()
{
    updateBrightness();
}

// When the worker has connected brightnessTickDue, the tick reaches updateBrightness through
// runBrightnessTick from its queue.
void BaseDeviceInterface::onBrightnessTimer()
{
    // The timer can fire in the local event loop of an HTTP wait, in the middle of a poll or a
    // command: the tick then takes its turn after it.
    if (isSignalConnected(QMetaMethod::fromSignal(&BaseDeviceInterface::brightnessTickDue)))
        emit brightnessTickDue();
    else
        updateBrightness();
}

// stop() then start() resets the countdown to its full interval; before init there is no timer and
// nothing happens.
void BaseDeviceInterface::restartRefreshTimer()
{
    if (!refreshTimer)
        return;
    refreshTimer->stop();
    refreshTimer->start();
}

void BaseDeviceInterface::readSensor(int, quint8, quint16, int* value, bool* valid)
{
    // A driver without a sensor has no reading to give.
    *value = -1;
    *valid = false;
}

// requestPending is cleared at the start, so only requests queued during this fetch make it stop
// early. busy is true exactly for the span of fetchDevice and the schedule reload. For example, an
// empty serial before and "X1" after loads X1's schedule.
void BaseDeviceInterface::fetchNow()
{
    // The flag is taken before the fetch: a driver clears it once the fetch has established the
    // serial, and the schedule must then be loaded for that serial even if later steps failed.
    const bool reloadSchedule = scheduleReloadPending.load();
    // The schedule file is the serial's: a poll that finds another serial loads that one's.
    const QString serialBefore = serial;
    requestPending.exchange(false);
    busy.exchange(true);
    fetchDevice();
    if (reloadSchedule || serial != serialBefore)
        loadBrightnessSchedule();
    busy.exchange(false);
}

// From another thread the call only queues itself to the driver's thread and sets requestPending
// so a running fetch yields soon. The reading comes back through brightnessSensorReady, never as a
// return value.
void BaseDeviceInterface::querySensorBrightness(int sensor, int port, int card)
{
    if (QThread::currentThread() != thread()) {
        requestPending.exchange(true);
        QMetaObject::invokeMethod(
            this, [this, sensor, port, card] { querySensorBrightness(sensor, port, card); },
            Qt::QueuedConnection);
        return;
    }
    int lux = 0;
    bool valid = false;
    readSensor(sensor, quint8(port), quint16(card), &lux, &valid);
    emit brightnessSensorReady(sensor, valid, lux);
}

// Unlike querySensorBrightness, the caller blocks until the driver's thread has run the read.
// Because of that wait, the out-pointers may point at the caller's locals. port and card are read
// through their pointers, and value and valid are filled in.
void BaseDeviceInterface::getDeviceSensorData(
    int sensor, int* port, int* card, int* value, bool* valid)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this,
            [this, sensor, port, card, value, valid] {
                getDeviceSensorData(sensor, port, card, value, valid);
            },
            Qt::BlockingQueuedConnection);
        return;
    }
    readSensor(sensor, quint8(*port), quint16(*card), value, valid);
}

// On Linux an unreadable /proc/net/arp gives NOT FOUND; on platforms other than Windows and Linux
// the result is always NOT FOUND.
QString BaseDeviceInterface::getMacAddress(QString address)
{
#ifdef Q_OS_WIN
    return macFromArpCommand(address);
#elif defined(Q_OS_LINUX)
    QFile table(QStringLiteral("/proc/net/arp"));
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text))
        return NotFound;
    return parseProcNetArp(QString::fromLatin1(table.readAll()), address);
#else
    Q_UNUSED(address)
    return NotFound;
#endif
}

// A command that did not start or did not finish within ArpTimeoutMs gives NOT FOUND without
// parsing any output.
QString BaseDeviceInterface::macFromArpCommand(const QString& address)
{
    const CommandResult result = CommandRunner::instance()->run(
        QStringLiteral("arp.exe"), { QStringLiteral("-a"), address }, ArpTimeoutMs);
    if (!result.started || !result.finished)
        return NotFound;
    // The command's two output channels are read as one.
    return parseArpOutput(
        QString::fromLocal8Bit(result.standardOutput + result.standardError), address);
}

QString BaseDeviceInterface::parseArpOutput(const QString& output, const QString& address)
{
    const QStringList lines = output.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QStringList fields = line->split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() >= 2 && fields.at(0).trimmed() == address)
            return fields.at(1).toUpper().replace(QLatin1Char('-'), QLatin1Char(':'));
    }
    return NotFound;
}

QString BaseDeviceInterface::parseProcNetArp(const QString& table, const QString& address)
{
    // Columns: IP address, HW type, Flags, HW address, Mask, Device. The first line is the
    // header. An entry still being resolved has flags 0x0 and an all-zero hardware address.
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    const QStringList lines = table.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QStringList fields = line->split(whitespace, Qt::SkipEmptyParts);
        if (fields.size() < 4 || fields.at(0) != address)
            continue;
        const QString mac = fields.at(3).toUpper();
        if (fields.at(2) == QLatin1String("0x0") || mac == QLatin1String("00:00:00:00:00:00"))
            continue;
        return mac;
    }
    return NotFound;
}

QString BaseDeviceInterface::normalizeAddress(QString address)
{
    static const QString mappedPrefix = QStringLiteral("::ffff:");
    if (address.startsWith(mappedPrefix))
        return address.mid(mappedPrefix.size());
    return address;
}

QString BaseDeviceInterface::modelName() const
{
    return ModelTables::modelName(modelCode);
}

bool BaseDeviceInterface::isMonitored() const
{
    // An unknown serial has no stored record, so the device is polled.
    if (serial.isEmpty())
        return true;
    return DeviceDataStore::instance().value(serial, QStringLiteral("monitor")).toBool(true);
}

bool BaseDeviceInterface::reportOffline()
{
    // An empty optional means the address has no record; otherwise it holds the time of the first
    // failure.
    const std::optional<qint64> since = DeviceRegistry::instance().markOffline(ip);
    if (!since)
        return false;
    document.insert(QStringLiteral("offline"), *since);
    publishDocument();
    return true;
}

// The compactor is handed the document before each publish so it can rebuild it at its own pace
// (PublishesPerCompaction), and the registry then merges it under the address and serial.
bool BaseDeviceInterface::publishDocument()
{
    documentCompactor.afterRewrites(document);
    return DeviceRegistry::instance().publish(ip, serial, document);
}

// An unsafe serial is only logged: identify still runs and the device is registered, but deviceDir
// refuses it, so dataFilePath gives empty paths. Only a Moved outcome acts here, renaming the left
// address's worker when a FetchController exists; Swapped and the rest are logged at most.
DeviceRegistry::Identification BaseDeviceInterface::registerSerial(QString newSerial)
{
    if (!Paths::isSafePathComponent(newSerial))
        qCWarning(lcDevices) << "Device" << ip << "reports serial" << newSerial
                             << "which cannot name a data directory; it gets none";

    const DeviceRegistry::Identification result
        = DeviceRegistry::instance().identify(ip, newSerial);
    switch (result.outcome) {
    case DeviceRegistry::Identification::Refused:
        qCDebug(lcDevices) << "Device" << newSerial << "answered at" << ip
                           << "which is no longer in the device list";
        break;
    case DeviceRegistry::Identification::Moved:
        qCDebug(lcDevices) << "Device" << newSerial << "moved from" << result.otherIp << "to" << ip;
        // The address it left has nothing to poll any more.
        if (FetchController* controller = FetchController::existingInstance())
            controller->renameFetcher(result.otherIp, ip);
        break;
    case DeviceRegistry::Identification::Swapped:
        qCDebug(lcDevices) << "Device" << newSerial << "moved from" << result.otherIp << "to" << ip
                           << "; the device known at" << ip << "is now expected at"
                           << result.otherIp;
        break;
    case DeviceRegistry::Identification::Unchanged:
    case DeviceRegistry::Identification::Renamed:
    case DeviceRegistry::Identification::Adopted:
        break;
    }
    return result;
}

// The empty-serial check comes first because deviceDir would log a warning for an empty serial,
// which is the ordinary state before the first successful poll.
QString BaseDeviceInterface::dataFilePath(const QString& fileName) const
{
    if (serial.isEmpty())
        return {};
    return Paths::deviceFile(serial, fileName);
}
