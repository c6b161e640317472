#include "app/dispatcher.h"

#include "app/client.h"
#include "app/deviceactions.h"
#include "common/logging.h"
#include "common/paths.h"
#include "devices/brightnessschedulestore.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "transfer/devicefiledownloader.h"
#include "transfer/deviceupdater.h"

#include <QFileInfo>
#include <QSysInfo>

#include <functional>

namespace {

QString stringOf(const QJsonObject& data, const char* key)
{
    return data.value(QLatin1String(key)).toString();
}

// Runs `use` on the worker of the request's "ip" while it cannot be retired; requests for an
// address without a worker get no answer.
bool withWorker(const QJsonObject& data, const std::function<void(DeviceInfoFetcher*)>& use)
{
    return FetchController::instance()->withFetcher(stringOf(data, "ip"), use);
}

QJsonObject statusFalse(const QString& message)
{
    return QJsonObject { { QStringLiteral("status"), false },
        { QStringLiteral("message"), message } };
}

// The keys that tie a record to its device and its address. The servers may not set them: a
// serial changed behind the registry's back hides the device from the reports and devices.json,
// and "ip" and "offline" belong to the registry and the workers.
bool isIdentityKey(const QString& key)
{
    return key == QLatin1String("serial") || key == QLatin1String("ip")
        || key == QLatin1String("offline");
}

// One line per command, so an operator can tell what the servers asked, for which device and
// when.
void logCommand(const QString& command, const QJsonObject& fields, const QWebSocket* socket)
{
    QString line = command;
    const QString ip = fields.value(QLatin1String("ip")).toString();
    if (!ip.isEmpty())
        line += QLatin1Char(' ') + ip;
    if (socket)
        line += QStringLiteral(" from ") + socket->requestUrl().toString();
    qCInfo(lcDispatch).noquote() << "Server command:" << line;
}
} // namespace

Dispatcher::Dispatcher(Client& client, DeviceActions& actions)
    : m_client(client)
    , m_actions(actions)
    , m_routes(catalogue())
{ }

QList<Dispatcher::Route> Dispatcher::catalogue()
{
    auto exact = [](const char* type, const char* subType, Handler handler) {
        return Route { QString::fromLatin1(type), QString::fromLatin1(subType), false, handler };
    };
    auto any = [](const char* type, Handler handler) {
        return Route { QString::fromLatin1(type), QString(), true, handler };
    };
    return {
        exact("deviceips", "apply", &Dispatcher::applyDeviceIps),
        exact("deviceips", "request", &Dispatcher::requestDeviceIps),
        exact("rename", "client", &Dispatcher::renameClient),
        exact("rename", "device", &Dispatcher::renameDevice),
        exact("http", "request", &Dispatcher::httpRequest),
        exact("remove", "device", &Dispatcher::removeDevice),
        exact("installandrun", "now", &Dispatcher::installAndRun),
        exact("reboot", "client", &Dispatcher::rebootClient),
        any("reboot", &Dispatcher::rebootOther),
        exact("modbus", "request", &Dispatcher::modbusRequest),
        exact("lock", "device", &Dispatcher::lockDevice),
        exact("brightness", "apply", &Dispatcher::applyBrightness),
        exact("file", "request", &Dispatcher::fileRequest),
        exact("testmode", "apply", &Dispatcher::applyTestMode),
        exact("load", "binfile", &Dispatcher::loadBinFile),
        exact("value", "update", &Dispatcher::updateValue),
        any("presets", &Dispatcher::presets),
        exact("serial", "change", &Dispatcher::changeSerial),
        exact("deviceBrightnessSchedule", "apply", &Dispatcher::applyDeviceSchedule),
        exact("deviceBrightnessSchedule", "request", &Dispatcher::requestDeviceSchedule),
        exact("globalBrightnessSchedule", "apply", &Dispatcher::applyGlobalSchedule),
        exact("globalBrightnessSchedule", "request", &Dispatcher::requestGlobalSchedule),
    };
}

void Dispatcher::dispatch(
    const QString& messageType, const QJsonObject& message, QWebSocket* socket)
{
    if (messageType.isEmpty()) {
        dispatchAction(message, socket);
        return;
    }
    Request request;
    request.messageType = messageType;
    request.subType = message.value(messageType + QStringLiteral("Type")).toString();
    request.dataValue = message.value(QLatin1String("data"));
    request.data = request.dataValue.toObject();
    request.socket = socket;
    logCommand(messageType + QLatin1Char('/') + request.subType, request.data, socket);

    for (const Route& route : m_routes) {
        if (route.messageType == messageType
            && (route.anySubType || route.subType == request.subType)) {
            (this->*route.handler)(request);
            return;
        }
    }
}

void Dispatcher::reply(const Request& request, const QJsonValue& data)
{
    m_client.sendServerMessage(request.messageType, request.subType, data, request.socket);
}

