/*
 * Drives exchangeFrame against a DeviceSimulator that runs on its own thread at a loopback
 * address. The tests inject delivery faults (stale replies, leading garbage, split or late chunks,
 * silence, dropped connections) and check the reply bytes, time-out logging through LogCapture,
 * and the requests and register bytes the simulator records. init() resets every part of the
 * simulator and creates a fresh socket, which cleanup() aborts. Within a test, exchange() reuses
 * that socket, so connection counts show whether it reconnected. Other tests write a raw byte
 * stream to the simulator and run exchangeFrame against a peer that never stops sending.
 */
#include "common/ports.h"
#include "devicesim/devicesimulator.h"
#include "logcapture.h"
#include "protocols/frame55aa.h"
#include "protocols/frameexchange.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <memory>

using namespace Frame55AA;

namespace {
// The simulator listens on DeviceIp. NobodyIp has no listener, except in the flooding test, which
// binds its own peer there.
const QString DeviceIp = QStringLiteral("127.0.0.5");
const QString NobodyIp = QStringLiteral("127.0.0.9");
// Long enough that only tests passing a shorter time-out ever run into one.
constexpr int GenerousTimeoutMs = 10000;
constexpr quint32 SerialRegister = 0x16000000;
const QByteArray Serial = QByteArray::fromHex("0123456789ABCDEF");

// Sending-card registers use port 0 and card 0 in the simulator's address.
DeviceSimulator::RegisterAddress sendingCard(quint32 reg)
{
    return { SendingCard, 0, 0, reg };
}

DeviceSimulator::RegisterAddress receivingCard(quint8 port, quint16 card, quint32 reg)
{
    return { ReceivingCard, port, card, reg };
}

// The reply a well-behaved device sends to this request.
QByteArray goodReply(const QByteArray& request, const QByteArray& data)
{
    return DeviceSimulator::buildReply(*DeviceSimulator::parseRequest(request), 0, data);
}

QByteArray cardWrite(quint8 port, quint16 card, quint32 reg, const QByteArray& data)
{
    QByteArray frame = makeCardHeader(0x00, port, card, false);
    // The size field is taken from the data length, cast to quint16.
    appendRegister(frame, reg, quint16(data.size()));
    frame.append(data);
    appendChecksum(frame);
    return frame;
}

QByteArray cardRead(quint8 port, quint16 card, quint32 reg, quint16 length)
{
    QByteArray frame = makeCardHeader(0x00, port, card, true);
    appendRegister(frame, reg, length);
    appendChecksum(frame);
    return frame;
}
// A host on the 55AA port that answers every connection with bytes that never end, on a thread
// of its own (the exchange blocks the test's thread).
class FloodingPeer : public QObject
{
public:
    // Every accepted connection is flooded at once and again on each bytesWritten, so the peer
    // keeps sending for as long as the client stays connected.
    explicit FloodingPeer(const QHostAddress& address)
    {
        m_server.listen(address, Ports::Frame55AA);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* peer = m_server.nextPendingConnection()) {
                connect(peer, &QTcpSocket::bytesWritten, peer, [peer] { flood(peer); });
                flood(peer);
            }
        });
    }
    bool isListening() const { return m_server.isListening(); }

private:
    // Writing stops once 4 × 64 KiB are queued or the socket disconnects; bytesWritten starts it
    // again.
    static void flood(QTcpSocket* peer)
    {
        // The fill byte is neither 55 nor AA, so no reply head ever appears in the stream.
        static const QByteArray garbage(64 * 1024, '\x5a');
        while (peer->state() == QAbstractSocket::ConnectedState
            && peer->bytesToWrite() < 4 * garbage.size())
            peer->write(garbage);
    }
    QTcpServer m_server;
};

} // namespace

class tst_FrameExchange : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void readReturnsTheDeviceReply();
    void faultyDeliveryStillGivesTheReply_data();
    void faultyDeliveryStillGivesTheReply();
    void replyLaterThanTimeOutGivesNothing();
    void timeOutReturnsThePartialReply();
    void silentDeviceGivesEmptyReply();
    void droppedConnectionReconnectsOnNextExchange();
    void nothingListeningGivesEmptyReplyPromptly();
    void writeAcknowledgementCompleteAtTwentyBytes();
    void deviceErrorKeepsStatusAndGivesNoPayload();
    void registersShareOneByteSpace();
    void hooksComputeReadsAndSeeWrites();
    void simulatorAnswersEveryFrameOfAStream();
    void floodingPeerFillsNoMoreThanTheReadBuffer();

