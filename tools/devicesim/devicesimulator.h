#pragma once

#include "common/ports.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QThread;
class QTimer;

// A controller of the 55AA family on a loopback address, for tests, benchmarks and manual runs.
//
// Memory model: every (device type, port, card) has a byte-addressed register space. The four
// wire bytes of a register are its address, least significant byte first, so the byte of register
// 01000002 is byte 1 of the block read from 00000002, and the 8 bytes of 16000000 are bytes 22-29
// of the block at 00000000. Unwritten bytes read as zero; a read of N bytes always returns N bytes.
//
// Threads: the simulator lives in one thread (its own one after startInThread()). The register
// store, the topology, the faults, the hooks and the request log are guarded and may be used from
// any thread. Hooks and the virtual handlers run on the simulator's thread.
class DeviceSimulator : public QObject
{
    Q_OBJECT
public:
    struct RegisterAddress
    {
        quint8 deviceType = 0;
        quint8 port = 0;
        quint16 card = 0;
        quint32 reg = 0;
    };

    // One request as the simulator received it.
    struct Request
    {
        QByteArray frame; // the whole frame, head and checksum included
        quint8 sequence = 0;
        quint8 source = 0;
        quint8 destination = 0;
        quint8 deviceType = 0;
        quint8 port = 0;
        quint16 card = 0;
        quint8 commandType = 0;
        quint32 reg = 0;
        quint16 length = 0;
        QByteArray data; // the bytes to write (writes only)
        bool isWrite() const { return commandType != 0; }
        RegisterAddress address() const { return { deviceType, port, card, reg }; }
    };

    // What a request is answered with: the status byte and, for a read, the data.
    struct Reply
    {
        quint8 status = 0;
        QByteArray data;
        bool silent = false; // send nothing at all
    };

    struct CardAddress
    {
        quint8 port = 0;
        quint16 card = 0;
    };

    // Misbehaviour, applied to every request received while set (dropConnection only once).
    struct Faults
    {
        bool staleReplyFirst = false; // a copy of the reply with an older sequence byte goes first
        QByteArray garbageBeforeHead; // bytes written just before the reply's head
        int splitChunkSize = 0; // > 0: the reply goes out in chunks of this size ...
        int splitDelayMs = 0; // ... with this pause between them
        int replyDelayMs = 0; // pause before anything is sent
        bool silent = false; // requests are logged but never answered
        bool dropConnection = false; // close the connection on the next request, then clear
        quint8 status = 0; // non-zero: every reply carries this status and no data
    };

    // Hooks run on the simulator's thread. A read hook returning a value answers the read; a write
    // hook returning true has consumed the write (nothing is stored).
    using ReadHook = std::function<std::optional<QByteArray>(const RegisterAddress&, quint16)>;
    using WriteHook = std::function<bool(const RegisterAddress&, const QByteArray&)>;

    explicit DeviceSimulator(QObject* parent = nullptr);
    ~DeviceSimulator() override;

    // On the simulator's own thread. Only loopback addresses are accepted.
    bool listen(const QHostAddress& address, quint16 port = Ports::Frame55AA);
    void close();
    bool isListening() const;
    QHostAddress address() const;
    quint16 port() const;

    // Moves the simulator to a thread of its own and listens there; stop() closes the server and
    // brings the simulator back to the calling thread. A subclass must call stop() in its own
    // destructor; the base destructor stops too, but its virtual handlers are gone by then.
    bool startInThread(const QHostAddress& address, quint16 port = Ports::Frame55AA);
    void stop();

    // Receiving cards that writes to all ports (FF) or all cards (FF FF) reach.
    void setCards(const QList<CardAddress>& cards);
    void setTopology(int portCount, int cardsPerPort);
    QList<CardAddress> cards() const;

    void setRegister(const RegisterAddress& address, const QByteArray& bytes);
    QByteArray registerBytes(const RegisterAddress& address, int length) const;
    void clearRegisters();

    void setReadHook(ReadHook hook);
    void setWriteHook(WriteHook hook);

    void setFaults(const Faults& faults);
    Faults faults() const;
    void clearFaults();
    void setStaleReplyFirst(bool on);
    void setGarbageBeforeHead(const QByteArray& garbage);
    void setSplitReply(int chunkSize, int delayMs);
    void setReplyDelay(int delayMs);
    void setSilent(bool on);
    void dropConnectionOnNextRequest();
    void setStatus(quint8 status);

    QList<Request> requests() const;
    int requestCount() const;
    void clearRequests();
    // Every request is kept for requests() unless switched off, as a run of hours must.
    void setRequestLog(bool on);
    int connectionCount() const; // connections accepted since the last listen()

    // Pure frame helpers, also used by the console tool.
    static std::optional<Request> parseRequest(const QByteArray& frame);
    static QByteArray buildReply(const Request& request, quint8 status, const QByteArray& data);

signals:
    // Emitted on the simulator's thread for every request received (after it was logged).
    void requestReceived(const QByteArray& frame);

protected:
    // Default: reads from the hook or the store, writes to every addressed card.
    virtual Reply handleRequest(const Request& request);
    // Called with concrete port and card (broadcast writes once per configured card).
    virtual QByteArray readRegister(const RegisterAddress& address, quint16 length);
    virtual void writeRegister(const RegisterAddress& address, const QByteArray& data);
    QList<RegisterAddress> expandBroadcast(const RegisterAddress& address) const;

private:
    struct Connection;

    void onNewConnection();
    void onReadyRead(const std::shared_ptr<Connection>& connection);
    void answer(const std::shared_ptr<Connection>& connection, const Request& request);
    void enqueue(
        const std::shared_ptr<Connection>& connection, const QByteArray& bytes, int delayMs);
    void pump(const std::shared_ptr<Connection>& connection);
    void closeAllConnections();

    QTcpServer* m_server = nullptr;
    QHash<QTcpSocket*, std::shared_ptr<Connection>> m_connections;
    QThread* m_thread = nullptr;
    QThread* m_homeThread = nullptr;

    mutable QMutex m_mutex; // everything below
    QMap<quint64, QByteArray> m_pages; // (device type, port, card, address / 256) -> 256 bytes
    QList<CardAddress> m_cards;
    Faults m_faults;
    ReadHook m_readHook;
    WriteHook m_writeHook;
    QList<Request> m_requests;
    bool m_requestLog = true;
    int m_connectionCount = 0;
};

// Lets tests put fault sets in data tables.
Q_DECLARE_METATYPE(DeviceSimulator::Faults)
