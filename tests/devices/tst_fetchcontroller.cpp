/*
 * Drives the FetchController singleton through test drivers to check how it keeps one
 * DeviceInfoFetcher worker per trimmed address, each on a thread of its own, and how polls,
 * requests, spread poll passes, renames and shut-down behave. A TestDriverControl made in init
 * supplies the driver factory, counts inits, polls, completed polls and live drivers, and logs
 * timed events such as "poll <ip>" or "brightness <ip> 40"; tests wait on those counters with QTRY
 * macros and compare the event lists. init clears the devices file, the registry and the data
 * store and sets up the worker pool with short delays, and cleanup requires tear-down to leave no
 * instance and no live driver. Addresses for spread passes are picked by their PollSpread offset
 * within the period.
 */
#include "common/paths.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "devices/pollspread.h"
#include "logcapture.h"
#include "testdevicedriver.h"
#include "testenvironment.h"
#include "workerpoolfixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {
const QString A = QStringLiteral("127.0.0.21");
const QString B = QStringLiteral("127.0.0.22");
const QString C = QStringLiteral("127.0.0.23");
// Upper bound in ms for every QTRY wait, well above the 100 to 1000 ms delays the tests set.
constexpr int Timeout = 15000;

// The addresses reported by deviceUpdated with the status, in order.
QStringList updatesWithStatus(const QSignalSpy& spy, int status)
{
    QStringList out;
    for (const QList<QVariant>& arguments : spy) {
        if (arguments.at(1).toInt() == status)
            out.append(arguments.at(0).toString());
    }
    return out;
}

// addresses() has no order the tests rely on, so lists are compared sorted.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Addresses of one length (so that no event prefix "poll <ip>" matches another's) whose offsets
// in the period lie at or after `fromMs`.
QStringList addressesWithOffsetFrom(int count, int periodMs, int fromMs)
{
    QStringList out;
    for (int host = 100; host < 200 && out.size() < count; ++host) {
        const QString ip = QStringLiteral("127.0.0.%1").arg(host);
        if (PollSpread::offsetMs(ip, periodMs) >= fromMs)
            out.append(ip);
    }
    return out;
}
} // namespace

class tst_FetchController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void setDevicesStartsAndStopsWorkers();
    void getFetcherTrimsAndReuses();
    void firstPollComesAfterTheDelay();
    void pollWhileChoosingTheDriverIsRetried();
    void driversAreTriedInOrder();
    void requestStopsARunningPollAndRunsNext();
    void requestsWhileChoosingTheDriverAreDropped();
    void busyWorkerIsSkippedByThePollPass_data();
    void busyWorkerIsSkippedByThePollPass();
    void spreadPassPollsEachWorkerOnceAtItsOffset();
    void nextPassFirstPollsWhatTheLastOneLeft();
    void newDeviceIsPolledAtOnceDuringASpreadPass();
    void renameFetcherMovesTheWorker();
    void renameFetcherKeepsTheWorkerAlreadyThere();
    void requestsWaitForAPollServingEvents();
    void shutdownEndsEveryThread();
    void shutdownHasADeadline();
    void configurationEndsWithTheInstance();
    void noDriverReportsOnlyTheChangeToOffline();
    void changeDeviceSerialRefusesATakenSerial();
    void completedPollEndsTheOutage_data();
    void completedPollEndsTheOutage();
    void completedPollDoesNotRegisterTheAddress();

private:
    FetchController* startController();
    // Waits until the worker has finished choosing its driver and every signal it emitted on the
    // way has reached this thread.
    void settle(DeviceInfoFetcher* worker);

    // Made anew in each init, so every test starts with zeroed counters and an empty event list.
    std::unique_ptr<TestDriverControl> control;
};

