/*
 * A loopback TCP server answers 55AA request frames from an in-memory register store kept in
 * 256-byte pages. onReadyRead gathers each connection's bytes and cuts them into frames. answer
 * then logs each frame, applies the configured faults, gets a Reply from handleRequest (hooks
 * first, then the store) and turns it into reply bytes. Those bytes go into a per-connection
 * outbox with due times, and pump sends them from a single-shot timer, so delays and split replies
 * keep their order. Pages, cards, faults, hooks, the request log and the counter are guarded by
 * m_mutex; sockets and Connection objects are touched only on the simulator's thread.
 */
#include "devicesimulator.h"

#include "protocols/frame55aa.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

// Defines the category that dscifile.cpp declares and reuses, so both files log under
// tarn.devicesim.
Q_LOGGING_CATEGORY(lcDeviceSim, "tarn.devicesim")

namespace {
// Pages are created on first write, so a sparse register space costs memory only for the pages
// actually touched.
constexpr int PageSize = 256;

// A register's wire bytes, least significant first, are its byte address.
quint32 byteAddress(quint32 reg)
{
    // Example: register 0x00010000 from the wire becomes byte address 0x100 = 256, the first byte
    // of page 1.
    return qbswap(reg);
}

// Device type fills the top 8 bits, port the next 8, card the next 16 and the page index the low
// 32; address / 256 is below 2^24, so the fields never overlap. Example: type 1, port 0, card 2,
// address 0x1FF gives (1<<56)|(2<<32)|1, at offset 255 of that page.
quint64 pageKey(const DeviceSimulator::RegisterAddress& space, quint32 address)
{
    return (quint64(space.deviceType) << 56) | (quint64(space.port) << 48)
        | (quint64(space.card) << 32) | quint64(address / PageSize);
}

// Pads with zero bytes or truncates to exactly length; a hook returning 3 bytes for a 5-byte read
// yields those 3 and then two zeros.
QByteArray fitted(QByteArray bytes, int length)
{
    bytes.resize(length, '\0');
    return bytes;
}
} // namespace

// Lambdas connected to the socket and its timer each hold a shared_ptr to this state, so it stays
// alive after removal from m_connections until those connections go away with the socket.
struct DeviceSimulator::Connection
{
    struct Pending
    {
        // Milliseconds on clock after which the bytes may be written; enqueue never assigns a due
        // earlier than lastDue, so outbox stays in nondecreasing due order.
        qint64 due = 0;
        QByteArray bytes;
    };
    QTcpSocket* socket = nullptr;
    // Single-shot and a child of the socket; pump restarts it for the earliest pending due time.
    QTimer* timer = nullptr;
    QElapsedTimer clock;
    // Received bytes that do not yet form a complete frame.
    QByteArray inbox;
    QList<Pending> outbox;
    qint64 lastDue = 0;
    // Set on disconnect, on a dropped connection and on shutdown; handlers check it so callbacks
    // still queued stop touching a socket that is going away.
    bool closed = false;
};

DeviceSimulator::DeviceSimulator(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_cards({ CardAddress { 0, 0 } })
{
    connect(m_server, &QTcpServer::newConnection, this, &DeviceSimulator::onNewConnection);
}

DeviceSimulator::~DeviceSimulator()
{
    // A threaded simulator must be closed and brought back through stop(); otherwise the sockets
    // are aborted and deleted here, and the server is deleted with its QObject parent.
    if (m_thread)
        stop();
    else
        closeAllConnections();
}

bool DeviceSimulator::listen(const QHostAddress& address, quint16 port)
{
    // Simulated devices never face a real network.
    if (!address.isLoopback()) {
        qCWarning(lcDeviceSim) << "Refusing to listen on a non-loopback address" << address;
        return false;
    }
    // Closing first lets a repeated listen start clean and makes connectionCount count only this
    // listen.
    close();
    {
        QMutexLocker locker(&m_mutex);
        m_connectionCount = 0;
    }
    if (!m_server->listen(address, port)) {
        qCWarning(lcDeviceSim) << "Cannot listen on" << address << port << m_server->errorString();
        return false;
    }
    qCDebug(lcDeviceSim) << "Simulated device listening on" << address << port;
    return true;
}

void DeviceSimulator::close()
{
    m_server->close();
    closeAllConnections();
}

bool DeviceSimulator::isListening() const
{
    return m_server->isListening();
}

QHostAddress DeviceSimulator::address() const
{
    return m_server->serverAddress();
}

quint16 DeviceSimulator::port() const
{
    return m_server->serverPort();
}

bool DeviceSimulator::startInThread(const QHostAddress& address, quint16 port)
{
    // QObject::moveToThread refuses objects that have a parent, so a parented simulator cannot be
    // moved.
    if (m_thread || parent()) {
        qCWarning(lcDeviceSim) << "Simulator already running or owned by a parent";
        return false;
    }
    m_homeThread = QThread::currentThread();
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("devicesim"));
    m_thread->start();
    // Moved before listen so the QTcpServer and every socket it creates belong to the new thread.
    moveToThread(m_thread);
    bool ok = false;
    // The call blocks until listen has run on the worker thread, which is why ok can be captured
    // by reference.
    QMetaObject::invokeMethod(
        this, [this, &ok, address, port] { ok = listen(address, port); },
        Qt::BlockingQueuedConnection);
    // On failure the thread is torn down again and the object returns to this thread.
    if (!ok)
        stop();
    return ok;
}

