/*
 * Serves raw HTTP over plain or TLS sockets and keeps each connection's state as dynamic
 * properties on its socket. Accepted sockets become children of the server, so findChildren finds
 * them for counting and probing, and deleteLater removes them on disconnect. readyRead feeds
 * onReadyRead, which buffers until the header block and body are complete, records the request and
 * calls answer. Streaming behaviours mark the socket and hand it to refill, which bytesWritten,
 * encryptedBytesWritten and the probe timer call again as the queue drains.
 */
#include "standinhttpserver.h"

#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
// The size of one write while streaming; with nothing yet queued, 16 of these fill the backlog
// exactly.
constexpr qint64 StreamChunk = 64 * 1024;
constexpr qint64 TrickleChunk = 1024;
// Kept queued per connection, so a reader that stops reading stops the stream too.
constexpr qint64 StreamBacklog = 1024 * 1024;
// Caps the recorded body, and for Silent also how much unanswered input is still parsed.
constexpr int RecordedBodyLimit = 1024 * 1024;
// How often a streaming connection is pushed even when no write notification comes.
constexpr int StreamProbeIntervalMs = 200;
// Keys of the dynamic properties each socket carries: its unparsed input, and whether refill may
// stream to it.
const char* const BufferProperty = "standInBuffer";
const char* const StreamingProperty = "standInStreaming";

// What a connection still holds to send: for TLS, the encrypted bytes too.
qint64 queuedBytes(QTcpSocket* socket)
{
    qint64 queued = socket->bytesToWrite();
    if (auto* secure = qobject_cast<QSslSocket*>(socket))
        queued += secure->encryptedBytesToWrite();
    return queued;
}
} // namespace

// Names match case-insensitively, the first matching pair wins, and an absent header yields an
// empty array.
QByteArray StandInHttpServer::Request::header(const QByteArray& name) const
{
    for (const auto& each : headers) {
        if (each.first.compare(name, Qt::CaseInsensitive) == 0)
            return each.second;
    }
    return {};
}

StandInHttpServer::StandInHttpServer(
    Behaviour behaviour, const QSslConfiguration& tls, QObject* parent)
    : QObject(parent)
    , m_behaviour(behaviour)
{
    // A null configuration selects plain TCP; any other makes the server TLS, which url reports as
    // https.
    if (tls.isNull()) {
        m_server = new QTcpServer(this);
    } else {
        auto* secure = new QSslServer(this);
        secure->setSslConfiguration(tls);
        m_server = secure;
        m_secure = true;
    }
    // Pending once usable: for TLS, after the handshake.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            ++m_connections;
            // Parenting to the server is what openConnections and the probe rely on to find the
            // socket.
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            // Each drain of the send queue lets refill top the stream up again; refill returns at
            // once for sockets that are not streaming.
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { refill(socket); });
            if (auto* secure = qobject_cast<QSslSocket*>(socket))
                connect(secure, &QSslSocket::encryptedBytesWritten, this,
                    [this, socket] { refill(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Bytes already read in before the connection was handed over are parsed now rather
            // than waiting for more input.
            if (socket->bytesAvailable() > 0)
                onReadyRead(socket);
        }
    });
    // A stream whose send buffer is full learns that its reader is gone only when it writes
    // again: Wine, for one, sends no notification for a reset peer then. A connection the agent
    // dropped must show as closed.
    auto* probe = new QTimer(this);
    connect(probe, &QTimer::timeout, this, [this] {
        for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
            if (socket->property(StreamingProperty).toBool()
                && socket->state() == QAbstractSocket::ConnectedState)
                socket->flush();
        }
    });
    probe->start(StreamProbeIntervalMs);
}

StandInHttpServer::~StandInHttpServer() = default;

bool StandInHttpServer::listen(const QHostAddress& address, quint16 port)
{
    return m_server->listen(address, port);
}

quint16 StandInHttpServer::port() const
{
    return m_server->serverPort();
}

QString StandInHttpServer::url(const QString& path) const
{
    return QStringLiteral("%1://%2:%3%4")
        .arg(m_secure ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_server->serverAddress().toString())
        .arg(port())
        .arg(path);
}

void StandInHttpServer::setAnswer(int status, const QByteArray& body, const QByteArray& contentType)
{
    m_status = status;
    m_body = body;
    m_contentType = contentType;
}

int StandInHttpServer::openConnections() const
{
    int open = 0;
    for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
        if (socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    }
    return open;
}

