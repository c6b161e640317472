#include "app/serverlink.h"

#include "app/messageenvelope.h"
#include "app/tlsconfiguration.h"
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
    while (!m_sockets.isEmpty())
        closeAndDelete(m_sockets.takeLast());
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
        socket->open(QUrl(urls.at(i), QUrl::TolerantMode));
        qCDebug(lcLink).noquote() << "Connecting to WebSocket server at:"
                                  << socket->requestUrl().toString();
        m_sockets.append(socket);
    }
}

void ServerLink::startConnectionCheck(int intervalMs)
{
    m_connectionCheckTimer.start(intervalMs);
}

void ServerLink::checkConnections()
{
    for (int i = m_sockets.size() - 1; i >= 0; --i) {
        QWebSocket* socket = m_sockets.at(i);
        if (socket->state() == QAbstractSocket::ConnectedState)
            continue;
        const QUrl url = socket->requestUrl();
        socket->disconnect();
        socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
        connectSocketSignals(socket, false);
        socket->open(url);
    }
}

bool ServerLink::owns(const QWebSocket* socket) const
{
    return socket && m_sockets.contains(socket);
}

void ServerLink::send(
    const QString& messageType, const QString& subType, const QJsonValue& data, QWebSocket* socket)
{
    const QJsonObject envelope = MessageEnvelope::sign(
        MessageEnvelope::build(messageType, subType, data, m_componentId(), m_componentName()),
        m_sessionKey.isEmpty() ? m_sharedKey : m_sessionKey.toUtf8());
    const QString text = QString::fromUtf8(MessageEnvelope::canonicalText(envelope));

    if (socket) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->sendTextMessage(text);
        return;
    }
    for (int i = m_sockets.size() - 1; i >= 0; --i) {
        QWebSocket* each = m_sockets.at(i);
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

void ServerLink::handleConnected(QWebSocket* socket)
{
    if (!socket)
        return;
    const QSslConfiguration tls = socket->sslConfiguration();
    const QSslCipher cipher = tls.sessionCipher();
    qCDebug(lcLink) << "==================================";
    qCDebug(lcLink).noquote() << "Connected to server:" << socket->requestUrl().toString();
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
    send(QStringLiteral("hello"), QStringLiteral("startup"), QJsonObject(), socket);
}

void ServerLink::handleDisconnected(QWebSocket* socket)
{
    if (!socket)
        return;
    qCDebug(lcLink).noquote() << "Disconnected from server:" << socket->requestUrl().toString();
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
        // The key itself never reaches the log.
        qCDebug(lcLink) << "Authenticated successfully. Session key:";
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
