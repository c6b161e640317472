#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtWebSockets/QWebSocket>

#include <functional>

// The authenticated, signed WebSocket links to the servers: one socket per server URL, all open
// at once, sharing one session key. It answers the challenge, signs what goes out, verifies what
// comes in and re-opens links that are down. What a verified message means is not its business:
// it hands the message on through messageReceived().
//
// Lives on the thread that owns it (the Client's); every method is to be called there.
class ServerLink : public QObject
{
    Q_OBJECT

public:
    // The "component" of outgoing envelopes; asked on every send, since the name can change.
    using ComponentSource = std::function<QString()>;

    ServerLink(const QByteArray& sharedKey, ComponentSource componentId,
        ComponentSource componentName, QObject* parent = nullptr);
    ~ServerLink() override;

    // Closes (code 1000) and deletes every socket, then opens one per URL with a TLS
    // configuration that trusts the system's authorities plus the given certificate files.
    void connectToServers(const QStringList& urls, const QStringList& caCertificateFiles);
    // Closes (code 1000) and deletes every socket.
    void closeAll();
    // Re-opens every socket that is not connected, every intervalMs from now on.
    void startConnectionCheck(int intervalMs);
    void checkConnections();

    // Signs the envelope with the session key (the shared key before the first authentication)
    // and sends it on the socket, or on every connected socket when it is null. Sockets that are
    // not connected are skipped silently.
    void send(const QString& messageType, const QString& subType, const QJsonValue& data,
        QWebSocket* socket);
    // Sends ready-made text on a socket of this link that is still there.
    void sendText(const QString& text, QWebSocket* socket);

    // Whether the socket is one of this link's. A socket named by an earlier request may have
    // been deleted since; only one that is still listed may be used.
    bool owns(const QWebSocket* socket) const;
    QList<QWebSocket*> sockets() const { return m_sockets; }
    QString sessionKey() const { return m_sessionKey; }

    // The socket events, also reachable through the Client's slots of the same meaning.
    void handleConnected(QWebSocket* socket);
    void handleDisconnected(QWebSocket* socket);
    void handleError(QWebSocket* socket, QAbstractSocket::SocketError error);
    void handleText(QWebSocket* socket, const QString& message);

signals:
    // A server accepted the proof; the session key is set and used from now on.
    void authenticated(QWebSocket* socket);
    // A message whose signature verified, without its "auth" member.
    void messageReceived(
        const QString& messageType, const QJsonObject& message, QWebSocket* socket);

private:
    void connectSocketSignals(QWebSocket* socket, bool withErrorSignal);
    void handleSslErrors(QWebSocket* socket, const QList<QSslError>& errors);
    static void closeAndDelete(QWebSocket* socket);

    QByteArray m_sharedKey;
    ComponentSource m_componentId;
    ComponentSource m_componentName;
    QString m_sessionKey;
    QSslConfiguration m_tlsConfiguration;
    QList<QWebSocket*> m_sockets;
    QTimer m_connectionCheckTimer;
};
