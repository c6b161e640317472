#include "workerpoolfixture.h"

#include "common/paths.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

FetchTiming WorkerPoolFixture::shortTiming()
{
    FetchTiming timing;
    timing.firstPollDelayMs = 50;
    timing.initRetryDelayMs = 200;
    return timing;
}

DriverTimings WorkerPoolFixture::shortDriverTimings()
{
    DriverTimings timings;
    timings.replyTimeoutMs = 3000;
    timings.queryTimeoutMs = 300;
    timings.settleDelayMs = 20;
    return timings;
}

void WorkerPoolFixture::setUp(const QList<DriverFactory>& factories, const FetchTiming& timing)
{
    FetchController* controller = FetchController::instance();
    controller->setDriverFactories(factories);
    controller->setTiming(timing);
}

void WorkerPoolFixture::forgetAllDevices()
{
    DeviceRegistry::instance().resetForTests();
    DeviceDataStore::instance().clear();
    QDir(Paths::storageDir()).removeRecursively();
}

bool WorkerPoolFixture::tearDown(int deadlineMs)
{
    const bool retired = !FetchController::existingInstance() || retireAllWorkers(deadlineMs);
    FetchController::shutdown();
    return retired;
}

bool WorkerPoolFixture::retireAllWorkers(int deadlineMs)
{
    FetchController* controller = FetchController::instance();
    // The threads themselves: the address list forgets a worker as soon as it is told to quit,
    // while its poll may still run into the next test.
    QList<QPointer<QThread>> threads;
    for (QThread* thread : controller->workerThreads())
        threads.append(thread);
    controller->setDevices({});
    return QTest::qWaitFor(
        [&]() {
            for (const QPointer<QThread>& thread : qAsConst(threads)) {
                if (!thread.isNull())
                    return false;
            }
            return true;
        },
        deadlineMs);
}

bool WorkerPoolFixture::waitForDrivers(const QStringList& ips, int deadlineMs)
{
    FetchController* controller = FetchController::instance();
    const QDeadlineTimer deadline(deadlineMs);
    for (const QString& ip : ips) {
        const bool ready = QTest::qWaitFor(
            [&]() {
                bool hasDriver = false;
                controller->withFetcher(ip,
                    [&hasDriver](DeviceInfoFetcher* worker) { hasDriver = worker->hasDriver(); });
                return hasDriver;
            },
            int(deadline.remainingTime()));
        if (!ready)
            return false;
    }
    return true;
}

bool hasStatus(const QSignalSpy& spy, const QString& ip, int status, qsizetype from)
{
    for (qsizetype i = from; i < spy.size(); ++i) {
        if (spy.at(i).at(0).toString() == ip && spy.at(i).at(1).toInt() == status)
            return true;
    }
    return false;
}

DeviceInfoFetcher* WorkerPoolFixture::startWorker(
    const QString& ip, const QSignalSpy& updates, int deadlineMs)
{
    DeviceRegistry::instance().addNamed(ip, QStringLiteral("test"));
    FetchController* controller = FetchController::instance();
    controller->setDevices({ ip });
    const QDeadlineTimer deadline(deadlineMs);
    if (!QTest::qWaitFor([&] { return hasStatus(updates, ip, 0); }, deadlineMs))
        return nullptr;
    // The first report leaves from within the first poll, which goes on after it (the rest of the
    // device, the brightness schedule of the serial it found). A poll asked for before that one
    // ends would be dropped, so the worker is handed over idle.
    DeviceInfoFetcher* worker = controller->fetcher(ip);
    if (!worker
        || !QTest::qWaitFor([&] { return !worker->isDriverBusy(); }, int(deadline.remainingTime())))
        return nullptr;
    return worker;
}
