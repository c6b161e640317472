#include "devices/fetchcontroller.h"

#include "common/logging.h"
#include "common/paths.h"
#include "devices/brightnessschedulestore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "transfer/devicefiledownloader.h"
#include "transfer/deviceupdater.h"
#include "transfer/imgreceiver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QSaveFile>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <atomic>

namespace {
constexpr int ShutdownPollMs = 10;

std::atomic<FetchController*> g_instance { nullptr };
QMutex g_instanceMutex;
// Instances a shutdown left behind with threads still running, kept (never deleted) for those
// threads. Guarded by g_instanceMutex.
QList<FetchController*>* g_abandoned = nullptr;
std::atomic<bool> g_threadsLeftRunning { false };

// The last percentage the global schedule sent to a worker, kept on the worker's thread object.
const char* const LastGlobalBrightness = "last_br";

// Copies the received file over the target through a file beside it that replaces the target
// only when complete: a failed copy (a full disk) leaves the old file as it was.
bool replaceWithCopy(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        qCWarning(lcDevices).noquote()
            << "Cannot read the received file" << source << in.errorString();
        return false;
    }
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        qCWarning(lcDevices).noquote() << "Cannot write" << target << out.errorString();
        return false;
    }
    while (!in.atEnd()) {
        const QByteArray piece = in.read(Limits::FilingCopyChunkBytes);
        if (piece.isEmpty() || out.write(piece) != piece.size()) {
            qCWarning(lcDevices).noquote()
                << "Cannot copy the received file to" << target << out.errorString();
            out.cancelWriting();
            return false;
        }
    }
    if (!out.commit()) {
        qCWarning(lcDevices).noquote()
            << "Cannot copy the received file to" << target << out.errorString();
        return false;
    }
    return true;
}
} // namespace

FetchController::FetchController()
{
    brightnessTimer.setSingleShot(true);
    connect(&brightnessTimer, &QTimer::timeout, this, &FetchController::on_brightnessTimer);
    updaterThread.setObjectName(QStringLiteral("device updaters"));
    downloaderThread.setObjectName(QStringLiteral("device file downloaders"));
}

FetchController::~FetchController() = default;

FetchController* FetchController::instance()
{
    if (FetchController* controller = g_instance.load())
        return controller;
    QMutexLocker locker(&g_instanceMutex);
    if (!g_instance.load())
        g_instance.store(new FetchController());
    return g_instance.load();
}

FetchController* FetchController::existingInstance()
{
    return g_instance.load();
}

void FetchController::setDefaultDriverFactories(const QList<DriverFactory>& factories)
{
    QMutexLocker locker(&configurationLock);
    defaultFactories = factories;
}

void FetchController::setDriverFactories(const QList<DriverFactory>& factories)
{
    QMutexLocker locker(&configurationLock);
    chosenFactories = factories;
}

void FetchController::setTiming(const FetchTiming& timing)
{
    QMutexLocker locker(&configurationLock);
    fetchTiming = timing;
}

FetchTiming FetchController::timing()
{
    QMutexLocker locker(&configurationLock);
    return fetchTiming;
}

QList<DriverFactory> FetchController::driverFactories()
{
    QMutexLocker locker(&configurationLock);
    return chosenFactories.value_or(defaultFactories);
}

DeviceInfoFetcher* FetchController::getFetcher(QString ip, bool autoInit)
{
    const QString address = ip.trimmed();
    QMutexLocker locker(&fetchersLock);
    if (DeviceInfoFetcher* existing = fetchers.value(address).first)
        return existing;

    auto* worker = new DeviceInfoFetcher(address);
    worker->setDriverFactories(driverFactories());
    worker->setInitRetryDelay(timing().initRetryDelayMs);
    auto* thread = new QThread();
    thread->setObjectName(QStringLiteral("worker ") + address);
    thread->start(QThread::InheritPriority);
    worker->moveToThread(thread);

    // Runs on the worker's thread, as part of its quit.
    connect(worker, &DeviceInfoFetcher::fetcherQuit, this, &FetchController::onFetcherQuit,
        Qt::DirectConnection);
    connect(worker, &DeviceInfoFetcher::deviceFetched, this, &FetchController::deviceUpdated);
    connect(worker, &DeviceInfoFetcher::rawReply, this, &FetchController::deviceRawReply);
    connect(worker, &DeviceInfoFetcher::loadStatus, this, &FetchController::loadStatus);
    connect(worker, &DeviceInfoFetcher::presetsInformationReady, this,
        &FetchController::presetsInformationReady);
    connect(worker, &DeviceInfoFetcher::deviceRemoved, this, &FetchController::deviceRemoved);

    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(
        thread, &QObject::destroyed, this,
        [this, thread] {
            QMutexLocker threadsLocker(&fetchersLock);
            threads.remove(thread);
        },
        Qt::DirectConnection);
    threads.insert(thread);

    if (autoInit)
        worker->init();
    fetchers.insert(address, Entry(worker, thread));
    return worker;
}