private:
    QByteArray exchange(const QByteArray& request, int timeoutMs = GenerousTimeoutMs)
    {
        // This goes through the fixture's socket, so successive exchanges in one test share a
        // connection until it drops.
        return exchangeFrame(m_socket.get(), DeviceIp, Ports::Frame55AA, request, timeoutMs);
    }

    std::unique_ptr<DeviceSimulator> m_device;
    std::unique_ptr<QTcpSocket> m_socket;
};

// One simulator serves every test, and the test run stops here if it fails to start.
void tst_FrameExchange::initTestCase()
{
    m_device = std::make_unique<DeviceSimulator>();
    QVERIFY(m_device->startInThread(QHostAddress(DeviceIp)));
}

void tst_FrameExchange::cleanupTestCase()
{
    m_device->stop();
    m_device.reset();
}

// Hooks, faults, stored registers and recorded requests are all cleared, the topology is set back
// to one port with one card, and the serial is stored again. This way no test sees state left by
// another.
void tst_FrameExchange::init()
{
    m_device->clearFaults();
    m_device->clearRegisters();
    m_device->clearRequests();
    m_device->setReadHook({});
    m_device->setWriteHook({});
    m_device->setTopology(1, 1);
    m_device->setRegister(sendingCard(SerialRegister), Serial);
    m_socket = std::make_unique<QTcpSocket>();
}

void tst_FrameExchange::cleanup()
{
    // abort() drops the connection at once, without flushing, before the socket is destroyed.
    m_socket->abort();
    m_socket.reset();
}

// The reply is compared byte for byte with the one the simulator builds itself, and the recorded
// request must equal the frame sent.
void tst_FrameExchange::readReturnsTheDeviceReply()
{
    LogCapture log;
    const int connectionsBefore = m_device->connectionCount();
    const QByteArray request = makeReadRequest(SerialRegister, 8);
    const QByteArray reply = exchange(request);
    QCOMPARE(reply.toHex(' '), goodReply(request, Serial).toHex(' '));
    QCOMPARE(replyPayload(reply), Serial);
    QCOMPARE(m_device->requestCount(), 1);
    QCOMPARE(m_device->requests().first().frame, request);
    QVERIFY(!log.contains("TO reading command"));

    // The connection stays up between exchanges.
    QCOMPARE(replyPayload(exchange(makeReadRequest(SerialRegister, 8))), Serial);
    QCOMPARE(m_device->connectionCount() - connectionsBefore, 1);
}

// The stale fault sends a reply with the wrong sequence first, which the exchange has to skip. The
// garbage contains AA bytes not followed by 55.
void tst_FrameExchange::faultyDeliveryStillGivesTheReply_data()
{
    QTest::addColumn<DeviceSimulator::Faults>("faults");
    DeviceSimulator::Faults stale;
    stale.staleReplyFirst = true;
    QTest::newRow("stale sequence first") << stale;
    DeviceSimulator::Faults garbage;
    garbage.garbageBeforeHead = QByteArray::fromHex("0102AA03AA");
    QTest::newRow("garbage before head") << garbage;
    DeviceSimulator::Faults split;
    split.splitChunkSize = 3;
    split.splitDelayMs = 20;
    QTest::newRow("split reply") << split;
    DeviceSimulator::Faults headSplit;
    // For example, 02 03 and the head's AA fill the first 3-byte chunk, and 55 starts the next
    // one.
    headSplit.garbageBeforeHead = QByteArray::fromHex("0203");
    headSplit.splitChunkSize = 3; // the head's AA and 55 arrive in different chunks
    headSplit.splitDelayMs = 20;
    QTest::newRow("head split across chunks") << headSplit;
    DeviceSimulator::Faults slow;
    // 300 ms is well inside the 10 s time-out.
    slow.replyDelayMs = 300;
    QTest::newRow("slow within time-out") << slow;
    // This starts from the stale fault and adds every other fault on top of it.
    DeviceSimulator::Faults everything = stale;
    everything.garbageBeforeHead = garbage.garbageBeforeHead;
    everything.splitChunkSize = 7;
    everything.splitDelayMs = 10;
    everything.replyDelayMs = 100;
    QTest::newRow("all together") << everything;
}

