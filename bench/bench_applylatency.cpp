// Latency of a server's "brightness"/"apply", from the demo server sending it to the simulated
// controller taking the write of its brightness register, while the agent (tarn-client as a child
// process, production timings) polls 500 controllers and runs its broadcast scans over 8 local
// addresses (veth pairs of the private namespace). Target: p99 under 20 ms.
//
// One long iteration, TARN_APPLY_SECONDS long (default 240); commands sent in the first minute,
// while 500 workers start and make their first polls, are not counted. The run is the soak run's
// (tools/soak) with its output in a temporary directory. Root inside scripts/netns.sh:
//     scripts/netns.sh build/bench/bench_applylatency
#include "soakrun.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {
constexpr int Controllers = 500;
constexpr int ScanInterfaces = 8;
constexpr double StartUpSeconds = 60;

void BM_ApplyLatency(benchmark::State& state)
{
    const int seconds = qEnvironmentVariableIsSet("TARN_APPLY_SECONDS")
        ? qEnvironmentVariableIntValue("TARN_APPLY_SECONDS")
        : 240;
    for (auto _ : state) {
        QTemporaryDir out;
        SoakOptions options;
        options.controllers = Controllers;
        options.seconds = seconds;
        options.scanInterfaces = ScanInterfaces;
        options.agentPath = QCoreApplication::applicationDirPath() + "/../src/tarn-client";
        options.outDir = out.path();
        SoakRun run(options);
        QEventLoop loop;
        QObject::connect(&run, &SoakRun::finished, &loop, &QEventLoop::quit);
        if (!run.start()) {
            state.SkipWithError("the run did not start (root in a private namespace is needed)");
            return;
        }
        loop.exec();
        const QList<double> steady = run.writeLatencies(StartUpSeconds);
        state.counters["writes"] = double(steady.size());
        state.counters["p50_ms"] = SoakRun::percentile(steady, 50);
        state.counters["p90_ms"] = SoakRun::percentile(steady, 90);
        state.counters["p99_ms"] = SoakRun::percentile(steady, 99);
        state.counters["max_ms"] = SoakRun::percentile(steady, 100);
        state.counters["scan_requests"] = run.scanRequestsHeard();
        // The floor under the figures above: how late a 50 ms timer fires on the rig's threads.
        state.counters["rig_timer_late_p99_ms"] = run.rigTimerLateness(99);
        if (steady.isEmpty())
            state.SkipWithError("no brightness write was measured");
    }
}
BENCHMARK(BM_ApplyLatency)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Hundreds of simulators would bury the result under their debug lines.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
