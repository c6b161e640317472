// A full poll of a simulated VX controller with 4 screens and 400 receiving cards, on loopback,
// next to its floor: the same request frames replayed by a bare blocking socket loop against the
// same simulator in the same run. Counters: "poll_ms" and "floor_ms" per poll, "ratio" (poll time
// over floor time; target 1.15 or less) and "frames_per_poll". "exchange_ms" replays the frames
// through the agent's own request/reply exchange, so "driver_ratio" (poll over exchange replay)
// shows what the driver adds on top of the transport it is built on.
#include "common/paths.h"
#include "common/ports.h"
#include "devices/deviceregistry.h"
#include "devicesim/dscifile.h"
#include "devicesim/vxcontroller.h"
#include "drivers/vxdeviceinterface.h"
#include "protocols/frame55aa.h"
#include "protocols/frameexchange.h"
#include "rawframeclient.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {
const char* const DeviceIp = "127.0.0.5";
const QString Serial = QStringLiteral("CAFE-0000-0000-0400");

VxController* g_device = nullptr;
VXDeviceInterface* g_driver = nullptr;
QList<QByteArray> g_pollFrames; // the requests of one complete poll, in order

double pollOnce()
{
    QElapsedTimer clock;
    clock.start();
    g_driver->fetchNow();
    return double(clock.nsecsElapsed());
}

double floorOnce(RawFrameClient& client, bool* ok)
{
    QElapsedTimer clock;
    clock.start();
    for (const QByteArray& frame : qAsConst(g_pollFrames)) {
        if (!client.roundTrip(frame)) {
            *ok = false;
            break;
        }
    }
    return double(clock.nsecsElapsed());
}

double exchangeOnce(QTcpSocket& socket, bool* ok)
{
    constexpr int TimeoutMs = 800;
    QElapsedTimer clock;
    clock.start();
    for (const QByteArray& frame : qAsConst(g_pollFrames)) {
        if (exchangeFrame(
                &socket, QString::fromLatin1(DeviceIp), Ports::Frame55AA, frame, TimeoutMs)
                .size()
            < Frame55AA::MinimumFrameSize) {
            *ok = false;
            break;
        }
    }
    return double(clock.nsecsElapsed());
}

// Poll and floor alternate within one measurement, so that load on the machine hits both alike.
void BM_VxPollVersusFloor(benchmark::State& state)
{
    RawFrameClient client(DeviceIp);
    if (!client.isOpen()) {
        state.SkipWithError("cannot connect");
        return;
    }
    QTcpSocket socket;
    double pollNs = 0;
    double floorNs = 0;
    double exchangeNs = 0;
    for (auto _ : state) {
        pollNs += pollOnce();
        bool ok = true;
        floorNs += floorOnce(client, &ok);
        exchangeNs += exchangeOnce(socket, &ok);
        if (!ok) {
            state.SkipWithError("no reply");
            return;
        }
    }
    const double polls = double(state.iterations());
    state.counters["poll_ms"] = pollNs / polls / 1e6;
    state.counters["floor_ms"] = floorNs / polls / 1e6;
    state.counters["exchange_ms"] = exchangeNs / polls / 1e6;
    state.counters["ratio"] = pollNs / floorNs;
    state.counters["driver_ratio"] = pollNs / exchangeNs;
    state.counters["frames_per_poll"] = double(g_pollFrames.size());
}

void BM_VxPoll(benchmark::State& state)
{
    for (auto _ : state)
        g_driver->fetchNow();
    state.counters["frames_per_poll"] = double(g_pollFrames.size());
}

void BM_RawFloor(benchmark::State& state)
{
    RawFrameClient client(DeviceIp);
    if (!client.isOpen()) {
        state.SkipWithError("cannot connect");
        return;
    }
    for (auto _ : state) {
        bool ok = true;
        floorOnce(client, &ok);
        if (!ok) {
            state.SkipWithError("no reply");
            return;
        }
    }
    state.counters["frames_per_poll"] = double(g_pollFrames.size());
}

BENCHMARK(BM_VxPollVersusFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_VxPoll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    // The driver keeps its files in the storage directory: a private one for this run.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("QT_LOGGING_RULES", "tarn.*.debug=false");
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    const VxProfile profile = VxProfiles::wall400();
    auto device = std::make_unique<VxController>(profile);
    if (!device->startInThread(QHostAddress(QString::fromLatin1(DeviceIp)))) {
        fprintf(stderr, "Cannot start the simulated device on %s (run under netns.sh)\n", DeviceIp);
        return 1;
    }
    if (!DsciFile::write(Paths::deviceFile(Serial, QStringLiteral("device.scr")), profile.layout))
        return 1;
    // A driver serves a registered address only, as the worker that owns it does.
    DeviceRegistry::instance().addDiscovered(
        QString::fromLatin1(DeviceIp), QStringLiteral("bench"));
    auto driver = std::make_unique<VXDeviceInterface>();
    if (!driver->init(QString::fromLatin1(DeviceIp))) {
        fprintf(stderr, "The driver did not accept the simulated device\n");
        return 1;
    }
    g_device = device.get();
    g_driver = driver.get();

    // The first poll registers the serial; the second is a steady-state poll whose frames make
    // the floor.
    driver->fetchNow();
    device->clearRequests();
    driver->fetchNow();
    for (const DeviceSimulator::Request& request : device->requests())
        g_pollFrames.append(request.frame);
    device->clearRequests();
    fprintf(stderr, "Frames per poll: %lld\n", static_cast<long long>(g_pollFrames.size()));

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    driver.reset();
    device->stop();
    return 0;
}
