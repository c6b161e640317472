/*
 * Routes each server message to a handler by message type and sub-type, using two tables built at
 * construction. m_routes holds the typed commands, and m_actionRoutes holds transfer starts, which
 * arrive with an empty type and an "action" field. Each handler returns an Outcome (done, refused
 * or no device) that dispatch logs, and replies go back along the request's ReplyRoute through
 * ServerLink. Device work goes through DeviceActions, the store and registry singletons, or
 * FetchController::withFetcher. Commands for a controller are stamped in AgentLatency before the
 * handler runs, and the stamp is withdrawn when the handler does not succeed.
 */
#include "app/dispatcher.h"

#include "app/deviceactions.h"
#include "app/serverlink.h"
#include "common/agentlatency.h"
#include "common/logging.h"
#include "common/paths.h"
#include "devices/brightnessschedulestore.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "transfer/devicefiledownloader.h"
#include "transfer/deviceupdater.h"
#include "transfer/transferservice.h"

#include <QDebug>
#include <QSysInfo>

namespace {

QString stringOf(const QJsonObject& data, const char* key)
{
    // A missing or non-string value reads as "".
    return data.value(QLatin1String(key)).toString();
}

QJsonObject statusFalse(const QString& message)
{
    // The common failure body, {"status": false, "message": …}.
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

// A reason as the log would print its parts, so a refused request reads as it always has.
template <typename... Parts> QString spaced(bool quote, const Parts&... parts)
{
    // QDebug writes into `text` and flushes when it goes out of scope, hence the inner block. It
    // adds a space after each part, so the trailing one is chopped. For example, spaced(false,
    // "a", "b") gives "a b"; with quote set, QString parts appear in quotes.
    QString text;
    {
        QDebug debug(&text);
        if (!quote)
            debug.noquote();
        (debug << ... << parts);
    }
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

QString commandName(const Dispatcher::Request& request)
{
    // For example, "serial" and "change" give "serial/change". An empty sub-type leaves a trailing
    // slash.
    return request.messageType + QLatin1Char('/') + request.subType;
}

} // namespace

// The tables are built once. A new command needs a row in catalogue() or actionCatalogue().
Dispatcher::Dispatcher(
    ServerCommands& agent, ServerLink& link, TransferService& transfers, DeviceActions& devices)
    : m_agent(agent)
    , m_link(link)
    , m_transfers(transfers)
    , m_devices(devices)
    , m_routes(catalogue())
    , m_actionRoutes(actionCatalogue())
{ }

QList<Dispatcher::Route> Dispatcher::catalogue()
{
    // `exact` matches both type and sub-type, and `any` matches the type whatever the sub-type.
    // Reach defaults to Agent, and only Controller rows are timed in dispatch.
    auto exact
        = [](const char* type, const char* subType, Handler handler, Reach reach = Reach::Agent) {
              return Route { QString::fromLatin1(type), QString::fromLatin1(subType), false,
                  handler, reach };
          };
    auto any = [](const char* type, Handler handler, Reach reach = Reach::Agent) {
        return Route { QString::fromLatin1(type), QString(), true, handler, reach };
    };
    constexpr Reach controller = Reach::Controller;
    // dispatch tries the rows in order and the first match wins. An exact row therefore has to
    // come before an `any` row of the same type, as reboot/client does before the reboot
    // catch-all.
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
        exact("modbus", "request", &Dispatcher::modbusRequest, controller),
        exact("lock", "device", &Dispatcher::lockDevice, controller),
        exact("brightness", "apply", &Dispatcher::applyBrightness, controller),
        exact("file", "request", &Dispatcher::fileRequest),
        exact("testmode", "apply", &Dispatcher::applyTestMode, controller),
        exact("load", "binfile", &Dispatcher::loadBinFile, controller),
        exact("value", "update", &Dispatcher::updateValue),
        any("presets", &Dispatcher::presets, controller),
        exact("serial", "change", &Dispatcher::changeSerial, controller),
        exact("deviceBrightnessSchedule", "apply", &Dispatcher::applyDeviceSchedule),
        exact("deviceBrightnessSchedule", "request", &Dispatcher::requestDeviceSchedule),
        exact("globalBrightnessSchedule", "apply", &Dispatcher::applyGlobalSchedule),
        exact("globalBrightnessSchedule", "request", &Dispatcher::requestGlobalSchedule),
    };
}

QList<Dispatcher::ActionRoute> Dispatcher::actionCatalogue()
{
    // Keyed by action only. SCR and MODBUSFILE share a handler, which receives the action as the
    // sub-type.
    return {
        { QStringLiteral("IMG"), &Dispatcher::startDeviceUpdate },
        { QStringLiteral("SCR"), &Dispatcher::startDeviceFileDownload },
        { QStringLiteral("MODBUSFILE"), &Dispatcher::startDeviceFileDownload },
    };
}

namespace {
// One line per command, so an operator can tell what the servers asked, for which device and
// when.
void logCommand(const QString& command, const QJsonObject& fields, const QString& serverUrl)
{
    QString line = command;
    const QString ip = fields.value(QLatin1String("ip")).toString();
    if (!ip.isEmpty())
        line += QLatin1Char(' ') + ip;
    if (!serverUrl.isEmpty())
        line += QStringLiteral(" from ") + serverUrl;
    qCInfo(lcDispatch).noquote() << "Server command:" << line;
}

void logOutcome(const Dispatcher::Outcome& outcome)
{
    // Done logs nothing. Refusals are warnings, and requests for an address without a device are
    // only info.
    switch (outcome.kind) {
    case Dispatcher::Outcome::Kind::Done:
        return;
    case Dispatcher::Outcome::Kind::Refused:
        qCWarning(lcDispatch).noquote() << outcome.reason;
        return;
    case Dispatcher::Outcome::Kind::NoDevice:
        qCInfo(lcDispatch).noquote() << outcome.reason;
        return;
    }
}
} // namespace

void Dispatcher::dispatch(const QString& messageType, const QJsonObject& message, ReplyRoute route)
{
    // Read before any parsing, so the latency stamp covers the agent's whole handling of the
    // message.
    const qint64 readAt = AgentLatency::now();
    // An empty type marks a transfer message, which is routed by its "action" instead.
    if (messageType.isEmpty()) {
        dispatchAction(message, route);
        return;
    }
    Request request;
    request.messageType = messageType;
    // The sub-type sits under the type's name followed by "Type". For example, type "lock" reads
    // "lockType".
    request.subType = message.value(messageType + QStringLiteral("Type")).toString();
    request.dataValue = message.value(QLatin1String("data"));
    // The data is kept raw and as an object, because a non-object reads as an empty object while
    // handlers such as deviceips/apply and remove/device need the raw string.
    request.data = request.dataValue.toObject();
    request.message = message;
    request.route = route;
    logCommand(commandName(request), request.data, m_link.urlOf(route));

    for (const Route& row : m_routes) {
        if (row.messageType == messageType && (row.anySubType || row.subType == request.subType)) {
            // Stamped before the handler: the worker may send its first frame before it returns.
            const QString ip = stringOf(request.data, "ip");
            // Only controller commands that name an address are timed.
            const bool timed = !ip.isEmpty() && row.reach == Reach::Controller;
            if (timed)
                AgentLatency::instance().stamp(commandName(request), ip, readAt);
            const Outcome outcome = (this->*row.handler)(request);
            // A request that was refused or found no device withdraws its stamp, so only commands
            // handed to a worker keep one.
            if (timed && outcome.kind != Outcome::Kind::Done)
                AgentLatency::instance().withdraw(ip, readAt);
            logOutcome(outcome);
            return;
        }
    }
    // An unknown command gets no reply, only this warning.
    qCWarning(lcDispatch).noquote()
        << "Server message of no known type ignored:" << commandName(request);
}

void Dispatcher::dispatchAction(const QJsonObject& message, ReplyRoute route)
{
    const QString action = message.value(QLatin1String("action")).toString();
    // Acknowledgements and end messages of running transfers carry no "start": they are the
    // transfers' own business.
    if (action.isEmpty() || message.value(QLatin1String("start")).toBool() != true)
        return;
    logCommand(action, message, m_link.urlOf(route));
    Request request;
    request.subType = action;
    // The whole message serves as the data, so handlers read "ip" and "serial" from its top level.
    request.data = message;
    request.dataValue = message;
    request.message = message;
    request.route = route;
    for (const ActionRoute& row : m_actionRoutes) {
        if (row.action == action) {
            logOutcome((this->*row.handler)(request));
            return;
        }
    }
    qCWarning(lcDispatch).noquote() << "Server transfer of no known action ignored:" << action;
}

void Dispatcher::sendTo(
    ReplyRoute route, const QString& messageType, const QString& subType, const QJsonValue& data)
{
    m_link.send(messageType, subType, data, route);
}

void Dispatcher::reply(const Request& request, const QJsonValue& data)
{
    sendTo(request.route, request.messageType, request.subType, data);
}

// An empty address and one without a worker both give noDevice, so such requests get no reply and
// are logged at info only.
template <typename Use> Dispatcher::Outcome Dispatcher::withWorker(const Request& request, Use use)
{
    // Requests for an address without a worker get no answer.
    const QString ip = stringOf(request.data, "ip");
    if (!FetchController::instance()->withFetcher(ip, use))
        return Outcome::noDevice(
            spaced(false, commandName(request), "for an address without a device:", ip));
    return Outcome::done();
}

Dispatcher::Outcome Dispatcher::applyDeviceIps(const Request& request)
{
    // Anything but a string would read as an empty list and forget every device.
    if (!request.dataValue.isString())
        return Outcome::refuse(
            spaced(true, "deviceips/apply without an address list; ignored:", request.dataValue));
    m_devices.setAddressList(
        request.dataValue.toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts),
        m_agent.clientUuid());
    return Outcome::done();
}

