#include "devices/deviceinfofetcher.h"

#include "common/logging.h"
#include "devices/basedeviceinterface.h"
#include "devices/devicedatastore.h"
#include "devices/deviceregistry.h"

#include <QMutexLocker>
#include <QThread>
#include <QTimer>

DeviceInfoFetcher::DeviceInfoFetcher(QString address, QObject* parent)
    : QObject(parent)
    , ip(address.trimmed())
    , initRetryTimer(new QTimer(this))
    , factories(driverCandidates())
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

bool DeviceInfoFetcher::prepareQueuedRequest(bool raisePending, bool needsDriver)
{
    if (initializing.load() || quitting.load())
        return false;
    QMutexLocker locker(&stateMutex);
    if (!interface)
        return !needsDriver;
    if (raisePending)
        interface->requestPending.exchange(true);
    return true;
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
    // A controller that was off when the worker started is picked up by a later poll.
    if (!interface)
        doInit();
    if (BaseDeviceInterface* driver = readyDriver())
        driver->fetchNow();
}

void DeviceInfoFetcher::quit()
{
    if (quitting.exchange(true))
        return;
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
    if (initializing.load() || (interface && interface->busy.load())) {
        QTimer::singleShot(QuitRetryMs, this, [this] { doQuit(); });
        return;
    }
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

    BaseDeviceInterface* accepted = nullptr;
    for (const DriverFactory& makeDriver : qAsConst(factories)) {
        BaseDeviceInterface* candidate = makeDriver ? makeDriver() : nullptr;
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
        {
            QMutexLocker locker(&stateMutex);
            interface = accepted;
        }
        initializing.exchange(false);
        return;
    }

    qCDebug(lcDevices).nospace().noquote() << "Failed to run interface for: " << address;
    // Only the change from online to offline is reported; a device that stays off is quiet.
    DeviceDataStore& store = DeviceDataStore::instance();
    const qint64 offline = store.value(serial, QStringLiteral("offline")).toInteger(0);
    if (offline < 0) {
        const qint64 since = DeviceRegistry::instance().setOffline(address, true);
        store.setValue(serial, QStringLiteral("offline"), since);
        emit deviceFetched(address, 0);
    }
    initializing.exchange(false);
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
    if (onOwnThread()) {
        if (BaseDeviceInterface* driver = readyDriver())
            driver->rawRequest(cmd, custom);
        return;
    }
    if (prepareQueuedRequest(true, true))
        QMetaObject::invokeMethod(
            this, [this, cmd, custom] { rawRequest(cmd, custom); }, Qt::QueuedConnection);
}

void DeviceInfoFetcher::lockDevice(bool on)
{
    if (onOwnThread()) {
        if (BaseDeviceInterface* driver = readyDriver())
            driver->lockDevice(on);
        return;
    }
    // Queued even before a driver exists (and then ignored on arrival).
    if (prepareQueuedRequest(false, false))
        QMetaObject::invokeMethod(
            this, [this, on] { lockDevice(on); }, Qt::QueuedConnection);
}

void DeviceInfoFetcher::setBrightness(double val)
{
    if (onOwnThread()) {
        if (BaseDeviceInterface* driver = readyDriver())
            driver->setBrightness(val);
        return;
    }
    if (prepareQueuedRequest(true, true))
        QMetaObject::invokeMethod(
            this, [this, val] { setBrightness(val); }, Qt::QueuedConnection);
}

void DeviceInfoFetcher::setTestMode(int port, int card, int mode)
{
    if (onOwnThread()) {
        if (BaseDeviceInterface* driver = readyDriver())
            driver->setTestMode(quint8(port), card, quint8(mode));
        return;
    }
    if (prepareQueuedRequest(true, true))
        QMetaObject::invokeMethod(
            this, [this, port, card, mode] { setTestMode(port, card, mode); },
            Qt::QueuedConnection);
}

bool DeviceInfoFetcher::changeDeviceSerial(QString strSerial)
{
    if (DeviceDataStore::instance().hasRecord(strSerial))
        return false;
    if (onOwnThread()) {
        BaseDeviceInterface* driver = readyDriver();
        if (!driver)
            return false;
        driver->changeDeviceSerial(strSerial);
        return true;
    }
    if (!prepareQueuedRequest(true, true))
        return false;
    QMetaObject::invokeMethod(
        this, [this, strSerial] { changeDeviceSerial(strSerial); }, Qt::QueuedConnection);
    return true;
}

void DeviceInfoFetcher::loadBinFile(QJsonObject data, void* custom)
{
    if (onOwnThread()) {
        if (BaseDeviceInterface* driver = readyDriver())
            driver->loadBinFile(data, custom);
        return;
    }
    if (prepareQueuedRequest(true, true))
        QMetaObject::invokeMethod(
            this, [this, data, custom] { loadBinFile(data, custom); }, Qt::QueuedConnection);
}

void DeviceInfoFetcher::presetsInformation(QString msgType, QJsonObject data, void* custom)
{
    if (onOwnThread()) {
        if (BaseDeviceInterface* driver = readyDriver())
            driver->presetsInformation(msgType, data, custom);
        return;
    }
    if (prepareQueuedRequest(true, true))
        QMetaObject::invokeMethod(
            this, [this, msgType, data, custom] { presetsInformation(msgType, data, custom); },
            Qt::QueuedConnection);
}
