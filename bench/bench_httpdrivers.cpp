// The HTTP drivers on loopback.
//
// BM_MxPollVersusFloor: a full poll of a simulated MX controller with 100 cabinets (the five GETs
// of the MX API and their parsing), next to its floor: the same five GETs made by a bare blocking
// HTTP/1.1 keep-alive loop against the same simulator in the same run. Counters: "poll_ms",
// "floor_ms" and "ratio" (poll over floor; target 1.5 or less), and "poll_cpu_ms" and
// "floor_cpu_ms", the CPU time the whole process (driver, network threads and simulator) spends
// on each, which tells work from waiting. "qnam_ms" makes the same five GETs through a bare
// QNetworkAccessManager (each awaited in an event loop, bodies read but not parsed): what the
// transport the driver is built on costs, before any parsing or publishing.
//
// BM_MxParse: the driver's share of a poll without any I/O: the five replies of the same simulator
// parsed into a document (JSON parsing included), as the driver does with each of them.
//
// BM_UnicoDriverChoice: the wall time from the start of a worker's driver search to the device
// identified, for an address that only the Unico API answers (VX, MX and TB are tried first).
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devicesim/mxcontroller.h"
#include "devicesim/unicocontroller.h"
#include "drivers/drivercandidates.h"
#include "drivers/mxdeviceinterface.h"
#include "protocols/mxparsers.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {
const char* const MxIp = "127.0.0.6";
const char* const UnicoIp = "127.0.0.7";
const QList<QByteArray> PollPaths = { "/api/v1/device/hw", "/api/v1/screen",
    "/api/v1/device/cabinet", "/api/v1/device/input/sources", "/api/v1/device/monitor/info" };

MXDeviceInterface* g_driver = nullptr;

double processCpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

// One GET on a kept-alive connection; false when no complete reply came.
bool httpGet(QTcpSocket& socket, const QByteArray& path, QByteArray* body = nullptr)
{
    constexpr int TimeoutMs = 2000;
    socket.write("GET " + path + " HTTP/1.1\r\nHost: " + QByteArray(MxIp)
        + ":8001\r\nConnection: keep-alive\r\n\r\n");
    QByteArray buffer;
    qsizetype headerEnd = -1;
    qsizetype length = 0;
    for (;;) {
        if (headerEnd < 0) {
            headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd >= 0) {
                const qsizetype at = buffer.toLower().indexOf("content-length:");
                if (at < 0 || at > headerEnd)
                    return false;
                length = buffer.mid(at + 15, buffer.indexOf("\r\n", at) - at - 15)
                             .trimmed()
                             .toLongLong();
            }
        }
        if (headerEnd >= 0 && buffer.size() >= headerEnd + 4 + length) {
            if (body)
                *body = buffer.mid(headerEnd + 4, length);
            return true;
        }
        if (!socket.waitForReadyRead(TimeoutMs))
            return false;
        buffer += socket.readAll();
    }
}

double floorOnce(QTcpSocket& socket, bool* ok)
{
    QElapsedTimer clock;
    clock.start();
    for (const QByteArray& path : PollPaths) {
        if (!httpGet(socket, path)) {
            *ok = false;
            break;
        }
    }
    return double(clock.nsecsElapsed());
}

double qnamOnce(QNetworkAccessManager& manager, bool* ok)
{
    QElapsedTimer clock;
    clock.start();
    for (const QByteArray& path : PollPaths) {
        QNetworkReply* reply = manager.get(QNetworkRequest(
            QUrl(QStringLiteral("http://%1:8001%2").arg(MxIp, QString::fromLatin1(path)))));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        if (reply->error() != QNetworkReply::NoError || reply->readAll().isEmpty())
            *ok = false;
        reply->deleteLater();
    }
    return double(clock.nsecsElapsed());
}

