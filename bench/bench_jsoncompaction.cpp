// What rebuilding a device document costs (Json::compacted): the drivers and the data store
// rebuild each long-lived document once every 64 rewrites, so this cost divided by 64 is what
// each poll pays for keeping the documents from growing. The document has four screens of
// `range(0)` cabinets each, with the fields the drivers report for a cabinet.
#include "common/jsoncompaction.h"

#include <QJsonArray>
#include <QJsonObject>

#include <benchmark/benchmark.h>

namespace {

QJsonObject deviceDocument(int cabinetsPerScreen)
{
    QJsonArray screens;
    for (int s = 0; s < 4; ++s) {
        QJsonArray cabinets;
        for (int c = 0; c < cabinetsPerScreen; ++c) {
            cabinets.append(QJsonObject { { "id", QStringLiteral("%1-%2").arg(s).arg(c) },
                { "x", c % 16 * 128 }, { "y", c / 16 * 128 }, { "width", 128 }, { "height", 128 },
                { "temperature", 35.5 + c % 7 }, { "voltage", 4.9 },
                { "status", QStringLiteral("normal") }, { "port", c % 4 + 1 } });
        }
        screens.append(QJsonObject {
            { "screenID", s }, { "width", 2048 }, { "height", 1024 }, { "cabinets", cabinets } });
    }
    return QJsonObject { { "name", "VX1000" }, { "serial", "ABCDEF0123456789" },
        { "customName", "Hall A" }, { "mac", "00:11:22:33:44:55" }, { "ip", "192.168.1.20" },
        { "offline", -1 }, { "brightness", 55 }, { "screens", screens } };
}

void BM_CompactDocument(benchmark::State& state)
{
    const QJsonObject document = deviceDocument(int(state.range(0)));
    for (auto _ : state) {
        QJsonObject copy = Json::compacted(document);
        benchmark::DoNotOptimize(copy);
    }
    state.counters["values"] = double(4 * state.range(0) * 9);
}
BENCHMARK(BM_CompactDocument)->Arg(0)->Arg(25)->Arg(100)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
