#pragma once

#include "devices/basedeviceinterface.h"
#include "devices/driverfactory.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>

// Knobs and records shared by the test drivers of one test; safe to use from any thread.
//
// Drivers record what happens to them as events, "<what> <ip> [arguments]", in order:
// "init", "poll", "poll-stopped" (a poll that saw requestPending and gave up), "poll-done",
// "schedule" (loadBrightnessSchedule), "raw", "lock", "brightness", "testmode", "serial",
// "presets", "refresh" (refreshCards), "deleted".
class TestDriverControl
{
public:
    TestDriverControl();

    // Whether init() accepts the device.
    std::atomic<bool> acceptInit { true };
    // How long init() takes (sleeping, no events served).
    std::atomic<int> initDelayMs { 0 };
    // How long a poll runs; it checks requestPending about every millisecond meanwhile. Read
    // anew every millisecond, so a test can end a running poll by lowering it.
    std::atomic<int> pollDurationMs { 0 };
    // When set, a poll does not look at requestPending: a driver stuck in a blocking call.
    std::atomic<bool> ignoreRequests { false };
    // When set, a poll serves the events of its thread in a nested loop while it runs (as drivers
    // that wait for HTTP replies do), before it looks at requestPending.
    std::atomic<bool> serveEventsDuringPoll { false };
    // The status a completed poll emits with deviceFetched.
    std::atomic<int> pollStatus { 1 };
    // When set, a completed poll clears scheduleReloadPending, as a driver does once it knows
    // the serial.
    std::atomic<bool> clearSchedulePendingOnPoll { false };
    // The reading and validity readSensor() reports.
    std::atomic<int> sensorLux { 0 };
    std::atomic<bool> sensorValid { true };

    std::atomic<int> inits { 0 };
    std::atomic<int> polls { 0 };
    std::atomic<int> completedPolls { 0 };
    std::atomic<int> scheduleLoads { 0 };
    // Drivers created and not yet deleted.
    std::atomic<int> liveDrivers { 0 };

    // A factory for WorkerPoolFixture::setUp(); the control must outlive the
    // drivers it makes.
    DriverFactory factory();

    void record(const QString& event);
    QStringList events() const;
    // Events starting with the prefix, in order.
    QStringList events(const QString& prefix) const;
    int count(const QString& prefix) const;
    // Milliseconds since the control was created at which the first event with the prefix was
    // recorded; -1 when none was.
    qint64 timeOf(const QString& prefix) const;
    qint64 elapsed() const { return m_clock.elapsed(); }
    void clearEvents();

private:
    QElapsedTimer m_clock;
    mutable QMutex m_mutex;
    QList<QPair<qint64, QString>> m_events;
};

// A driver without I/O whose behaviour the test sets through its TestDriverControl.
class TestDeviceDriver : public BaseDeviceInterface
{
    Q_OBJECT

public:
    explicit TestDeviceDriver(TestDriverControl* control, QObject* parent = nullptr);
    ~TestDeviceDriver() override;

    bool init(QString ip) override;
    void rawRequest(QByteArray cmd, void* custom) override;
    void lockDevice(bool on) override;
    void setBrightness(double val) override;
    void setTestMode(quint8 port, int card, quint8 mode) override;
    void changeDeviceSerial(QString strSerial) override;
    void presetsInformation(QString msgType, QJsonObject data, void* custom) override;
    void loadBrightnessSchedule() override;

    // Direct access for tests that drive the base on their own thread.
    void setSerial(const QString& value) { serial = value; }
    QString currentSerial() const { return serial; }
    QString address() const { return ip; }
    void setModelCode(int code) { modelCode = code; }
    QJsonObject& deviceDocument() { return document; }
    QTimer* refreshTimerForTests() const { return refreshTimer; }
    using BaseDeviceInterface::dataFilePath;
    using BaseDeviceInterface::restartRefreshTimer;

protected:
    void fetchDevice() override;
    void refreshCards() override;
    void readSensor(int sensor, quint8 port, quint16 card, int* value, bool* valid) override;

private:
    TestDriverControl* m_control;
};
