// The 55AA exchange: the reply assembly and matching of exchangeFrame, fed by a peer that sends
// the input as the controller's byte stream, cut into pieces at points the input chooses, and
// then closes the connection.
//
// Input: [sequence byte of the request] [number of cuts n (low 3 bits)] [n cut positions]
//        [stream...]
#include "fuzzsupport.h"
#include "protocols/frame55aa.h"
#include "protocols/frameexchange.h"

#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A controller that answers every connection's first request with the next scripted stream.
class ScriptedPeer
{
public:
    ScriptedPeer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 4) != 0)
            FuzzSupport::fail("peer cannot listen on loopback");
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach();
    }

    quint16 port() const { return m_port; }

    void script(std::vector<QByteArray> pieces)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pieces = std::move(pieces);
    }

private:
    void serve()
    {
        for (;;) {
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            const int yes = 1;
            ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            std::vector<QByteArray> pieces;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                pieces = m_pieces;
            }
            // The whole request first: the reply must not be read as something buffered before.
            char request[Frame55AA::MinimumFrameSize];
            size_t got = 0;
            while (got < sizeof request) {
                const ssize_t n = ::recv(connection, request + got, sizeof request - got, 0);
                if (n <= 0)
                    break;
                got += size_t(n);
            }
            for (const QByteArray& piece : pieces) {
                if (::send(connection, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL) < 0)
                    break;
                std::this_thread::yield();
            }
            ::shutdown(connection, SHUT_RDWR);
            ::close(connection);
        }
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::mutex m_mutex;
    std::vector<QByteArray> m_pieces;
};

ScriptedPeer* g_peer = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::application();
    g_peer = new ScriptedPeer;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const quint8 sequence = data[0];
    const size_t cutCount = std::min<size_t>(data[1] & 7, size - 2);
    std::vector<size_t> cuts(data + 2, data + 2 + cutCount);
    const QByteArray stream = FuzzSupport::bytes(data + 2 + cutCount, size - 2 - cutCount);

    std::vector<QByteArray> pieces;
    size_t at = 0;
    std::sort(cuts.begin(), cuts.end());
    for (size_t cut : cuts) {
        cut = std::min<size_t>(cut, size_t(stream.size()));
        if (cut > at) {
            pieces.push_back(stream.mid(qsizetype(at), qsizetype(cut - at)));
            at = cut;
        }
    }
    pieces.push_back(stream.mid(qsizetype(at)));
    g_peer->script(std::move(pieces));

    QByteArray request = Frame55AA::makeReadRequest(0x02000000, 16);
    request[Frame55AA::Offset::Sequence] = char(sequence);
    request.chop(Frame55AA::ChecksumSize);
    Frame55AA::appendChecksum(request);

    QTcpSocket socket;
    // The peer closes after its stream, so only a lost connection (never the time-out) ends a
    // short reply; the time-out is a safety net.
    const QByteArray reply
        = exchangeFrame(&socket, QStringLiteral("127.0.0.1"), g_peer->port(), request, 5000);

    // Only bytes of the stream come back, and a complete answer carries the request's sequence.
    FUZZ_EXPECT(reply.size() <= stream.size());
    if (reply.size() >= Frame55AA::HeaderSize)
        FUZZ_EXPECT(quint8(reply.at(Frame55AA::Offset::Sequence)) == sequence);
    Frame55AA::replyPayload(reply);
    return 0;
}
