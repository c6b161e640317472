#pragma once

#include "common/replyroute.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

class DeviceActions;
class ServerLink;
class TransferService;

// What the dispatcher's handlers ask of the agent itself, beyond the devices and the link: its
// name and report, the HTTP relay, the installer, the reboot, workers in line with the registry.
class ServerCommands
{
public:
    virtual ~ServerCommands() = default;

    virtual QString clientUuid() = 0;
    // Renames the agent and reports its new client information to every connected server.
    virtual void renameClient(const QString& name) = 0;
    virtual void relayHttp(const QString& method, const QString& url, const QJsonObject& data,
        const QString& requestId, ReplyRoute route)
        = 0;
    virtual void installAndRun(const QJsonObject& data, ReplyRoute route) = 0;
    virtual void reboot(const QString& type, ReplyRoute route) = 0;
    // Reports the changes of the device at the address to the servers, after this message.
    virtual void reportDeviceChange(const QString& ip) = 0;
};

// The catalogue of what the servers may ask, as tables: messages keyed by message type and
// sub-type, and the messages without a type that start a transfer, keyed by "action"; one small
// handler per row. Matching is exact and case-sensitive. Rows are tried in order, so a row that
// accepts any sub-type placed after the exact rows of its type catches only the sub-types they
// leave. A message that matches no row, or that its handler refuses, gets no reply; it is logged
// once.
//
// Runs on the Client's thread. Calls into a device worker go through
// FetchController::withFetcher, never through a worker pointer held past the workers' lock.
class Dispatcher
{
public:
    Dispatcher(ServerCommands& agent, ServerLink& link, TransferService& transfers,
        DeviceActions& devices);

    void dispatch(const QString& messageType, const QJsonObject& message, ReplyRoute route);

    // A verified server message as the handlers see it.
    struct Request
    {
        QString messageType;
        QString subType; // the "<messageType>Type" member
        QJsonValue dataValue; // "data" as sent
        QJsonObject data; // "data" read as an object (empty when it is not one)
        QJsonObject message; // the whole message (an action's fields are at its top level)
        ReplyRoute route; // the connection that asked, where answers go
    };

    // What a handler made of a request: carried out (or handed on), or ignored with the reason.
    // A request that is wrong in itself is a warning; one for a device the agent does not serve
    // (any more) is news at info level.
    struct Outcome
    {
        enum class Kind { Done, Refused, NoDevice };
        Kind kind = Kind::Done;
        QString reason;
        static Outcome done() { return {}; }
        static Outcome refuse(QString why) { return { Kind::Refused, std::move(why) }; }
        static Outcome noDevice(QString why) { return { Kind::NoDevice, std::move(why) }; }
    };

private:
    using Handler = Outcome (Dispatcher::*)(const Request&);

    // Where a command's work goes: the agent's own, or at once to the controller of its "ip" (the
    // first frame or HTTP request that then leaves for it ends the agent's share of the
    // command's latency, AgentLatency).
    enum class Reach { Agent, Controller };

    struct Route
    {
        QString messageType;
        QString subType; // ignored when anySubType
        bool anySubType = false;
        Handler handler = nullptr;
        Reach reach = Reach::Agent;
    };
    struct ActionRoute
    {
        QString action;
        Handler handler = nullptr;
    };

    static QList<Route> catalogue();
    static QList<ActionRoute> actionCatalogue();

    Outcome applyDeviceIps(const Request& request);
    Outcome requestDeviceIps(const Request& request);
    Outcome renameClient(const Request& request);
    Outcome renameDevice(const Request& request);
    Outcome httpRequest(const Request& request);
    Outcome removeDevice(const Request& request);
    Outcome rebootClient(const Request& request);
    Outcome rebootOther(const Request& request);
    Outcome modbusRequest(const Request& request);
    Outcome lockDevice(const Request& request);
    Outcome applyBrightness(const Request& request);
    Outcome fileRequest(const Request& request);
    Outcome applyTestMode(const Request& request);
    Outcome loadBinFile(const Request& request);
    Outcome updateValue(const Request& request);
    Outcome presets(const Request& request);
    Outcome changeSerial(const Request& request);
    Outcome applyDeviceSchedule(const Request& request);
    Outcome requestDeviceSchedule(const Request& request);
    Outcome applyGlobalSchedule(const Request& request);
    Outcome requestGlobalSchedule(const Request& request);
    Outcome installAndRun(const Request& request);

    // Messages without a "messageType" that start a transfer from the server ("action").
    void dispatchAction(const QJsonObject& message, ReplyRoute route);
    Outcome startDeviceUpdate(const Request& request);
    Outcome startDeviceFileDownload(const Request& request);

    // Runs `use` on the worker of the request's "ip"; ignored when the address has no worker.
    template <typename Use> Outcome withWorker(const Request& request, Use use);
    // Sets a key of an existing device record and reports the change; ignored when there is no
    // record of that serial.
    Outcome setDeviceValue(
        const Request& request, const QString& serial, const QString& key, const QJsonValue& value);
    void reply(const Request& request, const QJsonValue& data);
    void sendTo(ReplyRoute route, const QString& messageType, const QString& subType,
        const QJsonValue& data);

    ServerCommands& m_agent;
    ServerLink& m_link;
    TransferService& m_transfers;
    DeviceActions& m_devices;
    const QList<Route> m_routes;
    const QList<ActionRoute> m_actionRoutes;
};
