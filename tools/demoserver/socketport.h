#pragma once

#include "transfer/serverport.h"

#include <QPointer>
#include <QtWebSockets/QWebSocket>

// The agent's end of one WebSocket as a ServerPort with a route of its own: for tests and
// benchmarks that drive a transfer over a real connection without the whole server link.
class SocketPort : public ServerPort
{
    Q_OBJECT

public:
    explicit SocketPort(QWebSocket* socket, QObject* parent = nullptr);

    ReplyRoute route() const { return m_route; }

    void postText(ReplyRoute route, const QString& text) override;
    void postBinary(ReplyRoute route, const QByteArray& data) override;
    void postMessage(ReplyRoute route, const QString& messageType, const QString& subType,
        const QJsonValue& data) override;

private:
    // The socket, when the route is this port's and the socket is connected.
    QWebSocket* socketFor(ReplyRoute route) const;

    QPointer<QWebSocket> m_socket;
    ReplyRoute m_route;
};
