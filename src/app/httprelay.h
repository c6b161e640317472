#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QWebSocket;

// Performs HTTP requests a server asks for on the agent's network (typically a controller's own
// web API) and hands each answer back for the requesting connection. Every request is answered
// on its own, with its own request id; any number may be in flight. Only http and https URLs are
// requested: other schemes (file:, qrc:, ...) would read local files and are refused at once.
class HttpRelay : public QObject
{
    Q_OBJECT

public:
    // Hands a finished "http"/"reply" data object to the connection that asked; it is dropped
    // there when that connection has gone meanwhile.
    using ReplySink = std::function<void(const QJsonObject& reply, QWebSocket* srv)>;

    HttpRelay(QNetworkAccessManager* network, ReplySink sink, QObject* parent = nullptr);

    void process(const QString& method, const QString& url, const QJsonObject& data,
        const QString& requestId, QWebSocket* srv);

    // The diagnostic log of a finished reply (any reply, not only the relay's).
    static void logFinishedReply(QObject* sender);

private:
    void answer(QNetworkReply* reply, const QString& method, const QString& url,
        const QString& requestId, QWebSocket* srv);
    static QJsonObject replyHead(
        const QString& method, const QString& url, const QString& requestId);

    QNetworkAccessManager* m_network;
    ReplySink m_sink;
};
