/*
 * Runs a small HTTP/1.1 server on a thread of its own. start() moves the object onto that thread
 * and blocks until listen() has run there. stop() closes every connection and moves the object
 * back before ending the thread. Incoming bytes are gathered per socket in m_buffers until a full
 * head plus its Content-Length body is present; each request is then logged, matched against the
 * prefix faults, answered by the handler and written back, possibly after a delay. Fault and
 * request lists are guarded by m_mutex so other threads can change and read them while the server
 * thread uses them.
 */
#include "httpsimserver.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

Q_LOGGING_CATEGORY(lcHttpSim, "tarn.devicesim.http")

namespace {
const QByteArray HeaderEnd = "\r\n\r\n";
} // namespace

// A body that is empty or not a JSON object yields an empty object.
QJsonObject HttpSimRequest::json() const
{
    return QJsonDocument::fromJson(body).object();
}

HttpSimServer::HttpSimServer(Handler handler)
    : m_handler(std::move(handler))
{ }

HttpSimServer::~HttpSimServer()
{
    stop();
}

bool HttpSimServer::start(const QHostAddress& address, quint16 port)
{
    // A second start() while running fails; m_thread being set is what marks the server as
    // running.
    if (m_thread)
        return false;
    if (!address.isLoopback()) {
        qCWarning(lcHttpSim) << "Refusing to listen on a non-loopback address" << address;
        return false;
    }
    // The object itself moves to the new thread so that listen(), every socket slot and the
    // handler run there.
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("httpsim"));
    m_thread->start();
    moveToThread(m_thread);
    bool ok = false;
    // Blocks until listen() has run on the server thread, so ok is filled in before it is read;
    // capturing it by reference relies on this blocking call.
    QMetaObject::invokeMethod(
        this, [this, &ok, address, port] { ok = listen(address, port); },
        Qt::BlockingQueuedConnection);
    // A failed listen still tears the thread down, so a later start() can try again.
    if (!ok)
        stop();
    return ok;
}

void HttpSimServer::stop()
{
    if (!m_thread)
        return;
    // Blocking on the server thread from itself would deadlock, so a stop() issued there does
    // nothing.
    QThread* home = QThread::currentThread();
    if (home == m_thread)
        return;
    // moveToThread must be called from the object's current thread, so the move back happens
    // inside the invoked lambda, after close(); the object then survives the deletion of its
    // thread.
    QMetaObject::invokeMethod(
        this,
        [this, home] {
            close();
            moveToThread(home);
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

bool HttpSimServer::isListening() const
{
    return m_server && m_server->isListening();
}

// Runs on the server thread; m_server is a child of this object and lives there too. m_port is
// recorded only after success and is copied into every request.
bool HttpSimServer::listen(const QHostAddress& address, quint16 port)
{
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &HttpSimServer::onNewConnection);
    if (!m_server->listen(address, port)) {
        qCWarning(lcHttpSim) << "Cannot listen on" << address << port << m_server->errorString();
        return false;
    }
    m_port = port;
    qCDebug(lcHttpSim) << "Simulated HTTP API listening on" << address << port;
    return true;
}

void HttpSimServer::close()
{
    // Signals are cut before abort() so the disconnected lambda cannot remove entries from
    // m_buffers while it is being iterated; sockets have no parent, so they are deleted here.
    for (auto it = m_buffers.constBegin(); it != m_buffers.constEnd(); ++it) {
        it.key()->disconnect(this);
        it.key()->abort();
        delete it.key();
    }
    m_buffers.clear();
    delete m_server;
    m_server = nullptr;
}

void HttpSimServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // Sockets would otherwise be children of m_server; detaching them leaves m_buffers,
        // close() and the disconnected handler in charge of deleting them.
        socket->setParent(nullptr);
        m_buffers.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Only a socket still in m_buffers is scheduled for deletion, so it is deleted once.
            if (m_buffers.remove(socket))
                socket->deleteLater();
        });
    }
}