void Dispatcher::applyDeviceIps(const Request& request)
{
    // Anything but a string would read as an empty list and forget every device.
    if (!request.dataValue.isString()) {
        qCWarning(lcDispatch) << "deviceips/apply without an address list; ignored:"
                              << request.dataValue;
        return;
    }
    DeviceRegistry::instance().setIpList(
        request.dataValue.toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts),
        m_client.getClientUuid());
    m_client.alignWorkers();
}

void Dispatcher::requestDeviceIps(const Request& request)
{
    reply(request, DeviceRegistry::instance().addresses().join(QLatin1Char('\n')));
}

void Dispatcher::renameClient(const Request& request)
{
    QString name = request.dataValue.toString();
    if (name.isEmpty())
        name = QSysInfo::machineHostName();
    if (name.isEmpty())
        name = QStringLiteral("Varnask-Client");
    m_client.m_clientName = name;
    m_client.m_settings.setClientName(name);
    const QList<QWebSocket*> sockets = m_client.serverSockets();
    for (QWebSocket* each : sockets) {
        if (each->state() != QAbstractSocket::ConnectedState)
            continue;
        m_client.sendServerMessage(QStringLiteral("clientInfo"), QStringLiteral("fullupdate"),
            m_client.getClientInfo(), each);
        each->flush();
    }
}

bool Dispatcher::setDeviceValue(
    const Request& request, const QString& serial, const QString& key, const QJsonValue& value)
{
    // A server's change names a device the agent knows; it never creates one.
    if (!DeviceDataStore::instance().setExistingValue(serial, key, value)) {
        qCWarning(lcDispatch).noquote() << request.messageType + QLatin1Char('/') + request.subType
                                        << "for unknown device" << serial << "ignored.";
        return false;
    }
    const QString ip = stringOf(request.data, "ip");
    Client* client = &m_client;
    QMetaObject::invokeMethod(
        client, [client, ip]() { client->on_deviceUpdated(ip, 1); }, Qt::QueuedConnection);
    return true;
}

void Dispatcher::renameDevice(const Request& request)
{
    if (setDeviceValue(request, stringOf(request.data, "serial"), QStringLiteral("customName"),
            request.data.value(QLatin1String("name"))))
        DeviceRegistry::instance().save();
}

void Dispatcher::httpRequest(const Request& request)
{
    const QString method = stringOf(request.data, "method");
    const QString url = stringOf(request.data, "url");
    if (method.isEmpty() || url.isEmpty()) {
        qCDebug(lcDispatch) << "Invalid http request" << request.data;
        return;
    }
    m_client.processServerCommand(method, url, request.data.value(QLatin1String("data")).toObject(),
        stringOf(request.data, "requestId"), request.socket);
}

void Dispatcher::installAndRun(const Request& request)
{
    m_client.startInstallerDownload(request.data, request.socket);
}

void Dispatcher::dispatchAction(const QJsonObject& message, QWebSocket* socket)
{
    const QString action = message.value(QLatin1String("action")).toString();
    // Acknowledgements and end messages of running transfers carry no "start": they are the
    // transfers' own business.
    if (action.isEmpty() || message.value(QLatin1String("start")).toBool() != true)
        return;
    logCommand(action, message, socket);
    if (action == QLatin1String("IMG"))
        startDeviceUpdate(message, socket);
    else if (action == QLatin1String("SCR") || action == QLatin1String("MODBUSFILE"))
        startDeviceFileDownload(action, message, socket);
}

void Dispatcher::startDeviceUpdate(const QJsonObject& message, QWebSocket* socket)
{
    const QString ip = stringOf(message, "ip");
    DeviceUpdater* updater = FetchController::instance()->startUpdater(ip, socket, &m_client);
    if (!updater) {
        m_client.sendServerMessage(QStringLiteral("statusupdate"), QStringLiteral("client"),
            QJsonObject { { QStringLiteral("ip"), ip },
                { QStringLiteral("msg"), QStringLiteral("Update is already running") } },
            socket);
        return;
    }
    updater->start(message);
}

void Dispatcher::startDeviceFileDownload(
    const QString& action, const QJsonObject& message, QWebSocket* socket)
{
    const QString ip = stringOf(message, "ip");
    const QString serial = stringOf(message, "serial");
    // The serial names the directory the file goes to: one that cannot is refused before any
    // byte arrives.
    if (Paths::deviceDir(serial).isEmpty()) {
        m_client.sendServerMessage(QStringLiteral("statusupdate"), QStringLiteral("device"),
            QJsonObject { { QStringLiteral("message"), QStringLiteral("Download failed") },
                { QStringLiteral("serial"), serial } },
            socket);
        return;
    }
    DeviceFileDownloader* downloader
        = FetchController::instance()->startDownloader(serial, socket, &m_client);
    if (!downloader) {
        m_client.sendServerMessage(QStringLiteral("statusupdate"), QStringLiteral("client"),
            QJsonObject { { QStringLiteral("ip"), ip }, { QStringLiteral("serial"), serial },
                { QStringLiteral("msg"), QStringLiteral("Update is already running") } },
            socket);
        return;
    }
    downloader->start(message, action);
}