void tst_FetchController::initTestCase()
{
    // QStandardPaths test mode points the standard locations at test directories, keeping the
    // user's own files out of reach.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_FetchController::init()
{
    QFile::remove(Paths::devicesFile());
    DeviceRegistry::instance().resetForTests();
    DeviceDataStore::instance().clear();
    control = std::make_unique<TestDriverControl>();
    FetchTiming timing;
    timing.firstPollDelayMs = 100;
    // 500 ms is the wait pollWhileChoosingTheDriverIsRetried measures between an early request and
    // the poll it finally gets.
    timing.initRetryDelayMs = 500;
    WorkerPoolFixture::setUp({ control->factory() }, timing);
}

void tst_FetchController::cleanup()
{
    // Tear-down must succeed, leave no FetchController behind, and every driver the control made
    // must have been deleted.
    QVERIFY(WorkerPoolFixture::tearDown());
    QVERIFY(!FetchController::existingInstance());
    QCOMPARE(control->liveDrivers.load(), 0);
}

FetchController* tst_FetchController::startController()
{
    return FetchController::instance();
}

void tst_FetchController::settle(DeviceInfoFetcher* worker)
{
    QTRY_VERIFY_WITH_TIMEOUT(!worker->isInitializing(), Timeout);
    // deviceUpdated crosses threads as a queued call; sending the posted events now lets a
    // QSignalSpy see each one before the test counts them.
    QCoreApplication::sendPostedEvents();
}

void tst_FetchController::setDevicesStartsAndStopsWorkers()
{
    FetchController* controller = startController();
    QSignalSpy updates(controller, &FetchController::deviceUpdated);

    // Spaces around B are trimmed, so the worker is keyed and addressed as plain B.
    controller->setDevices({ A, QStringLiteral("  ") + B + QStringLiteral(" ") });
    QCOMPARE(sorted(controller->addresses()), QStringList({ A, B }));
    DeviceInfoFetcher* workerA = controller->fetcher(A);
    DeviceInfoFetcher* workerB = controller->fetcher(B);
    QVERIFY(workerA && workerB && workerA != workerB);
    QCOMPARE(workerB->address(), B);
    QVERIFY(workerA->thread() != workerB->thread());
    QVERIFY(workerA->thread() != QThread::currentThread());
    // Each worker polls once after the first-poll delay without being asked.
    QTRY_COMPARE_WITH_TIMEOUT(control->completedPolls.load(), 2, Timeout);
    QCOMPARE(control->liveDrivers.load(), 2);

    // The same list again starts and stops nothing.
    controller->setDevices({ B, A });
    QCOMPARE(controller->fetcher(A), workerA);
    QCOMPARE(controller->fetcher(B), workerB);
    // Still two inits: the same list, in another order, chooses no driver again.
    QCOMPARE(control->inits.load(), 2);
    QVERIFY(updatesWithStatus(updates, -1).isEmpty());

    controller->setDevices({ B });
    QCOMPARE(controller->addresses(), QStringList { B });
    QCOMPARE(controller->fetcher(A), nullptr);
    // Only A's removal is reported, with status -1, and only A's driver is deleted.
    QCOMPARE(updatesWithStatus(updates, -1), QStringList { A });
    QTRY_COMPARE_WITH_TIMEOUT(control->liveDrivers.load(), 1, Timeout);
    QCOMPARE(control->events(QStringLiteral("deleted")), QStringList { "deleted " + A });

    controller->setDevices({});
    QVERIFY(controller->addresses().isEmpty());
    // The spy keeps earlier signals, so A from the last step comes before B.
    QCOMPARE(updatesWithStatus(updates, -1), QStringList({ A, B }));
    QTRY_COMPARE_WITH_TIMEOUT(control->liveDrivers.load(), 0, Timeout);
}

void tst_FetchController::getFetcherTrimsAndReuses()
{
    FetchController* controller = startController();
    // The spaces and the tab are trimmed; asking again with the plain or padded address returns
    // the same worker.
    DeviceInfoFetcher* worker = controller->getFetcher(QStringLiteral(" ") + A + "\t", true);
    QVERIFY(worker);
    QCOMPARE(controller->getFetcher(A, true), worker);
    QCOMPARE(controller->fetcher(QStringLiteral(" ") + A), worker);
    QCOMPARE(controller->addresses(), QStringList { A });
    QCOMPARE(worker->address(), A);
    QTRY_VERIFY_WITH_TIMEOUT(worker->hasDriver(), Timeout);
    QCOMPARE(control->inits.load(), 1);
    // The first event is the driver's init, under the trimmed address.
    QCOMPARE(control->events().first(), "init " + A);
}

void tst_FetchController::firstPollComesAfterTheDelay()
{
    FetchTiming timing;
    timing.firstPollDelayMs = 400;
    FetchController* controller = startController();
    // Overrides init's 100 ms for this instance only.
    controller->setTiming(timing);

    const qint64 start = control->elapsed();
    controller->setDevices({ A });
    QTRY_COMPARE_WITH_TIMEOUT(control->completedPolls.load(), 1, Timeout);
    // Measured from just before setDevices, so the poll waited the full 400 ms.
    QVERIFY2(control->timeOf("poll") - start >= 400, qPrintable(control->events().join(", ")));
    // The driver was chosen at once, not at the first poll.
    QVERIFY(control->timeOf("init") < control->timeOf("poll"));
}

void tst_FetchController::pollWhileChoosingTheDriverIsRetried()
{
    // Init takes 1000 ms, long enough to ask for a poll while the driver is still being chosen.
    control->initDelayMs = 1000;
    FetchController* controller = startController();
    DeviceInfoFetcher* worker = controller->getFetcher(A, true);
    QTRY_COMPARE_WITH_TIMEOUT(control->inits.load(), 1, Timeout);
    QVERIFY(worker->isInitializing());

    const qint64 asked = control->elapsed();
    worker->fetchNow();
    QTRY_COMPARE_WITH_TIMEOUT(control->completedPolls.load(), 1, Timeout);
    // The poll comes at least the 500 ms initRetryDelayMs after the request; one init and one poll
    // show the retry neither chooses the driver again nor polls twice.
    QVERIFY2(control->timeOf("poll") - asked >= 500, qPrintable(control->events().join(", ")));
    QCOMPARE(control->inits.load(), 1);
    QCOMPARE(control->polls.load(), 1);
}

void tst_FetchController::driversAreTriedInOrder()
{
    TestDriverControl declines;
    // The first factory's driver turns the init down: it is tried, deleted, and the next factory
    // is asked.
    declines.acceptInit = false;
    TestDriverControl unused;
    FetchController* controller = startController();
    controller->setDriverFactories({ declines.factory(), control->factory(), unused.factory() });

    DeviceInfoFetcher* worker = controller->getFetcher(A, true);
    QTRY_VERIFY_WITH_TIMEOUT(worker->hasDriver(), Timeout);
    QCOMPARE(declines.inits.load(), 1);
    QCOMPARE(declines.liveDrivers.load(), 0);
    QCOMPARE(control->inits.load(), 1);
    QCOMPARE(unused.inits.load(), 0);

    worker->fetchNow();
    QTRY_COMPARE_WITH_TIMEOUT(control->completedPolls.load(), 1, Timeout);
    // Polls go only to the driver that was chosen.
    QCOMPARE(declines.polls.load(), 0);
    // The local controls must outlive every worker that could still call their factories.
    FetchController::shutdown();
}

void tst_FetchController::requestStopsARunningPollAndRunsNext()
{
    // Far longer than the test waits: only a poll that stops early lets the requests through.
    control->pollDurationMs = 60000;
    FetchController* controller = startController();
    DeviceInfoFetcher* worker = controller->getFetcher(A, true);
    QTRY_VERIFY_WITH_TIMEOUT(worker->hasDriver(), Timeout);

    worker->fetchNow();
    QTRY_COMPARE_WITH_TIMEOUT(control->count("poll "), 1, Timeout);
    // The worker counts as busy while the 60000 ms poll runs.
    QVERIFY(worker->isDriverBusy());
    worker->setBrightness(40);
    // The port and the mode travel as 8-bit values.
    worker->setTestMode(257, 3, 2);
    QTRY_COMPARE_WITH_TIMEOUT(control->count("testmode"), 1, Timeout);

    // The schedule reload still follows the cut-short poll.
    QCOMPARE(control->events().mid(1),
        QStringList({ "poll " + A, "poll-stopped " + A, "schedule " + A, "brightness " + A + " 40",
            "testmode " + A + " 1 3 2" }));
    QVERIFY(!worker->isDriverBusy());
}

void tst_FetchController::requestsWhileChoosingTheDriverAreDropped()
{
    control->initDelayMs = 500;
    FetchController* controller = startController();
    DeviceInfoFetcher* worker = controller->getFetcher(A, true);
    QTRY_COMPARE_WITH_TIMEOUT(control->inits.load(), 1, Timeout);
    QVERIFY(worker->isInitializing());
    worker->setBrightness(5);
    // A serial change asked for before a driver exists is refused at once.
    QVERIFY(!worker->changeDeviceSerial(QStringLiteral("S9")));

    QTRY_VERIFY_WITH_TIMEOUT(worker->hasDriver(), Timeout);
    // Sent once the driver is chosen, the lock marks the point by which any queued brightness
    // request would already have run.
    worker->lockDevice(true);
    QTRY_COMPARE_WITH_TIMEOUT(control->count("lock"), 1, Timeout);
    // Neither request made during the driver choice was kept for later.
    QCOMPARE(control->count("brightness"), 0);
    QCOMPARE(control->count("serial"), 0);
}

void tst_FetchController::busyWorkerIsSkippedByThePollPass_data()
{
    QTest::addColumn<bool>("spread");
    QTest::newRow("all at once") << false;
    // A period of 1 ms puts every offset at 0: the pass asks at once, as the other does.
    QTest::newRow("spread") << true;
}

void tst_FetchController::busyWorkerIsSkippedByThePollPass()
{
    QFETCH(bool, spread);
    // A 60000 ms poll keeps the worker busy for every pass that follows.
    control->pollDurationMs = 60000;
    FetchController* controller = startController();
    DeviceInfoFetcher* worker = controller->getFetcher(A, true);
    QTRY_VERIFY_WITH_TIMEOUT(worker->hasDriver(), Timeout);
    auto pass = [&] {
        if (spread)
            controller->startPollPass(1);
        else
            controller->fetchNow();
    };

    pass();
    QTRY_COMPARE_WITH_TIMEOUT(control->count("poll "), 1, Timeout);
    // Both passes come while the first poll still runs.
    pass();
    pass();
    worker->fetchNow();
    // Stop the poll, then queue a marker: any poll queued meanwhile would run before it.
    worker->setBrightness(1);
    worker->lockDevice(true);
    QTRY_COMPARE_WITH_TIMEOUT(control->count("lock"), 1, Timeout);
    // Still one poll: the passes and the worker's own fetchNow while busy queued none behind the
    // stopped poll.
    QCOMPARE(control->count("poll "), 1);
}

void tst_FetchController::spreadPassPollsEachWorkerOnceAtItsOffset()
{
    // A short period keeps both passes well within Timeout.
    constexpr int PeriodMs = 1500;
    const QStringList ips = addressesWithOffsetFrom(12, PeriodMs, 0);
    FetchController* controller = startController();
    for (const QString& ip : ips)
        controller->getFetcher(ip, true);
    QVERIFY(WorkerPoolFixture::waitForDrivers(ips));

    // Two passes, the second one started when the first is through (as the period's timer
    // would, give or take its lateness).
    for (int pass = 0; pass < 2; ++pass) {
        control->clearEvents();
        const qint64 start = control->elapsed();
        controller->startPollPass(PeriodMs);
        // The wait allows the whole period on top of Timeout, since the last offset can lie near
        // the period's end.
        QTRY_COMPARE_WITH_TIMEOUT(control->count("poll "), ips.size(), Timeout + PeriodMs);
        for (const QString& ip : ips) {
            // Never before its offset (the timer does not fire early; the clocks read whole ms).
            const qint64 at = control->timeOf("poll " + ip) - start;
            const int offset = PollSpread::offsetMs(ip, PeriodMs);
            QVERIFY2(at >= offset - 1,
                qPrintable(QStringLiteral("%1 polled %2 ms into the pass, its offset is %3 ms")
                               .arg(ip)
                               .arg(at)
                               .arg(offset)));
        }
        // Once each: the pass is over once its last offset has passed.
        const qint64 passEnds = start + PeriodMs;
        QTRY_VERIFY_WITH_TIMEOUT(control->elapsed() > passEnds, Timeout + PeriodMs);
        QCOMPARE(control->count("poll "), ips.size());
    }
}

void tst_FetchController::nextPassFirstPollsWhatTheLastOneLeft()
{
    // Offsets far beyond the test's length: only the hand-over can poll them.
    constexpr int PeriodMs = 600000;
    // Offsets of at least 300000 ms into a 600000 ms period lie at least five minutes away.
    const QStringList ips = addressesWithOffsetFrom(6, PeriodMs, 300000);
    // Checks that six of the hosts 100 to 199 have such offsets.
    QCOMPARE(ips.size(), 6);
    FetchController* controller = startController();
    for (const QString& ip : ips)
        controller->getFetcher(ip, true);
    QVERIFY(WorkerPoolFixture::waitForDrivers(ips));

    controller->startPollPass(PeriodMs);
    QCoreApplication::processEvents();
    // processEvents runs what is due now; with offsets that far away, nothing is.
    QCOMPARE(control->count("poll "), 0);
    // The period's timer came round again (a test's short one) before the pass was through.
    controller->startPollPass(PeriodMs);
    QTRY_COMPARE_WITH_TIMEOUT(control->count("poll "), ips.size(), Timeout);
    for (const QString& ip : ips)
        QCOMPARE(control->count("poll " + ip), 1);
}

void tst_FetchController::newDeviceIsPolledAtOnceDuringASpreadPass()
{
    constexpr int PeriodMs = 600000;
    const QStringList ips = addressesWithOffsetFrom(2, PeriodMs, 300000);
    QCOMPARE(ips.size(), 2);
    FetchController* controller = startController();
    // The first device gets its first poll after init's 100 ms delay.
    controller->setDevices({ ips.at(0) });
    QTRY_COMPARE_WITH_TIMEOUT(control->count("poll " + ips.at(0)), 1, Timeout);
    // The first device's offset in this pass is at least 300000 ms away, so it is not polled again
    // during the test.
    controller->startPollPass(PeriodMs);

    // The new device's first poll comes after the short first-poll delay, not at its offset;
    // the device already known keeps its place in the pass.
    controller->setDevices(ips);
    QTRY_COMPARE_WITH_TIMEOUT(control->count("poll " + ips.at(1)), 1, Timeout);
    // The known device still has only its first poll.
    QCOMPARE(control->count("poll " + ips.at(0)), 1);
}

void tst_FetchController::renameFetcherMovesTheWorker()
{
    FetchController* controller = startController();
    // Created with false, with no wait for a driver: the rename works on the worker alone.
    DeviceInfoFetcher* worker = controller->getFetcher(A, false);
    // The new address is trimmed as well, so the worker ends up at plain B.
    controller->renameFetcher(A, QStringLiteral(" ") + B);
    QCOMPARE(controller->fetcher(B), worker);
    QCOMPARE(controller->fetcher(A), nullptr);
    QCOMPARE(worker->address(), B);

    // Unknown addresses change nothing.
    controller->renameFetcher(C, A);
    QCOMPARE(controller->addresses(), QStringList { B });
}

void tst_FetchController::renameFetcherKeepsTheWorkerAlreadyThere()
{
    FetchController* controller = startController();
    DeviceInfoFetcher* workerA = controller->getFetcher(A, true);
    DeviceInfoFetcher* workerB = controller->getFetcher(B, true);
    QTRY_COMPARE_WITH_TIMEOUT(control->liveDrivers.load(), 2, Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(workerA->hasDriver() && workerB->hasDriver(), Timeout);

    // Renaming onto an address that already has a worker keeps that worker and drops A's, whose
    // driver is deleted.
    controller->renameFetcher(A, B);
    QCOMPARE(controller->addresses(), QStringList { B });
    QCOMPARE(controller->fetcher(B), workerB);
    QTRY_COMPARE_WITH_TIMEOUT(control->liveDrivers.load(), 1, Timeout);
    QCOMPARE(control->events(QStringLiteral("deleted")), QStringList { "deleted " + A });
}

void tst_FetchController::requestsWaitForAPollServingEvents()
{
    FetchController* controller = startController();
    controller->setDevices({ A });
    QTRY_COMPARE_WITH_TIMEOUT(control->completedPolls.load(), 1, Timeout);

    // The poll serves its thread's events while it runs: the requests are delivered inside it,
    // yet run only once it is over, in the order they were sent.
    control->serveEventsDuringPoll = true;
    control->pollDurationMs = 300;
    // Clears the init and first poll so only this poll's events are compared.
    control->clearEvents();
    DeviceInfoFetcher* worker = controller->fetcher(A);
    worker->fetchNow();
    QTRY_COMPARE_WITH_TIMEOUT(control->count("poll " + A), 1, Timeout);
    worker->setBrightness(40);
    worker->setTestMode(1, 2, 3);
    QTRY_COMPARE_WITH_TIMEOUT(control->count("testmode"), 1, Timeout);
    QStringList events = control->events();
    // Schedule reload events are left out, so only the order of the poll, its stop and the two
    // requests is checked.
    events.removeIf([](const QString& event) { return event.startsWith("schedule"); });
    QCOMPARE(events,
        QStringList({ "poll " + A, "poll-stopped " + A, "brightness " + A + " 40",
            "testmode " + A + " 1 2 3" }));
}

void tst_FetchController::shutdownEndsEveryThread()
{
    FetchController* controller = startController();
    controller->setDevices({ A, B, C });
    QTRY_COMPARE_WITH_TIMEOUT(control->completedPolls.load(), 3, Timeout);
    // QPointer turns null once a QThread is deleted, which is how the test sees each thread end.
    QList<QPointer<QThread>> threads;
    for (const QString& address : { A, B, C })
        threads.append(controller->fetcher(address)->thread());
    // One more worker is removed and still quitting, and one poll is running that would take
    // ten minutes (a wall of silent cards): shut-down stops it at its next step.
    controller->setDevices({ A, B });
    control->pollDurationMs = 600000;
    controller->fetcher(A)->fetchNow();
    // Two polls of A: the first-poll one and this ten-minute one, now running.
    QTRY_COMPARE_WITH_TIMEOUT(control->count("poll " + A), 2, Timeout);

    FetchController::shutdown();
    QVERIFY(!FetchController::existingInstance());
    for (const QPointer<QThread>& thread : qAsConst(threads))
        QVERIFY(thread.isNull());
    QCOMPARE(control->liveDrivers.load(), 0);
    // The running poll stopped early, and ended before its driver went.
    QStringList eventsOfA = control->events().filter(A);
    eventsOfA.removeIf([](const QString& event) { return event.startsWith("schedule"); });
    QCOMPARE(
        eventsOfA.mid(eventsOfA.size() - 2), QStringList({ "poll-stopped " + A, "deleted " + A }));
}

void tst_FetchController::shutdownHasADeadline()
{
    // The deadline is set on the instance before startController returns it, which is the same
    // instance.
    FetchTiming timing = FetchController::instance()->timing();
    timing.shutdownDeadlineMs = 300;
    FetchController::instance()->setTiming(timing);
    // Both polls are stuck in something that does not look at requests (for 10 s unless the
    // test ends them sooner).
    control->ignoreRequests = true;
    control->pollDurationMs = 10000;
    FetchController* controller = startController();
    controller->setDevices({ A, B });
    QTRY_COMPARE_WITH_TIMEOUT(control->count("poll "), 2, Timeout);
    QList<QPointer<QThread>> threads;
    for (QThread* thread : controller->workerThreads())
        threads.append(thread);

    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    FetchController::shutdown();
    const qint64 took = clock.elapsed();
    // Shut-down waits about the 300 ms deadline, with 50 ms of leeway, and returns well before the
    // 10 s polls would end.
    QVERIFY2(took >= timing.shutdownDeadlineMs - 50 && took < 5 * timing.shutdownDeadlineMs,
        qPrintable(QString::number(took)));
    QVERIFY(!FetchController::existingInstance());
    // The two device threads were still running when shut-down returned.
    QVERIFY(FetchController::threadsLeftRunning());
    QCOMPARE(log.count("Shut-down deadline of 300 ms passed; 2 device threads"), 1);
    // No "poll-stopped" or "poll-done" yet: neither poll ended before shut-down returned.
    QCOMPARE(control->count("poll-"), 0);

    // Once the polls end, the workers quit as they were told and their threads end.
    control->pollDurationMs = 0;
    QTRY_COMPARE_WITH_TIMEOUT(control->liveDrivers.load(), 0, Timeout);
    // Both polls ran to their end, none was stopped, and only then were the drivers deleted.
    QCOMPARE(control->count("poll-done"), 2);
    for (const QPointer<QThread>& thread : qAsConst(threads))
        QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), Timeout);
}

