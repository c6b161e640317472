// Round trips of the 55AA exchange against the simulator on loopback, next to a bare blocking
// socket loop doing the same request and reply against the same simulator. The "ratio" counter is
// the exchange's rate divided by the bare loop's (target: 0.9 or more).
#include "common/ports.h"
#include "devicesim/devicesimulator.h"
#include "protocols/frame55aa.h"
#include "protocols/frameexchange.h"
#include "rawframeclient.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <memory>

namespace {
const char* const DeviceIp = "127.0.0.5";
constexpr quint32 SerialRegister = 0x16000000;
constexpr int TimeoutMs = 800;
constexpr int BatchSize = 200;

QByteArray serialRequest()
{
    // The request reads 8 bytes from the register that main fills with 8 bytes.
    return Frame55AA::makeReadRequest(SerialRegister, 8);
}

void BM_ExchangeFrame(benchmark::State& state)
{
    // A single socket outlives the loop and is passed to every exchange.
    QTcpSocket socket;
    const QByteArray request = serialRequest();
    for (auto _ : state) {
        const QByteArray reply
            = exchangeFrame(&socket, DeviceIp, Ports::Frame55AA, request, TimeoutMs);
        // A valid reply is the minimum frame plus the 8 data bytes; any other size ends the loop
        // as an error.
        if (reply.size() != Frame55AA::MinimumFrameSize + 8) {
            state.SkipWithError("no reply");
            break;
        }
    }
    // Setting one item per iteration makes the reported rate the number of round trips per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_RawSocketLoop(benchmark::State& state)
{
    RawFrameClient client(DeviceIp);
    if (!client.isOpen()) {
        state.SkipWithError("cannot connect");
        return;
    }
    const QByteArray request = serialRequest();
    for (auto _ : state) {
        if (!client.roundTrip(request)) {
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
    RawFrameClient client(DeviceIp);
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
        // Each iteration times one batch of the exchange and then one batch of the bare loop,
        // adding each batch's time to its own total.
        clock.start();
        for (int i = 0; i < BatchSize; ++i) {
            if (exchangeFrame(&socket, DeviceIp, Ports::Frame55AA, request, TimeoutMs).size()
                != replySize) {
                state.SkipWithError("no reply");
                // Returning here skips the counters, so a failed run reports no ratio.
                return;
            }
        }
        exchangeNs += clock.nsecsElapsed();
        clock.start();
        for (int i = 0; i < BatchSize; ++i) {
            if (!client.roundTrip(request)) {
                state.SkipWithError("no reply");
                return;
            }
        }
        rawNs += clock.nsecsElapsed();
    }
    const double trips = double(state.iterations()) * BatchSize;
    // For example, 10 iterations give 2000 trips; 0.5 s in the exchange gives 4000/s and 0.45 s in
    // the bare loop gives about 4444/s, so the ratio is 0.9.
    const double exchangeRate = trips / (double(exchangeNs) / 1e9);
    const double rawRate = trips / (double(rawNs) / 1e9);
    state.counters["exchange_per_s"] = exchangeRate;
    state.counters["raw_per_s"] = rawRate;
    state.counters["ratio"] = exchangeRate / rawRate;
}

BENCHMARK(BM_ExchangeFrame)->UseRealTime();
BENCHMARK(BM_RawSocketLoop)->UseRealTime();
// The alternating run is held for at least 3 s, so that both totals cover many batches.
BENCHMARK(BM_ExchangeVersusRawLoop)->UseRealTime()->MinTime(3.0);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    auto device = std::make_unique<DeviceSimulator>();
    // This is the register that serialRequest reads, on the sending card at position 0, 0, with 8
    // bytes to match the request.
    device->setRegister(
        { Frame55AA::SendingCard, 0, 0, SerialRegister }, QByteArray::fromHex("0123456789ABCDEF"));
    // Without the simulator the program exits with 1 before any benchmark runs.
    if (!device->startInThread(QHostAddress(QString::fromLatin1(DeviceIp)))) {
        fprintf(stderr, "Cannot start the simulated device on %s (run under netns.sh)\n", DeviceIp);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    device->stop();
    return 0;
}
