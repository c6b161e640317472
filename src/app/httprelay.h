#pragma once

#include "common/replyroute.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

class HttpExchange;

// Performs HTTP requests a server asks for on the agent's network (typically a controller's own
// web API) and hands each answer back for the requesting connection. Every request is answered
// on its own, with its own request id; any number may be in flight. Only http and https URLs are
// requested: other schemes (file:, qrc:, ...) would read local files and are refused at once.
// Every request is answered: one whose answer is larger than Limits::RelayReplyMaxBytes, or not
// complete within the deadline, is aborted and answered as failed.
class HttpRelay : public QObject
{
    Q_OBJECT

public:
    // Hands a finished "http"/"reply" data object to the connection that asked; it is dropped
    // there when that connection has gone meanwhile.
    using ReplySink = std::function<void(const QJsonObject& reply, ReplyRoute srv)>;

    // `deadlineMs`: how long a request may take until it is answered as failed.
    HttpRelay(ReplySink sink, int deadlineMs, QObject* parent = nullptr);

    void process(const QString& method, const QString& url, const QJsonObject& data,
        const QString& requestId, ReplyRoute srv);

    // The diagnostic log of a finished reply (any reply, not only the relay's).
    static void logFinishedReply(QObject* sender);

private:
    void answer(HttpExchange* exchange, const QString& method, const QString& url,
        const QString& requestId, ReplyRoute srv);
    static QJsonObject replyHead(
        const QString& method, const QString& url, const QString& requestId);

    ReplySink m_sink;
    int m_deadlineMs;
};