DeviceInfoFetcher* FetchController::fetcher(QString ip)
{
    QMutexLocker locker(&fetchersLock);
    return fetchers.value(ip.trimmed()).first;
}

bool FetchController::withFetcher(
    const QString& ip, const std::function<void(DeviceInfoFetcher*)>& use)
{
    // A worker is deleted only after onFetcherQuit has taken it out of the map under this
    // lock, so while the lock is held the worker found here stays alive.
    QMutexLocker locker(&fetchersLock);
    DeviceInfoFetcher* worker = fetchers.value(ip.trimmed()).first;
    if (!worker)
        return false;
    use(worker);
    return true;
}

QStringList FetchController::addresses()
{
    QMutexLocker locker(&fetchersLock);
    return fetchers.keys();
}

QList<QThread*> FetchController::workerThreads()
{
    QMutexLocker locker(&fetchersLock);
    return threads.values();
}

void FetchController::retireLocked(const Entry& entry)
{
    retiring.insert(entry.second, entry.first);
    entry.first->quit();
}

void FetchController::setDevices(QStringList ips)
{
    for (QString& address : ips)
        address = address.trimmed();
    ips.removeAll(QString());
    ips.removeDuplicates();

    QStringList removed;
    {
        QMutexLocker locker(&fetchersLock);
        const QStringList known = fetchers.keys();
        for (auto address = known.crbegin(); address != known.crend(); ++address) {
            if (ips.removeOne(*address))
                continue;
            retireLocked(fetchers.take(*address));
            removed.append(*address);
        }
    }
    // Emitted without the lock: a receiver may well ask this controller for a worker.
    for (const QString& address : qAsConst(removed))
        emit deviceUpdated(address, -1);

    const int firstPollDelay = timing().firstPollDelayMs;
    for (auto address = ips.crbegin(); address != ips.crend(); ++address) {
        getFetcher(*address, true);
        const QString key = *address;
        // The worker is looked up when the time comes: it may have been replaced or removed
        // meanwhile.
        QTimer::singleShot(firstPollDelay, this, [this, key] {
            QMutexLocker locker(&fetchersLock);
            if (DeviceInfoFetcher* worker = fetchers.value(key).first)
                worker->fetchNow();
        });
    }

    loadGlobalBrightnessSchedule();
}

bool FetchController::saveGlobalBrightnessSchedule(QJsonObject obj)
{
    const QString directory = Paths::storageDir();
    if (!QDir().mkpath(directory)) {
        qCDebug(lcDevices) << "Failed to create settings directory" << directory;
        return false;
    }
    QString reason;
    if (!BrightnessScheduleStore::writeFile(Paths::globalBrightnessFile(), obj, &reason)) {
        qCDebug(lcDevices).noquote() << "Failed to save global brightness schedule." << reason;
        return false;
    }
    loadGlobalBrightnessSchedule();
    return true;
}

QJsonObject FetchController::getGlobalBrightnessSchedule()
{
    return BrightnessScheduleStore::readFile(Paths::globalBrightnessFile());
}

void FetchController::loadGlobalBrightnessSchedule()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this] { loadGlobalBrightnessSchedule(); }, Qt::QueuedConnection);
        return;
    }
    brightnessTimer.stop();
    // A sensor reading still on its way belongs to the schedule being replaced.
    ++scheduleGeneration;
    globalSchedule = BrightnessSchedule::Setup();
    globalSensorNumber = 0;

    const QJsonObject object = getGlobalBrightnessSchedule();
    if (object.isEmpty())
        return;
    globalSchedule = BrightnessSchedule::fromJson(object);
    if (globalSchedule.pollReplaced)
        qCWarning(lcDevices) << "The global brightness schedule asks for a sensor_poll of 0 or"
                             << "less; reading the sensor every" << globalSchedule.pollInterval
                             << "ms instead";
    if (!globalSchedule.isActive())
        return;
    on_brightnessTimer();
}

