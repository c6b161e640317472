/*
 * Identifies a TB device over UDP, then polls it with the VX register protocol inherited from
 * VXDeviceInterface. init moves the inherited TCP socket to this object's thread and runs
 * queryIdentity. That query sends the description request to each identity port in turn and takes
 * the first parseable reply from the device's own address. applyDescription registers the serial,
 * loads the model's crop and layer register tables and merges the identity fields into the
 * document. Each poll repeats the query and falls back to a register read when it gets no answer;
 * it then reads screens and ports, and stops between steps when a request is pending.
 */
#include "drivers/tbdeviceinterface.h"

#include "common/logging.h"
#include "common/ports.h"
#include "devices/devicedatastore.h"
#include "devices/deviceregistry.h"
#include "protocols/modeltables.h"
#include "protocols/tbparsers.h"
#include "protocols/vxregisters.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>

TBDeviceInterface::TBDeviceInterface(DriverTimings timings, QObject* parent)
    : VXDeviceInterface(timings, parent)
{ }

// The socket is the VX driver's; it aborts it.
TBDeviceInterface::~TBDeviceInterface() = default;

bool TBDeviceInterface::init(QString address)
{
    BaseDeviceInterface::init(address);
    // A QObject is used from the thread it lives in, so the inherited socket is moved to this
    // driver's thread before any command goes through it; a failed move is only logged.
    socket->moveToThread(thread());
    if (socket->thread() != thread())
        qCDebug(lcTb) << "TBDeviceInterface: Failed to move socket's thread";
    // The query's own result is ignored here: init succeeds exactly when a serial is known
    // afterwards.
    queryIdentity();
    return !serial.isEmpty();
}

bool TBDeviceInterface::queryIdentity()
{
    QUdpSocket udp;
    // Port 0 takes any free local port; the share and reuse options let this short-lived socket
    // bind beside other sockets on the host.
    if (!udp.bind(QHostAddress::Any, 0,
            QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        qCDebug(lcTb) << "TB identity query for" << ip << "cannot bind:" << udp.errorString();
        return false;
    }
    const QByteArray query = TbParsers::identityQuery();
    const QHostAddress device(ip);
    // Each port gets its own full window, because the timer restarts per port, so a silent device
    // costs up to twice queryTimeoutMs.
    for (const quint16 port : { Ports::TbIdentity, Ports::TbIdentityReply }) {
        udp.writeDatagram(query, device, port);
        udp.flush();
        QElapsedTimer elapsed;
        elapsed.start();
        for (;;) {
            while (udp.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = udp.receiveDatagram();
                // Only the device itself may describe it.
                if (normalizeAddress(datagram.senderAddress().toString()) != ip)
                    continue;
                // A datagram from the device that does not parse as a description is skipped, and
                // the wait goes on.
                if (const std::optional<QJsonObject> description
                    = TbParsers::description(datagram.data())) {
                    applyDescription(*description);
                    return true;
                }
            }
            // Time left in this port's window: with a 1000 ms timeout and 400 ms spent, the wait
            // lasts at most 600 ms more.
            const qint64 left = timings.queryTimeoutMs - elapsed.elapsed();
            // A port nobody listens on is reported at once (ICMP): no answer will come there.
            if (left <= 0 || !udp.waitForReadyRead(int(left)))
                break;
        }
    }
    return false;
}

void TBDeviceInterface::applyDescription(const QJsonObject& description)
{
    const QString deviceSerial = description.value(QStringLiteral("sn")).toString();
    // Registration runs only when the serial changes; a refused serial leaves the serial, model
    // and document as they were.
    if (deviceSerial != serial
        && registerSerial(deviceSerial).outcome == DeviceRegistry::Identification::Refused)
        return;
    serial = deviceSerial;
    modelCode = description.value(QStringLiteral("modelId")).toInt();
    cropRegisters = ModelTables::cropRegisters(modelCode);
    layerRegisters = ModelTables::layerRegisters(modelCode);
    const QString storedName
        = DeviceDataStore::instance().value(serial, QStringLiteral("customName")).toString();
    const QJsonObject fields = TbParsers::identityFields(description, storedName);
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        document.insert(it.key(), it.value());
    document.insert(QStringLiteral("ip"), ip);
}

void TBDeviceInterface::reportSilence()
{
    // Nothing to report for an address removed while the device stayed silent.
    if (reportOffline())
        emit deviceFetched(ip, -1);
}

void TBDeviceInterface::fetchDevice()
{
    if (!isMonitored())
        return;
    const bool answered = queryIdentity();
    // A device that was never identified is reported silent and nothing else is read.
    if (serial.isEmpty()) {
        reportSilence();
        return;
    }
    // Without an identity answer the device is still taken as present when its registers
    // answer; a device that answers neither is offline, not an empty wall.
    if (!answered && readRegister(VxRegisters::ModelCode, 2).isEmpty()) {
        reportSilence();
        return;
    }

    document.insert(QStringLiteral("offline"), -1);
    if (!document.contains(QStringLiteral("mac")))
        document.insert(QStringLiteral("mac"), getMacAddress(ip));

    // readScreens returns false only when it was cut short by a pending request, whose flag it has
    // already consumed.
    if (!readScreens() || pendingAbort())
        return;
    readPorts();
    if (pendingAbort())
        return;
    publishDocument();
    // The status is 0 when a reload was scheduled, for example after a serial change, and 1
    // otherwise; the flag is cleared only after the signal.
    emit deviceFetched(ip, scheduleReloadPending.load() ? 0 : 1);
    scheduleReloadPending.exchange(false);
}
