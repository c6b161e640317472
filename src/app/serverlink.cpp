#include "app/serverlink.h"

#include "protocols/messageenvelope.h"
#include "app/tlsconfiguration.h"
#include "common/limits.h"
#include "common/logging.h"

#include <QJsonDocument>
#include <QSslCipher>

ServerLink::ServerLink(const QByteArray& sharedKey, ComponentSource componentId,
    ComponentSource componentName, QObject* parent)
    : QObject(parent)
    , m_sharedKey(sharedKey)
    , m_componentId(std::move(componentId))
    , m_componentName(std::move(componentName))
{
    m_connectionCheckTimer.setParent(this);
    connect(&m_connectionCheckTimer, &QTimer::timeout, this, &ServerLink::checkConnections);
}

ServerLink::~ServerLink()
{
    closeAll();
}

void ServerLink::closeAndDelete(QWebSocket* socket)
{
    socket->disconnect();
    socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    delete socket;
}

void ServerLink::closeAll()
{
    while (!m_connections.isEmpty())
        closeAndDelete(m_connections.takeLast().socket);
}

void ServerLink::openBounded(QWebSocket* socket, const QUrl& url)
{
    // Set again on every open: nothing a server sends may grow past them, on any connection.
    socket->setMaxAllowedIncomingMessageSize(Limits::ServerMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(Limits::ServerFrameBytes);
    socket->open(url);
}

ServerLink::Connection* ServerLink::connectionOf(const QWebSocket* socket)
{
    for (Connection& connection : m_connections) {
        if (connection.socket == socket)
            return &connection;
    }
    return nullptr;
}

const ServerLink::Connection* ServerLink::connectionOf(const QWebSocket* socket) const
{
    for (const Connection& connection : m_connections) {
        if (connection.socket == socket)
            return &connection;
    }
    return nullptr;
}

QList<QWebSocket*> ServerLink::sockets() const
{
    QList<QWebSocket*> result;
    result.reserve(m_connections.size());
    for (const Connection& connection : m_connections)
        result.append(connection.socket);
    return result;
}

void ServerLink::connectSocketSignals(QWebSocket* socket, bool withErrorSignal)
{
    connect(socket, &QWebSocket::connected, this, [this, socket]() { handleConnected(socket); });
    connect(
        socket, &QWebSocket::disconnected, this, [this, socket]() { handleDisconnected(socket); });
    connect(socket, &QWebSocket::textMessageReceived, this,
        [this, socket](const QString& message) { handleText(socket, message); });
    if (withErrorSignal) {
        auto onError
            = [this, socket](QAbstractSocket::SocketError error) { handleError(socket, error); };
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        connect(socket, &QWebSocket::errorOccurred, this, onError);
#else
        connect(
            socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, onError);
#endif
    }
    // A refused certificate must leave a trace whichever way the socket was (re)opened.
    connect(socket, &QWebSocket::sslErrors, this,
        [this, socket](const QList<QSslError>& errors) { handleSslErrors(socket, errors); });
    // So must a connection closed for a message over the size bound.
    connect(socket, &QWebSocket::aboutToClose, this, [this, socket]() { handleClosing(socket); });
}

void ServerLink::connectToServers(const QStringList& urls, const QStringList& caCertificateFiles)
{
    closeAll();

    qCDebug(lcLink) << "Supported SSL Ciphers:";
    const auto ciphers = QSslConfiguration::defaultConfiguration().ciphers();
    for (const QSslCipher& cipher : ciphers)
        qCDebug(lcLink).noquote() << " -" << cipher.name() << "(" << cipher.protocolString() << ")";

    m_tlsConfiguration = serverLinkTlsConfiguration(caCertificateFiles);
    for (int i = urls.size() - 1; i >= 0; --i) {
        auto* socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, nullptr);
        socket->setSslConfiguration(m_tlsConfiguration);
        connectSocketSignals(socket, true);
        const QUrl url(urls.at(i), QUrl::TolerantMode);
        openBounded(socket, url);
        qCDebug(lcLink).noquote() << "Connecting to WebSocket server at:"
                                  << socket->requestUrl().toString();
        m_connections.append(Connection { socket, url });
    }
}

void ServerLink::startConnectionCheck(int intervalMs)
{
    m_connectionCheckTimer.start(intervalMs);
}

