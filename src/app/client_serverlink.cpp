// The server link's names on the Client; the link itself is the ServerLink.
#include "app/client.h"

#include "app/serverlink.h"
#include "app/serverurls.h"
#include "common/logging.h"

void Client::closeServerConnections()
{
    m_link->closeAll();
}

QStringList Client::serverUrlList() const
{
    // Stored URLs are normalised, and an empty result falls back to the default URL, so this list
    // is never empty.
    const QStringList stored = normaliseServerUrls(m_settings.serverUrls());
    if (!stored.isEmpty())
        return stored;
    return { QString::fromLatin1(ClientSettings::DefaultServerUrl) };
}

void Client::updateServerUrls(QStringList urls)
{
    // Normalising before storing keeps the saved form the same as what serverUrlList returns.
    urls = normaliseServerUrls(urls);
    m_settings.setServerUrls(urls);
    qCDebug(lcLink) << "Server URLs updated:" << urls;
}

void Client::connectToServers()
{
    // Existing links are closed first, so a reconnect replaces them instead of adding to them.
    m_link->closeAll();

    QStringList urls = serverUrlList();
    if (urls.isEmpty()) {
        urls.append(QString::fromLatin1(ClientSettings::DefaultServerUrl));
        updateServerUrls(urls);
    }
    m_link->connectToServers(urls, m_settings.caCertificateFiles());
}

ReplyRoute Client::senderRoute() const
{
    // sender() is set only while a signal is being delivered, so this gives a socket's route only
    // when called from a slot connected to that socket.
    return m_link->routeOfSocket(sender());
}

void Client::onConnected()
{
    m_link->handleConnected(senderRoute());
}

void Client::onDisconnected()
{
    m_link->handleDisconnected(senderRoute());
}

void Client::onError(QAbstractSocket::SocketError error)
{
    m_link->handleError(senderRoute(), error);
}

void Client::on_connectionCheck()
{
    m_link->checkConnections();
}

void Client::onTextMessageReceived(QString message)
{
    m_link->handleText(senderRoute(), message);
}

void Client::sendServerMessage(
    const QString& messageType, const QString& type, const QJsonValue& data, ReplyRoute socket)
{
    m_link->send(messageType, type, data, socket);
}

void Client::queueLeafMessage(QString msg, QString type, QJsonValue data, ReplyRoute srv)
{
    m_link->postMessage(srv, msg, type, data);
}

void Client::queueServerTextMessage(QString msg, ReplyRoute srv)
{
    m_link->postText(srv, msg);
}
