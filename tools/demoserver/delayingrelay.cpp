/*
 * Forwards TCP connections to one target while holding back each client's first bytes. Every
 * accepted client gets a Pipe pairing it with a fresh outgoing socket. Client data collects in
 * pending, and flush() writes it only once the pipe is open and the outgoing socket is connected;
 * target data is written back to the client at once. A pipe opens after delayMs, at once when the
 * delay is 0 or release() has run, and for a negative delay only on release(). A close on either
 * side, or an error on a side no longer connected, drops the pipe and both sockets.
 */
#include "delayingrelay.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

struct DelayingRelay::Pipe
{
    QTcpSocket* client = nullptr;
    QTcpSocket* server = nullptr;
    QByteArray pending; // from the client, not passed on yet
    bool open = false; // the delay is over
};

DelayingRelay::DelayingRelay(
    const QHostAddress& targetAddress, quint16 targetPort, int delayMs, QObject* parent)
    : QObject(parent)
    , m_targetAddress(targetAddress)
    , m_targetPort(targetPort)
    , m_delayMs(delayMs)
{
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &DelayingRelay::onNewConnection);
}

DelayingRelay::~DelayingRelay()
{
    while (!m_pipes.isEmpty())
        drop(m_pipes.last());
}

bool DelayingRelay::listen(const QHostAddress& address, quint16 port)
{
    return m_server->listen(address, port);
}

quint16 DelayingRelay::port() const
{
    return m_server->serverPort();
}

QString DelayingRelay::url(const QString& scheme) const
{
    return QStringLiteral("%1://%2:%3/")
        .arg(scheme, m_server->serverAddress().toString())
        .arg(port());
}

void DelayingRelay::release()
{
    m_released = true;
    const QList<Pipe*> pipes = m_pipes;
    for (Pipe* pipe : pipes)
        open(pipe);
}

void DelayingRelay::onNewConnection()
{
    while (QTcpSocket* client = m_server->nextPendingConnection()) {
        ++m_connectionCount;
        auto* pipe = new Pipe;
        pipe->client = client;
        pipe->server = new QTcpSocket(this);
        m_pipes.append(pipe);

        connect(client, &QTcpSocket::readyRead, this, [this, pipe]() {
            pipe->pending += pipe->client->readAll();
            flush(pipe);
        });
        connect(pipe->server, &QTcpSocket::connected, this, [this, pipe]() { flush(pipe); });
        connect(pipe->server, &QTcpSocket::readyRead, this,
            [pipe]() { pipe->client->write(pipe->server->readAll()); });
        for (QTcpSocket* side : { client, pipe->server }) {
            connect(side, &QTcpSocket::disconnected, this, [this, pipe]() { drop(pipe); });
            connect(side, &QTcpSocket::errorOccurred, this, [this, pipe, side]() {
                if (side->state() != QAbstractSocket::ConnectedState)
                    drop(pipe);
            });
        }
        pipe->server->connectToHost(m_targetAddress, m_targetPort);

        // Example: a delay of 300 opens the pipe 300 ms after accept; a delay of -5 schedules
        // nothing, leaving the pipe held until release().
        if (m_released || m_delayMs == 0)
            open(pipe);
        else if (m_delayMs > 0)
            QTimer::singleShot(m_delayMs, pipe->server, [this, pipe]() { open(pipe); });
    }
}

void DelayingRelay::open(Pipe* pipe)
{
    if (!m_pipes.contains(pipe))
        return; // dropped while it waited
    pipe->open = true;
    flush(pipe);
}

void DelayingRelay::flush(Pipe* pipe)
{
    // Called from open(), from connected and from client readyRead; whichever of these comes last
    // finds all three conditions met and sends.
    if (!pipe->open || pipe->server->state() != QAbstractSocket::ConnectedState
        || pipe->pending.isEmpty())
        return;
    pipe->server->write(pipe->pending);
    pipe->pending.clear();
}

void DelayingRelay::drop(Pipe* pipe)
{
    // Both sockets report their close; removeOne() lets only the first report act, and
    // disconnect(this) stops further signals from these sockets.
    if (!m_pipes.removeOne(pipe))
        return;
    for (QTcpSocket* side : { pipe->client, pipe->server }) {
        side->disconnect(this);
        // What one side sent before it closed still reaches the other.
        if (side == pipe->client && pipe->server->state() == QAbstractSocket::ConnectedState)
            pipe->server->write(side->readAll());
        if (side == pipe->server && pipe->client->state() == QAbstractSocket::ConnectedState)
            pipe->client->write(side->readAll());
    }
    pipe->client->disconnectFromHost();
    pipe->server->disconnectFromHost();
    pipe->client->deleteLater();
    pipe->server->deleteLater();
    // The sockets go through deleteLater() since this can run inside one of their own signals; the
    // Pipe itself is a plain struct and is deleted at once.
    delete pipe;
}