void tst_FetchController::configurationEndsWithTheInstance()
{
    // init() gave this instance the test's drivers and delays: the defaults the application
    // hands over later (at its start) do not replace them.
    TestDriverControl defaults;
    FetchController* controller = startController();
    // Defaults given to an instance that already has its drivers do not replace them: control is
    // used and defaults never are.
    controller->setDefaultDriverFactories({ defaults.factory() });
    DeviceInfoFetcher* worker = controller->getFetcher(A, true);
    QTRY_VERIFY_WITH_TIMEOUT(worker->hasDriver(), Timeout);
    QCOMPARE(control->inits.load(), 1);
    QCOMPARE(defaults.inits.load(), 0);
    QCOMPARE(controller->timing().firstPollDelayMs, 100);

    // The next instance knows nothing of them.
    FetchController::shutdown();
    controller = FetchController::instance();
    // The new instance starts from FetchTiming's defaults, not init's 100 ms and 500 ms.
    QCOMPARE(controller->timing().firstPollDelayMs, FetchTiming().firstPollDelayMs);
    QCOMPARE(controller->timing().initRetryDelayMs, FetchTiming().initRetryDelayMs);
    controller->setDefaultDriverFactories({ defaults.factory() });
    worker = controller->getFetcher(B, true);
    QTRY_VERIFY_WITH_TIMEOUT(worker->hasDriver(), Timeout);
    QCOMPARE(defaults.inits.load(), 1);
    QCOMPARE(control->inits.load(), 1);
    // The local control must outlive every worker that could still call its factory.
    FetchController::shutdown();
}

