#include "devices/deviceinfofetcher.h"

#include "common/logging.h"
#include "devices/basedeviceinterface.h"
#include "devices/brightnessschedulestore.h"
#include "devices/devicedatastore.h"
#include "devices/deviceregistry.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

DeviceInfoFetcher::DeviceInfoFetcher(QString address, QObject* parent)
    : QObject(parent)
    , ip(address.trimmed())
    , initRetryTimer(new QTimer(this))
{
    initRetryTimer->setSingleShot(true);
    initRetryTimer->setInterval(DefaultInitRetryDelayMs);
    connect(initRetryTimer, &QTimer::timeout, this, &DeviceInfoFetcher::fetchNow);
}

DeviceInfoFetcher::~DeviceInfoFetcher()
{
    delete interface;
}

QString DeviceInfoFetcher::address() const
{
    QMutexLocker locker(&stateMutex);
    return ip;
}

bool DeviceInfoFetcher::hasDriver() const
{
    QMutexLocker locker(&stateMutex);
    return interface != nullptr;
}

bool DeviceInfoFetcher::isDriverBusy() const
{
    QMutexLocker locker(&stateMutex);
    return interface && interface->busy.load();
}

void DeviceInfoFetcher::setDriverFactories(const QList<DriverFactory>& driverFactories)
{
    factories = driverFactories;
}

void DeviceInfoFetcher::setInitRetryDelay(int milliseconds)
{
    initRetryTimer->setInterval(milliseconds);
}

void DeviceInfoFetcher::setAddress(const QString& address)
{
    QMutexLocker locker(&stateMutex);
    ip = address;
}

bool DeviceInfoFetcher::onOwnThread() const
{
    return QThread::currentThread() == thread();
}

BaseDeviceInterface* DeviceInfoFetcher::readyDriver() const
{
    if (initializing.load() || quitting.load())
        return nullptr;
    return interface;
}

bool DeviceInfoFetcher::submit(Pending pending, Driver driver, Request request)
{
    if (initializing.load() || quitting.load())
        return false;
    if (onOwnThread()) {
        if (!interface)
            return false;
        requests.enqueue(std::move(request));
        drainRequests();
        return true;
    }
    {
        QMutexLocker locker(&stateMutex);
        if (!interface && driver == Driver::Required)
            return false;
        if (interface && pending == Pending::Raise)
            interface->requestPending.exchange(true);
    }
    QMetaObject::invokeMethod(
        this,
        [this, request = std::move(request)]() mutable {
            // A request that finds no driver on arrival is dropped.
            if (!readyDriver())
                return;
            requests.enqueue(std::move(request));
            drainRequests();
        },
        Qt::QueuedConnection);
    return true;
}

void DeviceInfoFetcher::drainRequests()
{
    if (running)
        return;
    while (!requests.isEmpty()) {
        BaseDeviceInterface* driver = readyDriver();
        if (!driver) {
            requests.clear();
            return;
        }
        const Request request = requests.dequeue();
        running = true;
        request(driver);
        running = false;
    }
}

void DeviceInfoFetcher::armInitRetry()
{
    if (onOwnThread()) {
        initRetryTimer->start();
        return;
    }
    // A timer is started on its own thread; the worker's thread serves this once the driver
    // search it is running has ended.
    QTimer* timer = initRetryTimer;
    QMetaObject::invokeMethod(
        timer, [timer] { timer->start(); }, Qt::QueuedConnection);
}

void DeviceInfoFetcher::fetchNow()
{
    if (quitting.load())
        return;
    if (initializing.load()) {
        armInitRetry();
        return;
    }
    if (isDriverBusy())
        return;
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(
            this, [this] { fetchNow(); }, Qt::QueuedConnection);
        return;
    }
    // A poll that finds a poll or a request running (served from a nested event loop) is
    // dropped, like one that finds the driver busy.
    if (running)
        return;
    running = true;
    // A controller that was off when the worker started is picked up by a later poll.
    if (!interface)
        doInit();
    if (BaseDeviceInterface* driver = readyDriver())
        driver->fetchNow();
    running = false;
    drainRequests();
}

void DeviceInfoFetcher::quit()
{
    if (quitting.exchange(true))
        return;
    {
        // A running poll stops at its next step rather than reading every card first, and a
        // command file at its next command or pause.
        QMutexLocker locker(&stateMutex);
        if (interface) {
            interface->requestPending.exchange(true);
            interface->requestStop();
        }
    }
    if (onOwnThread()) {
        doQuit();
        return;
    }
    QMetaObject::invokeMethod(
        this, [this] { doQuit(); }, Qt::QueuedConnection);
}