void tst_FrameExchange::faultyDeliveryStillGivesTheReply()
{
    QFETCH(DeviceSimulator::Faults, faults);
    LogCapture log;
    m_device->setFaults(faults);
    const QByteArray request = makeReadRequest(SerialRegister, 8);
    const QByteArray reply = exchange(request);
    QCOMPARE(reply.toHex(' '), goodReply(request, Serial).toHex(' '));
    QVERIFY(!log.contains("TO reading command"));
}

void tst_FrameExchange::replyLaterThanTimeOutGivesNothing()
{
    LogCapture log;
    // The reply comes 5000 ms after the request, past the 1000 ms time-out. The empty reply, the
    // time elapsed and the log line show the exchange waited out the full time-out.
    m_device->setReplyDelay(5000);
    QElapsedTimer clock;
    clock.start();
    const QByteArray reply = exchange(makeReadRequest(SerialRegister, 8), 1000);
    QVERIFY(reply.isEmpty());
    QVERIFY(clock.elapsed() >= 1000);
    QVERIFY(log.contains("TO reading command"));
}

void tst_FrameExchange::timeOutReturnsThePartialReply()
{
    LogCapture log;
    // The first 10 bytes arrive, but the next chunk would come only after 8000 ms, past the 2000
    // ms time-out. Those 10 bytes are shorter than a header, so the payload is empty.
    m_device->setSplitReply(10, 8000);
    const QByteArray request = makeReadRequest(SerialRegister, 8);
    const QByteArray reply = exchange(request, 2000);
    QCOMPARE(reply.toHex(' '), goodReply(request, Serial).left(10).toHex(' '));
    QVERIFY(replyPayload(reply).isEmpty());
    const QStringList lines = log.lines().filter("TO reading command");
    QCOMPARE(lines.size(), 1);
    // The line carries the elapsed milliseconds.
    const int elapsed = lines.first().section(' ', -1).toInt();
    QVERIFY2(elapsed >= 2000, qPrintable(lines.first()));
}

void tst_FrameExchange::silentDeviceGivesEmptyReply()
{
    LogCapture log;
    // The device records the request but never answers it.
    m_device->setSilent(true);
    const QByteArray request = makeReadRequest(SerialRegister, 8);
    QVERIFY(exchange(request, 1000).isEmpty());
    QVERIFY(log.contains("TO reading command"));
    QCOMPARE(m_device->requestCount(), 1);
    QCOMPARE(m_device->requests().first().frame, request);
}

// The first exchange opens one connection, and the dropped exchange still counts as a request. The
// third reconnects, which gives two connections and three requests.
void tst_FrameExchange::droppedConnectionReconnectsOnNextExchange()
{
    const int connectionsBefore = m_device->connectionCount();
    QCOMPARE(replyPayload(exchange(makeReadRequest(SerialRegister, 8))), Serial);
    m_device->dropConnectionOnNextRequest();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(exchange(makeReadRequest(SerialRegister, 8)).isEmpty());
    // A closed connection ends the wait instead of running out the time-out.
    QVERIFY2(clock.elapsed() < GenerousTimeoutMs / 2, qPrintable(QString::number(clock.elapsed())));

    QCOMPARE(replyPayload(exchange(makeReadRequest(SerialRegister, 8))), Serial);
    QCOMPARE(m_device->connectionCount() - connectionsBefore, 2);
    QCOMPARE(m_device->requestCount(), 3);
}

