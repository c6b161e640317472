#pragma once

#include "devices/driverfactory.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QString>

#include <atomic>
#include <functional>

class BaseDeviceInterface;
class QTimer;

// The worker of one controller address. It lives on a thread of its own, chooses the
// controller's driver, polls through it, and is the single door through which the rest of the
// program sends requests to the controller.
//
// Every public slot may be called from any thread. Called from elsewhere, a request sets the
// driver's requestPending flag (so a running poll stops at its next step) and re-invokes itself
// queued on the worker's thread; results come back only through the signals. A request that
// arrives while the driver is being chosen, or before any driver exists, is dropped.
//
// Polls and requests run one at a time, in the order they arrive: a request that arrives while
// a poll or another request runs waits in the worker's queue, also when the running one serves
// events in a nested loop of its own (as drivers that wait for HTTP replies do). The ticks of
// the driver's brightness schedule take the same queue.
class DeviceInfoFetcher : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultInitRetryDelayMs = 5000;
    // How often a quit that finds a poll or a driver search running looks again.
    static constexpr int QuitRetryMs = 100;

    explicit DeviceInfoFetcher(QString ip, QObject* parent = nullptr);
    ~DeviceInfoFetcher() override;

    // The controller address this worker serves (trimmed). Safe from any thread.
    QString address() const;
    // True while the driver is being chosen.
    bool isInitializing() const { return initializing.load(); }
    // Safe from any thread.
    bool hasDriver() const;
    // Whether the driver is in the middle of a poll (false without a driver). Safe from any
    // thread.
    bool isDriverBusy() const;

    // The drivers to try, in order (set before the worker is moved to its thread).
    void setDriverFactories(const QList<DriverFactory>& factories);
    // The delay of the retried poll when a poll finds the driver still being chosen (set before
    // the worker is moved to its thread).
    void setInitRetryDelay(int milliseconds);

public slots:
    void fetchNow();
    // Stops the worker: a running poll is asked to stop early, queued requests are dropped, and
    // once no poll and no driver search is running the driver is deleted and fetcherQuit is
    // emitted. Never blocks the caller.
    void quit();
    // Chooses the driver (queued onto the worker's thread when called from elsewhere); reports
    // the outcome with initFinished.
    void init();
    void rawRequest(QByteArray cmd, void* custom);
    void lockDevice(bool on);
    void setBrightness(double val);
    void setTestMode(int port, int card, int mode);
    // False when a record for the serial already exists (nothing is sent) or when the request is
    // dropped; true when it was passed on, also when it was only queued.
    bool changeDeviceSerial(QString strSerial);
    void loadBinFile(QJsonObject data, void* custom);
    void presetsInformation(QString msgType, QJsonObject data, void* custom);
    // Stores the device's brightness schedule (<serial>/brightness.json, serial from the device
    // registry) and has the driver load it. The file is written at once, on the calling thread;
    // false when the device has no serial yet or the write failed (the previous file, and the
    // schedule in force, then stay).
    bool applyBrightnessSchedule(QJsonObject objSetup);
    // One reading of a light sensor, answered by brightnessSensorReady.
    void querySensorBrightness(int sensor, int port, int card);

signals:
    void fetcherQuit(QString ip);
    void deviceFetched(QString ip, int status);
    void rawReply(QString ip, QByteArray reply, void* custom);
    void loadStatus(QString ip, QString subType, QJsonObject result, void* custom);
    void presetsInformationReady(QJsonObject ret, QString msgType, void* custom);
    void deviceRemoved(QString ip, QString serial);
    // A driver search has ended: `accepted` tells whether a driver took the device.
    void initFinished(QString ip, bool accepted);
    // The answer to querySensorBrightness.
    void brightnessSensorReady(int sensor, bool valid, int lux);

public:
    // The stored device schedule (serial from the registry); empty when there is none. Safe from
    // any thread.
    QJsonObject getBrightnessSchedule() const;
    // Sends a percentage chosen by the global schedule, mapped to the device's scale by its
    // driver, through the request queue. False when dropped (no driver).
    bool setScheduledBrightness(double percent);
    // Reads a light sensor through the request queue; `done` runs on the worker's thread with the
    // reading. False when the request was dropped (then `done` never runs).
    bool readSensorData(
        int sensor, int port, int card, std::function<void(bool valid, int lux)> done);

protected:
    // The body of quit() on the worker's thread.
    virtual void doQuit();
    // The body of init() on the worker's thread: chooses the driver.
    virtual void doInit();

private:
    friend class FetchController;

    using Request = std::function<void(BaseDeviceInterface*)>;
    enum class Pending { Keep, Raise };
    enum class Driver { Required, Optional };

    bool onOwnThread() const;
    // The driver to call on the worker's own thread, or null when requests are to be dropped.
    BaseDeviceInterface* readyDriver() const;
    // The one door of every request: runs it on the worker's thread after whatever runs there
    // now. From another thread it raises the driver's requestPending first when asked (so a
    // running poll stops early) and queues itself. Returns false when the request is dropped
    // at once (driver being chosen, worker quitting, no driver when one is required).
    bool submit(Pending pending, Driver driver, Request request);
    // Runs the queued requests, unless a poll or a request is running (it drains the queue
    // when it ends).
    void drainRequests();
    void armInitRetry();
    void setAddress(const QString& address);
    void onDriverFetched(QString ip, int status);

    // Written only on the worker's thread, under stateMutex; other threads read it under
    // stateMutex, the worker's own thread reads it freely.
    BaseDeviceInterface* interface = nullptr;
    // Guarded by stateMutex (renamed from other threads).
    QString ip;
    std::atomic<bool> initializing { false };
    std::atomic<bool> quitting { false };
    mutable QMutex stateMutex;
    QTimer* initRetryTimer = nullptr;
    QList<DriverFactory> factories;
    // Worker's thread only: whether the log said once that a driver's login was held back.
    bool credentialWithheldLogged = false;
    // Worker's thread only: the requests waiting for the running poll or request, and whether
    // one runs.
    QQueue<Request> requests;
    bool running = false;
};