void HttpSimServer::onReadyRead(QTcpSocket* socket)
{
    auto buffer = m_buffers.find(socket);
    if (buffer == m_buffers.end())
        return;
    buffer->append(socket->readAll());
    // Loops because one read may hold several pipelined requests; a partial head or body stays in
    // the buffer for the next readyRead.
    for (;;) {
        const qsizetype headerEnd = buffer->indexOf(HeaderEnd);
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
        HttpSimRequest request;
        // The request line "GET /api/v1/screen HTTP/1.1" gives method GET and path /api/v1/screen;
        // the version is ignored.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = QString::fromUtf8(requestLine.value(1));
        request.port = m_port;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            // Header lines without a colon, or starting with one, are dropped; a repeated name
            // keeps its last value.
            if (colon > 0) {
                request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                    lines.at(i).mid(colon + 1).trimmed());
            }
        }
        // A missing or non-numeric Content-Length counts as 0. For a head ending at offset 40 and
        // a length of 10, total is 40 + 4 + 10 = 54, and the request waits until 54 bytes are
        // buffered.
        const qsizetype length = request.header("content-length").toLongLong();
        const qsizetype total = headerEnd + HeaderEnd.size() + length;
        if (buffer->size() < total)
            return;
        request.body = buffer->mid(headerEnd + HeaderEnd.size(), length);
        buffer->remove(0, total);
        answer(socket, request);
        // Looked up again after answering, so the loop ends if the socket's entry has gone.
        buffer = m_buffers.find(socket);
        if (buffer == m_buffers.end())
            return;
    }
}

std::optional<HttpSimFault> HttpSimServer::takeFault(const QString& path)
{
    QMutexLocker locker(&m_mutex);
    QString best;
    bool found = false;
    for (auto it = m_faults.constBegin(); it != m_faults.constEnd(); ++it) {
        // The longest matching prefix wins: with faults on "" and "/api/v1/device", the path
        // /api/v1/device/hw takes the second.
        if (path.startsWith(it.key()) && (!found || it.key().size() > best.size())) {
            best = it.key();
            found = true;
        }
    }
    if (!found)
        return std::nullopt;
    HttpSimFault& fault = m_faults[best];
    // The returned copy holds the count before this use. A count of 2 applies twice and the second
    // use removes the entry; a count of 0 or below is never consumed.
    const HttpSimFault copy = fault;
    if (fault.count > 0 && --fault.count == 0)
        m_faults.remove(best);
    return copy;
}

void HttpSimServer::answer(QTcpSocket* socket, const HttpSimRequest& request)
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_requestLog)
            m_requests.append(request);
    }
    const std::optional<HttpSimFault> fault = takeFault(request.path);
    // A silent fault consumes the request and writes nothing, leaving the connection open.
    if (fault && fault->silent)
        return;
    HttpSimReply reply = m_handler(request);
    if (fault) {
        // Order matters: fields are merged into the handler's JSON object (a non-object body
        // becomes {} first), then status and a replacement body override, so a fault body discards
        // the merged fields.
        if (!fault->fields.isEmpty()) {
            QJsonObject object = QJsonDocument::fromJson(reply.body).object();
            for (auto it = fault->fields.constBegin(); it != fault->fields.constEnd(); ++it)
                object.insert(it.key(), it.value());
            reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
        }
        if (fault->status != 0)
            reply.status = fault->status;
        if (!fault->body.isEmpty())
            reply.body = fault->body;
    }
    // Every reply is labelled JSON with an exact Content-Length and keep-alive, even when a fault
    // body is not JSON.
    const QByteArray bytes = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
        + reasonPhrase(reply.status) + "\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(reply.body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + reply.body;
    const int delay = fault ? fault->delayMs : 0;
    if (delay <= 0) {
        socket->write(bytes);
        return;
    }
    // The QPointer and state check cover a client that disconnects during the delay, after which
    // its socket is scheduled for deletion.
    QPointer<QTcpSocket> target(socket);
    QTimer::singleShot(delay, this, [target, bytes] {
        if (target && target->state() == QAbstractSocket::ConnectedState)
            target->write(bytes);
    });
}

void HttpSimServer::setFault(const QString& pathPrefix, const HttpSimFault& fault)
{
    QMutexLocker locker(&m_mutex);
    m_faults.insert(pathPrefix, fault);
}

void HttpSimServer::clearFaults()
{
    QMutexLocker locker(&m_mutex);
    m_faults.clear();
}

QList<HttpSimRequest> HttpSimServer::requests() const
{
    QMutexLocker locker(&m_mutex);
    return m_requests;
}

void HttpSimServer::clearRequests()
{
    QMutexLocker locker(&m_mutex);
    m_requests.clear();
}

void HttpSimServer::setRequestLog(bool on)
{
    QMutexLocker locker(&m_mutex);
    m_requestLog = on;
    // Switching the log off also drops what was already recorded.
    if (!on)
        m_requests.clear();
}

QByteArray HttpSimServer::reasonPhrase(int status)
{
    // Codes not listed get the generic phrase; for instance, 400 is sent as "HTTP/1.1 400 Status".
    switch (status) {
    case 200:
        return "OK";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}
