#pragma once

#include "devices/deviceregistry.h"
#include "devices/driverfactory.h"
#include "devices/fetchcontroller.h"
#include "drivers/drivertimings.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class DeviceInfoFetcher;
class QSignalSpy;

// Whether a spy on deviceUpdated or deviceFetched recorded the status for the address at or after
// the index `from`.
bool hasStatus(const QSignalSpy& spy, const QString& ip, int status, qsizetype from = 0);

// The device workers of one test. setUp() (in the test's init()) gives the process's
// FetchController the test's drivers and delays; tearDown() (in its cleanup()) retires every
// worker, waits for their threads with a deadline and ends the controller, so the next test
// starts from a fresh one with the defaults: nothing a test configures outlives it.
class WorkerPoolFixture
{
public:
    // Far above every wait of the drivers under test, also on a loaded machine under
    // AddressSanitizer; reached only when a worker hangs.
    static constexpr int DeadlineMs = 20000;

    // The first poll soon after a device is added, a quick retry while the driver is chosen.
    static FetchTiming shortTiming();
    // Driver waits short enough for tests and long enough for a loaded loopback: 3 s per HTTP
    // reply, 300 ms per TB identity port, 20 ms to settle, command file pauses as they are.
    static DriverTimings shortDriverTimings();

    // Gives the controller (made now when there is none) the drivers and delays for the test.
    static void setUp(
        const QList<DriverFactory>& factories, const FetchTiming& timing = shortTiming());
    // Empties the device registry, the data store and the storage directory (devices.json, the
    // devices' data directories), so a test starts with no device known.
    static void forgetAllDevices();
    // Retires every worker, waits (serving events) until their threads have ended, then shuts
    // the controller down. False when a thread still ran at the deadline.
    static bool tearDown(int deadlineMs = DeadlineMs);
    // Retires every worker and waits until their threads have ended; the controller stays.
    // False when a thread still runs at the deadline.
    static bool retireAllWorkers(int deadlineMs = DeadlineMs);
    // Waits until the worker of each address has chosen its driver; false at the deadline.
    static bool waitForDrivers(const QStringList& ips, int deadlineMs = DeadlineMs);

    // Registers the address by name (a worker only serves the registry's addresses), gives it
    // the only worker and waits for that worker's first complete fetch (status 0 on `updates`,
    // a spy on FetchController::deviceUpdated). Null at the deadline.
    static DeviceInfoFetcher* startWorker(
        const QString& ip, const QSignalSpy& updates, int deadlineMs = DeadlineMs);

    // A driver of the test's own, on the test's thread, for a registered address (as the worker
    // that owns a driver would have it); null when its init() declines the device.
    template <typename Driver, typename... Arguments>
    static std::unique_ptr<Driver> initDriver(const QString& ip, Arguments&&... arguments)
    {
        DeviceRegistry::instance().addNamed(ip, QStringLiteral("test"));
        auto driver = std::make_unique<Driver>(std::forward<Arguments>(arguments)...);
        if (!driver->init(ip))
            return nullptr;
        return driver;
    }

    // A factory of Driver(timings) that lists every driver it makes in `made` (shared with the
    // factory, which a worker may still call after the test has let go of the list).
    template <typename Driver>
    static DriverFactory recordingFactory(
        std::shared_ptr<QList<Driver*>> made, DriverTimings timings)
    {
        return DriverFactory([made, timings]() -> BaseDeviceInterface* {
            auto* driver = new Driver(timings);
            made->append(driver);
            return driver;
        });
    }
};
