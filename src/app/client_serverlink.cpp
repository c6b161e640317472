// The authenticated, signed WebSocket links to the servers.
#include "app/client.h"

#include "app/messageenvelope.h"
#include "app/serverurls.h"
#include "app/tlsconfiguration.h"
#include "common/logging.h"

#include <QJsonDocument>
#include <QSslCipher>
#include <QThread>

void Client::closeAndDelete(QWebSocket* socket)
{
    socket->disconnect();
    socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    delete socket;
}

void Client::closeServerConnections()
{
    while (!m_serverSockets.isEmpty())
        closeAndDelete(m_serverSockets.takeLast());
}

QStringList Client::serverUrlList() const
{
    const QStringList stored = normaliseServerUrls(m_settings.serverUrls());
    if (!stored.isEmpty())
        return stored;
    return { QString::fromLatin1(ClientSettings::DefaultServerUrl) };
}

void Client::updateServerUrls(QStringList urls)
{
    urls = normaliseServerUrls(urls);
    m_settings.setServerUrls(urls);
    qCDebug(lcLink) << "Server URLs updated:" << urls;
}

void Client::connectSocketSignals(QWebSocket* socket, bool withErrorSignal)
{
    connect(socket, &QWebSocket::connected, this, &Client::onConnected);
    connect(socket, &QWebSocket::disconnected, this, &Client::onDisconnected);
    connect(socket, &QWebSocket::textMessageReceived, this, &Client::onTextMessageReceived);
    if (withErrorSignal)
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        connect(socket, &QWebSocket::errorOccurred, this, &Client::onError);
#else
        connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &Client::onError);
#endif
    // A refused certificate must leave a trace whichever way the socket was (re)opened.
    connect(socket, &QWebSocket::sslErrors, this, &Client::onSslErrors);
}

void Client::connectToServers()
{
    closeServerConnections();

    QStringList urls = serverUrlList();
    if (urls.isEmpty()) {
        urls.append(QString::fromLatin1(ClientSettings::DefaultServerUrl));
        updateServerUrls(urls);
    }

    qCDebug(lcLink) << "Supported SSL Ciphers:";
    const auto ciphers = QSslConfiguration::defaultConfiguration().ciphers();
    for (const QSslCipher& cipher : ciphers)
        qCDebug(lcLink).noquote() << " -" << cipher.name() << "(" << cipher.protocolString() << ")";

    m_tlsConfiguration = serverLinkTlsConfiguration(m_settings.caCertificateFiles());
    for (int i = urls.size() - 1; i >= 0; --i) {
        auto* socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, nullptr);
        socket->setSslConfiguration(m_tlsConfiguration);
        connectSocketSignals(socket, true);
        socket->open(QUrl(urls.at(i), QUrl::TolerantMode));
        qCDebug(lcLink).noquote() << "Connecting to WebSocket server at:"
                                  << socket->requestUrl().toString();
        m_serverSockets.append(socket);
    }
}

QWebSocket* Client::senderSocket() const
{
    return qobject_cast<QWebSocket*>(sender());
}

void Client::onConnected()
{
    QWebSocket* socket = senderSocket();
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
    sendServerMessage(QStringLiteral("hello"), QStringLiteral("startup"), QJsonObject(), socket);
}

void Client::onDisconnected()
{
    QWebSocket* socket = senderSocket();
    if (!socket)
        return;
    qCDebug(lcLink).noquote() << "Disconnected from server:" << socket->requestUrl().toString();
    if (socket->error() != QAbstractSocket::UnknownSocketError)
        qCDebug(lcLink).noquote() << "WebSocket error occurred: " << socket->errorString();
}

void Client::onError(QAbstractSocket::SocketError error)
{
    QWebSocket* socket = senderSocket();
    if (!socket)
        return;
    qCWarning(lcLink).noquote() << "WebSocket Error:"
                                << "Error Code:" << QVariant::fromValue(error).toString()
                                << "Error String:" << socket->errorString()
                                << "Server URL:" << socket->requestUrl().toString();
}

void Client::onSslErrors(const QList<QSslError>& errors)
{
    QWebSocket* socket = senderSocket();
    if (!socket)
        return;
    // Never ignored: a server whose certificate does not verify is not talked to.
    for (const QSslError& error : errors)
        qCWarning(lcLink).noquote() << "TLS certificate refused:" << error.errorString()
                                    << "Server URL:" << socket->requestUrl().toString();
}

void Client::on_connectionCheck()
{
    for (int i = m_serverSockets.size() - 1; i >= 0; --i) {
        QWebSocket* socket = m_serverSockets.at(i);
        if (socket->state() == QAbstractSocket::ConnectedState)
            continue;
        const QUrl url = socket->requestUrl();
        socket->disconnect();
        socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
        connectSocketSignals(socket, false);
        socket->open(url);
    }
}

void Client::sendServerMessage(
    const QString& messageType, const QString& type, const QJsonValue& data, QWebSocket* socket)
{
    const QJsonObject envelope = MessageEnvelope::sign(
        MessageEnvelope::build(messageType, type, data, getClientUuid(), m_clientName),
        sessionKey.isEmpty() ? m_sharedKey : sessionKey.toUtf8());
    const QString text = QString::fromUtf8(MessageEnvelope::canonicalText(envelope));

    if (socket) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->sendTextMessage(text);
        return;
    }
    for (int i = m_serverSockets.size() - 1; i >= 0; --i) {
        QWebSocket* each = m_serverSockets.at(i);
        if (each->state() == QAbstractSocket::ConnectedState)
            each->sendTextMessage(text);
    }
}

void Client::queueLeafMessage(QString msg, QString type, QJsonValue data, QWebSocket* srv)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, msg, type, data, srv]() { queueLeafMessage(msg, type, data, srv); },
            Qt::QueuedConnection);
        return;
    }
    // The socket may have been deleted since the request was made; only a live one is used.
    if (!srv || !m_serverSockets.contains(srv))
        return;
    sendServerMessage(msg, type, data, srv);
}

void Client::queueServerTextMessage(QString msg, QWebSocket* srv)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, msg, srv]() { queueServerTextMessage(msg, srv); }, Qt::QueuedConnection);
        return;
    }
    if (!srv || !m_serverSockets.contains(srv))
        return;
    srv->sendTextMessage(msg);
}

void Client::onTextMessageReceived(QString message)
{
    qCDebug(lcLink).noquote() << "Message received from server:"
                              << MessageEnvelope::redactedForLog(message);

    QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
    if (object.isEmpty()) {
        qCDebug(lcLink) << "Invalid JSON received.";
        return;
    }
    QWebSocket* socket = senderSocket();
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
        sessionKey = object.value(QLatin1String("sessionKey")).toString();
        // The key itself never reaches the log.
        qCDebug(lcLink) << "Authenticated successfully. Session key:";
        sendServerMessage(
            QStringLiteral("clientInfo"), QStringLiteral("fullupdate"), getClientInfo(), socket);
        sendDeviceListAfterAuthentication(socket);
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

    handleServerMessage(object.value(QLatin1String("messageType")).toString(), object, socket);
}
