#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/clientinforeport.h"
#include "app/dispatcher.h"
#include "common/agentlatency.h"
#include "common/limits.h"
#include "common/replyroute.h"
#include "common/settings.h"
#include "platform/systeminfo.h"
#include "transfer/transfermessage.h"

class DeviceActions;
class Discovery;
class HttpRelay;
class InstallerUpdate;
class QLockFile;
class ServerLink;
class TransferService;
class VendorServiceControl;

// Timings of the agent's own loops. The defaults are the production values; tests shorten them.
struct ClientTimings
{
    int startDelayMs = 100; // construction to startClient
    int scanIntervalMs = 60000; // device poll (spread over it) and broadcast scans
    // The agent's own share of command latency is logged this often, and at shut-down.
    int latencyLogIntervalMs = AgentLatency::DefaultLogIntervalMs;
    int connectionCheckIntervalMs = 30000; // re-open server links that are down
    int scanReplyWaitMs = 500; // one wait for replies of a broadcast scan
    // A broadcast scan's step (one local address, and port) ends at the latest this long after
    // it started, however often a peer sends meanwhile.
    int scanStepDeadlineMs = 2000;
    // A relayed HTTP request is answered, as failed if need be, at the latest this long after it
    // was sent.
    int relayDeadlineMs = Limits::RelayDeadlineMs;
    // An installer download fails when no byte came for this long, and in any case after the
    // deadline.
    int installerStallTimeoutMs = Limits::InstallerStallTimeoutMs;
    int installerDeadlineMs = Limits::InstallerDeadlineMs;
    // The watchdogs of the file transfers.
    TransferTiming transfers;
    // How long the shut-down waits for the transfer threads.
    int transferShutdownDeadlineMs = Limits::ShutdownDeadlineMs;
};

// The agent's central object: it puts the parts together (the server link, the dispatcher of
// what the servers ask, discovery, the transfers, the installer) and brings the device side to
// life. Its methods and slots are the names the rest of the program and the servers' replies
// know; the work is done by the parts, which the accessors below give to the UI and the tests.
class Client : public QObject, private ServerCommands
{
    Q_OBJECT

public:
    explicit Client(QObject* parent = nullptr, const ClientTimings& timings = ClientTimings());
    ~Client() override;

    // False when another instance holds the single-instance lock: nothing was started and the
    // program is to end.
    bool isPrimaryInstance() const { return m_primaryInstance; }

    // The parts.
    ServerLink& link() { return *m_link; }
    Discovery& discovery() { return *m_discovery; }
    TransferService& transfers() { return *m_transfers; }
    // The installer download and reboot (tests replace its hooks that end the program).
    InstallerUpdate& installer() { return *m_installer; }

    void closeServerConnections();
    void connectToServers();
    QStringList serverUrlList() const;
    void updateServerUrls(QStringList urls);
    void sendServerMessage(
        const QString& messageType, const QString& type, const QJsonValue& data, ReplyRoute socket);

    QString getClientUuid();
    QString clientName() const { return m_clientName; }
    QString buildDate() const { return m_buildDate; }
    void setBuildDate(const QString& macroDate = QStringLiteral(__DATE__));

    // Device discovery and the device list.
    void setupUdpListeners();
    // What the servers and the desk do to a device (adding one by address among them).
    DeviceActions& deviceActions() { return *m_actions; }

signals:
    void deviceFetched(QString ip, int status);
    void xCenterRunning(bool yes);
    void uCenterRunning(bool yes);
    void novaLCTRunning(bool yes);
    // A vendor service could not be stopped; the tray shows the text to the operator.
    void serviceWarning(QString title, QString text);

public slots:
    void launchXCenter();
    void launchuCenter();
    void launchNovaLCT();
    void scanTBDevices();
    void scanVXDevices();
    void queueLeafMessage(QString msg, QString type, QJsonValue data, ReplyRoute srv);
    void queueServerTextMessage(QString msg, ReplyRoute srv);
    void sendUpdatedDeviceInfo();
    void on_presetsInformationReady(QJsonObject ret, QString msgType, void* custom);
    void sendClientStatusUpdate(QString msg, ReplyRoute s);
    void onConnected();
    void onDisconnected();
    void on_connectionCheck();
    void onTextMessageReceived(QString message);
    void onCanopyReplyFinished();
    void on_coexListenerReadyRead();
    void on_MXUdpDataReceived();
    void on_deviceRawReply(QString ip, QByteArray reply, void* custom);
    void on_deviceUpdated(QString ip, int status);
    void on_uploadCompleted(qulonglong id);
    void on_uploadFailed(qulonglong id, QString reason);
    void on_deviceLoadStatus(QString ip, QString subType, QJsonObject result, void* custom);
    void startClient();
    void onError(QAbstractSocket::SocketError error);
    void processServerCommand(
        QString method, QString url, QJsonObject data, QString requestId, ReplyRoute srv);
    void checkXCenterStatus();
    void checkNovaLCTStatus();
    void checkuCenterStatus();
    QJsonObject getClientInfo();

protected:
    // Verified server messages end here; the message catalogue is handled by the dispatcher.
    virtual void handleServerMessage(
        const QString& messageType, const QJsonObject& message, ReplyRoute socket);

private:
    // ServerCommands: what the dispatcher's handlers ask of the agent.
    QString clientUuid() override { return getClientUuid(); }
    void renameClient(const QString& name) override;
    void relayHttp(const QString& method, const QString& url, const QJsonObject& data,
        const QString& requestId, ReplyRoute route) override;
    void installAndRun(const QJsonObject& data, ReplyRoute route) override;
    void reboot(const QString& type, ReplyRoute route) override;
    void reportDeviceChange(const QString& ip) override;

    // Saves the registry and gives the workers its address list, after additions or removals.
    void alignWorkers();
    ReplyRoute senderRoute() const;
    void onAuthenticated(ReplyRoute route);
    void onScanTimer();
    // Makes the relay and the installer (client_transfers.cpp).
    void setupTransfers();
    // Stops the transfers and the device workers, each within its deadline.
    void shutdownWorkers();

    ClientSettings m_settings;
    QString m_clientName;
    QString m_buildDate;
    std::unique_ptr<QLockFile> m_lockFile;
    Discovery* m_discovery = nullptr; // child of this object
    DeviceActions* m_actions = nullptr; // child of this object
    QTimer m_scanTimer;
    QTimer m_latencyTimer;

    ClientTimings m_timings;
    SystemInfo m_systemInfo;
    ClientInfoReport m_clientInfo;
    ServerLink* m_link = nullptr; // child of this object
    VendorServiceControl* m_services = nullptr; // child of this object
    TransferService* m_transfers = nullptr; // child of this object, unless left to the exit
    std::unique_ptr<Dispatcher> m_dispatcher;
    bool m_primaryInstance = false;
    HttpRelay* m_relay = nullptr; // child of this object
    InstallerUpdate* m_installer = nullptr; // child of this object
};
