// Latency of a server's "brightness"/"apply", from the demo server sending it to the simulated
// controller taking the write of its brightness register, while the agent (tarn-client as a child
// process, production timings) polls 500 controllers and runs its broadcast scans over 8 local
// addresses (veth pairs of the private namespace). Target: p99 under 20 ms.
//
// One long iteration, TARN_APPLY_SECONDS long (default 240); commands sent in the first minute,
// while 500 workers start and make their first polls, are not counted. The run is the soak run's
// (tools/soak) with its output in a temporary directory. Root inside scripts/netns.sh:
//     scripts/netns.sh build/bench/bench_applylatency
//
// Each result carries its floors: the agent's own share (agent_*: from its dispatcher having the
// command to the first frame leaving for the controller, as the agent logs it at its end; over the
// whole run, start-up included, so beside it stands the end-to-end figure over the same window,
// all_*), and how late the rig's own timers fired. TARN_APPLY_NO_SPREAD=1 runs the agent with its
// polls all at once, for a before/after comparison.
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
        // Samples each second, so a burst of CPU at a poll pass shows in agent_cpu_peak_percent.
        options.sampleMs = 1000;
        options.agentPath = QCoreApplication::applicationDirPath() + "/../src/tarn-client";
        options.outDir = out.path();
        options.pollSpread = qEnvironmentVariableIntValue("TARN_APPLY_NO_SPREAD") == 0;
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
        const QList<double> all = run.writeLatencies(0);
        state.counters["all_p50_ms"] = SoakRun::percentile(all, 50);
        state.counters["all_p99_ms"] = SoakRun::percentile(all, 99);
        const QString agent = run.agentLatency().value(QStringLiteral("brightness/apply"));
        for (const char* field : { "n", "p50", "p99", "max", "unmatched" }) {
            const QString name = QString::fromLatin1(field);
            const QString counter = QStringLiteral("agent_") + name
                + (name.startsWith(QLatin1Char('p')) || name == QLatin1String("max")
                        ? QStringLiteral("_ms")
                        : QString());
            state.counters[counter.toStdString()] = SoakRun::agentLatencyField(agent, name);
        }
        state.counters["agent_cpu_peak_percent"] = run.agentCpuPeakPercentAfterFirstMinute();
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