void DeviceInfoFetcher::doQuit()
{
    // A poll or a driver search may run an event loop of its own (HTTP drivers wait for replies
    // that way), in which this call can be served. The driver must not disappear under it, so
    // look again a little later.
    if (initializing.load() || running || (interface && interface->busy.load())) {
        QTimer::singleShot(QuitRetryMs, this, [this] { doQuit(); });
        return;
    }
    requests.clear();
    BaseDeviceInterface* driver = nullptr;
    {
        QMutexLocker locker(&stateMutex);
        driver = interface;
        interface = nullptr;
    }
    delete driver;
    emit fetcherQuit(address());
}

void DeviceInfoFetcher::init()
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(
            this, [this] { init(); }, Qt::QueuedConnection);
        return;
    }
    doInit();
}

void DeviceInfoFetcher::doInit()
{
    if (initializing.load() || interface || quitting.load())
        return;
    initializing.exchange(true);

    const QString address = this->address();
    const QString serial = DeviceRegistry::instance().serialForIp(address);
    const DeviceRegistry::Provenance provenance = DeviceRegistry::instance().provenance(address);
    const QList<DriverFactory> tryOrder
        = driverTryOrder(factories, provenance.family, provenance.named);
    if (tryOrder.size() < factories.size() && !credentialWithheldLogged) {
        credentialWithheldLogged = true;
        qCInfo(lcDevices).noquote()
            << "No login is sent to" << address
            << "while only a LAN announcement vouches for it; add it by hand or from a server"
               " to try every driver";
    }

    BaseDeviceInterface* accepted = nullptr;
    for (const DriverFactory& makeDriver : tryOrder) {
        // Each probe may wait for a silent device: a quit does not wait for the remaining ones.
        if (quitting.load())
            break;
        BaseDeviceInterface* candidate = makeDriver();
        if (!candidate)
            continue;
        if (candidate->init(address)) {
            accepted = candidate;
            break;
        }
        delete candidate;
    }

    if (accepted) {
        connect(accepted, &BaseDeviceInterface::deviceFetched, this,
            &DeviceInfoFetcher::onDriverFetched);
        connect(accepted, &BaseDeviceInterface::rawReply, this, &DeviceInfoFetcher::rawReply);
        connect(accepted, &BaseDeviceInterface::loadStatus, this, &DeviceInfoFetcher::loadStatus);
        connect(accepted, &BaseDeviceInterface::presetsInformationReady, this,
            &DeviceInfoFetcher::presetsInformationReady);
        connect(
            accepted, &BaseDeviceInterface::deviceRmoved, this, &DeviceInfoFetcher::deviceRemoved);
        connect(accepted, &BaseDeviceInterface::brightnessSensorReady, this,
            &DeviceInfoFetcher::brightnessSensorReady);
        // A schedule tick is a request like any other: it waits for a running poll or request.
        connect(accepted, &BaseDeviceInterface::brightnessTickDue, this, [this] {
            submit(Pending::Keep, Driver::Required,
                [](BaseDeviceInterface* driver) { driver->runBrightnessTick(); });
        });
        {
            QMutexLocker locker(&stateMutex);
            interface = accepted;
        }
        initializing.exchange(false);
        emit initFinished(address, true);
        return;
    }

    if (quitting.load()) {
        initializing.exchange(false);
        emit initFinished(address, false);
        return;
    }
    qCDebug(lcDevices).nospace().noquote() << "Failed to run interface for: " << address;
    // Only the change from online to offline is reported; a device that stays off is quiet.
    DeviceDataStore& store = DeviceDataStore::instance();
    const qint64 offline = store.value(serial, QStringLiteral("offline")).toInteger(0);
    // An address removed meanwhile stays removed.
    if (offline < 0 && DeviceRegistry::instance().markOffline(address))
        emit deviceFetched(address, 0);
    initializing.exchange(false);
    emit initFinished(address, false);
}

void DeviceInfoFetcher::onDriverFetched(QString deviceIp, int status)
{
    // A poll that reached the device ends any outage, so the registry's offline time always
    // marks the start of the current one. An address no longer registered (removed while this
    // poll ran) is not brought back by it: the test and the marking are one registry step, as
    // the removal may come from another thread at any moment.
    if (status == 0 || status == 1)
        DeviceRegistry::instance().markOnline(deviceIp);
    emit deviceFetched(deviceIp, status);
}

