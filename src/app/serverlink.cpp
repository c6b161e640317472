/*
 * Keeps one ServerConnection per configured server URL and runs the handshake on each. On connect
 * it sends a hello signed with the key that server issued, or the shared key; a challenge is
 * answered with a proof made from the shared key; an "authenticated" success reply supplies the
 * session key that then signs outgoing messages. Every other incoming text must verify against the
 * shared key before messageReceived is emitted. checkConnections(), driven by the timer, re-opens
 * dropped links and links left unaccepted too long. Connections are told apart by routes; the post
 * methods may be called from any thread and run on the link's, and issued keys outlive closeAll()
 * in m_issuedKeys, keyed by URL.
 */
#include "app/serverlink.h"

#include "app/serverconnection.h"
#include "app/tlsconfiguration.h"
#include "common/limits.h"
#include "common/logging.h"
#include "protocols/messageenvelope.h"

#include <QJsonDocument>
#include <QSslCipher>
#include <QSslSocket>
#include <QThread>
#include <QtWebSockets/QWebSocketProtocol>

ServerLink::ServerLink(const QByteArray& sharedKey, ComponentSource componentId,
    ComponentSource componentName, QObject* parent)
    : ServerPort(parent)
    , m_sharedKey(sharedKey)
    , m_componentId(std::move(componentId))
    , m_componentName(std::move(componentName))
{
    // As a child of this object the timer follows the link when it moves to another thread.
    m_connectionCheckTimer.setParent(this);
    connect(&m_connectionCheckTimer, &QTimer::timeout, this, &ServerLink::checkConnections);
}

ServerLink::~ServerLink()
{
    closeAll();
}

void ServerLink::closeAll()
{
    // A server met again is greeted with the key it issued.
    for (const auto& connection : m_connections)
        m_issuedKeys.insert(connection->url(), connection->issuedKey());
    // Destroying a connection closes it with code 1000.
    while (!m_connections.empty())
        m_connections.pop_back();
}

ServerConnection* ServerLink::connectionOf(ReplyRoute route) const
{
    // A null route names no connection.
    if (route.isNull())
        return nullptr;
    for (const auto& connection : m_connections) {
        if (connection->route() == route)
            return connection.get();
    }
    return nullptr;
}

QList<ReplyRoute> ServerLink::routes() const
{
    QList<ReplyRoute> result;
    result.reserve(int(m_connections.size()));
    for (const auto& connection : m_connections)
        result.append(connection->route());
    return result;
}

QString ServerLink::urlOf(ReplyRoute route) const
{
    const ServerConnection* connection = connectionOf(route);
    return connection ? connection->urlText() : QString();
}

// Maps a socket, such as a slot's sender(), to its connection's route; null when no connection
// owns it.
ReplyRoute ServerLink::routeOfSocket(const QObject* socket) const
{
    for (const auto& connection : m_connections) {
        if (connection->ownsSocket(socket))
            return connection->route();
    }
    return ReplyRoute();
}

void ServerLink::watch(ServerConnection* connection)
{
    const ReplyRoute route = connection->route();
    connect(connection, &ServerConnection::connected, this,
        [this, route]() { handleConnected(route); });
    // Logs first, then emits the public signal; the error string is read when the signal fires.
    connect(connection, &ServerConnection::disconnected, this, [this, connection, route]() {
        handleDisconnected(route);
        emit disconnected(route, connection->errorString());
    });
    connect(connection, &ServerConnection::errorOccurred, this,
        [this, route](QAbstractSocket::SocketError error) { handleError(route, error); });
    // Every text, handshake replies and unverified messages included, goes out as it came before
    // handleText parses it.
    connect(connection, &ServerConnection::textReceived, this, [this, route](const QString& text) {
        emit textReceived(route, text);
        handleText(route, text);
    });
    connect(connection, &ServerConnection::binaryReceived, this,
        [this, route](const QByteArray& data) { emit binaryReceived(route, data); });
    // A refused certificate must leave a trace whichever way the link was (re)opened.
    connect(connection, &ServerConnection::sslErrorsOccurred, this,
        [connection](const QStringList& errors) {
            // Never ignored: a server whose certificate does not verify is not talked to.
            for (const QString& error : errors)
                qCWarning(lcLink).noquote() << "TLS certificate refused:" << error
                                            << "Server URL:" << connection->urlText();
        });
    // So must a connection closed for a message over the size bound.
    connect(connection, &ServerConnection::closing, this,
        [this, connection](
            int code, const QString& reason) { handleClosing(connection, code, reason); });
}