void StandInHttpServer::onReadyRead(QTcpSocket* socket)
{
    QByteArray buffer = socket->property(BufferProperty).toByteArray() + socket->readAll();
    // Once a socket streams, further input is dropped unread; a Silent server keeps parsing and
    // recording requests until its buffer passes the limit.
    if (socket->property(StreamingProperty).toBool() || m_behaviour == Behaviour::Silent) {
        // Whatever comes after the first request is not looked at.
        if (m_behaviour != Behaviour::Silent || buffer.size() > RecordedBodyLimit)
            return;
    }
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    // Without the blank line that ends the headers, the partial input is stored and parsing waits
    // for more.
    if (headerEnd < 0) {
        socket->setProperty(BufferProperty, buffer);
        return;
    }
    Request request;
    // Splitting on LF and trimming each part drops the CR, so "GET /a HTTP/1.1" yields method GET
    // and path /a.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    qint64 length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines.at(i).left(colon).trimmed();
        const QByteArray value = lines.at(i).mid(colon + 1).trimmed();
        request.headers.append({ name, value });
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
    }
    const QByteArray body = buffer.mid(headerEnd + 4);
    // Waits for the whole body: with Content-Length 10 and 4 bytes read it stores the buffer, and
    // once 10 arrive it goes on. Past 1 MiB it goes on anyway and keeps only the first MiB.
    if (body.size() < length && body.size() < RecordedBodyLimit) {
        socket->setProperty(BufferProperty, buffer);
        return;
    }
    // The buffer restarts empty, so a keep-alive connection parses its next request from scratch.
    socket->setProperty(BufferProperty, QByteArray());
    request.body = body.left(RecordedBodyLimit);
    m_requests.append(request);
    emit requestReceived(request);
    answer(socket);
}

void StandInHttpServer::answer(QTcpSocket* socket)
{
    switch (m_behaviour) {
    case Behaviour::Answer:
        socket->write("HTTP/1.1 " + QByteArray::number(m_status) + " Stand-in\r\nContent-Type: "
            + m_contentType + "\r\nContent-Length: " + QByteArray::number(m_body.size()) + "\r\n"
            + m_extraHeaders + "Connection: keep-alive\r\n\r\n" + m_body);
        return;
    case Behaviour::StreamForever:
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      "Connection: close\r\n\r\n");
        // Streaming cases break out of the switch to mark the socket and start refill; Answer,
        // Silent and Trickle return instead.
        break;
    case Behaviour::HugeLength:
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Length: 17179869184\r\n\r\n");
        break;
    case Behaviour::EndlessHeaders:
        socket->write("HTTP/1.1 200 OK\r\n");
        break;
    case Behaviour::Silent:
        return;
    case Behaviour::Trickle: {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      "Connection: close\r\n\r\n");
        // The timer is a child of the socket, so it ends with the socket; Trickle ignores the
        // backlog and never sets the streaming flag.
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [this, socket] {
            if (socket->state() != QAbstractSocket::ConnectedState)
                return;
            socket->write(QByteArray(TrickleChunk, 't'));
            m_streamed += TrickleChunk;
        });
        timer->start(TrickleIntervalMs);
        return;
    }
    }
    // The flag must be set before refill, which returns at once for sockets without it.
    socket->setProperty(StreamingProperty, true);
    refill(socket);
}

void StandInHttpServer::refill(QTcpSocket* socket)
{
    if (!socket->property(StreamingProperty).toBool())
        return;
    static const QByteArray bodyChunk(StreamChunk, 'x');
    // Appends lines of "X-Filler-<n>: ", 100 'y' and CRLF, each 114 to 116 bytes, until 64 KiB is
    // reached; 566 lines end at 65546 bytes.
    static const QByteArray headerChunk = [] {
        QByteArray lines;
        for (int i = 0; lines.size() < StreamChunk; ++i)
            lines += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(100, 'y') + "\r\n";
        return lines;
    }();
    const QByteArray& chunk = m_behaviour == Behaviour::EndlessHeaders ? headerChunk : bodyChunk;
    // Writes whole chunks until the queue reaches the backlog, so a reader that stops reading
    // stops the stream; bytesStreamed counts bytes queued, not bytes the peer took.
    while (
        socket->state() == QAbstractSocket::ConnectedState && queuedBytes(socket) < StreamBacklog) {
        // A socket that no longer takes data (a TLS peer that is gone) ends the stream.
        if (socket->write(chunk) != chunk.size())
            return;
        m_streamed += chunk.size();
    }
}
