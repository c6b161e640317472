// Running a command file of 1000 write frames on a simulated VX controller, next to the floor:
// the same 1000 frames sent by a bare blocking socket loop against the same simulator, in
// alternating runs of one measurement. "ratio" is the floor's time divided by the run's (target:
// 0.9 or more, i.e. within 10 % of the floor); "exchange_ms" is the agent's frame exchange alone
// over the same frames, without the run's bookkeeping.
#include "common/paths.h"
#include "devices/deviceregistry.h"
#include "devicesim/vxcontroller.h"
#include "drivers/vxdeviceinterface.h"
#include "protocols/binfileparser.h"
#include "protocols/frameexchange.h"
#include "rawframeclient.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

namespace {
const char* const DeviceIp = "127.0.0.7";
constexpr int Frames = 1000;
const QString FileName = QStringLiteral("bench.scr");
VxController* g_device = nullptr;

class Driver : public VXDeviceInterface
{
public:
    using VXDeviceInterface::fetchDevice;
    QString currentSerial() const { return serial; }
};

// 1000 brightness writes to the first receiving card, each with the file's own checksum.
QByteArray commandFile()
{
    QByteArray file;
    for (int i = 0; i < Frames; ++i) {
        file += QByteArray::fromHex("55AA0000FE00010000000100010000020100");
        file += char(i & 0xFF);
        file += QByteArray::fromHex("0000");
    }
    return file;
}

void BM_CommandFileVersusRawLoop(benchmark::State& state)
{
    Driver driver;
    DeviceRegistry::instance().addDiscovered(
        QString::fromLatin1(DeviceIp), QStringLiteral("bench"));
    if (!driver.init(QString::fromLatin1(DeviceIp))) {
        state.SkipWithError("no VX controller at the address");
        return;
    }
    driver.fetchDevice();
    const QString serial = driver.currentSerial();
    const QString path = Paths::deviceFile(serial, FileName);
    QDir().mkpath(Paths::deviceDir(serial));
    QFile file(path);
    if (serial.isEmpty() || !file.open(QIODevice::WriteOnly)) {
        state.SkipWithError("cannot write the command file");
        return;
    }
    file.write(commandFile());
    file.close();

    BinFileParser parser;
    const QList<QByteArray> frames = parser.parse(commandFile(), 0, 0, 0);
    RawFrameClient client(DeviceIp);
    if (!client.isOpen() || frames.size() != Frames) {
        state.SkipWithError("cannot connect");
        return;
    }

    int results = 0;
    bool failed = false;
    QObject::connect(&driver, &BaseDeviceInterface::loadStatus,
        [&](QString, QString subType, QJsonObject result, void*) {
            if (subType != QLatin1String("result"))
                return;
            ++results;
            failed = failed || result.contains(QLatin1String("error"))
                || result.value(QLatin1String("commands")).toArray().size() != Frames;
        });
    const QJsonObject data { { "name", FileName }, { "dest", 0 }, { "port", 0 }, { "card", 0 } };

    qint64 runNs = 0;
    qint64 rawNs = 0;
    qint64 exchangeNs = 0;
    QTcpSocket socket;
    QElapsedTimer clock;
    for (auto _ : state) {
        // The simulator keeps every frame it receives; a log growing by thousands of frames a
        // round would charge its page faults to whichever loop runs.
        g_device->clearRequests();
        clock.start();
        driver.loadBinFile(data, nullptr);
        runNs += clock.nsecsElapsed();
        if (failed) {
            state.SkipWithError("the command file did not run through");
            return;
        }
        g_device->clearRequests();
        clock.start();
        for (const QByteArray& frame : frames) {
            if (!client.roundTrip(frame)) {
                state.SkipWithError("no reply");
                return;
            }
        }
        rawNs += clock.nsecsElapsed();
        g_device->clearRequests();
        // The agent's exchange alone, without the run's bookkeeping.
        clock.start();
        for (const QByteArray& frame : frames) {
            if (exchangeFrame(&socket, QString::fromLatin1(DeviceIp), Ports::Frame55AA, frame,
                    VXDeviceInterface::ReadTimeoutMs)
                    .isEmpty()) {
                state.SkipWithError("no reply");
                return;
            }
        }
        exchangeNs += clock.nsecsElapsed();
    }
    const double runs = double(state.iterations());
    state.counters["run_ms"] = double(runNs) / runs / 1e6;
    state.counters["floor_ms"] = double(rawNs) / runs / 1e6;
    state.counters["exchange_ms"] = double(exchangeNs) / runs / 1e6;
    state.counters["ratio"] = double(rawNs) / double(runNs);
    state.counters["results"] = results;
}

BENCHMARK(BM_CommandFileVersusRawLoop)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(5.0);
} // namespace

int main(int argc, char** argv)
{
    // The command file and devices.json go to a directory of their own.
    QTemporaryDir storage;
    qputenv("XDG_CONFIG_HOME", storage.path().toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    auto device = std::make_unique<VxController>(VxProfiles::vx600());
    g_device = device.get();
    if (!device->startInThread(QHostAddress(QString::fromLatin1(DeviceIp)))) {
        fprintf(stderr, "Cannot start the simulated device on %s (run under netns.sh)\n", DeviceIp);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    device->stop();
    return 0;
}