void ServerLink::connectToServers(const QStringList& urls, const QStringList& caCertificateFiles)
{
    // A second call replaces every connection; closeAll() saves their issued keys first.
    closeAll();

    qCDebug(lcLink) << "Supported SSL Ciphers:";
    const auto ciphers = QSslConfiguration::defaultConfiguration().ciphers();
    for (const QSslCipher& cipher : ciphers)
        qCDebug(lcLink).noquote() << " -" << cipher.name() << "(" << cipher.protocolString() << ")";

    // With no URLs the check is skipped, the reason stays empty and nothing is connected.
    m_unavailableReason = urls.isEmpty() ? QString() : tls13Unavailable();
    if (!m_unavailableReason.isEmpty()) {
        // Retrying cannot help: the TLS library stays what it is until the agent is installed
        // with another one. Said once, not at every connection check.
        if (!m_unavailableLogged)
            qCWarning(lcLink).noquote()
                << "Server links cannot be made:" << m_unavailableReason
                << "- the servers are not contacted. Install the agent with its TLS 1.3 backend"
                   " (OpenSSL), or run it on a system whose TLS library offers TLS 1.3.";
        // Stays true for later calls, so the warning appears at most once per object.
        m_unavailableLogged = true;
        return;
    }
    qCDebug(lcLink).noquote() << "TLS backend:" << QSslSocket::activeBackend() << "(available:"
                              << QSslSocket::availableBackends().join(QStringLiteral(", ")) << ")";
    // One configuration, built from the CA files, serves every connection.
    m_tlsConfiguration = serverLinkTlsConfiguration(caCertificateFiles);
    // URLs are taken last to first and appended, so the list holds them reversed; loops that run
    // from rbegin visit them in configured order. Example: URLs [A, B] give B route n+1 and A
    // route n+2, the list holds [B, A], and a reverse loop visits A, then B.
    for (int i = urls.size() - 1; i >= 0; --i) {
        const QUrl url(urls.at(i), QUrl::TolerantMode);
        // Owned by the list alone (no QObject parent), so it ends exactly when it leaves it.
        auto connection = std::make_unique<ServerConnection>(
            ReplyRoute(++m_lastRoute), url, m_tlsConfiguration);
        // value() yields an empty string for a URL not met before, and helloKey() then uses the
        // shared key.
        connection->setIssuedKey(m_issuedKeys.value(url));
        // The signals are wired before open(), so the first connected signal is not missed.
        watch(connection.get());
        connection->open();
        qCDebug(lcLink).noquote() << "Connecting to WebSocket server at:" << connection->urlText();
        m_connections.push_back(std::move(connection));
    }
}

void ServerLink::startConnectionCheck(int intervalMs)
{
    // Starting again restarts the timer with the new interval.
    m_connectionCheckTimer.start(intervalMs);
}

void ServerLink::checkConnections()
{
    for (auto each = m_connections.rbegin(); each != m_connections.rend(); ++each) {
        ServerConnection& connection = **each;
        // A connection not in the connected state is re-opened at once, without counting checks.
        if (!connection.isConnected()) {
            connection.reopen();
            continue;
        }
        if (!connection.unauthenticatedTooLong(Limits::ServerUnauthenticatedChecks))
            continue;
        // Connected, yet no answer to the hello (or to the proof) for a whole interval: the
        // server could not verify the hello or has hung. A server that has forgotten the key it
        // issued is greeted with the shared key next time.
        qCWarning(lcLink).noquote() << "Server link connected but not authenticated at"
                                    << Limits::ServerUnauthenticatedChecks
                                    << "checks in a row; re-opening:" << connection.urlText();
        // The hello after this reopen is signed with the shared key, since helloKey() falls back
        // to it when the issued key is empty.
        connection.setIssuedKey(QString());
        connection.reopen();
    }
}

bool ServerLink::owns(ReplyRoute route) const
{
    return connectionOf(route) != nullptr;
}

