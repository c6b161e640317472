// The device results and status sent back to the servers; what the servers ask is the
// Dispatcher's.
#include "app/client.h"

#include "devices/devicedatastore.h"

void Client::handleServerMessage(
    const QString& messageType, const QJsonObject& message, QWebSocket* socket)
{
    m_dispatcher->dispatch(messageType, message, socket);
}

void Client::on_deviceUpdated(QString ip, int status)
{
    DeviceDataStore& store = DeviceDataStore::instance();
    if (status != 0) {
        sendUpdatedDeviceInfo();
    } else {
        const QJsonArray devices = ip.isEmpty() ? store.allDocuments() : store.documentsForIp(ip);
        sendServerMessage(QStringLiteral("deviceinfo"), QStringLiteral("fullupdate"),
            QJsonObject { { QStringLiteral("devices"), devices } }, nullptr);
    }
    emit deviceFetched(ip, status);
}

void Client::sendUpdatedDeviceInfo()
{
    const QJsonArray changes = DeviceDataStore::instance().takeChanges();
    if (changes.isEmpty())
        return;
    sendServerMessage(QStringLiteral("deviceinfo"), QStringLiteral("update"),
        QJsonObject { { QStringLiteral("devices"), changes } }, nullptr);
}

void Client::on_deviceRawReply(QString ip, QByteArray reply, void* custom)
{
    if (!custom)
        return;
    queueLeafMessage(QStringLiteral("modbus"), QStringLiteral("reply"),
        QJsonObject { { QStringLiteral("ip"), ip },
            { QStringLiteral("cmd"), QString::fromLatin1(reply.toHex().toUpper()) } },
        static_cast<QWebSocket*>(custom));
}

void Client::on_deviceLoadStatus(QString ip, QString subType, QJsonObject result, void* custom)
{
    Q_UNUSED(ip)
    auto* socket = static_cast<QWebSocket*>(custom);
    // A socket that has gone since the request was made is not written to.
    if (socket && !m_link->owns(socket))
        return;
    if (subType == QLatin1String("result"))
        sendServerMessage(QStringLiteral("load"), QStringLiteral("result"), result, socket);
    else
        sendServerMessage(QStringLiteral("statusupdate"), QStringLiteral("device"), result, socket);
}

void Client::on_presetsInformationReady(QJsonObject ret, QString msgType, void* custom)
{
    auto* socket = static_cast<QWebSocket*>(custom);
    if (!m_link->owns(socket) || socket->state() != QAbstractSocket::ConnectedState)
        return;
    queueLeafMessage(QStringLiteral("presets"), msgType, ret, socket);
}

void Client::sendClientStatusUpdate(QString msg, QWebSocket* s)
{
    sendServerMessage(QStringLiteral("statusupdate"), QStringLiteral("client"), msg, s);
}