void FetchController::on_brightnessTimer()
{
    brightnessTimer.stop();
    if (!globalSchedule.isActive())
        return;
    qint64 interval = globalSchedule.pollInterval;

    if (globalSchedule.isSensor()) {
        // The next reading is due after the period whatever becomes of this one. The reading
        // itself is asked of the sensor's worker without waiting for it: this thread serves the
        // servers, and that worker may be busy for a long time (a command file, a slow poll).
        brightnessTimer.start(int(interval));
        const QString sensorIp = globalSchedule.sensorSerial.isEmpty()
            ? QString()
            : DeviceRegistry::instance().ipForSerial(globalSchedule.sensorSerial);
        bool asked = false;
        if (!sensorIp.isEmpty()) {
            const quint64 generation = scheduleGeneration;
            withFetcher(sensorIp, [&](DeviceInfoFetcher* worker) {
                if (worker->isInitializing() || !worker->hasDriver())
                    return;
                asked = worker->readSensorData(globalSensorNumber, globalSchedule.sensorPort,
                    globalSchedule.sensorIndex, [this, generation](bool valid, int lux) {
                        QMetaObject::invokeMethod(
                            this,
                            [this, generation, valid, lux] {
                                onGlobalSensorReading(generation, valid, lux);
                            },
                            Qt::QueuedConnection);
                    });
            });
        }
        if (!asked)
            onGlobalSensorReading(scheduleGeneration, false, 0);
        return;
    }

    const BrightnessSchedule::Lookup lookup
        = BrightnessSchedule::timeLookup(globalSchedule.table, BrightnessSchedule::timeOfDayMs());
    interval = lookup.nextIntervalMs;
    if (globalSchedule.pollInterval >= 0 && interval > globalSchedule.pollInterval)
        interval = globalSchedule.pollInterval;
    if (lookup.value < 0) {
        // Nothing sensible to send: the schedule stops until it is loaded again.
        qCDebug(lcDevices) << "Invalid brightness schedule table" << lookup.value
                           << "for the global schedule";
        return;
    }
    sendGlobalBrightness(lookup.value);
    brightnessTimer.start(int(interval));
}

void FetchController::onGlobalSensorReading(quint64 generation, bool valid, int lux)
{
    if (generation != scheduleGeneration || !globalSchedule.isSensor())
        return;
    if (!valid) {
        qCDebug(lcDevices).noquote() << "Invalid sensor data: " << globalSchedule.sensorSerial
                                     << globalSchedule.sensorPort << globalSchedule.sensorIndex;
        return;
    }
    const double value = BrightnessSchedule::sensorLookup(globalSchedule.table, lux);
    if (value < 0) {
        qCDebug(lcDevices) << "Invalid brightness schedule table" << value
                           << "for the global schedule";
        return;
    }
    sendGlobalBrightness(value);
}

void FetchController::sendGlobalBrightness(double value)
{
    QMutexLocker locker(&fetchersLock);
    for (auto entry = fetchers.cend(); entry != fetchers.cbegin();) {
        --entry;
        DeviceInfoFetcher* worker = entry->first;
        QThread* thread = entry->second;
        if (worker->isInitializing() || !worker->hasDriver())
            continue;
        const QVariant last = thread->property(LastGlobalBrightness);
        if (last.isValid() && last.toDouble() == value)
            continue;
        // The driver maps the percentage to its scale on its own thread, in its request queue.
        if (worker->setScheduledBrightness(value))
            thread->setProperty(LastGlobalBrightness, value);
    }
}

void FetchController::fetchNow()
{
    QMutexLocker locker(&fetchersLock);
    const QList<Entry> entries = fetchers.values();
    for (auto entry = entries.crbegin(); entry != entries.crend(); ++entry) {
        DeviceInfoFetcher* worker = entry->first;
        if (!worker->isInitializing() && worker->isDriverBusy())
            continue;
        QMetaObject::invokeMethod(worker, &DeviceInfoFetcher::fetchNow, Qt::QueuedConnection);
    }
}

