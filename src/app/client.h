#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUdpSocket>
#include <QtWebSockets/QWebSocket>

#include <functional>
#include <memory>

#include "app/clientinforeport.h"
#include "app/discovery.h"
#include "app/dispatcher.h"
#include "app/serverlink.h"
#include "common/limits.h"
#include "common/settings.h"
#include "platform/systeminfo.h"

class DeviceActions;
class HttpRelay;
class IMGUploader;
class InstallerUpdate;
class QLockFile;
class VendorServiceControl;
class QNetworkAccessManager;

// Timings of the agent's own loops. The defaults are the production values; tests shorten them.
struct ClientTimings
{
    int startDelayMs = 100; // construction to startClient
    int scanIntervalMs = 60000; // device poll and broadcast scans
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
};

// The agent's central object and the facade the UI and the tests use: it owns the server link
// (ServerLink) and the dispatcher of what the servers ask (Dispatcher), and brings the device side
// to life. The server-link and dispatch methods below forward to those two.
class Client : public QObject
{
    Q_OBJECT

public:
    explicit Client(QObject* parent = nullptr, const ClientTimings& timings = ClientTimings());
    ~Client() override;

    // False when another instance holds the single-instance lock: nothing was started and the
    // program is to end.
    bool isPrimaryInstance() const { return m_primaryInstance; }

    void closeServerConnections();
    void connectToServers();
    QStringList serverUrlList() const;
    void updateServerUrls(QStringList urls);
    void sendServerMessage(const QString& messageType, const QString& type, const QJsonValue& data,
        QWebSocket* socket);

    QString getClientUuid();
    QString clientName() const { return m_clientName; }
    QString buildDate() const { return m_buildDate; }
    QString sessionKeyForTests() const { return m_link->sessionKey(); }
    QList<QWebSocket*> serverSockets() const { return m_link->sockets(); }
    // Server links that are open and authenticated (the tray shows them against the URLs).
    int linkedServerCount() const;
    QNetworkAccessManager* networkAccessManager() const { return m_network; }

    void setBuildDate(const QString& macroDate = QStringLiteral(__DATE__));

    // Device discovery and the device list.
    void setupUdpListeners();
    quint16 mxListenerPort() const { return m_discovery->mxListenerPort(); }
    Discovery& discovery() { return *m_discovery; }
    // What the servers and the desk do to a device (adding one by address among them).
    DeviceActions& deviceActions() { return *m_actions; }
    // The installer download and reboot (tests replace its hooks that end the program).
    InstallerUpdate& installer() { return *m_installer; }
    bool uploadRunning() const { return m_uploader != nullptr; }
    // Saves the registry and gives the workers its address list, after additions or removals.
    void alignWorkers();

signals:
    void deviceFetched(QString ip, int status);
    void xCenterRunning(bool yes);
    void uCenterRunning(bool yes);
    void novaLCTRunning(bool yes);
    // A vendor service could not be stopped; the tray shows the text to the operator.
    void serviceWarning(QString title, QString text);

public slots:
    void scanTBDevices();
    void scanVXDevices();
    void queueLeafMessage(QString msg, QString type, QJsonValue data, QWebSocket* srv);
    void queueServerTextMessage(QString msg, QWebSocket* srv);
    void sendUpdatedDeviceInfo();
    void on_presetsInformationReady(QJsonObject ret, QString msgType, void* custom);
    void sendClientStatusUpdate(QString msg, QWebSocket* s);
    void onConnected();
    void onDisconnected();
    void on_connectionCheck();
    void onTextMessageReceived(QString message);
    void on_coexListenerReadyRead();
    void on_MXUdpDataReceived();
    void on_deviceRawReply(QString ip, QByteArray reply, void* custom);
    void on_deviceUpdated(QString ip, int status);
    void on_deviceLoadStatus(QString ip, QString subType, QJsonObject result, void* custom);
    void startClient();
    void onError(QAbstractSocket::SocketError error);
    QJsonObject getClientInfo();

    // HTTP relay, file upload to a server, installer download and reboot: entry points of the
    // server's requests, carried out by HttpRelay, IMGUploader and InstallerUpdate.
    void processServerCommand(
        QString method, QString url, QJsonObject data, QString requestId, QWebSocket* srv);
    void onCanopyReplyFinished();
    void startInstallerDownload(QJsonObject data, QWebSocket* socket);
    void rebootMachine(QString type, QWebSocket* socket);
    void on_uploadCompleted(qulonglong id);
    void on_uploadFailed(qulonglong id, QString reason);
    // The vendor's desktop software. The checks and toggles run on the service thread and
    // answer with xCenterRunning, uCenterRunning and novaLCTRunning.
    void checkXCenterStatus();
    void checkNovaLCTStatus();
    void checkuCenterStatus();
    void launchNovaLCT();
    void launchXCenter();
    void launchuCenter();

protected:
    // Verified server messages end here; the message catalogue is handled by the dispatcher.
    virtual void handleServerMessage(
        const QString& messageType, const QJsonObject& message, QWebSocket* socket);

private:
    // The dispatcher's handlers act on the client's name, settings, rights and workers.
    friend class Dispatcher;

    QWebSocket* senderSocket() const;
    void onAuthenticated(QWebSocket* socket);
    void onScanTimer();
    // Makes the relay and the installer (client_transfers.cpp).
    void setupTransfers();
    // Starts sending a device's file to the server that asked ("file"/"request").
    void startFileUpload(const QJsonObject& data, QWebSocket* socket);
    void releaseUploader();

    QNetworkAccessManager* m_network = nullptr;
    ClientSettings m_settings;
    QString m_clientName;
    QString m_buildDate;
    std::unique_ptr<QLockFile> m_lockFile;
    Discovery* m_discovery = nullptr; // child of this object
    DeviceActions* m_actions = nullptr; // child of this object
    QTimer m_scanTimer;

    ClientTimings m_timings;
    SystemInfo m_systemInfo;
    ClientInfoReport m_clientInfo;
    ServerLink* m_link = nullptr; // child of this object
    VendorServiceControl* m_services = nullptr; // child of this object
    std::unique_ptr<Dispatcher> m_dispatcher;
    bool m_primaryInstance = false;
    HttpRelay* m_relay = nullptr; // child of this object
    InstallerUpdate* m_installer = nullptr; // child of this object
    IMGUploader* m_uploader = nullptr; // the one upload to a server, when running
};