Dispatcher::Outcome Dispatcher::requestDeviceIps(const Request& request)
{
    // One address per line, the same format that deviceips/apply reads.
    reply(request, DeviceRegistry::instance().addresses().join(QLatin1Char('\n')));
    return Outcome::done();
}

Dispatcher::Outcome Dispatcher::renameClient(const Request& request)
{
    QString name = request.dataValue.toString();
    // Falls back to the host name and then to a fixed name, so the client is never renamed to an
    // empty name.
    if (name.isEmpty())
        name = QSysInfo::machineHostName();
    if (name.isEmpty())
        name = QStringLiteral("Varnask-Client");
    m_agent.renameClient(name);
    return Outcome::done();
}

Dispatcher::Outcome Dispatcher::setDeviceValue(
    const Request& request, const QString& serial, const QString& key, const QJsonValue& value)
{
    // A server's change names a device the agent knows; it never creates one.
    if (!DeviceDataStore::instance().setExistingValue(serial, key, value))
        return Outcome::refuse(
            spaced(false, commandName(request), "for unknown device", serial, "ignored."));
    m_agent.reportDeviceChange(stringOf(request.data, "ip"));
    return Outcome::done();
}

Dispatcher::Outcome Dispatcher::renameDevice(const Request& request)
{
    const Outcome outcome = setDeviceValue(request, stringOf(request.data, "serial"),
        QStringLiteral("customName"), request.data.value(QLatin1String("name")));
    // The registry is saved only after a rename that was stored.
    if (outcome.kind == Outcome::Kind::Done)
        DeviceRegistry::instance().save();
    return outcome;
}

