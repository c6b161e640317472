#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

class DeviceInfoFetcher;
class Discovery;

// What the servers and the operator's desk do to a device, in one place: remove it, change its
// serial, install its command file, add one by address, and the few reads the desk needs. Both
// callers get the same checks and the same outcome, which each shows or logs in its own way.
//
// Runs on the owner's thread. Calls into a worker go through FetchController::withFetcher, never
// through a worker pointer held past the workers' lock.
class DeviceActions : public QObject
{
    Q_OBJECT

public:
    // The largest command file the desk installs: a worker reads the whole file on every poll,
    // and real ones are some KiB (a few hundred commands of some tens of bytes each).
    static constexpr qint64 CommandFileMaxBytes = 4 * 1024 * 1024;

    // How an action ended. `message` is the text to show or log; empty when it was done.
    struct Outcome
    {
        enum Result {
            Done,
            // Removing
            UnknownSerial, // no device has that serial
            // Changing a serial
            InvalidSerial, // the new serial has no letter or digit
            SerialInUse, // another device (or this one) has that serial already
            WrongSerial, // the address holds another serial than the one named
            NoWorker, // the address has no worker
            // Installing a command file
            NoDirectory, // the serial names no data directory, or it cannot be made
            FileTooLarge, // larger than CommandFileMaxBytes
            CopyFailed,
            // Adding by address
            NotAnAddress, // not an IPv4 address in full dotted form
            AddressKnown, // the address is registered already
            NoInterface, // no worker could be made for it
            NothingFound, // no driver accepted the device at the address
        };
        Result result = Done;
        QString message;

        bool done() const { return result == Done; }
    };

    // `discovery` probes addresses the operator gives (may be null: adding then fails);
    // `alignWorkers` saves the registry and gives the workers its address list; `reportChanges`
    // sends the data store's pending changes to the servers.
    DeviceActions(Discovery* discovery, std::function<void()> alignWorkers,
        std::function<void()> reportChanges, QObject* parent = nullptr);
    ~DeviceActions() override;

    // Makes the registry's address list the given one (a server's "deviceips", the operator's
    // list), registered for `owner`, then saves it and aligns the workers.
    void setAddressList(const QStringList& addresses, const QString& owner);
    // Forgets the device with the serial (its registry entries and its record), then saves the
    // list and aligns the workers. Emits deviceRemoved when something was removed.
    Outcome removeDevice(const QString& serial);

    // Asks the worker of `ip` to give the device `newSerial`, when the address holds `oldSerial`
    // and no device has `newSerial` yet. Serials compare as the devices mean them, whatever the
    // case and separators.
    Outcome changeSerial(const QString& ip, const QString& oldSerial, const QString& newSerial);

    // Makes a copy of the file the device's command file (replacing the previous one whole, never
    // leaving half a file) and has its worker poll, so the next poll reads it.
    Outcome installCommandFile(const QString& serial, const QString& source);

    // The address typed by a person in its normal form ("192.168.0.10"), or "" when it is not an
    // IPv4 address written with all four numbers (the shorthand forms "10.0.1" are slips).
    static QString deviceAddress(const QString& typed);
    // Probes the address without blocking and keeps it when a driver accepts the device. `done`
    // runs later on this thread (at once for an address refused before any probe), not at all
    // once `context` is destroyed.
    void addByAddress(
        const QString& address, QObject* context, std::function<void(const Outcome&)> done);

    // Sets whether the servers are to monitor the device, and reports the change to them.
    void setMonitored(const QString& serial, bool monitored);

    // Reads for the desk.
    QJsonObject document(const QString& serial) const;
    bool hasDevice(const QString& serial) const;
    // Every document with a real serial and an address, oldest record first.
    QJsonArray documents() const;
    // The serial registered for an address; "" when none.
    QString serialForIp(const QString& ip) const;
    // The address registered for a serial; "" when none.
    QString ipForSerial(const QString& serial) const;
    // Runs `use` with the worker of the address while it cannot be retired; false when the
    // address has none.
    bool withWorker(const QString& ip, const std::function<void(DeviceInfoFetcher*)>& use) const;
    bool hasWorker(const QString& ip) const;

signals:
    // The device with the serial was removed by removeDevice(), or a worker found that the
    // device at the address no longer has that serial (its record is then rebuilt under the new
    // one). Views drop or refresh what they show of the serial.
    void deviceRemoved(QString ip, QString serial);

private:
    Discovery* m_discovery;
    std::function<void()> m_alignWorkers;
    std::function<void()> m_reportChanges;
};