bool ServerLink::isConnected(ReplyRoute route) const
{
    const ServerConnection* connection = connectionOf(route);
    return connection && connection->isConnected();
}

QByteArray ServerLink::signingKey() const
{
    // The session key is link-wide: the one most recently received from any server signs for all
    // of them, and the shared key signs until one has come.
    return m_sessionKey.isEmpty() ? m_sharedKey : m_sessionKey.toUtf8();
}

QByteArray ServerLink::helloKey(const ServerConnection* connection) const
{
    if (!connection)
        return signingKey();
    const QString issued = connection->issuedKey();
    // Unlike signingKey(), the hello key belongs to the connection: the key that server issued,
    // else the shared key.
    return issued.isEmpty() ? m_sharedKey : issued.toUtf8();
}

QString ServerLink::signedText(const QString& messageType, const QString& subType,
    const QJsonValue& data, const QByteArray& key) const
{
    // The envelope is built, signed with the given key and serialized canonically.
    const QJsonObject envelope = MessageEnvelope::sign(
        MessageEnvelope::build(messageType, subType, data, m_componentId(), m_componentName()),
        key);
    return QString::fromUtf8(MessageEnvelope::canonicalText(envelope));
}

void ServerLink::send(
    const QString& messageType, const QString& subType, const QJsonValue& data, ReplyRoute route)
{
    // A message for one route goes only there, and is dropped when that connection is gone or not
    // connected, never sent to the others.
    if (!route.isNull()) {
        if (ServerConnection* connection = connectionOf(route);
            connection && connection->isConnected())
            connection->sendText(signedText(messageType, subType, data, signingKey()));
        return;
    }
    // A broadcast is signed once and sent to each connection in configured order; sendText() skips
    // any that is not connected.
    const QString text = signedText(messageType, subType, data, signingKey());
    for (auto each = m_connections.rbegin(); each != m_connections.rend(); ++each)
        (*each)->sendText(text);
}

void ServerLink::onOwnThread(std::function<void()> post)
{
    // On the link's own thread the work runs at once; from any other it is queued to this object's
    // thread.
    if (QThread::currentThread() == thread()) {
        post();
        return;
    }
    QMetaObject::invokeMethod(this, std::move(post), Qt::QueuedConnection);
}

void ServerLink::postText(ReplyRoute route, const QString& text)
{
    // The connection is looked up when the work runs, so one closed in between is skipped.
    onOwnThread([this, route, text]() {
        if (ServerConnection* connection = connectionOf(route))
            connection->sendText(text);
    });
}

void ServerLink::postBinary(ReplyRoute route, const QByteArray& data)
{
    onOwnThread([this, route, data]() {
        if (ServerConnection* connection = connectionOf(route))
            connection->sendBinary(data);
    });
}

void ServerLink::postMessage(
    ReplyRoute route, const QString& messageType, const QString& subType, const QJsonValue& data)
{
    // Capturing by value keeps the message intact until the queued call runs.
    onOwnThread([this, route, messageType, subType, data]() {
        // The connection may have been closed since the request was made; only a live one is
        // used, and an answer with no connection to go to is not sent to every server.
        if (owns(route))
            send(messageType, subType, data, route);
    });
}

int ServerLink::authenticatedCount() const
{
    int count = 0;
    for (const auto& connection : m_connections) {
        // isAuthenticated() also requires the connection to be connected, so dropped links are not
        // counted.
        if (connection->isAuthenticated())
            ++count;
    }
    return count;
}

void ServerLink::handleConnected(ReplyRoute route)
{
    ServerConnection* connection = connectionOf(route);
    // The route may have been closed before the queued signal arrived.
    if (!connection)
        return;
    qCDebug(lcLink) << "==================================";
    qCInfo(lcLink).noquote() << "Connected to server:" << connection->urlText();
    qCDebug(lcLink) << "TLS Connection Info:";
    connection->logTls();
    qCDebug(lcLink) << "==================================";
    qCDebug(lcLink) << "Sending hello to trigger challenge...";
    // The hello carries no data; the server is expected to answer it with a challenge.
    connection->sendText(signedText(
        QStringLiteral("hello"), QStringLiteral("startup"), QJsonObject(), helloKey(connection)));
}