Dispatcher::Outcome Dispatcher::httpRequest(const Request& request)
{
    const QString method = stringOf(request.data, "method");
    const QString url = stringOf(request.data, "url");
    // A missing or non-string method or URL is refused, and the full data goes to the debug log.
    if (method.isEmpty() || url.isEmpty()) {
        qCDebug(lcDispatch) << "Invalid http request" << request.data;
        return Outcome::refuse(QStringLiteral("http/request without a method or URL ignored."));
    }
    // The requestId and route travel with the relay, so the agent can answer on the same route.
    m_agent.relayHttp(method, url, request.data.value(QLatin1String("data")).toObject(),
        stringOf(request.data, "requestId"), request.route);
    return Outcome::done();
}

Dispatcher::Outcome Dispatcher::installAndRun(const Request& request)
{
    m_agent.installAndRun(request.data, request.route);
    return Outcome::done();
}

Dispatcher::Outcome Dispatcher::startDeviceUpdate(const Request& request)
{
    const QString ip = stringOf(request.message, "ip");
    // startUpdater returns null when an update is already running. The server is told through a
    // statusupdate, and the outcome counts as done, so nothing is logged as refused.
    DeviceUpdater* updater = m_transfers.startUpdater(ip, request.route);
    if (!updater) {
        sendTo(request.route, QStringLiteral("statusupdate"), QStringLiteral("client"),
            QJsonObject { { QStringLiteral("ip"), ip },
                { QStringLiteral("msg"), QStringLiteral("Update is already running") } });
        return Outcome::done();
    }
    updater->start(request.message);
    return Outcome::done();
}

