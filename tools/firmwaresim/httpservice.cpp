/*
 * A minimal HTTP/1.1 server over QTcpServer, or over QSslServer when a TLS configuration is given.
 * It passes each complete request to a handler callback and writes back the Response. Bytes are
 * buffered per socket until the header block and the Content-Length body have arrived, and several
 * requests in one buffer are served in turn. A Response can delay its answer, be sent chunked, or
 * pause halfway through a chunked body; QPointer guards the socket across those timers, because a
 * disconnect deletes it.
 */
#include "httpservice.h"

#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
QByteArray reasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        // Any status without a listed reason phrase gets the word "Status".
        return "Status";
    }
}
} // namespace

HttpService::HttpService(Handler handler, const QSslConfiguration& tls, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
    if (tls.isNull()) {
        m_server = new QTcpServer(this);
    } else {
        auto* secure = new QSslServer(this);
        secure->setSslConfiguration(tls);
        m_server = secure;
    }
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this]() {
        // The loop drains every queued connection, because one signal can stand for several
        // pending sockets.
        while (QTcpSocket* socket = m_server->nextPendingConnection())
            onConnection(socket);
    });
}

HttpService::~HttpService() = default;

bool HttpService::listen(const QHostAddress& address, quint16 port)
{
    return m_server->listen(address, port);
}

quint16 HttpService::port() const
{
    return m_server->serverPort();
}

QString HttpService::errorString() const
{
    return m_server->errorString();
}

void HttpService::onConnection(QTcpSocket* socket)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
        m_buffers.remove(socket);
        socket->deleteLater();
    });
    // Bytes that arrived before these connections were made would emit no further readyRead, so
    // they are read now.
    if (socket->bytesAvailable() > 0)
        onReadyRead(socket);
}

void HttpService::onReadyRead(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    // The loop serves every complete request in the buffer and returns on a partial one, keeping
    // its bytes for the next readyRead.
    for (;;) {
        const int headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        Request request;
        request.method = QString::fromLatin1(requestLine.value(0));
        request.path = QString::fromLatin1(requestLine.value(1));
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines.at(i).indexOf(':');
            if (colon > 0)
                request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                    lines.at(i).mid(colon + 1).trimmed());
        }
        // A missing Content-Length counts as 0, so a request without a body is complete at the
        // blank line.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);
        ++m_requests;

        // The handler runs and requestServed is emitted at once, even when the answer itself is
        // delayed.
        const Response response = m_handler(request);
        const bool close = request.headers.value("connection").toLower() == "close";
        emit requestServed(request.method, request.path, response.status);
        if (response.delayMs > 0) {
            QPointer<QTcpSocket> guarded(socket);
            QTimer::singleShot(response.delayMs, this, [this, guarded, response, close]() {
                if (guarded)
                    respond(guarded, response, close);
            });
        } else {
            respond(socket, response, close);
        }
    }
}

void HttpService::respond(QTcpSocket* socket, const Response& response, bool close)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + reasonOf(response.status) + "\r\n";
    head += "Content-Type: " + response.contentType + "\r\n";
    const auto chunk = [](const QByteArray& data) {
        return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
    };
    if (response.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
        head += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
        head += "\r\n";
        // Pausing splits the body into two chunks. A 10-byte body is sent as "a"-sized halves of 5
        // bytes: "5\r\n" plus 5 bytes now, then the second chunk and the terminating "0\r\n\r\n"
        // after the pause.
        const qsizetype half
            = response.pauseMidBodyMs > 0 ? response.body.size() / 2 : response.body.size();
        socket->write(head + chunk(response.body.left(half)));
        const QByteArray rest
            = (half < response.body.size() ? chunk(response.body.mid(half)) : QByteArray())
            + "0\r\n\r\n";
        if (response.pauseMidBodyMs <= 0) {
            socket->write(rest);
        } else {
            QPointer<QTcpSocket> guarded(socket);
            QTimer::singleShot(response.pauseMidBodyMs, this, [guarded, rest, close]() {
                if (!guarded)
                    return;
                guarded->write(rest);
                if (close)
                    guarded->disconnectFromHost();
            });
            // Returning here keeps the connection open until the timer writes the rest; the timer
            // then closes it itself if asked.
            return;
        }
    } else {
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        head += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
        head += "\r\n";
        socket->write(head + response.body);
    }
    // disconnectFromHost waits for the pending writes to go out before closing.
    if (close)
        socket->disconnectFromHost();
}
