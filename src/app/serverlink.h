#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QtWebSockets/QWebSocket>

#include <functional>

// The authenticated, signed WebSocket links to the servers: one socket per server URL, all open
// at once, sharing one session key. It answers the challenge, signs what goes out, verifies what
// comes in and re-opens links that are down or that never got authenticated. What a verified
// message means is not its business: it hands the message on through messageReceived().
//
// Every message is signed with the last session key any server issued (the servers of a site
// know each other's keys), except the hello of a newly connected link: a server may not know a
// sibling's fresh key yet, so that hello carries what its own server can verify, the key that
// server issued (the shared key while it issued none).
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
    // Runs checkConnections every intervalMs from now on.
    void startConnectionCheck(int intervalMs);
    // Re-opens every socket that is not connected, and every one that was connected but not
    // authenticated at this check and the ones before it (Limits::ServerUnauthenticatedChecks).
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
    QList<QWebSocket*> sockets() const;
    QString sessionKey() const { return m_sessionKey; }
    // Links that are connected and authenticated on their current connection.
    int authenticatedCount() const;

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
    // One server's link: its socket (re-opened in place) and its handshake state.
    struct Connection
    {
        QWebSocket* socket = nullptr;
        QUrl url; // as opened first
        bool authenticated = false; // on the socket's current connection
        int checksUnauthenticated = 0; // checks in a row that found it connected, not accepted
        bool oversizeLogged = false; // on the socket's current connection
    };

    Connection* connectionOf(const QWebSocket* socket);
    const Connection* connectionOf(const QWebSocket* socket) const;
    // The key the hello of a newly connected link is signed with.
    QByteArray helloKey(const Connection* connection) const;
    QByteArray signingKey() const;
    QString signedText(const QString& messageType, const QString& subType, const QJsonValue& data,
        const QByteArray& key) const;
    void reopen(Connection& connection);
    void connectSocketSignals(QWebSocket* socket, bool withErrorSignal);
    void handleSslErrors(QWebSocket* socket, const QList<QSslError>& errors);
    void handleClosing(QWebSocket* socket);
    static void openBounded(QWebSocket* socket, const QUrl& url);
    static void closeAndDelete(QWebSocket* socket);

    QByteArray m_sharedKey;
    ComponentSource m_componentId;
    ComponentSource m_componentName;
    QString m_sessionKey;
    // The session key each server (by URL) issued last. Kept when the links are rebuilt, so a
    // server met again is greeted with its own key.
    QHash<QUrl, QString> m_issuedKeys;
    QSslConfiguration m_tlsConfiguration;
    QList<Connection> m_connections;
    QTimer m_connectionCheckTimer;
};
