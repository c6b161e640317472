// One send pass of the global brightness schedule over 500 workers whose driver does no I/O:
// what the controller's lock, the per-worker "last value" check and the queued requests cost
// (target: under 5 ms a pass). "changed" passes send a new value to every worker, "unchanged"
// passes find every worker at the value already.
#include "devices/basedeviceinterface.h"
#include "devices/deviceinfofetcher.h"
#include "devices/fetchcontroller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <atomic>

namespace {
std::atomic<int> g_sent { 0 };

class IdleDriver : public BaseDeviceInterface
{
public:
    void setBrightness(double) override { g_sent.fetch_add(1); }

protected:
    void fetchDevice() override { }
};

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void BM_GlobalSchedulePass(benchmark::State& state)
{
    const int count = int(state.range(0));
    const bool changing = state.range(1) != 0;
    FetchController* controller = FetchController::instance();
    controller->setDriverFactories({ []() -> BaseDeviceInterface* { return new IdleDriver; } });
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
    if (!ready) {
        state.SkipWithError("workers did not choose their driver in time");
        FetchController::shutdown();
        return;
    }

    double value = 40;
    controller->sendGlobalBrightness(value);
    for (auto _ : state) {
        if (changing)
            value = value == 40 ? 60 : 40;
        g_sent = 0;
        controller->sendGlobalBrightness(value);
        // The workers' own work is not the pass's: wait for it outside the measurement.
        state.PauseTiming();
        const bool served = !changing || waitFor([&] { return g_sent.load() >= count; }, 60000);
        state.ResumeTiming();
        if (!served) {
            state.SkipWithError("workers did not take the value");
            break;
        }
    }
    state.counters["workers"] = count;
    FetchController::shutdown();
}
BENCHMARK(BM_GlobalSchedulePass)
    ->Args({ 500, 1 })
    ->Args({ 500, 0 })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);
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
