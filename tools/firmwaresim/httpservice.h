#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 server for the simulators and the tests: requests with a Content-Length body,
// keep-alive, optional TLS. What it answers is the handler's business; an answer may be
// delayed, so requests in flight can finish in any order.
class HttpService : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QString method;
        QString path; // with the query, as sent
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Response
    {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        int delayMs = 0;
        bool chunked = false; // sent with chunked transfer coding: no length known ahead
        int pauseMidBodyMs = 0; // chunked only: the second half of the body comes this much later
    };
    using Handler = std::function<Response(const Request&)>;

    // With a TLS configuration the service speaks https.
    explicit HttpService(
        Handler handler, const QSslConfiguration& tls = {}, QObject* parent = nullptr);
    ~HttpService() override;

    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const;
    QString errorString() const;
    int requestCount() const { return m_requests; }

signals:
    void requestServed(QString method, QString path, int status);

private:
    void onConnection(QTcpSocket* socket);
    void onReadyRead(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Response& response, bool close);

    Handler m_handler;
    QTcpServer* m_server = nullptr;
    QMap<QTcpSocket*, QByteArray> m_buffers;
    int m_requests = 0;
};
