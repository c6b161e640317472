// What the servers ask of the agent, and the device results and status sent back to them.
#include "app/client.h"

#include "common/logging.h"
#include "common/paths.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"

#include <QFileInfo>
#include <QSysInfo>

namespace {

// The worker of the request's "ip", or null: requests for an unknown address get no answer.
DeviceInfoFetcher* workerFor(const QJsonObject& data)
{
    return FetchController::instance()->fetcher(data.value(QLatin1String("ip")).toString());
}

QJsonObject statusFalse(const QString& message)
{
    return QJsonObject { { QStringLiteral("status"), false },
        { QStringLiteral("message"), message } };
}

} // namespace

void Client::handleServerMessage(
    const QString& messageType, const QJsonObject& message, QWebSocket* socket)
{
    const QString type = message.value(messageType + QStringLiteral("Type")).toString();
    const QJsonValue dataValue = message.value(QLatin1String("data"));
    const QJsonObject data = dataValue.toObject();
    DeviceRegistry& registry = DeviceRegistry::instance();
    DeviceDataStore& store = DeviceDataStore::instance();
    void* custom = socket;

    if (messageType == QLatin1String("deviceips")) {
        if (type == QLatin1String("apply")) {
            registry.setIpList(
                dataValue.toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts), getClientUuid());
            alignWorkers();
        } else if (type == QLatin1String("request")) {
            sendServerMessage(
                messageType, type, registry.addresses().join(QLatin1Char('\n')), socket);
        }
    } else if (messageType == QLatin1String("rename")) {
        if (type == QLatin1String("client")) {
            QString name = dataValue.toString();
            if (name.isEmpty())
                name = QSysInfo::machineHostName();
            if (name.isEmpty())
                name = QStringLiteral("Varnask-Client");
            m_clientName = name;
            m_settings.setClientName(name);
            const QList<QWebSocket*> sockets = serverSockets();
            for (QWebSocket* each : sockets) {
                if (each->state() != QAbstractSocket::ConnectedState)
                    continue;
                sendServerMessage(QStringLiteral("clientInfo"), QStringLiteral("fullupdate"),
                    getClientInfo(), each);
                each->flush();
            }
        } else if (type == QLatin1String("device")) {
            store.setValue(data.value(QLatin1String("serial")).toString(),
                QStringLiteral("customName"), data.value(QLatin1String("name")));
            registry.save();
            const QString ip = data.value(QLatin1String("ip")).toString();
            QMetaObject::invokeMethod(
                this, [this, ip]() { on_deviceUpdated(ip, 1); }, Qt::QueuedConnection);
        }
    } else if (messageType == QLatin1String("http")) {
        if (type == QLatin1String("request")) {
            if (data.value(QLatin1String("method")).toString().isEmpty()
                || data.value(QLatin1String("url")).toString().isEmpty())
                qCDebug(lcDispatch) << "Invalid http request" << data;
            // The HTTP relay is not part of this agent yet: the request goes unanswered.
        }
    } else if (messageType == QLatin1String("remove")) {
        if (type == QLatin1String("device")) {
            const QString serial = dataValue.toString();
            registry.removeSerial(serial);
            store.removeRecord(serial);
            alignWorkers();
        }
    } else if (messageType == QLatin1String("reboot")) {
        if (type == QLatin1String("client")) {
            // Rebooting the PC is not part of this agent yet; refusing without rights is.
            if (!m_systemInfo.isRunningAsAdmin())
                sendServerMessage(messageType, type,
                    statusFalse(QStringLiteral("Admin rights required")), socket);
        } else {
            sendServerMessage(messageType, type,
                statusFalse(QStringLiteral("Reboot type %1 not implemented").arg(type)), socket);
        }
    } else if (messageType == QLatin1String("modbus")) {
        if (type == QLatin1String("request")) {
            if (DeviceInfoFetcher* worker = workerFor(data))
                worker->rawRequest(
                    QByteArray::fromHex(data.value(QLatin1String("cmd")).toString().toLatin1()),
                    custom);
        }
    } else if (messageType == QLatin1String("lock")) {
        if (type == QLatin1String("device")) {
            if (DeviceInfoFetcher* worker = workerFor(data))
                worker->lockDevice(data.value(QLatin1String("status")).toBool());
        }
    } else if (messageType == QLatin1String("brightness")) {
        if (type == QLatin1String("apply")) {
            if (DeviceInfoFetcher* worker = workerFor(data))
                worker->setBrightness(data.value(QLatin1String("ratio")).toDouble());
        }
    } else if (messageType == QLatin1String("file")) {
        if (type == QLatin1String("request"))
            handleFileRequest(data, socket);
    } else if (messageType == QLatin1String("testmode")) {
        if (type == QLatin1String("apply")) {
            if (DeviceInfoFetcher* worker = workerFor(data))
                worker->setTestMode(data.value(QLatin1String("port")).toInt(),
                    data.value(QLatin1String("card")).toInt(),
                    data.value(QLatin1String("type")).toInt());
        }
    } else if (messageType == QLatin1String("load")) {
        if (type == QLatin1String("binfile")) {
            if (DeviceInfoFetcher* worker = workerFor(data))
                worker->loadBinFile(data, custom);
        }
    } else if (messageType == QLatin1String("value")) {
        if (type == QLatin1String("update")) {
            store.setValue(data.value(QLatin1String("serial")).toString(),
                data.value(QLatin1String("name")).toString(), data.value(QLatin1String("value")));
            const QString ip = data.value(QLatin1String("ip")).toString();
            QMetaObject::invokeMethod(
                this, [this, ip]() { on_deviceUpdated(ip, 1); }, Qt::QueuedConnection);
        }
    } else if (messageType == QLatin1String("presets")) {
        if (DeviceInfoFetcher* worker = workerFor(data))
            worker->presetsInformation(type, data.value(QLatin1String("info")).toObject(), custom);
    } else if (messageType == QLatin1String("serial")) {
        if (type == QLatin1String("change")) {
            const QString newSerial = data.value(QLatin1String("new")).toString();
            const QString ip = data.value(QLatin1String("ip")).toString();
            if (!store.hasRecord(newSerial)
                && registry.serialForIp(ip) == data.value(QLatin1String("serial")).toString()) {
                if (DeviceInfoFetcher* worker = workerFor(data))
                    worker->changeDeviceSerial(newSerial);
            }
        }
    }
    // "installandrun", the brightness schedules and the "action" transfers are not part of this
    // agent yet; like unknown types and sub-types they are ignored without a reply.
}

void Client::handleFileRequest(const QJsonObject& data, QWebSocket* socket)
{
    const QString serial = data.value(QLatin1String("serial")).toString();
    const QString file = data.value(QLatin1String("file")).toString();
    // Only a plain file name inside the device's own data directory may be sent out.
    const QString path = Paths::deviceFile(serial, file);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        sendServerMessage(QStringLiteral("file"), QStringLiteral("reply"),
            statusFalse(QStringLiteral("Device %1 does not have file %2").arg(serial, file)),
            socket);
        return;
    }
    // Uploading the file to the server is not part of this agent yet.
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
