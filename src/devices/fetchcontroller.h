#pragma once

#include "common/limits.h"
#include "devices/brightnessschedule.h"
#include "devices/driverfactory.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

class DeviceInfoFetcher;
class GlobalBrightnessSchedule;

// The delays of the worker life cycle, replaceable by tests.
struct FetchTiming
{
    // From setDevices() to the first poll of a newly added worker.
    int firstPollDelayMs = 2000;
    // From a poll that finds the driver still being chosen to its retry.
    int initRetryDelayMs = 5000;
    // How long shutdown() waits for the worker and transfer threads to end.
    int shutdownDeadlineMs = Limits::ShutdownDeadlineMs;
};

// The one process-wide controller of the device workers: one DeviceInfoFetcher per controller
// address, each on a QThread of its own. It creates, finds, polls and stops the workers and
// relays their signals. It lives on the thread that first asks for it (the main thread) and
// ends only through shutdown().
class FetchController : public QObject
{
    Q_OBJECT

public:
    static FetchController* instance();
    // The instance when one exists, without creating it (for callers on worker threads).
    static FetchController* existingInstance();
    // Stops every worker, waits for their threads to end, at most
    // FetchTiming::shutdownDeadlineMs in all, and deletes the instance. A thread still running
    // at the deadline is logged and left to the process exit (with the instance, which it may
    // still call); threadsLeftRunning() then says so. Called on the controller's own thread when
    // the application ends.
    static void shutdown();
    // Whether a shutdown() left threads running at its deadline. The process should then end
    // without destroying what those threads may still use.
    static bool threadsLeftRunning();

    // The worker of the address (trimmed), created on first request; with autoInit the new
    // worker starts choosing its driver at once. Never null.
    DeviceInfoFetcher* getFetcher(QString ip, bool autoInit = true);
    // The worker of the address (trimmed), or null. The pointer is only good while the worker
    // cannot quit: on the controller's thread until control returns to the event loop. Callers
    // on other threads, or that hold on to it, use withFetcher().
    DeviceInfoFetcher* fetcher(QString ip);
    // Calls `use` with the worker of the address (trimmed) while the worker cannot be retired
    // or deleted; false (and no call) when the address has no worker. `use` must not block and
    // must not call back into this controller: it runs under the workers' lock.
    bool withFetcher(const QString& ip, const std::function<void(DeviceInfoFetcher*)>& use);
    // Makes the set of workers equal to the addresses: workers of addresses not in the list
    // quit (each reported as deviceUpdated(address, -1)); new addresses get a worker whose first
    // poll comes after FetchTiming::firstPollDelayMs.
    void setDevices(QStringList ips);
    // One poll pass: every worker that is not in the middle of a poll is asked to poll, all at
    // once.
    void fetchNow();
    // One poll pass spread over the period: each worker is asked to poll at its own offset from
    // now (PollSpread::offsetMs of its address), and one in the middle of a poll then is skipped,
    // as fetchNow() does. Called once a period on the controller's thread, so each worker's
    // polls come one period apart. A pass still under way when the next one starts first asks
    // its remaining workers at once: no pass leaves a worker out. Workers added during a pass
    // join from the next one (setDevices() gives them their first poll). One timer, whatever the
    // number of workers.
    void startPollPass(int periodMs);
    // Files the worker of oldIp under newIp. When newIp already has a worker of its own, that
    // one stays and the worker of oldIp quits.
    void renameFetcher(QString oldIp, QString newIp);
    // The addresses that have a worker.
    QStringList addresses();

    // The global brightness schedule (GlobalBrightnessSchedule, run on this controller's
    // thread). Saving writes the file atomically and reloads the schedule; false when the file
    // could not be written (the schedule in force stays). Callable from any thread.
    bool saveGlobalBrightnessSchedule(QJsonObject obj);
    // The stored global schedule; empty when there is none. Callable from any thread.
    QJsonObject getGlobalBrightnessSchedule();
    // Rebuilds the global schedule from its file and runs its first tick at once (queued onto the
    // controller's thread when called from elsewhere).
    void loadGlobalBrightnessSchedule();
    // The threads of every worker not yet ended, also those quitting. A test waits on these
    // (they are deleted on the controller's thread once they have finished) rather than on the
    // address list, which forgets a worker as soon as it is told to quit.
    QList<QThread*> workerThreads();

    // The drivers new workers try, in order. The application hands over its driver candidates
    // at start; this layer knows no driver of its own. Drivers given with setDriverFactories()
    // (a test's fixture, before the application starts) take precedence over these.
    void setDefaultDriverFactories(const QList<DriverFactory>& factories);
    // The drivers new workers try, in order, whatever the defaults are.
    void setDriverFactories(const QList<DriverFactory>& factories);
    // The delays of the worker life cycle, for the workers created from now on and for
    // shutdown(). Like the drivers, they last as long as this instance: shutdown() ends it, and
    // the next instance starts from the defaults.
    void setTiming(const FetchTiming& timing);
    FetchTiming timing();

signals:
    void deviceUpdated(QString ip, int status);
    void deviceRawReply(QString ip, QByteArray reply, void* custom);
    void loadStatus(QString ip, QString subType, QJsonObject result, void* custom);
    void presetsInformationReady(QJsonObject ret, QString msgType, void* custom);
    void deviceRemoved(QString ip, QString serial);

protected slots:
    // Runs on the quitting worker's thread: forgets the worker and ends its thread.
    void onFetcherQuit(QString ip);

public:
    // Sends a percentage of the global schedule to every worker with a driver whose last global
    // value differs (the schedule's send pass).
    void sendGlobalBrightness(double value);

private:
    using Entry = QPair<DeviceInfoFetcher*, QThread*>;

    FetchController();
    ~FetchController() override;

    QList<DriverFactory> driverFactories();
    // Expects fetchersLock held: moves the worker out of the address map until it has quit.
    void retireLocked(const Entry& entry);
    // Expects fetchersLock held: asks the worker to poll unless its driver is in the middle of
    // one.
    static void askToPollLocked(DeviceInfoFetcher* worker);
    // Asks the workers of the spread pass whose offset has come (all of them when `all`), then
    // waits for the next offset.
    void pollDue(bool all);

    // The configuration of the workers; read when a worker is created, from any thread.
    QMutex configurationLock;
    std::optional<QList<DriverFactory>> chosenFactories;
    QList<DriverFactory> defaultFactories;
    FetchTiming fetchTiming;

    QMutex fetchersLock;
    QMap<QString, Entry> fetchers;
    // Workers taken out of `fetchers` that have been told to quit, by their thread. Guarded by
    // fetchersLock.
    QHash<QThread*, DeviceInfoFetcher*> retiring;
    // Every worker thread not yet deleted. Guarded by fetchersLock.
    QSet<QThread*> threads;

    GlobalBrightnessSchedule* m_globalSchedule = nullptr; // child of this object

    // The spread pass under way, on the controller's thread: its workers by offset, the next one
    // to ask, the time since the pass started and the one timer that wakes at the next offset.
    struct DuePoll
    {
        int offsetMs = 0;
        QString address;
    };
    std::vector<DuePoll> m_passDue;
    size_t m_passNext = 0;
    QElapsedTimer m_passClock;
    QTimer m_passTimer;
};