void ServerLink::handleDisconnected(ReplyRoute route)
{
    const ServerConnection* connection = connectionOf(route);
    if (!connection)
        return;
    qCInfo(lcLink).noquote() << "Disconnected from server:" << connection->urlText();
    // hasError() looks at the socket's last error, which may predate this disconnect.
    if (connection->hasError())
        qCDebug(lcLink).noquote() << "WebSocket error occurred: " << connection->errorString();
}

void ServerLink::handleError(ReplyRoute route, QAbstractSocket::SocketError error)
{
    const ServerConnection* connection = connectionOf(route);
    if (!connection)
        return;
    // The error enum is logged as text through QVariant.
    qCWarning(lcLink).noquote() << "WebSocket Error:"
                                << "Error Code:" << QVariant::fromValue(error).toString()
                                << "Error String:" << connection->errorString()
                                << "Server URL:" << connection->urlText();
}

void ServerLink::handleClosing(ServerConnection* connection, int code, const QString& reason)
{
    // Qt closes the connection itself (code 1009) when a message or frame passes the bounds;
    // one line per closed connection, whatever the size of what was refused. (Qt announces a
    // closing once for the WebSocket and once for its TCP socket.)
    if (code != QWebSocketProtocol::CloseCodeTooMuchData || !connection->takeOversizeNotice())
        return;
    qCWarning(lcLink).noquote() << "Server link closed, message over the size bound of"
                                << Limits::ServerMessageBytes << "bytes:" << reason
                                << "Server URL:" << connection->urlText();
}

void ServerLink::handleText(ReplyRoute route, const QString& message)
{
    qCDebug(lcLink).noquote() << "Message received from server:"
                              << MessageEnvelope::redactedForLog(message);

    // Invalid JSON, a non-object and an empty object all give an empty object and are dropped
    // alike.
    QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
    if (object.isEmpty()) {
        qCDebug(lcLink) << "Invalid JSON received.";
        return;
    }
    ServerConnection* connection = connectionOf(route);
    if (!connection || !connection->isConnected()) {
        qCDebug(lcLink) << "onTextMessageReceived: No valid socket.";
        return;
    }

    if (object.contains(QLatin1String("challenge"))) {
        qCDebug(lcLink) << "Received challenge from server.";
        // The proof signs the challenge text with the shared key, whatever key signed the hello,
        // and goes out as a bare canonical object holding only "proof", unsigned.
        const QString proof = MessageEnvelope::signPayload(
            m_sharedKey, object.value(QLatin1String("challenge")).toString().toUtf8());
        connection->sendText(QString::fromUtf8(
            MessageEnvelope::canonicalText(QJsonObject { { QStringLiteral("proof"), proof } })));
        qCDebug(lcLink) << "Sent proof to server.";
        return;
    }

    // This reply is accepted before, and without, any signature check.
    if (object.value(QLatin1String("messageType")).toString() == QLatin1String("authenticated")
        && object.value(QLatin1String("authenticatedType")).toString()
            == QLatin1String("success")) {
        // A reply without "sessionKey" stores an empty key: signingKey() then falls back to the
        // shared key, and this connection's next hello uses the shared key too.
        m_sessionKey = object.value(QLatin1String("sessionKey")).toString();
        connection->markAuthenticated(m_sessionKey);
        // The key itself never reaches the log.
        qCInfo(lcLink).noquote() << "Authenticated successfully. Session key:"
                                 << "(not logged)" << connection->urlText();
        emit authenticated(route);
        return;
    }

    // Verified against the shared key, not the session key; anything but Valid is dropped here.
    switch (MessageEnvelope::verify(object, m_sharedKey)) {
    case MessageEnvelope::Verification::MissingAuth:
        qCWarning(lcLink) << "No auth signature. Dropping message.";
        return;
    case MessageEnvelope::Verification::BadSignature:
        qCWarning(lcLink) << "HMAC verification failed. Dropping message.";
        return;
    case MessageEnvelope::Verification::Valid:
        qCDebug(lcLink) << "HMAC verified successfully.";
        break;
    }

    emit messageReceived(object.value(QLatin1String("messageType")).toString(), object, route);
}