void Dispatcher::removeDevice(const Request& request)
{
    // Not a serial at all would read as "" and remove the entries that never had one.
    const QString serial = request.dataValue.toString();
    if (serial.isEmpty()) {
        qCWarning(lcDispatch) << "remove/device without a serial; ignored:" << request.dataValue;
        return;
    }
    const DeviceActions::Outcome outcome = m_actions.removeDevice(serial);
    if (!outcome.done())
        qCWarning(lcDispatch).noquote() << "remove/device refused:" << outcome.message;
}

void Dispatcher::rebootClient(const Request& request)
{
    m_client.rebootMachine(request.subType, request.socket);
}

void Dispatcher::rebootOther(const Request& request)
{
    reply(request,
        statusFalse(QStringLiteral("Reboot type %1 not implemented").arg(request.subType)));
}

void Dispatcher::modbusRequest(const Request& request)
{
    const QByteArray command = QByteArray::fromHex(stringOf(request.data, "cmd").toLatin1());
    void* custom = request.socket;
    withWorker(
        request.data, [&](DeviceInfoFetcher* worker) { worker->rawRequest(command, custom); });
}

void Dispatcher::lockDevice(const Request& request)
{
    const bool on = request.data.value(QLatin1String("status")).toBool();
    withWorker(request.data, [&](DeviceInfoFetcher* worker) { worker->lockDevice(on); });
}

void Dispatcher::applyBrightness(const Request& request)
{
    const double ratio = request.data.value(QLatin1String("ratio")).toDouble();
    withWorker(request.data, [&](DeviceInfoFetcher* worker) { worker->setBrightness(ratio); });
}

void Dispatcher::fileRequest(const Request& request)
{
    m_client.startFileUpload(request.data, request.socket);
}

void Dispatcher::applyTestMode(const Request& request)
{
    const int port = request.data.value(QLatin1String("port")).toInt();
    const int card = request.data.value(QLatin1String("card")).toInt();
    const int mode = request.data.value(QLatin1String("type")).toInt();
    withWorker(
        request.data, [&](DeviceInfoFetcher* worker) { worker->setTestMode(port, card, mode); });
}

void Dispatcher::loadBinFile(const Request& request)
{
    void* custom = request.socket;
    withWorker(request.data,
        [&](DeviceInfoFetcher* worker) { worker->loadBinFile(request.data, custom); });
}

void Dispatcher::updateValue(const Request& request)
{
    const QString key = stringOf(request.data, "name");
    if (isIdentityKey(key)) {
        qCWarning(lcDispatch).noquote()
            << "value/update may not change" << key << "of a device; ignored.";
        return;
    }
    setDeviceValue(
        request, stringOf(request.data, "serial"), key, request.data.value(QLatin1String("value")));
}

void Dispatcher::presets(const Request& request)
{
    const QJsonObject info = request.data.value(QLatin1String("info")).toObject();
    void* custom = request.socket;
    withWorker(request.data, [&](DeviceInfoFetcher* worker) {
        worker->presetsInformation(request.subType, info, custom);
    });
}

void Dispatcher::changeSerial(const Request& request)
{
    const DeviceActions::Outcome outcome = m_actions.changeSerial(stringOf(request.data, "ip"),
        stringOf(request.data, "serial"), stringOf(request.data, "new"));
    if (!outcome.done())
        qCWarning(lcDispatch).noquote() << "serial/change refused:" << outcome.message;
}

void Dispatcher::applyDeviceSchedule(const Request& request)
{
    const QJsonValue setup = request.data.value(QLatin1String("setup"));
    if (!setup.isObject()) {
        qCWarning(lcDispatch) << "deviceBrightnessSchedule/apply without a set-up object; ignored";
        return;
    }
    BrightnessScheduleStore::applyDeviceSchedule(stringOf(request.data, "ip"), setup.toObject());
}

void Dispatcher::requestDeviceSchedule(const Request& request)
{
    // Like every request for a device, one for an address without a worker gets no answer.
    const QString ip = stringOf(request.data, "ip");
    if (!FetchController::instance()->withFetcher(ip, [](DeviceInfoFetcher*) {}))
        return;
    QJsonObject data = request.data;
    data.insert(QStringLiteral("setup"), BrightnessScheduleStore::requestDeviceSchedule(ip));
    m_client.queueLeafMessage(request.messageType, request.subType, data, request.socket);
}

void Dispatcher::applyGlobalSchedule(const Request& request)
{
    const QJsonValue setup = request.data.value(QLatin1String("setup"));
    if (!setup.isObject()) {
        qCWarning(lcDispatch) << "globalBrightnessSchedule/apply without a set-up object; ignored";
        return;
    }
    BrightnessScheduleStore::applyGlobalSchedule(setup.toObject());
}

void Dispatcher::requestGlobalSchedule(const Request& request)
{
    QJsonObject data = request.data;
    data.insert(QStringLiteral("setup"), BrightnessScheduleStore::requestGlobalSchedule());
    m_client.queueLeafMessage(request.messageType, request.subType, data, request.socket);
}
