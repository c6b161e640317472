// One poll pass over many workers whose driver does no I/O: what the controller, the worker
// threads and the signal relay cost by themselves, and how much memory a worker holds.
#include "devices/basedeviceinterface.h"
#include "devices/deviceinfofetcher.h"
#include "devices/fetchcontroller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>

namespace {
// Counts polls from all workers; it is atomic because the drivers poll on the worker threads while
// the benchmark thread reads it, and it is reset before each pass.
std::atomic<int> g_polls { 0 };

class IdleDriver : public BaseDeviceInterface
{
public:
    bool init(QString address) override { return BaseDeviceInterface::init(address); }

protected:
    // A poll without I/O: it counts itself and at once reports the fetch for its own address, so a
    // pass costs only the controller, the threads and the relay.
    void fetchDevice() override
    {
        g_polls.fetch_add(1);
        emit deviceFetched(ip, 1);
    }
};

// Resident set size of this process in bytes.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    // The second field of statm is the resident page count, so it is scaled by the page size; an
    // unreadable file or a short line gives 0, and then both memory counters read 0.
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        // Each turn runs the event loop for up to 5 ms, which delivers the signals the workers
        // queue to this thread; the timeout is only checked after `done` has said no.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void BM_PollPass(benchmark::State& state)
{
    const int count = int(state.range(0));
    FetchController* controller = FetchController::instance();
    // IdleDriver is the only candidate, so every worker ends up with it.
    controller->setDriverFactories({ []() -> BaseDeviceInterface* { return new IdleDriver; } });

    // Memory is taken before the workers exist and after all have a driver, so the difference is
    // what they hold; for example, 10 MiB over 500 workers gives 20.48 KiB a worker.
    const qint64 before = residentBytes();
    QList<DeviceInfoFetcher*> workers;
    for (int i = 0; i < count; ++i) {
        workers.append(controller->getFetcher(
            QStringLiteral("127.0.%1.%2").arg(1 + i / 250).arg(1 + i % 250), true));
    }
    const bool ready = waitFor(
        [&] {
            for (DeviceInfoFetcher* worker : qAsConst(workers)) {
                if (!worker->hasDriver())
                    return false;
            }
            return true;
        },
        60000);
    const qint64 after = residentBytes();
    if (!ready) {
        state.SkipWithError("workers did not choose their driver in time");
        // The workers are shut down here too, so a skipped run does not leave them running.
        FetchController::shutdown();
        return;
    }

    const auto allIdle = [&] {
        for (DeviceInfoFetcher* worker : qAsConst(workers)) {
            if (worker->isDriverBusy())
                return false;
        }
        return true;
    };
    for (auto _ : state) {
        // Reset before the pass starts; the pass counts as done once at least `count` polls have
        // been seen.
        g_polls = 0;
        controller->fetchNow();
        if (!waitFor([&] { return g_polls.load() >= count; }, 60000)) {
            state.SkipWithError("poll pass did not complete");
            break;
        }
        // A worker still finishing its poll would skip the next pass.
        state.PauseTiming();
        // With timing paused, the wait for busy drivers does not count toward the pass time.
        const bool idle = waitFor(allIdle, 60000);
        state.ResumeTiming();
        if (!idle) {
            state.SkipWithError("polls did not end");
            break;
        }
    }
    // The relayed updates of the last pass.
    QCoreApplication::processEvents();

    state.counters["workers"] = count;
    state.counters["rss_per_worker_KiB"] = double(after - before) / count / 1024.0;
    state.counters["rss_total_MiB"] = double(after - before) / (1024.0 * 1024.0);
    FetchController::shutdown();
}
// There are a fixed 50 passes over 500 workers.
BENCHMARK(BM_PollPass)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(50);
} // namespace

int main(int argc, char** argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
