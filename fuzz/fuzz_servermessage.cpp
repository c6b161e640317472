// The server message path: text as a server sends it, through parsing and signature checks of
// the server link, to the dispatcher's handlers and the device worker, and the answers back on
// the real (TLS, loopback) connection of a test server. The device behind the one known address
// is a test driver; external commands go to a fake runner, so no handler can reach the machine.
//
// Input: [mode byte] [text...]. Mode bit 0 set: the text is parsed as a JSON object and signed
// with the session key first, so it passes the checks and reaches the handlers; clear: the text
// goes in as it is (parsing and verification).
#include "app/client.h"
#include "app/serverlink.h"
#include "clientfixture.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "fakecommandrunner.h"
#include "fuzzsupport.h"
#include "protocols/messageenvelope.h"
#include "testdevicedriver.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {
const QString kDevice = QStringLiteral("127.0.0.21");
const QString kSerial = QStringLiteral("AAAA-BBBB-CCCC-0001");
// Every so many inputs the link must still answer and the device set is put back.
constexpr int CheckEvery = 128;

FakeCommandRunner* g_runner = nullptr;
TestDriverControl* g_control = nullptr;
ClientFixture* g_fixture = nullptr;
ServerLink* g_link = nullptr;
int g_inputs = 0;

void deliver(const QJsonObject& message)
{
    const QJsonObject signedMessage = MessageEnvelope::sign(message, g_link->sessionKey().toUtf8());
    g_link->handleText(g_link->routes().first(),
        QString::fromUtf8(QJsonDocument(signedMessage).toJson(QJsonDocument::Compact)));
}

void restoreDevices()
{
    if (DeviceRegistry::instance().addresses() != QStringList { kDevice })
        deliver(QJsonObject {
            { "messageType", "deviceips" }, { "deviceipsType", "apply" }, { "data", kDevice } });
    g_control->clearEvents();
    g_fixture->received().clear();
    if (!g_fixture->roundTrip())
        FuzzSupport::fail("the server link stopped answering");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::application();
    g_runner = new FakeCommandRunner;
    CommandRunner::setInstance(g_runner);
    g_control = new TestDriverControl;
    FetchController::instance()->setTiming(FetchTiming { 50, 100 });
    FetchController::instance()->setDriverFactories({ g_control->factory() });

    DeviceRegistry& registry = DeviceRegistry::instance();
    registry.setSerial(kDevice, kSerial);
    registry.setOffline(kDevice, false);
    DeviceDataStore::instance().replaceDocument(kSerial,
        QJsonObject {
            { "ip", kDevice }, { "serial", kSerial }, { "name", "VX600" }, { "offline", -1 } });

    g_fixture = new ClientFixture(1);
    if (!g_fixture->start())
        FuzzSupport::fail("the client does not link to the test server");
    g_link = &g_fixture->client().link();
    if (!g_link)
        FuzzSupport::fail("no server link");
    if (!QTest::qWaitFor(
            [] {
                DeviceInfoFetcher* worker = FetchController::instance()->fetcher(kDevice);
                return worker && worker->hasDriver();
            },
            20000))
        FuzzSupport::fail("the test device has no driver");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray text = FuzzSupport::bytes(data + 1, size - 1);
    if (data[0] & 1) {
        const QJsonDocument document = QJsonDocument::fromJson(text);
        if (!document.isObject())
            return 0;
        deliver(document.object());
    } else {
        g_link->handleText(g_link->routes().first(), QString::fromUtf8(text));
    }
    QCoreApplication::processEvents();
    if (++g_inputs % CheckEvery == 0)
        restoreDevices();
    return 0;
}