void tst_FrameExchange::nothingListeningGivesEmptyReplyPromptly()
{
    // 20 s is a time-out that a refused connection must never reach. A null socket also gives an
    // empty reply.
    constexpr int ReadTimeoutMs = 20000;
    QTcpSocket socket;
    QElapsedTimer clock;
    clock.start();
    const QByteArray reply = exchangeFrame(
        &socket, NobodyIp, Ports::Frame55AA, makeReadRequest(SerialRegister, 8), ReadTimeoutMs);
    QVERIFY(reply.isEmpty());
    // Two refused connection attempts, no read time-out.
    QVERIFY2(clock.elapsed() < ReadTimeoutMs / 4, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(
        exchangeFrame(nullptr, DeviceIp, Ports::Frame55AA, makeReadRequest(0, 1), 100).isEmpty());
}

// Two ports with three cards each. The write to all cards of port 0 has to reach cards 0 to 2
// there, and port 1 must stay zero.
void tst_FrameExchange::writeAcknowledgementCompleteAtTwentyBytes()
{
    LogCapture log;
    m_device->setTopology(2, 3);
    const QByteArray data = QByteArray(5, char(0x80));
    const QByteArray request = cardWrite(0, AllCards, 0x01000002, data);
    const QByteArray reply = exchange(request);

    // The acknowledgement echoes the written length but carries no data; waiting for those bytes
    // would run into the time-out.
    QCOMPARE(reply.size(), MinimumFrameSize);
    QVERIFY(reply.at(Offset::CommandType) != 0);
    QCOMPARE(int(reply.at(Offset::Length)), data.size());
    QCOMPARE(reply.at(Offset::Sequence), request.at(Offset::Sequence));
    QVERIFY(!log.contains("TO reading command"));

    for (quint16 card = 0; card < 3; ++card) {
        QCOMPARE(m_device->registerBytes(receivingCard(0, card, 0x01000002), 5), data);
        QCOMPARE(
            m_device->registerBytes(receivingCard(1, card, 0x01000002), 5), QByteArray(5, '\0'));
    }
}

void tst_FrameExchange::deviceErrorKeepsStatusAndGivesNoPayload()
{
    // The simulator answers with status 05, so the reply is only a header and checksum.
    m_device->setStatus(0x05);
    const QByteArray reply = exchange(makeReadRequest(SerialRegister, 8));
    QCOMPARE(reply.size(), MinimumFrameSize);
    QCOMPARE(int(reply.at(Offset::Status)), 0x05);
    QVERIFY(replyPayload(reply).isEmpty());
}

void tst_FrameExchange::registersShareOneByteSpace()
{
    // Brightness written to every card of every port shows as byte 1 of the parameter block.
    QVERIFY(
        !exchange(cardWrite(AllPorts, AllCards, 0x01000002, QByteArray(1, char(0xC8)))).isEmpty());
    // The read at 0x00000002 of port 0, card 0 returns the whole 256-byte block that the write at
    // 0x01000002 landed in.
    const QByteArray block = replyPayload(exchange(cardRead(0, 0, 0x00000002, 256)));
    QCOMPARE(block.size(), 256);
    QCOMPARE(int(blockByte(block, 0x01000002)), 0xC8);

    // The serial register is bytes 22-29 of the information block.
    const QByteArray info = replyPayload(exchange(makeReadRequest(0x00000000, 256)));
    QCOMPARE(info.mid(22, 8), Serial);
    // Unwritten bytes read as zero, and a read always gives the length asked for.
    QCOMPARE(replyPayload(exchange(makeReadRequest(0x04001004, 4))), QByteArray(4, '\0'));
}

void tst_FrameExchange::hooksComputeReadsAndSeeWrites()
{
    // The hooks run on the simulator's thread, so the list they fill is guarded by the mutex.
    m_device->setTopology(2, 2);
    QMutex mutex;
    QList<DeviceSimulator::RegisterAddress> writes;
    m_device->setReadHook(
        [](const DeviceSimulator::RegisterAddress& address, quint16) -> std::optional<QByteArray> {
            if (address.reg == 0x02000000)
                return QByteArray::fromHex("2A61FFFF"); // longer than asked: cut to the length
            // Returning nullopt falls back to the stored registers, as the serial read below
            // shows.
            return std::nullopt;
        });
    m_device->setWriteHook([&](const DeviceSimulator::RegisterAddress& address, const QByteArray&) {
        QMutexLocker locker(&mutex);
        writes.append(address);
        return address.reg == 0x01010002; // test patterns are consumed, not stored
    });

    QCOMPARE(replyPayload(exchange(makeReadRequest(0x02000000, 2))), QByteArray::fromHex("2A61"));
    QCOMPARE(replyPayload(exchange(makeReadRequest(SerialRegister, 8))), Serial);

    // A write to all ports for card 1 calls the hook once per port, so two calls with port 0 and
    // port 1. The hook returns true, so nothing is stored and the register still reads zero.
    QVERIFY(!exchange(cardWrite(AllPorts, 1, 0x01010002, QByteArray(1, '\x03'))).isEmpty());
    QMutexLocker locker(&mutex);
    QCOMPARE(writes.size(), 2);
    QCOMPARE(int(writes.at(0).port), 0);
    QCOMPARE(int(writes.at(1).port), 1);
    QCOMPARE(int(writes.at(0).card), 1);
    QCOMPARE(int(writes.at(1).card), 1);
    QCOMPARE(m_device->registerBytes(receivingCard(0, 1, 0x01010002), 1), QByteArray(1, '\0'));
}

// Writes a raw stream to the simulator outside exchangeFrame.
void tst_FrameExchange::simulatorAnswersEveryFrameOfAStream()
{
    const QByteArray first = makeReadRequest(SerialRegister, 8);
    const QByteArray second = cardWrite(0, 0, 0x01000002, QByteArray(1, '\x10'));
    const QByteArray third = makeReadRequest(SerialRegister, 2);
    QTcpSocket socket;
    socket.connectToHost(DeviceIp, Ports::Frame55AA);
    QVERIFY(socket.waitForConnected(GenerousTimeoutMs));
    // Noise, two whole frames and the third one cut in the middle of its head.
    socket.write(QByteArray::fromHex("0055") + first + second + third.left(1));
    socket.flush();
    // Waiting until the simulator has recorded two requests ensures the third frame really arrives
    // split after its first byte.
    QTRY_COMPARE_WITH_TIMEOUT(m_device->requestCount(), 2, GenerousTimeoutMs);
    socket.write(third.mid(1));
    socket.flush();

    const QByteArray expected
        = goodReply(first, Serial) + goodReply(second, {}) + goodReply(third, Serial.left(2));
    QByteArray received;
    QElapsedTimer clock;
    clock.start();
    // Reads in 100 ms waits until every reply has arrived or the generous time-out runs out.
    while (received.size() < expected.size() && clock.elapsed() < GenerousTimeoutMs) {
        if (socket.waitForReadyRead(100))
            received += socket.readAll();
    }
    QCOMPARE(received.toHex(' '), expected.toHex(' '));
    QCOMPARE(m_device->requestCount(), 3);
    // The second recorded request is the write, and its data is the single byte 10.
    QCOMPARE(m_device->requests().at(1).data, QByteArray(1, '\x10'));
}

QTEST_GUILESS_MAIN(tst_FrameExchange)
#include "tst_frameexchange.moc"

void tst_FrameExchange::floodingPeerFillsNoMoreThanTheReadBuffer()
{
    // The peer is created and deleted on a worker thread through blocking invocations, so its
    // server keeps sending while exchangeFrame blocks this thread. The scope guard deletes it
    // there before the thread stops.
    QThread thread;
    QObject onThread; // a context on the peer's thread (the QThread object itself lives here)
    onThread.moveToThread(&thread);
    thread.start();
    FloodingPeer* peer = nullptr;
    QMetaObject::invokeMethod(
        &onThread, [&] { peer = new FloodingPeer(QHostAddress(NobodyIp)); },
        Qt::BlockingQueuedConnection);
    QVERIFY(peer);
    auto stop = qScopeGuard([&] {
        QMetaObject::invokeMethod(
            &onThread, [peer] { delete peer; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    });
    QVERIFY(peer->isListening());

    QTcpSocket socket;
    const QByteArray reply = exchangeFrame(
        &socket, NobodyIp, Ports::Frame55AA, makeReadRequest(SerialRegister, 8), 1000);
    // Both the reply and the bytes left unread in the socket must stay within
    // FrameReadBufferBytes, even though the peer never stops sending.
    QVERIFY(reply.size() <= FrameReadBufferBytes);
    QVERIFY2(socket.bytesAvailable() <= FrameReadBufferBytes,
        qPrintable(QString::number(socket.bytesAvailable())));
}
