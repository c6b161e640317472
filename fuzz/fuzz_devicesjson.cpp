// devices.json as the agent finds it on start: whatever a crash, a disk error or a hand edit left
// there. Loads it into the registry and the data store, reports and saves it, and loads the saved
// file again.
#include "common/paths.h"
#include "devices/devicedatastore.h"
#include "devices/deviceregistry.h"
#include "fuzzsupport.h"

#include <QDir>
#include <QFile>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::application();
    QDir().mkpath(Paths::storageDir());
    return 0;
}

namespace {
void loadFresh()
{
    DeviceRegistry::instance().resetForTests();
    DeviceDataStore::instance().clear();
    DeviceRegistry::instance().load();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        QFile file(Paths::devicesFile());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            FuzzSupport::fail("cannot write devices.json");
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    loadFresh();
    DeviceRegistry& registry = DeviceRegistry::instance();
    DeviceDataStore& store = DeviceDataStore::instance();
    for (const QString& ip : registry.addresses()) {
        registry.offlineSince(ip);
        store.documentsForIp(ip);
    }
    const QJsonArray documents = store.allDocuments();
    store.takeChanges();
    FUZZ_EXPECT(registry.save());

    // What was saved loads again, and saving it once more changes nothing.
    QFile saved(Paths::devicesFile());
    FUZZ_EXPECT(saved.open(QIODevice::ReadOnly));
    const QByteArray first = saved.readAll();
    saved.close();
    loadFresh();
    FUZZ_EXPECT(registry.save());
    FUZZ_EXPECT(saved.open(QIODevice::ReadOnly));
    FUZZ_EXPECT(saved.readAll() == first);
    return 0;
}
