#include "protocols/frameexchange.h"

#include "common/agentlatency.h"
#include "common/logging.h"
#include "protocols/frame55aa.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QtEndian>

namespace {
constexpr int ConnectAttempts = 2;
constexpr int ConnectTimeoutMs = 800;
constexpr int ReadStepMs = 50;

bool ensureConnected(QTcpSocket* socket, const QString& host, quint16 port)
{
    for (int attempt = 0; attempt < ConnectAttempts; ++attempt) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            return true;
        socket->close();
        socket->setReadBufferSize(FrameReadBufferBytes);
        socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
        socket->waitForConnected(ConnectTimeoutMs);
    }
    return socket->state() == QAbstractSocket::ConnectedState;
}
} // namespace

QByteArray exchangeFrame(
    QTcpSocket* socket, const QString& host, quint16 port, const QByteArray& request, int timeoutMs)
{
    using namespace Frame55AA;
    if (!socket)
        return {};
    if (!ensureConnected(socket, host, port)) {
        qCDebug(lcProtocol) << "Cannot connect to" << host << port << socket->errorString();
        // No frame leaves: a command waiting for one is not for the next poll's frame to take.
        AgentLatency::instance().nothingToSend(host);
        return {};
    }

    // Whatever is buffered belongs to an earlier request that gave up waiting.
    socket->readAll();
    const char sequence = request.size() > Offset::Sequence ? request.at(Offset::Sequence) : '\0';
    socket->write(request);
    socket->flush();
    // Ends the agent's share of a server command's latency when one waits for this controller.
    AgentLatency::instance().noteSent(host);
    QElapsedTimer clock;
    clock.start();

    QByteArray reply;
    qint64 wanted = HeaderSize;
    while (clock.elapsed() < timeoutMs) {
        if (socket->bytesAvailable() < wanted) {
            const int step
                = int(qMin<qint64>(ReadStepMs, qMax<qint64>(1, timeoutMs - clock.elapsed())));
            if (!socket->waitForReadyRead(step)) {
                // Nothing more can come once the device has closed the connection; waiting out the
                // time-out would only spin.
                if (socket->state() != QAbstractSocket::ConnectedState) {
                    qCDebug(lcProtocol)
                        << "Connection lost reading command" << host << clock.elapsed();
                    return reply;
                }
                continue;
            }
        }
        reply.append(socket->read(wanted));

        const int head = reply.indexOf(ReplyHead);
        if (head > 0)
            reply.remove(0, head);
        if (reply.size() < HeaderSize) {
            wanted = HeaderSize - reply.size();
            continue;
        }
        if (reply.at(Offset::Sequence) != sequence) {
            // A late reply to an earlier request: start over with the next frame.
            reply.clear();
            wanted = HeaderSize;
            continue;
        }
        if (reply.at(Offset::CommandType) != 0) {
            // A write acknowledgement carries no data, whatever its length field says.
            if (reply.size() >= MinimumFrameSize)
                return reply;
            wanted = MinimumFrameSize - reply.size();
            continue;
        }
        const qint16 length = qFromLittleEndian<qint16>(reply.constData() + Offset::Length);
        wanted = HeaderSize + length + ChecksumSize - reply.size();
        if (wanted <= 0)
            return reply;
    }
    qCDebug(lcProtocol) << "TO reading command" << clock.elapsed();
    return reply;
}
