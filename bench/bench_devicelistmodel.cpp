// What one poll result costs the devices dialog while it is open, with `range(0)` devices known:
// - BM_ModelPollResult: the DeviceListModel takes the result for one address (its row only);
// - BM_RebuildAllRows: what the dialog did before the model, every row filled anew from all
//   documents of the store into a QTableWidget, for comparison.
// The first must stay flat as the site grows; the second grows with the number of devices, and
// a poll round (one result per device) with its square.
#include "app/deviceactions.h"
#include "devices/devicedatastore.h"
#include "devices/deviceregistry.h"
#include "ui/devicelistmodel.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTableView>
#include <QTableWidget>

#include <benchmark/benchmark.h>

namespace {

QString ipOf(int n)
{
    return QStringLiteral("10.%1.%2.%3").arg(n >> 16 & 0xff).arg(n >> 8 & 0xff).arg(n & 0xff);
}

QString serialOf(int n)
{
    return QStringLiteral("BENCH-%1").arg(n, 6, 10, QLatin1Char('0'));
}

// A device document of the size a controller with one screen of 16 cabinets reports.
QJsonObject documentOf(int n, int firmware)
{
    QJsonArray cabinets;
    for (int c = 0; c < 16; ++c)
        cabinets.append(QJsonObject { { "index", c }, { "port", c % 4 }, { "connect", 1 },
            { "brightness", 128 }, { "temperature", 35.5 } });
    const QJsonArray canvases { QJsonObject {
        { "id", 1 }, { "width", 1920 }, { "height", 1080 }, { "cabinets", cabinets } } };
    return QJsonObject { { "ip", ipOf(n) }, { "serial", serialOf(n) }, { "name", "VX1000" },
        { "customName", QStringLiteral("Wall %1").arg(n) }, { "mac", "54:B5:6C:00:00:01" },
        { "firmware", QStringLiteral("1.%1").arg(firmware) }, { "devtype", 0x6108 },
        { "offline", -1 }, { "screens", QJsonArray { QJsonObject { { "canvases", canvases } } } } };
}

// A site of `count` identified devices in the registry and the store.
void makeSite(int count)
{
    DeviceRegistry::instance().resetForTests();
    DeviceDataStore::instance().clear();
    for (int n = 0; n < count; ++n) {
        DeviceRegistry::instance().setSerial(ipOf(n), serialOf(n));
        DeviceDataStore::instance().replaceDocument(serialOf(n), documentOf(n, 0));
    }
}

// One poll result: a device of the site reports a changed document.
int pollResult(int count, int round)
{
    const int n = round % count;
    DeviceDataStore::instance().mergeDocument(serialOf(n), documentOf(n, round));
    return n;
}

void BM_ModelPollResult(benchmark::State& state)
{
    const int count = int(state.range(0));
    makeSite(count);
    DeviceActions actions(nullptr, nullptr, nullptr);
    DeviceListModel model(actions);
    QTableView view;
    view.setModel(&model);
    model.reload();
    int round = 0;
    for (auto _ : state) {
        const int n = pollResult(count, ++round);
        model.deviceUpdated(ipOf(n));
    }
    state.counters["devices"] = count;
}
BENCHMARK(BM_ModelPollResult)->Arg(50)->Arg(100)->Arg(200)->Arg(500)->Unit(benchmark::kMicrosecond);

// The dialog's former refreshTable(): every row of a QTableWidget filled from allDocuments().
void BM_RebuildAllRows(benchmark::State& state)
{
    const int count = int(state.range(0));
    makeSite(count);
    QTableWidget table(count, DeviceListModel::ColumnCount);
    for (int row = 0; row < count; ++row) {
        for (int column = 0; column < DeviceListModel::ColMonitor; ++column)
            table.setItem(row, column, new QTableWidgetItem());
        table.setCellWidget(row, DeviceListModel::ColMonitor, new QCheckBox());
    }
    int round = 0;
    for (auto _ : state) {
        pollResult(count, ++round);
        const QJsonArray documents = DeviceDataStore::instance().allDocuments();
        int row = 0;
        for (const QJsonValue& value : documents) {
            const QJsonObject document = value.toObject();
            table.item(row, DeviceListModel::ColName)->setText(DeviceListModel::nameText(document));
            table.item(row, DeviceListModel::ColIp)->setText(document.value("ip").toString());
            table.item(row, DeviceListModel::ColMac)->setText(document.value("mac").toString());
            table.item(row, DeviceListModel::ColFirmware)
                ->setText(document.value("firmware").toString());
            table.item(row, DeviceListModel::ColSerial)
                ->setText(document.value("serial").toString());
            table.item(row, DeviceListModel::ColSize)->setText(DeviceListModel::sizeText(document));
            table.item(row, DeviceListModel::ColStatus)
                ->setText(DeviceListModel::statusText(document));
            auto* check
                = static_cast<QCheckBox*>(table.cellWidget(row, DeviceListModel::ColMonitor));
            check->setEnabled(true);
            check->setChecked(document.value("monitor").toBool(true));
            ++row;
        }
    }
    state.counters["devices"] = count;
}
BENCHMARK(BM_RebuildAllRows)->Arg(50)->Arg(100)->Arg(200)->Arg(500)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QStandardPaths::setTestModeEnabled(true);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
