// The device results and status sent back to the servers; what the servers ask is the
// Dispatcher's.
#include "app/client.h"

#include "app/serverlink.h"
#include "devices/devicedatastore.h"

void Client::handleServerMessage(
    const QString& messageType, const QJsonObject& message, ReplyRoute socket)
{
    // Every verified server message goes to the dispatcher, which calls back into the
    // ServerCommands overrides.
    m_dispatcher->dispatch(messageType, message, socket);
}

void Client::on_deviceUpdated(QString ip, int status)
{
    DeviceDataStore& store = DeviceDataStore::instance();
    // A nonzero status sends only the accumulated changes as "update". A status of 0 sends full
    // documents, for that address or for all devices when the address is empty. deviceFetched is
    // emitted in both cases.
    if (status != 0) {
        sendUpdatedDeviceInfo();
    } else {
        const QJsonArray devices = ip.isEmpty() ? store.allDocuments() : store.documentsForIp(ip);
        sendServerMessage(QStringLiteral("deviceinfo"), QStringLiteral("fullupdate"),
            QJsonObject { { QStringLiteral("devices"), devices } }, ReplyRoute());
    }
    emit deviceFetched(ip, status);
}

void Client::sendUpdatedDeviceInfo()
{
    // Nothing is sent when there are no changes.
    const QJsonArray changes = DeviceDataStore::instance().takeChanges();
    if (changes.isEmpty())
        return;
    sendServerMessage(QStringLiteral("deviceinfo"), QStringLiteral("update"),
        QJsonObject { { QStringLiteral("devices"), changes } }, ReplyRoute());
}

void Client::on_deviceRawReply(QString ip, QByteArray reply, void* custom)
{
    // Raw replies without a custom pointer have no requester to answer and are dropped. The reply
    // is sent as upper-case hex, for example the bytes 0x01 0xAB become "01AB".
    if (!custom)
        return;
    queueLeafMessage(QStringLiteral("modbus"), QStringLiteral("reply"),
        QJsonObject { { QStringLiteral("ip"), ip },
            { QStringLiteral("cmd"), QString::fromLatin1(reply.toHex().toUpper()) } },
        ReplyRoute::fromCustom(custom));
}

void Client::on_deviceLoadStatus(QString ip, QString subType, QJsonObject result, void* custom)
{
    Q_UNUSED(ip)
    const ReplyRoute socket = ReplyRoute::fromCustom(custom);
    // A connection that has gone since the request was made is not written to.
    if (!socket.isNull() && !m_link->owns(socket))
        return;
    // The "result" sub-type goes out as "load"/"result"; any other sub-type goes out as a device
    // status update.
    if (subType == QLatin1String("result"))
        sendServerMessage(QStringLiteral("load"), QStringLiteral("result"), result, socket);
    else
        sendServerMessage(QStringLiteral("statusupdate"), QStringLiteral("device"), result, socket);
}

void Client::on_presetsInformationReady(QJsonObject ret, QString msgType, void* custom)
{
    const ReplyRoute socket = ReplyRoute::fromCustom(custom);
    // Presets for a route that is no longer connected are dropped.
    if (!m_link->isConnected(socket))
        return;
    queueLeafMessage(QStringLiteral("presets"), msgType, ret, socket);
}

void Client::sendClientStatusUpdate(QString msg, ReplyRoute s)
{
    sendServerMessage(QStringLiteral("statusupdate"), QStringLiteral("client"), msg, s);
}

void Client::renameClient(const QString& name)
{
    // The name is stored and saved first, so getClientInfo already carries it. Every connected
    // route then gets the new full client info.
    m_clientName = name;
    m_settings.setClientName(name);
    const QJsonObject info = getClientInfo();
    const QList<ReplyRoute> routes = m_link->routes();
    for (ReplyRoute route : routes) {
        if (m_link->isConnected(route))
            sendServerMessage(
                QStringLiteral("clientInfo"), QStringLiteral("fullupdate"), info, route);
    }
}

void Client::reportDeviceChange(const QString& ip)
{
    // After the message that made the change has been handled.
    QMetaObject::invokeMethod(
        this, [this, ip]() { on_deviceUpdated(ip, 1); }, Qt::QueuedConnection);
}
