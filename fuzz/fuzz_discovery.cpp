// Announcements on the discovery listeners: the MX JSON announcements and the COEX "NOVA"
// datagrams, sent over loopback from 127.0.0.x to the real listeners of a Discovery object and
// taken into the registry. Runs inside the private network namespace of scripts/fuzz.sh.
//
// Input: [listener: bit 0 (0 MX, 1 COEX)] [sender 127.0.0.(2 + byte % 250)] [datagram...]
#include "app/discovery.h"
#include "common/ports.h"
#include "devices/devicedatastore.h"
#include "devices/deviceregistry.h"
#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QUdpSocket>

namespace {
Discovery* g_discovery = nullptr;
int g_passes = 0;
constexpr int MaxDevices = 4;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::application();
    DeviceRegistry::instance().resetForTests();
    g_discovery = new Discovery([] { return QStringLiteral("fuzz"); }, MaxDevices, ScanTiming());
    g_discovery->setupListeners();
    if (g_discovery->mxListenerPort() == 0)
        FuzzSupport::fail("the MX listener cannot bind (is another agent running here?)");
    QObject::connect(g_discovery, &Discovery::passFinished, [](Discovery::Source, int added, int) {
        ++g_passes;
        FUZZ_EXPECT(added <= 1);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 60000)
        return 0;
    const bool coex = data[0] & 1;
    const QHostAddress sender(QStringLiteral("127.0.0.%1").arg(2 + data[1] % 250));
    const QByteArray datagram = FuzzSupport::bytes(data + 2, size - 2);

    // A registry that is sometimes full already, so that refusals are taken too.
    DeviceRegistry& registry = DeviceRegistry::instance();
    registry.resetForTests();
    DeviceDataStore::instance().clear();
    if (data[0] & 2) {
        for (int i = 0; i < MaxDevices; ++i)
            registry.addDiscovered(QStringLiteral("127.0.1.%1").arg(i + 1), QStringLiteral("x"));
    }

    QUdpSocket socket;
    if (!socket.bind(sender, 0))
        FuzzSupport::fail("cannot bind the sender");
    const int before = g_passes;
    const quint16 port = coex ? Ports::CoexAnnounce : g_discovery->mxListenerPort();
    if (socket.writeDatagram(datagram, QHostAddress::LocalHost, port) != datagram.size())
        FuzzSupport::fail("cannot send the datagram");

    const QDeadlineTimer deadline(10000);
    while (g_passes == before && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    FUZZ_EXPECT(g_passes > before);
    FUZZ_EXPECT(registry.count() <= MaxDevices);
    return 0;
}
