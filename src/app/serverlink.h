#pragma once

#include "common/replyroute.h"
#include "transfer/serverport.h"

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

#include <functional>
#include <memory>
#include <vector>

class ServerConnection;

// The authenticated, signed WebSocket links to the servers: one ServerConnection per server URL,
// all open at once, sharing one session key. It answers the challenge, signs what goes out,
// verifies what comes in and re-opens links that are down or that never got authenticated. What a
// verified message means is not its business: it hands the message on through messageReceived(),
// with the route of the connection it came on. Answers go out by route; a route whose connection
// is gone is dropped.
//
// Every message is signed with the last session key any server issued (the servers of a site
// know each other's keys), except the hello of a newly connected link: a server may not know a
// sibling's fresh key yet, so that hello carries what its own server can verify, the key that
// server issued (the shared key while it issued none).
//
// Lives on the thread that owns it (the Client's); every method but the ServerPort senders is to
// be called there.
class ServerLink : public ServerPort
{
    Q_OBJECT

public:
    // The "component" of outgoing envelopes; asked on every send, since the name can change.
    using ComponentSource = std::function<QString()>;

    ServerLink(const QByteArray& sharedKey, ComponentSource componentId,
        ComponentSource componentName, QObject* parent = nullptr);
    ~ServerLink() override;

    // Closes (code 1000) every connection, then opens one per URL with a TLS configuration that
    // trusts the system's authorities plus the given certificate files. The key each server
    // issued is kept for a server met again. When the TLS library in use cannot speak TLS 1.3,
    // which every link requires, no connection is opened: that is said once, and
    // unavailableReason() tells why.
    void connectToServers(const QStringList& urls, const QStringList& caCertificateFiles);
    // Why no server link can be made at all, for a reason that does not go away while the agent
    // runs (no TLS 1.3 in the TLS library in use); empty while links can be made.
    QString unavailableReason() const { return m_unavailableReason; }
    // Closes (code 1000) and deletes every connection.
    void closeAll();
    // Runs checkConnections every intervalMs from now on.
    void startConnectionCheck(int intervalMs);
    // Re-opens every connection that is not connected, and every one that was connected but not
    // authenticated at this check and the ones before it (Limits::ServerUnauthenticatedChecks).
    void checkConnections();

    // Signs the envelope with the session key (the shared key before the first authentication)
    // and sends it on the route's connection, or on every connected one when the route is null.
    // Connections that are not connected are skipped silently.
    void send(const QString& messageType, const QString& subType, const QJsonValue& data,
        ReplyRoute route);

    // ServerPort: from any thread; a null route or one without a connection drops the message.
    void postText(ReplyRoute route, const QString& text) override;
    void postBinary(ReplyRoute route, const QByteArray& data) override;
    void postMessage(ReplyRoute route, const QString& messageType, const QString& subType,
        const QJsonValue& data) override;

    // Whether the route names a connection of this link (one named by an earlier request may
    // have been closed since).
    bool owns(ReplyRoute route) const;
    bool isConnected(ReplyRoute route) const;
    // The routes of every connection, in the order the connections were opened (the last URL
    // first).
    QList<ReplyRoute> routes() const;
    // The server URL of a route, for log lines; empty when the route names no connection.
    QString urlOf(ReplyRoute route) const;
    // The route of the connection whose socket this is (a socket signal's sender); null if none.
    ReplyRoute routeOfSocket(const QObject* socket) const;
    QString sessionKey() const { return m_sessionKey; }
    // Links that are connected and authenticated on their current connection.
    int authenticatedCount() const;

    // The connection events, also reachable through the Client's slots of the same meaning.
    void handleConnected(ReplyRoute route);
    void handleDisconnected(ReplyRoute route);
    void handleError(ReplyRoute route, QAbstractSocket::SocketError error);
    void handleText(ReplyRoute route, const QString& message);

signals:
    // A server accepted the proof; the session key is set and used from now on.
    void authenticated(ReplyRoute route);
    // A message whose signature verified, without its "auth" member.
    void messageReceived(const QString& messageType, const QJsonObject& message, ReplyRoute route);

private:
    ServerConnection* connectionOf(ReplyRoute route) const;
    // The key the hello of a newly connected link is signed with.
    QByteArray helloKey(const ServerConnection* connection) const;
    QByteArray signingKey() const;
    QString signedText(const QString& messageType, const QString& subType, const QJsonValue& data,
        const QByteArray& key) const;
    void watch(ServerConnection* connection);
    void handleClosing(ServerConnection* connection, int code, const QString& reason);
    // Runs `post` on this object's thread: at once when called there, else queued.
    void onOwnThread(std::function<void()> post);

    QByteArray m_sharedKey;
    ComponentSource m_componentId;
    ComponentSource m_componentName;
    QString m_sessionKey;
    QSslConfiguration m_tlsConfiguration;
    // The key each server (by URL) issued last, as of the last closeAll(): kept when the links
    // are rebuilt. The connections keep it while they are open.
    QHash<QUrl, QString> m_issuedKeys;
    // Opened from the last URL to the first; a message to every server goes out from the end of
    // this list, so the first URL hears it first.
    std::vector<std::unique_ptr<ServerConnection>> m_connections;
    quint64 m_lastRoute = 0;
    QTimer m_connectionCheckTimer;
    QString m_unavailableReason;
    bool m_unavailableLogged = false;
};
