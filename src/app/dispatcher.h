#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

class Client;
class DeviceActions;
class QWebSocket;

// The catalogue of what the servers may ask, as one table keyed by message type and sub-type,
// with one small handler per row. Matching is exact and case-sensitive; a message that matches
// no row is ignored without a reply. Rows are tried in order, so a row that accepts any sub-type
// placed after the exact rows of its type catches only the sub-types they leave.
//
// Runs on the Client's thread. Calls into a device worker go through
// FetchController::withFetcher, never through a worker pointer held past the workers' lock.
class Dispatcher
{
public:
    Dispatcher(Client& client, DeviceActions& actions);

    void dispatch(const QString& messageType, const QJsonObject& message, QWebSocket* socket);

    // A verified server message as the handlers see it.
    struct Request
    {
        QString messageType;
        QString subType; // the "<messageType>Type" member
        QJsonValue dataValue; // "data" as sent
        QJsonObject data; // "data" read as an object (empty when it is not one)
        QWebSocket* socket = nullptr; // the connection that asked, where answers go
    };

private:
    using Handler = void (Dispatcher::*)(const Request&);

    struct Route
    {
        QString messageType;
        QString subType; // ignored when anySubType
        bool anySubType = false;
        Handler handler = nullptr;
    };

    static QList<Route> catalogue();

    void applyDeviceIps(const Request& request);
    void requestDeviceIps(const Request& request);
    void renameClient(const Request& request);
    void renameDevice(const Request& request);
    void httpRequest(const Request& request);
    void removeDevice(const Request& request);
    void rebootClient(const Request& request);
    void rebootOther(const Request& request);
    void modbusRequest(const Request& request);
    void lockDevice(const Request& request);
    void applyBrightness(const Request& request);
    void fileRequest(const Request& request);
    void applyTestMode(const Request& request);
    void loadBinFile(const Request& request);
    void updateValue(const Request& request);
    void presets(const Request& request);
    void changeSerial(const Request& request);
    void applyDeviceSchedule(const Request& request);
    void requestDeviceSchedule(const Request& request);
    void applyGlobalSchedule(const Request& request);
    void requestGlobalSchedule(const Request& request);
    void installAndRun(const Request& request);

    // Messages without a "messageType" that start a transfer from the server ("action").
    void dispatchAction(const QJsonObject& message, QWebSocket* socket);
    void startDeviceUpdate(const QJsonObject& message, QWebSocket* socket);
    void startDeviceFileDownload(
        const QString& action, const QJsonObject& message, QWebSocket* socket);

    // Sets a key of an existing device record and reports the change; false, with a warning,
    // when there is no record of that serial.
    bool setDeviceValue(
        const Request& request, const QString& serial, const QString& key, const QJsonValue& value);
    void reply(const Request& request, const QJsonValue& data);

    Client& m_client;
    DeviceActions& m_actions;
    const QList<Route> m_routes;
};