void FetchController::renameFetcher(QString oldIp, QString newIp)
{
    const QString from = oldIp.trimmed();
    const QString to = newIp.trimmed();
    if (from == to)
        return;
    QMutexLocker locker(&fetchersLock);
    const Entry entry = fetchers.take(from);
    if (!entry.first)
        return;
    const Entry current = fetchers.value(to);
    if (current.first) {
        // Two workers would poll one address; the one already serving it stays.
        qCDebug(lcDevices) << "Worker of" << from << "quits: the device now answers at" << to;
        retireLocked(entry);
        return;
    }
    entry.first->setAddress(to);
    fetchers.insert(to, entry);
}

void FetchController::onFetcherQuit(QString ip)
{
    QMutexLocker locker(&fetchersLock);
    // The worker is recognised by its thread: this runs on it. An address may meanwhile have
    // been given to a new worker while the old one was still quitting.
    QThread* current = QThread::currentThread();
    Entry entry(retiring.take(current), current);
    if (!entry.first) {
        const auto found = fetchers.find(ip.trimmed());
        if (found == fetchers.end() || found.value().second != current)
            return;
        entry = found.value();
        fetchers.erase(found);
    }
    entry.first->deleteLater();
    // Direct: the thread object lives on the controller's thread, which may be blocked in
    // shutdown() waiting for exactly this.
    entry.second->quit();
}

void FetchController::shutdown()
{
    FetchController* controller = g_instance.load();
    if (!controller)
        return;
    const int deadlineMs = controller->timing().shutdownDeadlineMs;
    const QDeadlineTimer deadline(deadlineMs);
    controller->brightnessTimer.stop();

    {
        QMutexLocker locker(&controller->fetchersLock);
        const QList<Entry> entries = controller->fetchers.values();
        for (auto entry = entries.crbegin(); entry != entries.crend(); ++entry)
            entry->first->quit();
    }
    {
        QMutexLocker locker(&controller->updatersLock);
        for (DeviceUpdater* updater : qAsConst(controller->updaters))
            updater->quit();
    }
    {
        QMutexLocker locker(&controller->downloadersLock);
        for (DeviceFileDownloader* downloader : qAsConst(controller->downloaders))
            downloader->quit();
    }
    // Each quit removes its object from the map on the transfer's own thread.
    while (!deadline.hasExpired()) {
        // The two locks are never held together.
        bool idle = false;
        {
            QMutexLocker updatersLocker(&controller->updatersLock);
            idle = controller->updaters.isEmpty();
        }
        if (idle) {
            QMutexLocker downloadersLocker(&controller->downloadersLock);
            if (controller->downloaders.isEmpty())
                break;
        }
        QThread::msleep(ShutdownPollMs);
    }
    controller->updaterThread.quit();
    controller->downloaderThread.quit();
    int leftRunning = 0;
    for (QThread* thread : { &controller->updaterThread, &controller->downloaderThread }) {
        if (!thread->wait(deadline))
            ++leftRunning;
    }

    // A worker leaves the maps once its poll or command file has stopped and its driver is gone.
    while (!deadline.hasExpired()) {
        {
            QMutexLocker locker(&controller->fetchersLock);
            if (controller->fetchers.isEmpty() && controller->retiring.isEmpty())
                break;
        }
        QThread::msleep(ShutdownPollMs);
    }

    QList<QThread*> threads;
    {
        QMutexLocker locker(&controller->fetchersLock);
        threads = controller->threads.values();
    }
    for (QThread* thread : qAsConst(threads)) {
        // A thread is deleted only once it has ended: Qt aborts on deleting a running one.
        if (thread->wait(deadline))
            delete thread;
        else
            ++leftRunning;
    }

    QMutexLocker locker(&g_instanceMutex);
    g_instance.store(nullptr);
    if (leftRunning == 0) {
        locker.unlock();
        delete controller;
        return;
    }
    // Those threads may still call the controller (a worker's quit ends in onFetcherQuit): it
    // stays, and the process ends around them.
    qCWarning(lcDevices) << "Shut-down deadline of" << deadlineMs << "ms passed;" << leftRunning
                         << "device threads still running are left to the process exit";
    if (!g_abandoned)
        g_abandoned = new QList<FetchController*>();
    g_abandoned->append(controller);
    g_threadsLeftRunning.store(true);
}

