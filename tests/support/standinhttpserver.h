#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

class QTcpServer;
class QTcpSocket;

// A hostile or broken HTTP peer for tests: it records every request and answers in one of a few
// ways a real controller, relayed site or download host never would (a body that never ends, a
// Content-Length of gigabytes, headers that never end, silence). Plain TCP, or TLS when given a
// configuration (for the agent's https-only paths), so nothing of the agent's HTTP stack is
// bypassed.
class StandInHttpServer : public QObject
{
    Q_OBJECT

public:
    enum class Behaviour {
        Answer, // status and body as set with setAnswer()
        StreamForever, // 200 with no length, then body bytes for as long as they are read
        HugeLength, // 200 with a Content-Length of 16 GiB, then body bytes as above
        EndlessHeaders, // a status line, then header lines for as long as they are read
        Silent, // reads the request and never answers
        Trickle, // 200 with no length, then a small chunk of body every TrickleIntervalMs
    };
    static constexpr int TrickleIntervalMs = 50;

    struct Request
    {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body; // at most the first MiB
        QByteArray header(const QByteArray& name) const;
    };

    // With a TLS configuration the stand-in speaks https.
    explicit StandInHttpServer(Behaviour behaviour = Behaviour::Answer,
        const QSslConfiguration& tls = {}, QObject* parent = nullptr);
    ~StandInHttpServer() override;

    bool listen(const QHostAddress& address, quint16 port = 0);
    quint16 port() const;
    QString url(const QString& path = QStringLiteral("/")) const;

    void setBehaviour(Behaviour behaviour) { m_behaviour = behaviour; }
    void setAnswer(int status, const QByteArray& body,
        const QByteArray& contentType = QByteArrayLiteral("application/json"));
    // A header line the answer carries besides the usual ones (e.g. "Location: ...").
    void addAnswerHeader(const QByteArray& name, const QByteArray& value)
    {
        m_extraHeaders += name + ": " + value + "\r\n";
    }

    QList<Request> requests() const { return m_requests; }
    // Bytes of body (or header lines) sent so far on all connections.
    qint64 bytesStreamed() const { return m_streamed; }
    // Connections accepted so far, and those still open.
    int connectionCount() const { return m_connections; }
    int openConnections() const;

signals:
    void requestReceived(const StandInHttpServer::Request& request);

private:
    struct Connection;
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket);
    void refill(QTcpSocket* socket);

    Behaviour m_behaviour;
    int m_status = 200;
    QByteArray m_body;
    QByteArray m_contentType;
    QByteArray m_extraHeaders;
    QTcpServer* m_server = nullptr;
    bool m_secure = false;
    QList<Request> m_requests;
    qint64 m_streamed = 0;
    int m_connections = 0;
};

Q_DECLARE_METATYPE(StandInHttpServer::Behaviour)