void ServerLink::checkConnections()
{
    for (int i = m_connections.size() - 1; i >= 0; --i) {
        Connection& connection = m_connections[i];
        if (connection.socket->state() != QAbstractSocket::ConnectedState) {
            reopen(connection);
            continue;
        }
        if (connection.authenticated) {
            connection.checksUnauthenticated = 0;
            continue;
        }
        if (++connection.checksUnauthenticated < Limits::ServerUnauthenticatedChecks)
            continue;
        // Connected, yet no answer to the hello (or to the proof) for a whole interval: the
        // server could not verify the hello or has hung. A server that has forgotten the key it
        // issued is greeted with the shared key next time.
        qCWarning(lcLink).noquote()
            << "Server link connected but not authenticated at" << connection.checksUnauthenticated
            << "checks in a row; re-opening:" << connection.socket->requestUrl().toString();
        m_issuedKeys.remove(connection.url);
        reopen(connection);
    }
}

void ServerLink::reopen(Connection& connection)
{
    QWebSocket* socket = connection.socket;
    connection.authenticated = false;
    connection.checksUnauthenticated = 0;
    const QUrl url = socket->requestUrl();
    socket->disconnect();
    socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    connectSocketSignals(socket, false);
    openBounded(socket, url);
}

bool ServerLink::owns(const QWebSocket* socket) const
{
    return socket && connectionOf(socket);
}

QByteArray ServerLink::signingKey() const
{
    return m_sessionKey.isEmpty() ? m_sharedKey : m_sessionKey.toUtf8();
}

QByteArray ServerLink::helloKey(const Connection* connection) const
{
    if (!connection)
        return signingKey();
    const QString issued = m_issuedKeys.value(connection->url);
    return issued.isEmpty() ? m_sharedKey : issued.toUtf8();
}

QString ServerLink::signedText(const QString& messageType, const QString& subType,
    const QJsonValue& data, const QByteArray& key) const
{
    const QJsonObject envelope = MessageEnvelope::sign(
        MessageEnvelope::build(messageType, subType, data, m_componentId(), m_componentName()),
        key);
    return QString::fromUtf8(MessageEnvelope::canonicalText(envelope));
}

void ServerLink::send(
    const QString& messageType, const QString& subType, const QJsonValue& data, QWebSocket* socket)
{
    const QString text = signedText(messageType, subType, data, signingKey());

    if (socket) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->sendTextMessage(text);
        return;
    }
    for (int i = m_connections.size() - 1; i >= 0; --i) {
        QWebSocket* each = m_connections.at(i).socket;
        if (each->state() == QAbstractSocket::ConnectedState)
            each->sendTextMessage(text);
    }
}

void ServerLink::sendText(const QString& text, QWebSocket* socket)
{
    if (!owns(socket))
        return;
    socket->sendTextMessage(text);
}

int ServerLink::authenticatedCount() const
{
    int count = 0;
    for (const Connection& connection : m_connections) {
        if (connection.authenticated
            && connection.socket->state() == QAbstractSocket::ConnectedState)
            ++count;
    }
    return count;
}

void ServerLink::handleConnected(QWebSocket* socket)
{
    if (!socket)
        return;
    Connection* connection = connectionOf(socket);
    if (connection) {
        connection->authenticated = false;
        connection->checksUnauthenticated = 0;
        connection->oversizeLogged = false;
    }
    const QSslConfiguration tls = socket->sslConfiguration();
    const QSslCipher cipher = tls.sessionCipher();
    qCDebug(lcLink) << "==================================";
    qCInfo(lcLink).noquote() << "Connected to server:" << socket->requestUrl().toString();
    qCDebug(lcLink) << "TLS Connection Info:";
    if (cipher.isNull()) {
        qCDebug(lcLink) << " - No cipher negotiated!";
    } else {
        qCDebug(lcLink).noquote() << " - Cipher Name:" << cipher.name();
        qCDebug(lcLink) << " - Cipher Protocol:" << cipher.protocol();
        qCDebug(lcLink).noquote() << " - Cipher Authentication Method:"
                                  << cipher.authenticationMethod();
        qCDebug(lcLink).noquote() << " - Cipher Encryption Method:" << cipher.encryptionMethod();
        qCDebug(lcLink).noquote() << " - Cipher Key Exchange Method:" << cipher.keyExchangeMethod();
        qCDebug(lcLink) << " - Cipher Used Bits:" << cipher.usedBits();
        qCDebug(lcLink) << " - Cipher Supported Bits:" << cipher.supportedBits();
    }
    qCDebug(lcLink) << " - SSL Protocol Version (QSslConfiguration):" << tls.protocol();
    qCDebug(lcLink) << "==================================";
    qCDebug(lcLink) << "Sending hello to trigger challenge...";
    const QString hello = signedText(
        QStringLiteral("hello"), QStringLiteral("startup"), QJsonObject(), helloKey(connection));
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->sendTextMessage(hello);
}