bool FetchController::threadsLeftRunning()
{
    return g_threadsLeftRunning.load();
}

DeviceFileDownloader* FetchController::startDownloader(
    QString devSerial, QWebSocket* srv, Client* client)
{
    QMutexLocker locker(&downloadersLock);
    if (downloaders.contains(devSerial))
        return nullptr;
    if (!downloaderThread.isRunning())
        downloaderThread.start(QThread::InheritPriority);
    auto* downloader = new DeviceFileDownloader(srv, devSerial, client);
    downloader->moveToThread(&downloaderThread);
    connect(downloader, &DeviceFileDownloader::downloadFinished, this,
        &FetchController::on_downloaderFinished, Qt::DirectConnection);
    downloaders.insert(devSerial, downloader);
    return downloader;
}

DeviceUpdater* FetchController::startUpdater(QString ip, QWebSocket* srv, Client* client)
{
    QMutexLocker locker(&updatersLock);
    if (updaters.contains(ip))
        return nullptr;
    if (!updaterThread.isRunning())
        updaterThread.start(QThread::InheritPriority);
    auto* updater = new DeviceUpdater(ip, srv, client);
    updaters.insert(ip, updater);
    updater->moveToThread(&updaterThread);
    connect(updater, &DeviceUpdater::updaterQuit, this, &FetchController::on_updaterQuit,
        Qt::DirectConnection);
    return updater;
}

bool FetchController::hasUpdater(const QString& ip)
{
    QMutexLocker locker(&updatersLock);
    return updaters.contains(ip);
}

bool FetchController::hasDownloader(const QString& devSerial)
{
    QMutexLocker locker(&downloadersLock);
    return downloaders.contains(devSerial);
}

void FetchController::on_updaterQuit(QString ip)
{
    QMutexLocker locker(&updatersLock);
    DeviceUpdater* updater = updaters.take(ip);
    if (!updater)
        updater = qobject_cast<DeviceUpdater*>(sender());
    if (updater)
        updater->deleteLater();
    if (!updaters.isEmpty())
        return;
    // Ended from the controller's thread, where a new updater could be started meanwhile: the
    // thread ends only when it is still idle then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            QMutexLocker idleLocker(&updatersLock);
            if (!updaters.isEmpty())
                return;
            updaterThread.quit();
            updaterThread.wait();
        },
        Qt::QueuedConnection);
}

void FetchController::on_downloaderFinished(
    bool success, QString devSerial, QString fileName, QString transferType, QString origFileName)
{
    // Still alive: this runs inside its signal, on its thread.
    DeviceFileDownloader* downloader = nullptr;
    {
        QMutexLocker locker(&downloadersLock);
        downloader = downloaders.take(devSerial);
        if (downloaders.isEmpty()) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    QMutexLocker idleLocker(&downloadersLock);
                    if (!downloaders.isEmpty())
                        return;
                    downloaderThread.quit();
                    downloaderThread.wait();
                },
                Qt::QueuedConnection);
        }
    }
    if (!success) {
        // The downloader has told the server already.
        emit downloadFinished(false, devSerial, QString(), transferType);
        return;
    }

    // A command file is the device's one command file; other files keep their (safe) name.
    const QString target = Paths::deviceFile(devSerial,
        transferType == QLatin1String("SCR") ? QStringLiteral("device.scr") : origFileName);
    const QString dir = Paths::deviceDir(devSerial);
    bool filed = false;
    if (target.isEmpty() || !QDir().mkpath(dir)) {
        qCWarning(lcDevices) << "Cannot file the received file of" << devSerial << "as"
                             << origFileName;
    } else {
        filed = replaceWithCopy(fileName, target);
    }
    IMGReceiver::discardReceivedFile(fileName);
    if (filed) {
        qCDebug(lcDevices) << "Received file filed as" << target;
    } else if (downloader) {
        // The server's push ended well on the wire; it must still hear that the file is not
        // there.
        downloader->reportFailure();
    }
    emit downloadFinished(filed, devSerial, filed ? target : QString(), transferType);
}
