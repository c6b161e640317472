// The server link's names on the Client; the link itself is the ServerLink.
#include "app/client.h"

#include "app/serverurls.h"
#include "common/logging.h"

#include <QThread>

void Client::closeServerConnections()
{
    m_link->closeAll();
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

void Client::connectToServers()
{
    m_link->closeAll();

    QStringList urls = serverUrlList();
    if (urls.isEmpty()) {
        urls.append(QString::fromLatin1(ClientSettings::DefaultServerUrl));
        updateServerUrls(urls);
    }
    m_link->connectToServers(urls, m_settings.caCertificateFiles());
}

QWebSocket* Client::senderSocket() const
{
    return qobject_cast<QWebSocket*>(sender());
}

void Client::onConnected()
{
    m_link->handleConnected(senderSocket());
}

void Client::onDisconnected()
{
    m_link->handleDisconnected(senderSocket());
}

void Client::onError(QAbstractSocket::SocketError error)
{
    m_link->handleError(senderSocket(), error);
}

void Client::on_connectionCheck()
{
    m_link->checkConnections();
}

void Client::onTextMessageReceived(QString message)
{
    m_link->handleText(senderSocket(), message);
}

void Client::sendServerMessage(
    const QString& messageType, const QString& type, const QJsonValue& data, QWebSocket* socket)
{
    m_link->send(messageType, type, data, socket);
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
    if (!m_link->owns(srv))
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
    m_link->sendText(msg, srv);
}