void DeviceInfoFetcher::rawRequest(QByteArray cmd, void* custom)
{
    submit(Pending::Raise, Driver::Required,
        [cmd, custom](BaseDeviceInterface* driver) { driver->rawRequest(cmd, custom); });
}

void DeviceInfoFetcher::lockDevice(bool on)
{
    // Queued even before a driver exists (and then ignored on arrival).
    submit(Pending::Keep, Driver::Optional,
        [on](BaseDeviceInterface* driver) { driver->lockDevice(on); });
}

void DeviceInfoFetcher::setBrightness(double val)
{
    submit(Pending::Raise, Driver::Required,
        [val](BaseDeviceInterface* driver) { driver->setBrightness(val); });
}

void DeviceInfoFetcher::setTestMode(int port, int card, int mode)
{
    submit(Pending::Raise, Driver::Required, [port, card, mode](BaseDeviceInterface* driver) {
        driver->setTestMode(quint8(port), card, quint8(mode));
    });
}

bool DeviceInfoFetcher::changeDeviceSerial(QString strSerial)
{
    // Another device's serial in any spelling (case, separators) is refused.
    if (!DeviceDataStore::instance().findSerial(strSerial).isEmpty()
        || DeviceDataStore::instance().hasRecord(strSerial))
        return false;
    return submit(Pending::Raise, Driver::Required,
        [strSerial](BaseDeviceInterface* driver) { driver->changeDeviceSerial(strSerial); });
}

void DeviceInfoFetcher::loadBinFile(QJsonObject data, void* custom)
{
    submit(Pending::Raise, Driver::Required,
        [data, custom](BaseDeviceInterface* driver) { driver->loadBinFile(data, custom); });
}

void DeviceInfoFetcher::presetsInformation(QString msgType, QJsonObject data, void* custom)
{
    submit(Pending::Raise, Driver::Required, [msgType, data, custom](BaseDeviceInterface* driver) {
        driver->presetsInformation(msgType, data, custom);
    });
}

bool DeviceInfoFetcher::applyBrightnessSchedule(QJsonObject objSetup)
{
    const QString address = this->address();
    const QString serial = DeviceRegistry::instance().serialForIp(address);
    // A device not yet identified has no data directory of its own.
    if (serial.isEmpty() || serial.contains(QLatin1Char('@'))) {
        qCDebug(lcDevices) << "No serial yet to save brightnessData for" << address;
        return false;
    }
    const QString path = BrightnessScheduleStore::deviceFilePath(serial);
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath())) {
        qCDebug(lcDevices).nospace().noquote()
            << "Failed creating directory to save brightnessData for " << address;
        return false;
    }
    QString reason;
    const bool saved = BrightnessScheduleStore::writeFile(path, objSetup, &reason);
    if (!saved)
        qCDebug(lcDevices).noquote() << "Failed save brightnessData for " + address << reason;
    // Reloaded either way: after a failed write the previous file stays in force. Without a
    // driver the driver loads the file after its first poll.
    submit(Pending::Raise, Driver::Required,
        [](BaseDeviceInterface* driver) { driver->loadBrightnessSchedule(); });
    return saved;
}

QJsonObject DeviceInfoFetcher::getBrightnessSchedule() const
{
    const QString serial = DeviceRegistry::instance().serialForIp(address());
    if (serial.isEmpty())
        return {};
    return BrightnessScheduleStore::readFile(BrightnessScheduleStore::deviceFilePath(serial));
}

void DeviceInfoFetcher::querySensorBrightness(int sensor, int port, int card)
{
    submit(Pending::Raise, Driver::Required, [sensor, port, card](BaseDeviceInterface* driver) {
        driver->querySensorBrightness(sensor, port, card);
    });
}

bool DeviceInfoFetcher::setScheduledBrightness(double percent)
{
    return submit(Pending::Raise, Driver::Required, [percent](BaseDeviceInterface* driver) {
        driver->setBrightness(driver->toDeviceBrightness(percent));
    });
}

bool DeviceInfoFetcher::readSensorData(
    int sensor, int port, int card, std::function<void(bool valid, int lux)> done)
{
    return submit(Pending::Raise, Driver::Required,
        [sensor, port, card, done = std::move(done)](BaseDeviceInterface* driver) {
            int sensorPort = port;
            int sensorCard = card;
            int lux = 0;
            bool valid = false;
            driver->getDeviceSensorData(sensor, &sensorPort, &sensorCard, &lux, &valid);
            done(valid, lux);
        });
}