void tst_FetchController::noDriverReportsOnlyTheChangeToOffline()
{
    // No driver accepts, so every worker ends with no driver.
    control->acceptInit = false;
    DeviceRegistry& registry = DeviceRegistry::instance();
    DeviceDataStore& store = DeviceDataStore::instance();
    registry.setSerial(A, QStringLiteral("S1"));
    // S1 is known to the store as online, with offline at -1.
    store.mergeDocument(
        QStringLiteral("S1"), { { "serial", "S1" }, { "ip", A }, { "offline", -1 } });
    // A device the store knows nothing about is never reported.
    registry.setSerial(B, QStringLiteral("S2"));

    FetchController* controller = startController();
    QSignalSpy updates(controller, &FetchController::deviceUpdated);
    DeviceInfoFetcher* worker = controller->getFetcher(A, true);
    DeviceInfoFetcher* unknown = controller->getFetcher(B, true);
    QTRY_COMPARE_WITH_TIMEOUT(control->inits.load(), 2, Timeout);
    settle(worker);
    settle(unknown);
    // Only A is reported, with status 0; B's serial is missing from the store.
    QCOMPARE(updatesWithStatus(updates, 0), QStringList { A });
    const qint64 since = registry.offlineSince(A);
    QVERIFY(since > 0);
    // The time of going offline is kept in the registry and in the store, and both agree.
    QCOMPARE(store.value(QStringLiteral("S1"), QStringLiteral("offline")).toInteger(), since);
    QVERIFY(!worker->hasDriver());

    // Still off on later polls: a retry each time, no report.
    for (int poll = 1; poll <= 2; ++poll) {
        worker->fetchNow();
        unknown->fetchNow();
        // Each fetchNow on a worker without a driver tries the init again: 4 inits after the first
        // round, 6 after the second.
        QTRY_COMPARE_WITH_TIMEOUT(control->inits.load(), 2 + 2 * poll, Timeout);
        settle(worker);
        settle(unknown);
    }
    QCOMPARE(updatesWithStatus(updates, 0), QStringList { A });

    // Seen online again in between: the next failure is reported again.
    store.setValue(QStringLiteral("S1"), QStringLiteral("offline"), -1);
    worker->fetchNow();
    // 6 + 1 = 7: only A was asked this time.
    QTRY_COMPARE_WITH_TIMEOUT(control->inits.load(), 7, Timeout);
    settle(worker);
    QCOMPARE(updatesWithStatus(updates, 0), QStringList({ A, A }));
    // The store again holds a time of going offline instead of -1.
    QVERIFY(store.value(QStringLiteral("S1"), QStringLiteral("offline")).toInteger() > 0);
}

