// Finding controllers on the LAN: their own announcements, the TB and VX broadcast scans, and
// addresses added by hand.
#include "app/client.h"

#include "common/logging.h"
#include "common/ports.h"
#include "devices/basedeviceinterface.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"

#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QNetworkInterface>

namespace {

const QByteArray kTbDiscoveryRequest = QByteArray::fromHex(
    "41 56 4F 4E FF FF FF FF 55 88 81 00 00 00 00 00 00 00 00 00 00 00 8E 00");
constexpr int kTbHeaderSize = 24;
const QByteArray kVxDiscoveryRequest("rqProMI:");
const QByteArray kVxDiscoveryReply("rpProMI");
const QByteArray kCoexAnnouncement("NOVA");

} // namespace

void Client::setupUdpListeners()
{
    bool bound = false;
    for (const quint16 port : Ports::MxDiscovery) {
        if (m_mxListener.bind(QHostAddress::Any, port)) {
            connect(&m_mxListener, &QUdpSocket::readyRead, this, &Client::on_MXUdpDataReceived,
                Qt::UniqueConnection);
            bound = true;
            break;
        }
    }
    if (!bound)
        qCDebug(lcDiscovery)
            << "setupUdpListeners: Failed to bind to any UDP port in the range 54622-54624";

    connect(&m_coexListener, &QUdpSocket::readyRead, this, &Client::on_coexListenerReadyRead,
        Qt::UniqueConnection);
    if (!m_coexListener.bind(QHostAddress::Any, Ports::CoexAnnounce,
            QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        qCDebug(lcDiscovery).noquote()
            << "Failed to setup COEX UDP listener on port 5600." << m_coexListener.errorString();
}

void Client::alignWorkers()
{
    DeviceRegistry& registry = DeviceRegistry::instance();
    registry.save();
    FetchController::instance()->setDevices(registry.addresses());
}

bool Client::readDiscoveryDatagrams(
    QUdpSocket& socket, bool (Client::*accept)(const QString&, const QByteArray&))
{
    bool added = false;
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        const QString ip
            = BaseDeviceInterface::normalizeAddress(datagram.senderAddress().toString());
        if ((this->*accept)(ip, datagram.data())) {
            DeviceRegistry::instance().addAddress(ip, getClientUuid());
            added = true;
        }
    }
    return added;
}

bool Client::acceptMxAnnouncement(const QString& ip, const QByteArray& payload)
{
    if (DeviceRegistry::instance().contains(ip))
        return false;
    const QJsonArray data
        = QJsonDocument::fromJson(payload).object().value(QLatin1String("data")).toArray();
    return !data.isEmpty()
        && !data.first().toObject().value(QLatin1String("mac")).toString().isEmpty();
}

bool Client::acceptCoexAnnouncement(const QString& ip, const QByteArray& payload)
{
    return !ip.isEmpty() && !DeviceRegistry::instance().contains(ip)
        && payload.startsWith(kCoexAnnouncement);
}

void Client::on_MXUdpDataReceived()
{
    if (readDiscoveryDatagrams(m_mxListener, &Client::acceptMxAnnouncement))
        alignWorkers();
}

void Client::on_coexListenerReadyRead()
{
    if (readDiscoveryDatagrams(m_coexListener, &Client::acceptCoexAnnouncement))
        alignWorkers();
}

QList<QHostAddress> Client::scanSourceAddresses() const
{
    QList<QHostAddress> result;
    const QList<QHostAddress> all = QNetworkInterface::allAddresses();
    for (int i = all.size() - 1; i >= 0; --i) {
        const QHostAddress& address = all.at(i);
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()
            && !address.isNull())
            result.append(address);
    }
    return result;
}

void Client::scanTBDevices()
{
    DeviceRegistry& registry = DeviceRegistry::instance();
    const int wait = m_timings.scanReplyWaitMs;
    bool added = false;
    QUdpSocket socket;
    for (const QHostAddress& local : scanSourceAddresses()) {
        for (const quint16 port : { Ports::TbIdentity, Ports::TbIdentityReply }) {
            socket.close();
            if (!socket.bind(local, Ports::TbScanLocal,
                    QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
                qCDebug(lcDiscovery)
                    << "TB scan cannot bind to" << local.toString() << socket.errorString();
                continue;
            }
            socket.writeDatagram(kTbDiscoveryRequest, QHostAddress::Broadcast, port);
            socket.flush();
            if (!socket.waitForReadyRead(wait)) {
                socket.writeDatagram(kTbDiscoveryRequest, QHostAddress::Broadcast, port);
                socket.flush();
            }
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = socket.receiveDatagram();
                if (datagram.senderPort() >= 0) {
                    const QString ip = BaseDeviceInterface::normalizeAddress(
                        datagram.senderAddress().toString());
                    if (!registry.contains(ip)) {
                        const QString serial
                            = QJsonDocument::fromJson(datagram.data().mid(kTbHeaderSize))
                                  .object()
                                  .value(QLatin1String("sn"))
                                  .toString();
                        if (!serial.isEmpty()) {
                            registry.setSerial(ip, serial);
                            registry.setOffline(ip, true);
                            added = true;
                        }
                    }
                }
                if (!socket.hasPendingDatagrams())
                    socket.waitForReadyRead(wait);
            }
        }
    }
    if (added)
        alignWorkers();
}

void Client::scanVXDevices()
{
    DeviceRegistry& registry = DeviceRegistry::instance();
    const int wait = m_timings.scanReplyWaitMs;
    bool added = false;
    QUdpSocket socket;
    for (const QHostAddress& local : scanSourceAddresses()) {
        socket.close();
        if (!socket.bind(local, 0, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
            qCDebug(lcDiscovery) << "VX scan cannot bind to" << local.toString()
                                 << socket.errorString();
            continue;
        }
        socket.writeDatagram(kVxDiscoveryRequest, QHostAddress::Broadcast, Ports::VxDiscovery);
        socket.flush();
        if (!socket.waitForReadyRead(wait)) {
            socket.writeDatagram(kVxDiscoveryRequest, QHostAddress::Broadcast, Ports::VxDiscovery);
            socket.flush();
            socket.waitForReadyRead(wait);
        }
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            if (datagram.senderPort() >= 0) {
                const QString ip
                    = BaseDeviceInterface::normalizeAddress(datagram.senderAddress().toString());
                if (!registry.contains(ip)) {
                    if (datagram.data().startsWith(kVxDiscoveryReply)) {
                        registry.addAddress(ip, getClientUuid());
                        added = true;
                    } else {
                        qCDebug(lcDiscovery).noquote() << "Invalid reply from" << ip;
                    }
                }
            }
            if (!socket.hasPendingDatagrams())
                socket.waitForReadyRead(wait);
        }
    }
    socket.close();
    if (added)
        alignWorkers();
}

QString Client::addDeviceByIp(QString ip)
{
    DeviceRegistry& registry = DeviceRegistry::instance();
    if (registry.contains(ip))
        return QStringLiteral("Device with IP %1 already exist").arg(ip);

    DeviceInfoFetcher* worker = FetchController::instance()->getFetcher(ip, false);
    if (!worker)
        return QStringLiteral("Failed to create device interface");

    QMetaObject::invokeMethod(worker, "init", Qt::BlockingQueuedConnection);
    if (worker->hasDriver()) {
        registry.addAddress(ip, getClientUuid());
        registry.save();
        worker->fetchNow();
        return {};
    }
    worker->quit();
    return QStringLiteral("Can not find any known device at %1").arg(ip);
}
