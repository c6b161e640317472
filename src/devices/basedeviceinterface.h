#pragma once

#include "common/jsoncompaction.h"
#include "devices/deviceregistry.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QWaitCondition>
#include <QtGlobal>

#include <atomic>

class QTcpSocket;
class QTimer;

// The abstract driver of one controller. A concrete driver speaks the controller's own protocol
// and keeps the controller's device document up to date; this base holds what every driver
// shares: identity, document, the polling entry point with its flags, the refresh timer, the
// brightness-schedule hooks, the 55AA exchange and a few utilities.
//
// A driver lives on the thread of its worker (DeviceInfoFetcher), which is the only object that
// calls it. Every virtual operation runs on that thread. Only querySensorBrightness() and
// getDeviceSensorData() may be called from other threads (they marshal themselves), and only the
// three atomic flags are read or written from elsewhere.
class BaseDeviceInterface : public QObject
{
    Q_OBJECT

public:
    static constexpr int RefreshIntervalMs = 500;

    explicit BaseDeviceInterface(QObject* parent = nullptr);
    ~BaseDeviceInterface() override;

    // Stores the address and creates the refresh timer. Drivers call this first, then probe the
    // device and return false when it is not theirs.
    virtual bool init(QString ip);
    virtual void rawRequest(QByteArray cmd, void* custom);
    virtual void lockDevice(bool on);
    virtual void setBrightness(double val);
    virtual void setTestMode(quint8 port, int card, quint8 mode);
    virtual void loadBinFile(QJsonObject data, void* custom);
    virtual void presetsInformation(QString msgType, QJsonObject data, void* custom);
    virtual void changeDeviceSerial(QString strSerial);
    // Rebuilds this device's brightness schedule from its file.
    virtual void loadBrightnessSchedule();
    // Maps a schedule percentage to the device's own brightness scale.
    virtual double toDeviceBrightness(double percent);
    // Runs one tick of the brightness schedule now (the worker runs it from its request queue).
    void runBrightnessTick();
    // One 55AA request/reply exchange with the controller on port 5200. Returns what arrived of
    // the reply (empty when the device cannot be reached).
    virtual QByteArray sendCommand(QTcpSocket* socket, QByteArray request, int timeout);

protected:
    // Re-reads receiving cards or cabinets after a change; driven by refreshTimer.
    virtual void refreshCards();
    // One tick of the brightness schedule; driven by brightnessTimer.
    virtual void updateBrightness();
    virtual void restartRefreshTimer();
    // The poll: read the controller, update the document, publish it and emit deviceFetched.
    virtual void fetchDevice() = 0;
    // Reads an ambient-light sensor. The base, without a sensor, reports an invalid reading.
    virtual void readSensor(int sensor, quint8 port, quint16 card, int* value, bool* valid);

public:
    // The MAC address of a host on the local network as upper-case colon-separated hex, or
    // "NOT FOUND". Asks arp.exe on Windows and the kernel's neighbour table elsewhere.
    static QString getMacAddress(QString ip);
    // The lookup through "arp.exe -a <ip>" (the Windows way). Built on every platform so the
    // command and its parsing can be exercised through an injected CommandRunner.
    static QString macFromArpCommand(const QString& ip);
    // The MAC of `ip` in the output of "arp -a": the last line whose first field is the address,
    // second field upper-cased with '-' replaced by ':'; "NOT FOUND" when none.
    static QString parseArpOutput(const QString& output, const QString& ip);
    // The MAC of `ip` in the text of /proc/net/arp: the last complete entry for the address,
    // upper-cased; "NOT FOUND" when none.
    static QString parseProcNetArp(const QString& table, const QString& ip);

    // An IPv4-mapped IPv6 address ("::ffff:" prefix, case-sensitive) without the prefix;
    // anything else unchanged.
    static QString normalizeAddress(QString address);

    // The model name of modelCode, or its "0x.." hex form when the model is not listed.
    QString modelName() const;
    // Whether the user wants this device polled ("monitor" in its stored record, true when
    // missing or while the serial is unknown).
    bool isMonitored() const;
    // Merges the document into the device's record in the data store; nothing while the serial
    // is unknown, or once the address no longer belongs to that serial (removed meanwhile).
    // Returns whether it published. The driver's own document is rebuilt now and then here, since
    // the values rewritten on every poll would otherwise pile up in it.
    bool publishDocument();
    // Reconciles the device registry with the serial the driver has just read from the device
    // (DeviceRegistry::identify); retires the worker of the address a moved device left. A
    // Refused outcome means the address was removed: the poll has nothing more to do.
    DeviceRegistry::Identification registerSerial(QString serial);

    // Set by the worker before it queues a request from another thread; a running fetchDevice
    // checks it between steps and stops early so the request runs soon.
    std::atomic<bool> requestPending { false };
    // While set, fetchNow reloads the brightness schedule after the fetch.
    std::atomic<bool> scheduleReloadPending { true };
    // True while fetchNow runs.
    std::atomic<bool> busy { false };

    // Asks long operations (a command file with its pauses) to stop at their next step, and
    // wakes a pause in progress. For the worker's quit; callable from any thread, and final: a
    // driver told to stop does not run long operations any more.
    void requestStop();
    bool isStopRequested() const { return stopRequested.load(); }

public slots:
    void fetchNow();
    void querySensorBrightness(int sensor, int port, int card);
    void getDeviceSensorData(int sensor, int* port, int* card, int* value, bool* valid);

signals:
    void deviceFetched(QString ip, int status);
    void rawReply(QString ip, QByteArray reply, void* custom);
    void loadStatus(QString ip, QString subType, QJsonObject result, void* custom);
    void presetsInformationReady(QJsonObject ret, QString msgType, void* custom);
    void deviceRmoved(QString ip, QString serial);
    void brightnessSensorReady(int sensor, bool valid, int lux);
    // The brightness schedule's timer has fired. The worker puts the tick in its request queue
    // (runBrightnessTick), so the tick never sends anything inside a poll or a request that
    // serves events while it waits for a reply; a driver no worker listens to ticks at once.
    void brightnessTickDue();

protected:
    // The device did not answer: its record goes offline (since the first failure), the document
    // says since when, and it is published. False, with nothing done, when the address has no
    // record any more (it was removed while the device stayed silent).
    bool reportOffline();
    // A file in this device's data directory; empty while the serial is unknown or when it (or
    // the file name) cannot safely name a path.
    QString dataFilePath(const QString& fileName) const;
    // Waits on the driver's thread, without serving events, for the milliseconds or until a stop
    // is requested; false when the wait was cut short by a stop (or one was already asked).
    bool pauseUnlessStopped(int milliseconds);

    QString ip;
    QString serial;
    int modelCode = 0;
    QJsonObject document;
    QTimer* refreshTimer = nullptr;
    QTimer* brightnessTimer = nullptr;
    QList<QPair<qint64, int>> scheduleTable;
    double lastBrightness = -1.0;
    int scheduleType = 0;
    int pollInterval = -1;
    int sensorPort = -1;
    int sensorIndex = -1;
    int sensorNumber = 0;

private:
    void onBrightnessTimer();

    std::atomic<bool> stopRequested { false };
    QMutex stopMutex;
    QWaitCondition stopSignal;

    // A document is published once a poll, about a minute apart, and each poll rewrites a few
    // hundred bytes of strings in it: rebuilt every few polls, it carries at most a few kB of
    // replaced text, and a rebuild (about a millisecond for 400 cabinets) is rare.
    static constexpr int PublishesPerCompaction = 8;
    Json::Compactor documentCompactor { PublishesPerCompaction };
};
