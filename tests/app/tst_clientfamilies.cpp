// A server hands the agent one controller of each HTTP or UDP-identified family (MX, Unico, TB),
// end to end: TLS link, dispatcher, workers choosing their drivers in order, the simulators on
// 127.0.0.x, and the reports coming back.
#include "app/client.h"
#include "clientfixture.h"
#include "devices/fetchcontroller.h"
#include "drivers/drivercandidates.h"
#include "mxcontroller.h"
#include "tbcontroller.h"
#include "testenvironment.h"
#include "unicocontroller.h"
#include "workerpoolfixture.h"

#include <QtTest>

namespace {
// Each family's simulator listens on its own loopback address; the same string is the "ip" key in
// reports and commands.
const QString kMx = QStringLiteral("127.0.0.72");
const QString kUnico = QStringLiteral("127.0.0.73");
const QString kTb = QStringLiteral("127.0.0.74");
// In milliseconds, as the QTRY timeout macros expect.
constexpr int Timeout = 20000;

// Every device document the server has received, by address (later reports win).
QHash<QString, QJsonObject> reported(ClientFixture& fixture)
{
    QHash<QString, QJsonObject> devices;
    for (const char* sub : { "fullupdate", "update" }) {
        for (const QJsonObject& message : fixture.messages(0, "deviceinfo", sub)) {
            for (const QJsonValue& value :
                message.value("data").toObject().value("devices").toArray()) {
                const QJsonObject device = value.toObject();
                QJsonObject& merged = devices[device.value("ip").toString()];
                for (auto it = device.constBegin(); it != device.constEnd(); ++it)
                    merged.insert(it.key(), it.value());
            }
        }
    }
    return devices;
}
} // namespace

class tst_ClientFamilies : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Clears the devices known from earlier tests, so each test starts with no workers for
        // these addresses.
        ClientFixture::forgetAllDevices();
        DriverTimings timings;
        // A short query timeout keeps the workers quick as they try each candidate driver in turn
        // against a controller that does not speak its protocol.
        timings.queryTimeoutMs = 300;
        WorkerPoolFixture::setUp(driverCandidates(timings), FetchTiming { 50, 200 });
    }

    void cleanup() { QVERIFY(WorkerPoolFixture::tearDown()); }

    void everyFamilyIsIdentifiedReportedAndControlled()
    {
        MxController mx;
        UnicoController unico;
        TbController tb;
        QVERIFY(mx.start(QHostAddress(kMx)));
        QVERIFY(unico.start(QHostAddress(kUnico)));
        QVERIFY(tb.start(QHostAddress(kTb)));
        ClientFixture fixture;
        QVERIFY(fixture.start());
        DemoServer& server = fixture.server();
        // The address list is one newline-separated string; each address gets a worker that has to
        // work out the family by itself.
        server.send("deviceips", "apply", kMx + "\n" + kUnico + "\n" + kTb);

        // Three addresses in the merged reports means every family was identified; the document is
        // then read again to check the fields.
        QTRY_VERIFY_WITH_TIMEOUT(reported(fixture).size() == 3, Timeout);
        const QHash<QString, QJsonObject> devices = reported(fixture);
        QCOMPARE(devices.value(kMx).value("serial").toString(), "MX40PRO0A1B2C3");
        QCOMPARE(devices.value(kMx).value("name").toString(), "MX40");
        QCOMPARE(devices.value(kUnico).value("serial").toString(), "H5UNICO000042");
        QCOMPARE(devices.value(kUnico).value("customName").toString(), "Stage splicer");
        QCOMPARE(devices.value(kTb).value("serial").toString(), "TB30A1B2C3D4");
        QCOMPARE(devices.value(kTb).value("firmware").toString(), "T30(Linux 4.9)");
        // Every device must report an "offline" value of -1.
        for (const QJsonObject& device : devices)
            QCOMPARE(device.value("offline").toInt(), -1);

        server.send("brightness", "apply", QJsonObject { { "ip", kMx }, { "ratio", 40 } });
        // A brightness ratio of 40 shows up on the MX cabinet as 0.4.
        QTRY_COMPARE_WITH_TIMEOUT(mx.cabinetBrightness(1), 0.4, Timeout);
        server.send("testmode", "apply",
            QJsonObject { { "ip", kMx }, { "port", 0 }, { "card", 65535 }, { "type", 9 } });
        QTRY_COMPARE_WITH_TIMEOUT(mx.cabinetTestMode(2), 3, Timeout);

        server.send(
            "presets", "request", QJsonObject { { "ip", kUnico }, { "info", QJsonObject() } });
        // The answer goes back to the asking server under the same type and subtype.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.messages(0, "presets", "request").size(), 1, Timeout);
        const QJsonObject answer
            = fixture.messages(0, "presets", "request").first().value("data").toObject();
        QCOMPARE(answer.value("layers").toArray().size(), 2);

        server.send("brightness", "apply", QJsonObject { { "ip", kTb }, { "ratio", 100 } });
        // This only waits until card (0, 0) no longer reads 200 after the write; no particular
        // value is checked.
        QTRY_VERIFY_WITH_TIMEOUT(tb.cardBrightness(0, 0) != 200, Timeout);
    }
};

TARN_ISOLATED_TEST_MAIN(tst_ClientFamilies)
#include "tst_clientfamilies.moc"
