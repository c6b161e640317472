/*
 * Plays a TLS WebSocket server by hand on a QSslServer, which every instance creates, so the
 * server always speaks TLS. Each socket keeps its unparsed input, and whether it has upgraded, as
 * dynamic properties. onReadyRead joins new input to that buffer and lets upgrade answer the
 * handshake once the header block is complete. It then hands the rest to readFrames, which
 * consumes whole frames and stores back what remains. Text messages and close codes are recorded;
 * other frames are consumed and dropped.
 */
#include "standinwebsocketserver.h"

#include <QCryptographicHash>
#include <QSslServer>
#include <QSslSocket>
#include <QtEndian>

namespace {
const char* const BufferProperty = "standInBuffer";
const char* const UpgradedProperty = "standInUpgraded";
// What a connection may hold unparsed; an agent never sends that much at once here.
constexpr qsizetype BufferLimit = 1024 * 1024;
const QByteArray WebSocketGuid = QByteArrayLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
} // namespace

StandInWebSocketServer::StandInWebSocketServer(
    Behaviour behaviour, const QSslConfiguration& tls, QObject* parent)
    : QObject(parent)
    , m_behaviour(behaviour)
    , m_server(new QSslServer(this))
{
    m_server->setSslConfiguration(tls);
    connect(m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
        while (auto* socket = qobject_cast<QSslSocket*>(m_server->nextPendingConnection())) {
            socket->setParent(this);
            connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            // Input that arrived with the handshake is parsed at once instead of waiting for
            // another readyRead.
            onReadyRead(socket);
        }
    });
}

StandInWebSocketServer::~StandInWebSocketServer() = default;

bool StandInWebSocketServer::listen(const QHostAddress& address, quint16 port)
{
    return m_server->listen(address, port);
}

quint16 StandInWebSocketServer::port() const
{
    return m_server->serverPort();
}

QString StandInWebSocketServer::url() const
{
    return QStringLiteral("wss://%1:%2/").arg(m_server->serverAddress().toString()).arg(port());
}

int StandInWebSocketServer::openConnections() const
{
    int open = 0;
    for (QSslSocket* socket : findChildren<QSslSocket*>()) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    }
    return open;
}

void StandInWebSocketServer::onReadyRead(QSslSocket* socket)
{
    QByteArray buffer = socket->property(BufferProperty).toByteArray() + socket->readAll();
    // A frame announcing more than the limit is never parsed, so its bytes pile up here as they
    // arrive until the connection is aborted.
    if (buffer.size() > BufferLimit) {
        socket->abort();
        return;
    }
    if (!socket->property(UpgradedProperty).toBool()) {
        if (!upgrade(socket, buffer)) {
            socket->setProperty(BufferProperty, buffer);
            return;
        }
    }
    // Bytes left after the handshake's blank line go straight to frame parsing in the same call.
    readFrames(buffer);
    socket->setProperty(BufferProperty, buffer);
}

bool StandInWebSocketServer::upgrade(QSslSocket* socket, QByteArray& buffer)
{
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    QByteArray key;
    for (const QByteArray& line : buffer.left(end).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // Name matching is case-insensitive, and if several lines match, the last one wins.
        if (colon > 0 && line.left(colon).trimmed().toLower() == "sec-websocket-key")
            key = line.mid(colon + 1).trimmed();
    }
    buffer.remove(0, end + 4);
    // The accept value is the base64 SHA-1 of the client's key joined to the fixed WebSocket GUID,
    // which the client checks against its own computation.
    const QByteArray accept
        = QCryptographicHash::hash(key + WebSocketGuid, QCryptographicHash::Sha1).toBase64();
    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Accept: "
        + accept + "\r\n\r\n");
    socket->setProperty(UpgradedProperty, true);
    ++m_upgrades;
    emit upgraded();

    if (m_behaviour == Behaviour::HugeFrame) {
        // A final binary frame, unmasked as a server's are, with a 64-bit length.
        QByteArray header(10, '\0');
        // 0x82 is the final-fragment bit with the binary opcode, and 127 announces the 8-byte
        // length that follows, making a 10-byte header. Only 4096 payload bytes are sent, so the
        // client is left waiting for the rest of 2^40.
        header[0] = char(0x82);
        header[1] = char(127);
        qToBigEndian<quint64>(announcedFrameBytes(), header.data() + 2);
        socket->write(header + QByteArray(4096, 'x'));
    }
    return true;
}

void StandInWebSocketServer::readFrames(QByteArray& buffer)
{
    // Frames from a client are masked; the agent's are short and never fragmented here.
    for (;;) {
        if (buffer.size() < 2)
            return;
        // In the second byte the top bit is the mask flag and the low seven bits the length, where
        // 126 and 127 select a 2-byte or 8-byte big-endian length.
        const int opcode = uchar(buffer.at(0)) & 0x0F;
        const bool masked = (uchar(buffer.at(1)) & 0x80) != 0;
        quint64 length = uchar(buffer.at(1)) & 0x7F;
        qsizetype offset = 2;
        if (length == 126) {
            if (buffer.size() < 4)
                return;
            length = qFromBigEndian<quint16>(buffer.constData() + 2);
            offset = 4;
        } else if (length == 127) {
            if (buffer.size() < 10)
                return;
            length = qFromBigEndian<quint64>(buffer.constData() + 2);
            offset = 10;
        }
        const qsizetype maskOffset = offset;
        // A masked frame carries its 4-byte key before the payload; for example, a masked 5-byte
        // text frame needs 2 + 4 + 5 = 11 bytes.
        if (masked)
            offset += 4;
        // An incomplete frame, or one longer than the buffer limit, is left in the buffer for a
        // later call.
        if (length > quint64(BufferLimit) || quint64(buffer.size() - offset) < length)
            return;
        QByteArray payload = buffer.mid(offset, qsizetype(length));
        if (masked) {
            // Unmasking XORs payload byte i with key byte i mod 4.
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = char(payload.at(i) ^ buffer.at(maskOffset + i % 4));
        }
        buffer.remove(0, offset + qsizetype(length));

        if (opcode == 0x1) {
            m_texts.append(QString::fromUtf8(payload));
        } else if (opcode == 0x8) {
            // A close payload shorter than two bytes has no status code and is recorded as -1.
            const int code
                = payload.size() >= 2 ? qFromBigEndian<quint16>(payload.constData()) : -1;
            m_closeCodes.append(code);
            emit closeReceived(code);
        }
    }
}