// Poll and floor alternate within one measurement, so that load on the machine hits both alike.
void BM_MxPollVersusFloor(benchmark::State& state)
{
    QTcpSocket socket;
    socket.connectToHost(QString::fromLatin1(MxIp), 8001);
    if (!socket.waitForConnected(2000)) {
        state.SkipWithError("cannot connect");
        return;
    }
    double pollNs = 0;
    double floorNs = 0;
    double pollCpuNs = 0;
    double floorCpuNs = 0;
    double qnamNs = 0;
    QNetworkAccessManager manager;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = processCpuNs();
        g_driver->fetchNow();
        pollNs += double(clock.nsecsElapsed());
        const double cpuMiddle = processCpuNs();
        pollCpuNs += cpuMiddle - cpuStart;
        bool ok = true;
        floorNs += floorOnce(socket, &ok);
        floorCpuNs += processCpuNs() - cpuMiddle;
        qnamNs += qnamOnce(manager, &ok);
        if (!ok) {
            state.SkipWithError("no reply");
            return;
        }
    }
    const double polls = double(state.iterations());
    state.counters["poll_ms"] = pollNs / polls / 1e6;
    state.counters["floor_ms"] = floorNs / polls / 1e6;
    state.counters["ratio"] = pollNs / floorNs;
    state.counters["qnam_ms"] = qnamNs / polls / 1e6;
    state.counters["poll_cpu_ms"] = pollCpuNs / polls / 1e6;
    state.counters["floor_cpu_ms"] = floorCpuNs / polls / 1e6;
}

QList<QByteArray> g_replyBodies; // the simulator's replies to PollPaths, in order

void BM_MxParse(benchmark::State& state)
{
    for (auto _ : state) {
        QJsonObject document = MxParsers::identity(
            MxParsers::successData(g_replyBodies.at(0)).value_or(QJsonValue()).toObject());
        QJsonArray screens = MxParsers::screens(
            MxParsers::successData(g_replyBodies.at(1)).value_or(QJsonValue()).toObject(),
            document.value(QStringLiteral("screens")).toArray());
        screens = MxParsers::applyCabinetDetails(
            screens, MxParsers::successData(g_replyBodies.at(2)).value_or(QJsonValue()).toArray());
        document.insert(QStringLiteral("inputs"),
            MxParsers::inputs(
                MxParsers::successData(g_replyBodies.at(3)).value_or(QJsonValue()).toArray()));
        screens = MxParsers::applyMonitoring(
            screens, MxParsers::successData(g_replyBodies.at(4)).value_or(QJsonValue()).toObject());
        document.insert(QStringLiteral("screens"), screens);
        benchmark::DoNotOptimize(document);
    }
}

void BM_UnicoDriverChoice(benchmark::State& state)
{
    const QString ip = QString::fromLatin1(UnicoIp);
    for (auto _ : state) {
        DeviceInfoFetcher worker(ip);
        worker.setDriverFactories(driverCandidates());
        bool accepted = false;
        QObject::connect(&worker, &DeviceInfoFetcher::initFinished,
            [&accepted](QString, bool ok) { accepted = ok; });
        worker.init();
        if (!accepted) {
            state.SkipWithError("not identified");
            return;
        }
    }
}

BENCHMARK(BM_MxPollVersusFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_MxParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnicoDriverChoice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
} // namespace

int main(int argc, char** argv)
{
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

    MxController mx(MxProfiles::wall(100));
    UnicoController unico;
    if (!mx.start(QHostAddress(QString::fromLatin1(MxIp)))
        || !unico.start(QHostAddress(QString::fromLatin1(UnicoIp)))) {
        fprintf(stderr, "Cannot start the simulated devices (run under netns.sh)\n");
        return 1;
    }
    DeviceRegistry::instance().addDiscovered(QString::fromLatin1(MxIp), QStringLiteral("bench"));
    DeviceRegistry::instance().addDiscovered(QString::fromLatin1(UnicoIp), QStringLiteral("bench"));
    auto driver = std::make_unique<MXDeviceInterface>();
    if (!driver->init(QString::fromLatin1(MxIp))) {
        fprintf(stderr, "The driver did not accept the simulated device\n");
        return 1;
    }
    g_driver = driver.get();
    driver->fetchNow();
    {
        QTcpSocket socket;
        socket.connectToHost(QString::fromLatin1(MxIp), 8001);
        socket.waitForConnected(2000);
        for (const QByteArray& path : PollPaths) {
            QByteArray body;
            if (!httpGet(socket, path, &body))
                return 1;
            g_replyBodies.append(body);
        }
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    driver.reset();
    return 0;
}
