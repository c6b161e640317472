/*
 * Lets a running instance hear from a second start over a local socket. listen() takes the socket
 * name, and onNewConnection() gives each caller one read of at most maxRequestBytes, emits
 * showDevicesRequested() when it begins with "show-devices", then hangs up. askToShowDevices() is
 * the other end: it connects, writes the request and waits with blocking calls, so it works before
 * any event loop runs.
 */
#include "app/instancechannel.h"

#include "common/logging.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

namespace {
// The newline is what a caller sends; the server compares against the trimmed text, so
// "show-devices" with or without a newline matches.
const QByteArray showDevicesRequest = QByteArrayLiteral("show-devices\n");
} // namespace

InstanceChannel::InstanceChannel(const QString& socketPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(socketPath)
    , m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceChannel::onNewConnection);
}

InstanceChannel::~InstanceChannel()
{
    m_server->close();
}

bool InstanceChannel::listen()
{
    // Only the holder of the lock file gets here, so a socket file present now is a stale one.
    QLocalServer::removeServer(m_socketPath);
    if (!m_server->listen(m_socketPath)) {
        qCWarning(lcApp).noquote()
            << "Second start channel not available:" << m_server->errorString();
        return false;
    }
    qCDebug(lcApp).noquote() << "Listening for a second start on" << m_socketPath;
    return true;
}

void InstanceChannel::onNewConnection()
{
    // One newConnection signal may stand for several callers, so the loop takes pending
    // connections until none is left.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // Bounds what Qt buffers for this caller to maxRequestBytes.
        socket->setReadBufferSize(maxRequestBytes);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() {
            // Only the first readyRead counts: the socket is disconnected after it whatever it
            // held, so a request that arrives split in pieces is judged by its first piece alone.
            const QByteArray request = socket->read(maxRequestBytes);
            if (request.startsWith(showDevicesRequest.trimmed())) {
                qCInfo(lcApp) << "A second start asked for the devices dialog.";
                emit showDevicesRequested();
            }
            socket->disconnectFromServer();
        });
        // A caller that says nothing is dropped after the deadline.
        QTimer::singleShot(requestDeadlineMs, socket, [socket]() { socket->abort(); });
    }
}

bool InstanceChannel::askToShowDevices(const QString& socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(requestDeadlineMs))
        return false;
    socket.write(showDevicesRequest);
    // True only means the bytes left within the deadline; it does not confirm that the running
    // instance acted on them.
    const bool sent = socket.waitForBytesWritten(requestDeadlineMs);
    socket.disconnectFromServer();
    return sent;
}
