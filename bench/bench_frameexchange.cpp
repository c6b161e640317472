// Round trips of the 55AA exchange against the simulator on loopback, next to a bare blocking
// socket loop doing the same request and reply against the same simulator. The "ratio" counter is
// the exchange's rate divided by the bare loop's (target: 0.9 or more).
#include "common/ports.h"
#include "devicesim/devicesimulator.h"
#include "protocols/frame55aa.h"
#include "protocols/frameexchange.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {
const char* const DeviceIp = "127.0.0.5";
constexpr quint32 SerialRegister = 0x16000000;
constexpr int TimeoutMs = 800;
constexpr int BatchSize = 200;

QByteArray serialRequest()
{
    return Frame55AA::makeReadRequest(SerialRegister, 8);
}

// A plain blocking TCP client: connect once, then send the request and read exactly the reply.
class RawClient
{
public:
    RawClient()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(Ports::Frame55AA);
        ::inet_pton(AF_INET, DeviceIp, &address.sin_addr);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }

    bool roundTrip(const QByteArray& request, int replySize)
    {
        if (::send(m_fd, request.constData(), size_t(request.size()), 0) != request.size())
            return false;
        char buffer[512];
        int received = 0;
        while (received < replySize) {
            const ssize_t n = ::recv(m_fd, buffer + received, size_t(replySize - received), 0);
            if (n <= 0)
                return false;
            received += int(n);
        }
        return true;
    }

private:
    int m_fd = -1;
};

void BM_ExchangeFrame(benchmark::State& state)
{
    QTcpSocket socket;
    const QByteArray request = serialRequest();
    for (auto _ : state) {
        const QByteArray reply
            = exchangeFrame(&socket, DeviceIp, Ports::Frame55AA, request, TimeoutMs);
        if (reply.size() != Frame55AA::MinimumFrameSize + 8) {
            state.SkipWithError("no reply");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RawSocketLoop(benchmark::State& state)
{
    RawClient client;
    if (!client.isOpen()) {
        state.SkipWithError("cannot connect");
        return;
    }
    const QByteArray request = serialRequest();
    for (auto _ : state) {
        if (!client.roundTrip(request, Frame55AA::MinimumFrameSize + 8)) {
            state.SkipWithError("no reply");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Both clients in alternating batches within one measurement, so that load on the machine hits
// both alike.
void BM_ExchangeVersusRawLoop(benchmark::State& state)
{
    QTcpSocket socket;
    RawClient client;
    if (!client.isOpen()) {
        state.SkipWithError("cannot connect");
        return;
    }
    const QByteArray request = serialRequest();
    const int replySize = Frame55AA::MinimumFrameSize + 8;
    qint64 exchangeNs = 0;
    qint64 rawNs = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        for (int i = 0; i < BatchSize; ++i) {
            if (exchangeFrame(&socket, DeviceIp, Ports::Frame55AA, request, TimeoutMs).size()
                != replySize) {
                state.SkipWithError("no reply");
                return;
            }
        }
        exchangeNs += clock.nsecsElapsed();
        clock.start();
        for (int i = 0; i < BatchSize; ++i) {
            if (!client.roundTrip(request, replySize)) {
                state.SkipWithError("no reply");
                return;
            }
        }
        rawNs += clock.nsecsElapsed();
    }
    const double trips = double(state.iterations()) * BatchSize;
    const double exchangeRate = trips / (double(exchangeNs) / 1e9);
    const double rawRate = trips / (double(rawNs) / 1e9);
    state.counters["exchange_per_s"] = exchangeRate;
    state.counters["raw_per_s"] = rawRate;
    state.counters["ratio"] = exchangeRate / rawRate;
}

BENCHMARK(BM_ExchangeFrame)->UseRealTime();
BENCHMARK(BM_RawSocketLoop)->UseRealTime();
BENCHMARK(BM_ExchangeVersusRawLoop)->UseRealTime()->MinTime(3.0);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    auto device = std::make_unique<DeviceSimulator>();
    device->setRegister(
        { Frame55AA::SendingCard, 0, 0, SerialRegister }, QByteArray::fromHex("0123456789ABCDEF"));
    if (!device->startInThread(QHostAddress(QString::fromLatin1(DeviceIp)))) {
        fprintf(stderr, "Cannot start the simulated device on %s (run under netns.sh)\n", DeviceIp);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    device->stop();
    return 0;
}
