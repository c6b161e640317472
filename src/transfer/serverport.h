#pragma once

#include "common/replyroute.h"

#include <QByteArray>
#include <QJsonValue>
#include <QObject>
#include <QString>

// The server connections as the transfers see them: what a connection receives, and messages
// out on the route of a connection. The server link implements it; a transfer holds the port and
// the route of the connection that asked, never a socket.
//
// The senders may be called from any thread: they hop to the port's thread, in order per calling
// thread, and a message for a route whose connection is gone or not connected is dropped. The
// signals come on the port's thread (queued to receivers elsewhere).
class ServerPort : public QObject
{
    Q_OBJECT

public:
    explicit ServerPort(QObject* parent = nullptr);
    ~ServerPort() override;

    // Ready-made text (a transfer's own signed message).
    virtual void postText(ReplyRoute route, const QString& text) = 0;
    virtual void postBinary(ReplyRoute route, const QByteArray& data) = 0;
    // A message in the link's signed envelope.
    virtual void postMessage(ReplyRoute route, const QString& messageType, const QString& subType,
        const QJsonValue& data)
        = 0;

signals:
    // Every text and binary message a connection receives, as received (transfers verify their
    // own acknowledgements).
    void textReceived(ReplyRoute route, const QString& text);
    void binaryReceived(ReplyRoute route, const QByteArray& data);
    // The connection of the route was lost; `reason` is the socket's error text.
    void disconnected(ReplyRoute route, const QString& reason);
};
