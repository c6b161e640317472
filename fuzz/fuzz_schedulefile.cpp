// A brightness schedule file, or the same set-up object from a server message: any bytes read as
// the file, turned into a schedule, and looked up at times of day and light levels taken from
// the input. The serial of a device schedule (the input as text) never names a path outside the
// storage directory.
#include "common/paths.h"
#include "devices/brightnessschedule.h"
#include "devices/brightnessschedulestore.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>

using namespace BrightnessSchedule;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::application();
    QDir().mkpath(Paths::storageDir());
    return 0;
}

namespace {
void checkTable(const Setup& setup)
{
    const Table& table = setup.table;
    for (int i = 1; i < table.size(); ++i)
        FUZZ_EXPECT(table.at(i - 1).first < table.at(i).first);
    if (!setup.isSensor() && setup.isActive()) {
        // Closed over the whole day; keys outside the day may stretch it further.
        FUZZ_EXPECT(table.first().first <= 0);
        FUZZ_EXPECT(table.last().first >= DayMs);
    }
    FUZZ_EXPECT(setup.pollInterval == -1 || setup.pollInterval > 0);
}

void checkLookups(const Setup& setup, qint64 probe)
{
    const Table& table = setup.table;
    int low = 0;
    int high = 0;
    if (!table.isEmpty()) {
        const auto [min, max] = std::minmax_element(table.cbegin(), table.cend(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
        low = min->second;
        high = max->second;
    }
    for (const qint64 at : { qint64(0), DayMs - 1, probe, (probe % DayMs + DayMs) % DayMs }) {
        const Lookup lookup = timeLookup(table, at);
        FUZZ_EXPECT(lookup.nextIntervalMs > 0 && lookup.nextIntervalMs <= DefaultPollMs);
        // An interpolated value lies between the table's smallest and largest value.
        if (lookup.value >= 0 && !setup.isSensor())
            FUZZ_EXPECT(lookup.value >= low - 1 && lookup.value <= high + 1);
        const double step = sensorLookup(table, at);
        FUZZ_EXPECT(table.isEmpty() ? step < 0 : step >= low && step <= high);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content = FuzzSupport::bytes(data, size);
    const QString path = QDir(FuzzSupport::rootDir()).filePath(QStringLiteral("brightness.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            FuzzSupport::fail("cannot write the schedule file");
        file.write(content);
    }
    const QJsonObject object = BrightnessScheduleStore::readFile(path);
    const Setup setup = fromJson(object);
    checkTable(setup);
    const qint64 probe = size >= 8 ? qFromLittleEndian<qint64>(data) : qint64(size) * 1000;
    checkLookups(setup, probe);

    // What is written reads back as the same object and the same schedule.
    if (!object.isEmpty()) {
        FUZZ_EXPECT(BrightnessScheduleStore::writeFile(path, object));
        const QJsonObject again = BrightnessScheduleStore::readFile(path);
        FUZZ_EXPECT(again == object);
        FUZZ_EXPECT(fromJson(again).table == setup.table);
    }

    const QString device = BrightnessScheduleStore::deviceFilePath(QString::fromUtf8(content));
    if (!device.isEmpty()) {
        const QString storage = QDir(Paths::storageDir()).absolutePath() + QLatin1Char('/');
        FUZZ_EXPECT(QDir::cleanPath(device).startsWith(storage));
    }
    return 0;
}
