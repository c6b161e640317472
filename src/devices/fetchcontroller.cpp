#include "devices/fetchcontroller.h"

#include "common/logging.h"
#include "common/shutdownrecord.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/globalbrightnessschedule.h"
#include "devices/pollspread.h"

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <limits>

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
} // namespace

FetchController::FetchController()
{
    m_globalSchedule = new GlobalBrightnessSchedule(*this, this);
    m_passTimer.setParent(this);
    m_passTimer.setSingleShot(true);
    // Never early: a worker is asked at its offset, not before.
    m_passTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_passTimer, &QTimer::timeout, this, [this] { pollDue(false); });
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
    return m_globalSchedule->save(obj);
}

QJsonObject FetchController::getGlobalBrightnessSchedule()
{
    return GlobalBrightnessSchedule::stored();
}

void FetchController::loadGlobalBrightnessSchedule()
{
    m_globalSchedule->load();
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

void FetchController::askToPollLocked(DeviceInfoFetcher* worker)
{
    if (!worker->isInitializing() && worker->isDriverBusy())
        return;
    QMetaObject::invokeMethod(worker, &DeviceInfoFetcher::fetchNow, Qt::QueuedConnection);
}

void FetchController::fetchNow()
{
    QMutexLocker locker(&fetchersLock);
    const QList<Entry> entries = fetchers.values();
    for (auto entry = entries.crbegin(); entry != entries.crend(); ++entry)
        askToPollLocked(entry->first);
}

void FetchController::startPollPass(int periodMs)
{
    // What the last pass has not reached yet goes first: its workers are due by now.
    pollDue(true);

    std::vector<DuePoll> due;
    {
        QMutexLocker locker(&fetchersLock);
        due.reserve(size_t(fetchers.size()));
        // From the last entry to the first, as fetchNow() goes: equal offsets keep that order.
        for (auto entry = fetchers.cend(); entry != fetchers.cbegin();) {
            --entry;
            due.push_back({ PollSpread::offsetMs(entry.key(), periodMs), entry.key() });
        }
    }
    std::stable_sort(due.begin(), due.end(),
        [](const DuePoll& a, const DuePoll& b) { return a.offsetMs < b.offsetMs; });
    m_passDue = std::move(due);
    m_passNext = 0;
    m_passClock.start();
    pollDue(false);
}

void FetchController::pollDue(bool all)
{
    m_passTimer.stop();
    if (m_passNext >= m_passDue.size())
        return;
    const qint64 now = all ? std::numeric_limits<qint64>::max() : m_passClock.elapsed();
    {
        QMutexLocker locker(&fetchersLock);
        for (; m_passNext < m_passDue.size() && m_passDue[m_passNext].offsetMs <= now;
             ++m_passNext) {
            // Looked up now: a worker that has quit since the pass began is skipped.
            if (DeviceInfoFetcher* worker = fetchers.value(m_passDue[m_passNext].address).first)
                askToPollLocked(worker);
        }
    }
    if (m_passNext < m_passDue.size()) {
        m_passTimer.start(int(qMax<qint64>(0, m_passDue[m_passNext].offsetMs - now)));
        return;
    }
    m_passDue = {};
    m_passNext = 0;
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
    controller->m_globalSchedule->stop();
    controller->m_passTimer.stop();

    {
        QMutexLocker locker(&controller->fetchersLock);
        const QList<Entry> entries = controller->fetchers.values();
        for (auto entry = entries.crbegin(); entry != entries.crend(); ++entry)
            entry->first->quit();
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

    int leftRunning = 0;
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
    ShutdownRecord::noteThreadsLeftRunning();
}

bool FetchController::threadsLeftRunning()
{
    return g_threadsLeftRunning.load();
}