void DeviceSimulator::stop()
{
    if (!m_thread) {
        close();
        return;
    }
    // A blocking queued call into its own thread would deadlock, so the call is refused.
    if (QThread::currentThread() == m_thread) {
        qCWarning(lcDeviceSim) << "stop() called on the simulator's own thread";
        return;
    }
    QThread* home = m_homeThread;
    // The close and the move back run on the worker thread because moveToThread must be called
    // from the object's current thread.
    QMetaObject::invokeMethod(
        this,
        [this, home] {
            close();
            moveToThread(home);
        },
        Qt::BlockingQueuedConnection);
    // The thread is quit, waited for and deleted only after the object has left it.
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

void DeviceSimulator::setCards(const QList<CardAddress>& cards)
{
    QMutexLocker locker(&m_mutex);
    m_cards = cards;
}

// Example: setTopology(2, 3) gives (0,0),(0,1),(0,2),(1,0),(1,1),(1,2); a zero or negative count
// gives an empty list, so broadcast writes then reach no card.
void DeviceSimulator::setTopology(int portCount, int cardsPerPort)
{
    QList<CardAddress> cards;
    for (int port = 0; port < portCount; ++port) {
        for (int card = 0; card < cardsPerPort; ++card)
            cards.append({ quint8(port), quint16(card) });
    }
    setCards(cards);
}

QList<DeviceSimulator::CardAddress> DeviceSimulator::cards() const
{
    QMutexLocker locker(&m_mutex);
    return m_cards;
}

void DeviceSimulator::setRegister(const RegisterAddress& address, const QByteArray& bytes)
{
    QMutexLocker locker(&m_mutex);
    // Stores byte by byte so a write crossing a page boundary lands in both pages: 4 bytes at byte
    // address 254 fill bytes 254-255 of one page and bytes 0-1 of the next.
    const quint32 start = byteAddress(address.reg);
    for (int i = 0; i < bytes.size(); ++i) {
        const quint32 at = start + quint32(i);
        QByteArray& page = m_pages[pageKey(address, at)];
        // New pages start zero-filled, which is why unwritten bytes read back as zero.
        if (page.isEmpty())
            page = QByteArray(PageSize, '\0');
        page[int(at % PageSize)] = bytes.at(i);
    }
}

QByteArray DeviceSimulator::registerBytes(const RegisterAddress& address, int length) const
{
    QMutexLocker locker(&m_mutex);
    // A negative length yields an empty array; bytes of pages never written stay zero.
    QByteArray bytes(qMax(0, length), '\0');
    const quint32 start = byteAddress(address.reg);
    for (int i = 0; i < bytes.size(); ++i) {
        const quint32 at = start + quint32(i);
        const auto page = m_pages.constFind(pageKey(address, at));
        if (page != m_pages.constEnd())
            bytes[i] = page->at(int(at % PageSize));
    }
    return bytes;
}

void DeviceSimulator::clearRegisters()
{
    QMutexLocker locker(&m_mutex);
    m_pages.clear();
}

void DeviceSimulator::setReadHook(ReadHook hook)
{
    QMutexLocker locker(&m_mutex);
    m_readHook = std::move(hook);
}

void DeviceSimulator::setWriteHook(WriteHook hook)
{
    QMutexLocker locker(&m_mutex);
    m_writeHook = std::move(hook);
}

void DeviceSimulator::setFaults(const Faults& faults)
{
    QMutexLocker locker(&m_mutex);
    m_faults = faults;
}

DeviceSimulator::Faults DeviceSimulator::faults() const
{
    QMutexLocker locker(&m_mutex);
    return m_faults;
}

void DeviceSimulator::clearFaults()
{
    setFaults(Faults());
}

// Each single-field setter changes only its own field and leaves the other faults as they are.
void DeviceSimulator::setStaleReplyFirst(bool on)
{
    QMutexLocker locker(&m_mutex);
    m_faults.staleReplyFirst = on;
}

void DeviceSimulator::setGarbageBeforeHead(const QByteArray& garbage)
{
    QMutexLocker locker(&m_mutex);
    m_faults.garbageBeforeHead = garbage;
}

void DeviceSimulator::setSplitReply(int chunkSize, int delayMs)
{
    QMutexLocker locker(&m_mutex);
    m_faults.splitChunkSize = chunkSize;
    m_faults.splitDelayMs = delayMs;
}

void DeviceSimulator::setReplyDelay(int delayMs)
{
    QMutexLocker locker(&m_mutex);
    m_faults.replyDelayMs = delayMs;
}

void DeviceSimulator::setSilent(bool on)
{
    QMutexLocker locker(&m_mutex);
    m_faults.silent = on;
}

void DeviceSimulator::dropConnectionOnNextRequest()
{
    QMutexLocker locker(&m_mutex);
    m_faults.dropConnection = true;
}

void DeviceSimulator::setStatus(quint8 status)
{
    QMutexLocker locker(&m_mutex);
    m_faults.status = status;
}

QList<DeviceSimulator::Request> DeviceSimulator::requests() const
{
    QMutexLocker locker(&m_mutex);
    return m_requests;
}

int DeviceSimulator::requestCount() const
{
    QMutexLocker locker(&m_mutex);
    return int(m_requests.size());
}

void DeviceSimulator::clearRequests()
{
    QMutexLocker locker(&m_mutex);
    m_requests.clear();
}

void DeviceSimulator::setRequestLog(bool on)
{
    QMutexLocker locker(&m_mutex);
    m_requestLog = on;
    // Switching the log off also frees the requests already kept.
    if (!on)
        m_requests.clear();
}

int DeviceSimulator::connectionCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_connectionCount;
}