void tst_FetchController::changeDeviceSerialRefusesATakenSerial()
{
    // The store already has a device with serial TAKEN.
    DeviceDataStore::instance().mergeDocument(QStringLiteral("TAKEN"), { { "serial", "TAKEN" } });
    FetchController* controller = startController();
    DeviceInfoFetcher* worker = controller->getFetcher(A, true);
    DeviceInfoFetcher* withoutDriver = controller->getFetcher(B, false);
    QTRY_VERIFY_WITH_TIMEOUT(worker->hasDriver(), Timeout);

    QVERIFY(!worker->changeDeviceSerial(QStringLiteral("TAKEN")));
    // A worker made with false has no driver, and it refuses even a free serial.
    QVERIFY(!withoutDriver->changeDeviceSerial(QStringLiteral("FREE")));
    QVERIFY(worker->changeDeviceSerial(QStringLiteral("FREE")));
    QTRY_COMPARE_WITH_TIMEOUT(control->count("serial"), 1, Timeout);
    // Only the accepted change reaches the driver.
    QCOMPARE(control->events(QStringLiteral("serial")), QStringList { "serial " + A + " FREE" });
}

void tst_FetchController::completedPollEndsTheOutage_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("online");
    // Statuses 1 and 0 end the outage, while -1 keeps it.
    QTest::newRow("document updated") << 1 << true;
    QTest::newRow("first complete fetch") << 0 << true;
    QTest::newRow("device did not answer") << -1 << false;
}

