#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QThread;

// One HTTP request as a simulated controller received it.
struct HttpSimRequest
{
    QByteArray method;
    QString path; // with the query, as sent
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    quint16 port = 0; // the port it arrived on

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    QJsonObject json() const;
};

struct HttpSimReply
{
    int status = 200;
    QByteArray body;
};

// Misbehaviour for the requests whose path starts with a prefix.
struct HttpSimFault
{
    int delayMs = 0; // pause before the reply
    int status = 0; // non-zero: the reply carries this HTTP status
    QByteArray body; // non-empty: replaces the body (for instance text that is not JSON)
    QJsonObject fields; // merged into the JSON reply ("message", "code", ...)
    bool silent = false; // never answered
    int count = -1; // requests it applies to; -1: all
};

// A minimal HTTP/1.1 server (keep-alive, Content-Length bodies) on a loopback address, running
// in a thread of its own. A handler (called on that thread) answers each request; faults change
// the answers. The fault and request lists may be used from any thread.
class HttpSimServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<HttpSimReply(const HttpSimRequest&)>;

    explicit HttpSimServer(Handler handler);
    ~HttpSimServer() override;

    // Only loopback addresses are accepted.
    bool start(const QHostAddress& address, quint16 port);
    void stop();
    bool isListening() const;

    // The fault with the longest matching prefix applies ("" matches every path).
    void setFault(const QString& pathPrefix, const HttpSimFault& fault);
    void clearFaults();

    QList<HttpSimRequest> requests() const;
    void clearRequests();
    // Every request is kept for requests() unless switched off, as a run of hours must.
    void setRequestLog(bool on);

    static QByteArray reasonPhrase(int status);

private:
    bool listen(const QHostAddress& address, quint16 port);
    void close();
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const HttpSimRequest& request);
    // The fault for a path (consuming one use of a counted fault); nullopt when none.
    std::optional<HttpSimFault> takeFault(const QString& path);

    Handler m_handler;
    QTcpServer* m_server = nullptr;
    QThread* m_thread = nullptr;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    quint16 m_port = 0;

    mutable QMutex m_mutex; // everything below
    QHash<QString, HttpSimFault> m_faults;
    QList<HttpSimRequest> m_requests;
    bool m_requestLog = true;
};

// Lets tests put faults in data tables.
Q_DECLARE_METATYPE(HttpSimFault)