std::optional<DeviceSimulator::Request> DeviceSimulator::parseRequest(const QByteArray& frame)
{
    using namespace Frame55AA;
    if (frame.size() < MinimumFrameSize || !frame.startsWith(RequestHead))
        return std::nullopt;
    const char* bytes = frame.constData();
    Request request;
    request.frame = frame;
    request.sequence = quint8(bytes[Offset::Sequence]);
    request.source = quint8(bytes[Offset::Source]);
    request.destination = quint8(bytes[Offset::Destination]);
    request.deviceType = quint8(bytes[Offset::DeviceType]);
    request.port = quint8(bytes[Offset::Port]);
    // Card and length are little-endian and the register big-endian; byteAddress later swaps the
    // register to get the store address.
    request.card = qFromLittleEndian<quint16>(bytes + Offset::Card);
    request.commandType = quint8(bytes[Offset::CommandType]);
    request.reg = qFromBigEndian<quint32>(bytes + Offset::Register);
    request.length = qFromLittleEndian<quint16>(bytes + Offset::Length);
    // For a read, length is the number of bytes asked for and the frame carries no data.
    if (request.isWrite()) {
        // A write whose declared length runs past the end of the frame is rejected instead of
        // being read short.
        if (frame.size() < HeaderSize + request.length + ChecksumSize)
            return std::nullopt;
        request.data = frame.mid(HeaderSize, request.length);
    }
    return request;
}