void tst_FetchController::completedPollEndsTheOutage()
{
    QFETCH(int, status);
    QFETCH(bool, online);

    DeviceRegistry& registry = DeviceRegistry::instance();
    registry.setSerial(A, QStringLiteral("S1"));
    // Returns the time of going offline, later compared with what the registry keeps.
    const qint64 since = registry.setOffline(A, true);
    QVERIFY(since > 0);
    control->pollStatus = status;

    FetchController* controller = startController();
    QSignalSpy updates(controller, &FetchController::deviceUpdated);
    DeviceInfoFetcher* worker = controller->getFetcher(A, true);
    worker->fetchNow();
    // One update carrying the driver's pollStatus.
    QTRY_COMPARE_WITH_TIMEOUT(updates.count(), 1, Timeout);
    QCOMPARE(updates.first().at(0).toString(), A);
    QCOMPARE(updates.first().at(1).toInt(), status);
    // An answered poll sets offlineSince back to -1; with no answer the original time stays.
    QCOMPARE(registry.offlineSince(A), online ? qint64(-1) : since);
}

void tst_FetchController::completedPollDoesNotRegisterTheAddress()
{
    FetchController* controller = startController();
    QSignalSpy updates(controller, &FetchController::deviceUpdated);
    DeviceInfoFetcher* worker = controller->getFetcher(A, true);
    worker->fetchNow();
    QTRY_COMPARE_WITH_TIMEOUT(updates.count(), 1, Timeout);
    // Although the poll completed and was reported, A is not in the registry, which init reset.
    QVERIFY(!DeviceRegistry::instance().contains(A));
}

TARN_ISOLATED_TEST_MAIN(tst_FetchController)
#include "tst_fetchcontroller.moc"