Dispatcher::Outcome Dispatcher::startDeviceFileDownload(const Request& request)
{
    const QString ip = stringOf(request.message, "ip");
    const QString serial = stringOf(request.message, "serial");
    // The serial names the directory the file goes to: one that cannot is refused before any
    // byte arrives.
    if (Paths::deviceDir(serial).isEmpty()) {
        sendTo(request.route, QStringLiteral("statusupdate"), QStringLiteral("device"),
            QJsonObject { { QStringLiteral("message"), QStringLiteral("Download failed") },
                { QStringLiteral("serial"), serial } });
        return Outcome::refuse(spaced(false, request.subType,
            "transfer for a serial that names no device directory refused:", serial));
    }
    // Null when a transfer for this serial already runs; handled like the updater case, with the
    // serial added to the status.
    DeviceFileDownloader* downloader = m_transfers.startDownloader(serial, request.route);
    if (!downloader) {
        sendTo(request.route, QStringLiteral("statusupdate"), QStringLiteral("client"),
            QJsonObject { { QStringLiteral("ip"), ip }, { QStringLiteral("serial"), serial },
                { QStringLiteral("msg"), QStringLiteral("Update is already running") } });
        return Outcome::done();
    }
    // The sub-type carries the action ("SCR" or "MODBUSFILE"), so the downloader learns which file
    // it receives.
    downloader->start(request.message, request.subType);
    return Outcome::done();
}

Dispatcher::Outcome Dispatcher::removeDevice(const Request& request)
{
    // Not a serial at all would read as "" and remove the entries that never had one.
    const QString serial = request.dataValue.toString();
    if (serial.isEmpty())
        return Outcome::refuse(
            spaced(true, "remove/device without a serial; ignored:", request.dataValue));
    const DeviceActions::Outcome outcome = m_devices.removeDevice(serial);
    // Any refusal from DeviceActions, such as an unknown serial, becomes a warning that carries
    // its message.
    if (!outcome.done())
        return Outcome::refuse(QStringLiteral("remove/device refused: ") + outcome.message);
    return Outcome::done();
}

Dispatcher::Outcome Dispatcher::rebootClient(const Request& request)
{
    m_agent.reboot(request.subType, request.route);
    return Outcome::done();
}

Dispatcher::Outcome Dispatcher::rebootOther(const Request& request)
{
    // Every sub-type other than "client" reaches this catch-all row and is answered with status
    // false.
    reply(request,
        statusFalse(QStringLiteral("Reboot type %1 not implemented").arg(request.subType)));
    return Outcome::done();
}

Dispatcher::Outcome Dispatcher::modbusRequest(const Request& request)
{
    // The command arrives as hex text. fromHex skips characters that are not hex digits, so
    // malformed text gives a shorter or empty command, not an error.
    const QByteArray command = QByteArray::fromHex(stringOf(request.data, "cmd").toLatin1());
    void* custom = request.route.toCustom();
    return withWorker(
        request, [&](DeviceInfoFetcher* worker) { worker->rawRequest(command, custom); });
}

Dispatcher::Outcome Dispatcher::lockDevice(const Request& request)
{
    // A missing "status" reads as false.
    const bool on = request.data.value(QLatin1String("status")).toBool();
    return withWorker(request, [&](DeviceInfoFetcher* worker) { worker->lockDevice(on); });
}

Dispatcher::Outcome Dispatcher::applyBrightness(const Request& request)
{
    // A missing "ratio" reads as 0.0.
    const double ratio = request.data.value(QLatin1String("ratio")).toDouble();
    return withWorker(request, [&](DeviceInfoFetcher* worker) { worker->setBrightness(ratio); });
}

Dispatcher::Outcome Dispatcher::fileRequest(const Request& request)
{
    // startUpload returns "" when it took the request, and otherwise the reason, which goes back
    // as file/reply with status false.
    const QString refusal = m_transfers.startUpload(request.data, request.route);
    if (!refusal.isEmpty())
        sendTo(
            request.route, QStringLiteral("file"), QStringLiteral("reply"), statusFalse(refusal));
    return Outcome::done();
}