QByteArray DeviceSimulator::buildReply(
    const Request& request, quint8 status, const QByteArray& data)
{
    using namespace Frame55AA;
    QByteArray reply;
    reply.reserve(MinimumFrameSize + data.size());
    reply.append(ReplyHead, 2);
    reply.append(char(status));
    reply.append(char(request.sequence));
    // Destination and source are swapped so the reply is addressed back to the requester.
    reply.append(char(request.destination));
    reply.append(char(request.source));
    reply.append(char(request.deviceType));
    reply.append(char(request.port));
    reply.append(char(request.card & 0xFF));
    reply.append(char(request.card >> 8));
    reply.append(char(request.commandType));
    reply.append('\0');
    // A write acknowledgement echoes the written length but carries no data.
    const quint16 length = request.isWrite() ? request.length : quint16(data.size());
    appendRegister(reply, request.reg, length);
    if (!request.isWrite())
        reply.append(data);
    appendChecksum(reply);
    return reply;
}

DeviceSimulator::Reply DeviceSimulator::handleRequest(const Request& request)
{
    // The Reply keeps status 0; only writes are expanded over broadcast addresses, while a read
    // uses the address as sent, FF port or FF FF card included.
    Reply reply;
    if (request.isWrite()) {
        for (const RegisterAddress& address : expandBroadcast(request.address()))
            writeRegister(address, request.data);
    } else {
        reply.data = readRegister(request.address(), request.length);
    }
    return reply;
}

QByteArray DeviceSimulator::readRegister(const RegisterAddress& address, quint16 length)
{
    // The hook is copied under the lock and called without it, so a hook may call setRegister or
    // other locked methods without deadlocking on the non-recursive mutex.
    ReadHook hook;
    {
        QMutexLocker locker(&m_mutex);
        hook = m_readHook;
    }
    if (hook) {
        // A hook returning nullopt falls through to the store.
        if (std::optional<QByteArray> bytes = hook(address, length))
            return fitted(*bytes, length);
    }
    return registerBytes(address, length);
}

void DeviceSimulator::writeRegister(const RegisterAddress& address, const QByteArray& data)
{
    WriteHook hook;
    {
        QMutexLocker locker(&m_mutex);
        hook = m_writeHook;
    }
    // A hook returning true keeps the bytes out of the store.
    if (hook && hook(address, data))
        return;
    setRegister(address, data);
}

QList<DeviceSimulator::RegisterAddress> DeviceSimulator::expandBroadcast(
    const RegisterAddress& address) const
{
    // Example: port FF and card 3 with cards (0,3),(1,3),(1,4) gives (0,3) and (1,3); when no card
    // matches, the list is empty and the write goes nowhere.
    const bool allPorts = address.port == Frame55AA::AllPorts;
    const bool allCards = address.card == Frame55AA::AllCards;
    if (!allPorts && !allCards)
        return { address };
    QList<RegisterAddress> addresses;
    for (const CardAddress& card : cards()) {
        if ((allPorts || card.port == address.port) && (allCards || card.card == address.card))
            addresses.append({ address.deviceType, card.port, card.card, address.reg });
    }
    return addresses;
}

void DeviceSimulator::onNewConnection()
{
    // Drains every pending connection, since one newConnection signal may stand for several.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        connection->timer = new QTimer(socket);
        connection->timer->setSingleShot(true);
        connection->clock.start();
        m_connections.insert(socket, connection);
        {
            QMutexLocker locker(&m_mutex);
            ++m_connectionCount;
        }
        connect(
            connection->timer, &QTimer::timeout, this, [this, connection] { pump(connection); });
        connect(
            socket, &QTcpSocket::readyRead, this, [this, connection] { onReadyRead(connection); });
        // deleteLater rather than delete because the socket is still emitting this signal; the
        // timer goes with it as its child.
        connect(socket, &QTcpSocket::disconnected, this, [this, connection] {
            connection->closed = true;
            connection->timer->stop();
            m_connections.remove(connection->socket);
            connection->socket->deleteLater();
        });
    }
}

void DeviceSimulator::onReadyRead(const std::shared_ptr<Connection>& connection)
{
    using namespace Frame55AA;
    if (connection->closed)
        return;
    connection->inbox.append(connection->socket->readAll());
    QByteArray& inbox = connection->inbox;
    // Handles every complete frame already buffered, and stops as soon as answer has dropped the
    // connection.
    while (!connection->closed) {
        const int head = inbox.indexOf(RequestHead);
        if (head < 0) {
            // Keep a trailing 55 that may be the first half of the next head.
            inbox = inbox.endsWith('\x55') ? QByteArray("\x55") : QByteArray();
            return;
        }
        // Bytes before the head are discarded.
        inbox.remove(0, head);
        // The header must be complete before the command type and length can be read from it.
        if (inbox.size() < HeaderSize)
            return;
        int frameSize = MinimumFrameSize;
        // Writes add their declared data length to the minimum size; a write declaring 4 bytes
        // waits for MinimumFrameSize + 4 bytes.
        if (inbox.at(Offset::CommandType) != 0)
            frameSize += qFromLittleEndian<quint16>(inbox.constData() + Offset::Length);
        if (inbox.size() < frameSize)
            return;
        const std::optional<Request> request = parseRequest(inbox.left(frameSize));
        // The frame is removed whether or not it parses, so a malformed frame cannot stall the
        // stream.
        inbox.remove(0, frameSize);
        if (request)
            answer(connection, *request);
    }
}