void ServerLink::handleDisconnected(QWebSocket* socket)
{
    if (!socket)
        return;
    if (Connection* connection = connectionOf(socket))
        connection->authenticated = false;
    qCInfo(lcLink).noquote() << "Disconnected from server:" << socket->requestUrl().toString();
    if (socket->error() != QAbstractSocket::UnknownSocketError)
        qCDebug(lcLink).noquote() << "WebSocket error occurred: " << socket->errorString();
}

void ServerLink::handleError(QWebSocket* socket, QAbstractSocket::SocketError error)
{
    if (!socket)
        return;
    qCWarning(lcLink).noquote() << "WebSocket Error:"
                                << "Error Code:" << QVariant::fromValue(error).toString()
                                << "Error String:" << socket->errorString()
                                << "Server URL:" << socket->requestUrl().toString();
}

void ServerLink::handleSslErrors(QWebSocket* socket, const QList<QSslError>& errors)
{
    // Never ignored: a server whose certificate does not verify is not talked to.
    for (const QSslError& error : errors)
        qCWarning(lcLink).noquote() << "TLS certificate refused:" << error.errorString()
                                    << "Server URL:" << socket->requestUrl().toString();
}

void ServerLink::handleClosing(QWebSocket* socket)
{
    // Qt closes the connection itself (code 1009) when a message or frame passes the bounds;
    // one line per closed connection, whatever the size of what was refused.
    if (socket->closeCode() != QWebSocketProtocol::CloseCodeTooMuchData)
        return;
    // Qt announces a closing once for the WebSocket and once for its TCP socket.
    Connection* connection = connectionOf(socket);
    if (!connection || connection->oversizeLogged)
        return;
    connection->oversizeLogged = true;
    qCWarning(lcLink).noquote() << "Server link closed, message over the size bound of"
                                << Limits::ServerMessageBytes << "bytes:" << socket->closeReason()
                                << "Server URL:" << socket->requestUrl().toString();
}

void ServerLink::handleText(QWebSocket* socket, const QString& message)
{
    qCDebug(lcLink).noquote() << "Message received from server:"
                              << MessageEnvelope::redactedForLog(message);

    QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
    if (object.isEmpty()) {
        qCDebug(lcLink) << "Invalid JSON received.";
        return;
    }
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        qCDebug(lcLink) << "onTextMessageReceived: No valid socket.";
        return;
    }

    if (object.contains(QLatin1String("challenge"))) {
        qCDebug(lcLink) << "Received challenge from server.";
        const QString proof = MessageEnvelope::signPayload(
            m_sharedKey, object.value(QLatin1String("challenge")).toString().toUtf8());
        socket->sendTextMessage(QString::fromUtf8(
            MessageEnvelope::canonicalText(QJsonObject { { QStringLiteral("proof"), proof } })));
        qCDebug(lcLink) << "Sent proof to server.";
        return;
    }

    if (object.value(QLatin1String("messageType")).toString() == QLatin1String("authenticated")
        && object.value(QLatin1String("authenticatedType")).toString()
            == QLatin1String("success")) {
        m_sessionKey = object.value(QLatin1String("sessionKey")).toString();
        if (Connection* connection = connectionOf(socket)) {
            connection->authenticated = true;
            connection->checksUnauthenticated = 0;
            m_issuedKeys.insert(connection->url, m_sessionKey);
        }
        // The key itself never reaches the log.
        qCInfo(lcLink).noquote() << "Authenticated successfully. Session key:"
                                 << "(not logged)" << socket->requestUrl().toString();
        emit authenticated(socket);
        return;
    }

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

    emit messageReceived(object.value(QLatin1String("messageType")).toString(), object, socket);
}
