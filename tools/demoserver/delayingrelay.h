#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// A TCP relay in front of a server that holds what a client sends first for a while before it
// passes it on, so that one server of a site completes its opening handshake (TLS, WebSocket
// upgrade) later than another. Everything after that first delay flows through unchanged, both
// ways; a close on either side closes the other.
class DelayingRelay : public QObject
{
    Q_OBJECT

public:
    // Relays to the target; delayMs < 0 holds every connection until release().
    DelayingRelay(const QHostAddress& targetAddress, quint16 targetPort, int delayMs,
        QObject* parent = nullptr);
    ~DelayingRelay() override;

    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const;
    // The relay's own address as a URL of the scheme: <scheme>://<address>:<port>/.
    QString url(const QString& scheme = QStringLiteral("wss")) const;

    void setDelayMs(int delayMs) { m_delayMs = delayMs; }
    // Passes on what held connections have sent, and lets later ones through at once.
    void release();

    int connectionCount() const { return m_connectionCount; }

private:
    struct Pipe;
    void onNewConnection();
    void open(Pipe* pipe);
    void flush(Pipe* pipe);
    void drop(Pipe* pipe);

    QHostAddress m_targetAddress;
    quint16 m_targetPort = 0;
    int m_delayMs = 0;
    bool m_released = false;
    QTcpServer* m_server = nullptr;
    QList<Pipe*> m_pipes;
    int m_connectionCount = 0;
};