void DeviceSimulator::answer(const std::shared_ptr<Connection>& connection, const Request& request)
{
    Faults faults;
    {
        // Logging, copying the faults and clearing the one-shot drop happen under one lock, so
        // exactly one request sees dropConnection.
        QMutexLocker locker(&m_mutex);
        if (m_requestLog)
            m_requests.append(request);
        faults = m_faults;
        m_faults.dropConnection = false;
    }
    emit requestReceived(request.frame);

    if (faults.dropConnection) {
        qCDebug(lcDeviceSim) << "Dropping the connection on request" << request.frame.toHex(' ');
        // Marked closed before the abort so the loop in onReadyRead and any later pump leave this
        // connection alone.
        connection->closed = true;
        connection->socket->abort();
        return;
    }
    // Silent requests have already been logged and signalled.
    if (faults.silent)
        return;

    Reply reply;
    // A forced status skips handleRequest, so writes are not stored and reads get no data.
    if (faults.status != 0)
        reply.status = faults.status;
    else
        reply = handleRequest(request);
    if (reply.silent)
        return;

    QByteArray stream;
    if (faults.staleReplyFirst) {
        Request earlier = request;
        // As quint8 the sequence wraps, so a request with sequence 0 gets a stale copy with 255.
        earlier.sequence = quint8(request.sequence - 1);
        stream += buildReply(earlier, reply.status, reply.data);
    }
    stream += faults.garbageBeforeHead;
    // A non-zero status always goes out without data.
    stream += buildReply(request, reply.status, reply.status == 0 ? reply.data : QByteArray());

    if (faults.splitChunkSize <= 0) {
        enqueue(connection, stream, faults.replyDelayMs);
        return;
    }
    // Example: a 30-byte stream, chunk size 8, reply delay 100 and split delay 20 sends 8, 8, 8
    // and 6 bytes due at now+100, +120, +140 and +160.
    for (int offset = 0; offset < stream.size(); offset += faults.splitChunkSize) {
        enqueue(connection, stream.mid(offset, faults.splitChunkSize),
            offset == 0 ? faults.replyDelayMs : faults.splitDelayMs);
    }
}

void DeviceSimulator::enqueue(
    const std::shared_ptr<Connection>& connection, const QByteArray& bytes, int delayMs)
{
    // Later replies never overtake earlier ones on the same connection.
    const qint64 due = qMax(connection->clock.elapsed(), connection->lastDue) + qMax(0, delayMs);
    connection->lastDue = due;
    connection->outbox.append({ due, bytes });
    // Pumping at once sends zero-delay bytes within this call.
    pump(connection);
}

void DeviceSimulator::pump(const std::shared_ptr<Connection>& connection)
{
    if (connection->closed) {
        connection->outbox.clear();
        return;
    }
    const qint64 now = connection->clock.elapsed();
    // Writes every entry already due, oldest first.
    while (!connection->outbox.isEmpty() && connection->outbox.first().due <= now) {
        connection->socket->write(connection->outbox.takeFirst().bytes);
        connection->socket->flush();
    }
    if (!connection->outbox.isEmpty())
        connection->timer->start(int(connection->outbox.first().due - now));
}

void DeviceSimulator::closeAllConnections()
{
    // The map is copied and cleared first so nothing found through it later refers to these
    // sockets.
    const auto connections = m_connections.values();
    m_connections.clear();
    for (const std::shared_ptr<Connection>& connection : connections) {
        connection->closed = true;
        QTcpSocket* socket = connection->socket;
        // Disconnecting from this keeps the disconnected lambda from running for a socket deleted
        // here; deleting the socket also deletes its timer.
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}