Dispatcher::Outcome Dispatcher::applyTestMode(const Request& request)
{
    // Missing fields read as 0.
    const int port = request.data.value(QLatin1String("port")).toInt();
    const int card = request.data.value(QLatin1String("card")).toInt();
    const int mode = request.data.value(QLatin1String("type")).toInt();
    return withWorker(
        request, [&](DeviceInfoFetcher* worker) { worker->setTestMode(port, card, mode); });
}

Dispatcher::Outcome Dispatcher::loadBinFile(const Request& request)
{
    void* custom = request.route.toCustom();
    return withWorker(
        request, [&](DeviceInfoFetcher* worker) { worker->loadBinFile(request.data, custom); });
}

Dispatcher::Outcome Dispatcher::updateValue(const Request& request)
{
    const QString key = stringOf(request.data, "name");
    // Checked before the store, so the identity keys are refused even for a known serial.
    if (isIdentityKey(key))
        return Outcome::refuse(
            spaced(false, "value/update may not change", key, "of a device; ignored."));
    return setDeviceValue(
        request, stringOf(request.data, "serial"), key, request.data.value(QLatin1String("value")));
}

Dispatcher::Outcome Dispatcher::presets(const Request& request)
{
    const QJsonObject info = request.data.value(QLatin1String("info")).toObject();
    void* custom = request.route.toCustom();
    return withWorker(request, [&](DeviceInfoFetcher* worker) {
        worker->presetsInformation(request.subType, info, custom);
    });
}

Dispatcher::Outcome Dispatcher::changeSerial(const Request& request)
{
    const DeviceActions::Outcome outcome = m_devices.changeSerial(stringOf(request.data, "ip"),
        stringOf(request.data, "serial"), stringOf(request.data, "new"));
    // NoWorker maps to noDevice, so it is logged like any other request for an address without a
    // worker. Every other refusal is a warning.
    if (outcome.result == DeviceActions::Outcome::NoWorker)
        return Outcome::noDevice(QStringLiteral("serial/change refused: ") + outcome.message);
    if (!outcome.done())
        return Outcome::refuse(QStringLiteral("serial/change refused: ") + outcome.message);
    return Outcome::done();
}

Dispatcher::Outcome Dispatcher::applyDeviceSchedule(const Request& request)
{
    // A non-object set-up is refused, not stored as an empty one.
    const QJsonValue setup = request.data.value(QLatin1String("setup"));
    if (!setup.isObject())
        return Outcome::refuse(
            spaced(true, "deviceBrightnessSchedule/apply without a set-up object; ignored"));
    BrightnessScheduleStore::applyDeviceSchedule(stringOf(request.data, "ip"), setup.toObject());
    return Outcome::done();
}

Dispatcher::Outcome Dispatcher::requestDeviceSchedule(const Request& request)
{
    // Like every request for a device, one for an address without a worker gets no answer.
    const Outcome known = withWorker(request, [](DeviceInfoFetcher*) {});
    if (known.kind != Outcome::Kind::Done)
        return known;
    // The reply repeats the request's data with the stored set-up added under "setup", and it is
    // sent through postMessage, not reply().
    QJsonObject data = request.data;
    data.insert(QStringLiteral("setup"),
        BrightnessScheduleStore::requestDeviceSchedule(stringOf(request.data, "ip")));
    m_link.postMessage(request.route, request.messageType, request.subType, data);
    return Outcome::done();
}

Dispatcher::Outcome Dispatcher::applyGlobalSchedule(const Request& request)
{
    const QJsonValue setup = request.data.value(QLatin1String("setup"));
    // The same object check as the device schedule, before the global schedule is stored.
    if (!setup.isObject())
        return Outcome::refuse(
            spaced(true, "globalBrightnessSchedule/apply without a set-up object; ignored"));
    BrightnessScheduleStore::applyGlobalSchedule(setup.toObject());
    return Outcome::done();
}

Dispatcher::Outcome Dispatcher::requestGlobalSchedule(const Request& request)
{
    // Needs no worker, so it is always answered, with the request's data plus the global set-up.
    QJsonObject data = request.data;
    data.insert(QStringLiteral("setup"), BrightnessScheduleStore::requestGlobalSchedule());
    m_link.postMessage(request.route, request.messageType, request.subType, data);
    return Outcome::done();
}
