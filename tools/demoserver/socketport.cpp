/*
 * Wraps one WebSocket as a ServerPort with a route number unique within the process. It forwards
 * the socket's messages tagged with that route and sends replies only to that route while the
 * socket is connected. Each post runs in the port's thread through invokeMethod, directly when the
 * caller is already there, and the socket is checked only when the post runs.
 */
#include "socketport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>

namespace {
// Atomic, so ports created on different threads still get distinct routes, starting at 1.
std::atomic<quint64> g_nextRoute { 1 };
} // namespace

SocketPort::SocketPort(QWebSocket* socket, QObject* parent)
    : ServerPort(parent)
    , m_socket(socket)
    , m_route(g_nextRoute.fetch_add(1))
{
    connect(socket, &QWebSocket::textMessageReceived, this,
        [this](const QString& text) { emit textReceived(m_route, text); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
        [this](const QByteArray& data) { emit binaryReceived(m_route, data); });
    connect(socket, &QWebSocket::disconnected, this,
        [this]() { emit disconnected(m_route, m_socket ? m_socket->errorString() : QString()); });
}

QWebSocket* SocketPort::socketFor(ReplyRoute route) const
{
    // Replies for another route, or after the socket closed or was destroyed, are dropped without
    // notice.
    if (route != m_route || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return nullptr;
    return m_socket.data();
}

void SocketPort::postText(ReplyRoute route, const QString& text)
{
    QMetaObject::invokeMethod(this, [this, route, text]() {
        if (QWebSocket* socket = socketFor(route))
            socket->sendTextMessage(text);
    });
}

void SocketPort::postBinary(ReplyRoute route, const QByteArray& data)
{
    QMetaObject::invokeMethod(this, [this, route, data]() {
        if (QWebSocket* socket = socketFor(route))
            socket->sendBinaryMessage(data);
    });
}

void SocketPort::postMessage(
    ReplyRoute route, const QString& messageType, const QString& subType, const QJsonValue& data)
{
    // Unsigned: what a test's server reads is the envelope's fields.
    const QJsonObject envelope { { QStringLiteral("messageType"), messageType },
        { messageType + QStringLiteral("Type"), subType }, { QStringLiteral("data"), data } };
    // The subtype key is derived from the type: messageType "file" puts the subType under
    // "fileType".
    postText(route, QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact)));
}
