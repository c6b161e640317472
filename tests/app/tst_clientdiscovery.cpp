// Finding controllers: announcements on the COEX and MX listeners, the TB and VX broadcast scans
// (over a veth pair of the test's own network namespace) and adding an address by hand.
#include "app/client.h"
#include "app/deviceactions.h"
#include "app/discovery.h"
#include "clientfixture.h"
#include "common/paths.h"
#include "common/ports.h"
#include "common/settings.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "logcapture.h"
#include "privatenetwork.h"
#include "testdevicedriver.h"
#include "testenvironment.h"
#include "workerpoolfixture.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

#include <functional>
#include <optional>

namespace {

bool g_privateNetwork = false;
const QString kLocal = QStringLiteral("10.231.0.1");
const QString kDevice = QStringLiteral("10.231.0.2");
const QByteArray kTbHeader = QByteArray::fromHex(
    "41 56 4F 4E FF FF FF FF 55 88 81 00 00 00 00 00 00 00 00 00 00 00 8E 00");

// A device on the other end of the veth pair: answers the broadcast requests it hears on a port
// from its own address. Lives on a thread of its own, since the scans block the main thread.
class FakeResponder : public QObject
{
public:
    using Answer = std::function<QByteArray(const QByteArray& request)>;

    FakeResponder(quint16 port, Answer answer)
        : m_answer(std::move(answer))
    {
        m_thread.start();
        moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            this,
            [this, port]() {
                m_listen = new QUdpSocket(this);
                m_listen->bind(QHostAddress::AnyIPv4, port,
                    QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
                m_reply = new QUdpSocket(this);
                m_reply->bind(QHostAddress(kDevice), 0);
                connect(m_listen, &QUdpSocket::readyRead, this, [this]() {
                    while (m_listen->hasPendingDatagrams()) {
                        const QNetworkDatagram request = m_listen->receiveDatagram();
                        const QByteArray answer = m_answer(request.data());
                        ++m_requests;
                        if (!answer.isEmpty())
                            m_reply->writeDatagram(
                                answer, request.senderAddress(), quint16(request.senderPort()));
                    }
                });
            },
            Qt::BlockingQueuedConnection);
    }

    ~FakeResponder() override
    {
        QMetaObject::invokeMethod(
            this, [this]() { qDeleteAll(children()); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    int requests() const { return m_requests.load(); }

private:
    QThread m_thread;
    Answer m_answer;
    QUdpSocket* m_listen = nullptr;
    QUdpSocket* m_reply = nullptr;
    std::atomic<int> m_requests { 0 };
};

// A peer on the other end of the veth pair that, once it has heard a scan's request, keeps
// sending to the address and port the latest request came from, every few milliseconds.
class ChattyPeer : public QObject
{
public:
    ChattyPeer(const QList<quint16>& ports, int intervalMs)
    {
        m_thread.start();
        moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            this,
            [this, ports, intervalMs]() {
                m_send = new QUdpSocket(this);
                m_send->bind(QHostAddress(kDevice), 0);
                for (const quint16 port : ports) {
                    auto* listen = new QUdpSocket(this);
                    listen->bind(QHostAddress::AnyIPv4, port,
                        QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
                    connect(listen, &QUdpSocket::readyRead, this, [this, listen]() {
                        while (listen->hasPendingDatagrams()) {
                            const QNetworkDatagram request = listen->receiveDatagram();
                            m_target = request.senderAddress();
                            m_targetPort = quint16(request.senderPort());
                        }
                    });
                }
                auto* timer = new QTimer(this);
                connect(timer, &QTimer::timeout, this, [this]() {
                    if (m_targetPort == 0)
                        return;
                    m_send->writeDatagram("chatter", m_target, m_targetPort);
                    ++m_sent;
                });
                timer->start(intervalMs);
            },
            Qt::BlockingQueuedConnection);
    }

    ~ChattyPeer() override
    {
        QMetaObject::invokeMethod(
            this, [this]() { qDeleteAll(children()); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    int sent() const { return m_sent.load(); }

private:
    QThread m_thread;
    QUdpSocket* m_send = nullptr;
    QHostAddress m_target;
    quint16 m_targetPort = 0;
    std::atomic<int> m_sent { 0 };
};

void announce(const QString& from, quint16 port, const QByteArray& payload)
{
    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress(from), 0));
    QCOMPARE(sender.writeDatagram(payload, QHostAddress::LocalHost, port), qint64(payload.size()));
}

} // namespace

// QSKIP and QVERIFY end the test function only where they are written, so this is a macro.
#define REQUIRE_SCAN_PAIR()                                                                        \
    do {                                                                                           \
        if (!g_privateNetwork)                                                                     \
            QSKIP("needs a network namespace of its own (root)");                                  \
        QVERIFY(addScanPair());                                                                    \
    } while (false)

class tst_ClientDiscovery : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestDriverControl> m_control;
    std::unique_ptr<ClientFixture> m_fixture;

    bool startClient(int scanWaitMs = 100, int servers = 0, int stepDeadlineMs = 2000)
    {
        m_fixture = std::make_unique<ClientFixture>(servers);
        m_fixture->timings().scanReplyWaitMs = scanWaitMs;
        m_fixture->timings().scanStepDeadlineMs = stepDeadlineMs;
        return m_fixture->start();
    }

    Discovery& discovery() { return m_fixture->client().discovery(); }

    static bool startScan(Discovery& discovery, Discovery::Source scan)
    {
        return scan == Discovery::Source::TbScan ? discovery.scanTB() : discovery.scanVX();
    }

    static int passes(const QSignalSpy& spy, Discovery::Source source)
    {
        int count = 0;
        for (const QList<QVariant>& arguments : spy) {
            if (arguments.at(0).value<Discovery::Source>() == source)
                ++count;
        }
        return count;
    }

    // Runs one scan through the client's slot and waits until it has finished. A scan the
    // client started by itself at start-up is waited out first, so the slot starts a new one.
    bool runScan(Discovery::Source scan)
    {
        if (!QTest::qWaitFor([&]() { return !discovery().isScanning(scan); }, 20000))
            return false;
        QSignalSpy finished(&discovery(), &Discovery::passFinished);
        if (scan == Discovery::Source::TbScan)
            m_fixture->client().scanTBDevices();
        else
            m_fixture->client().scanVXDevices();
        return QTest::qWaitFor([&]() { return passes(finished, scan) >= 1; }, 20000);
    }

    // The veth pair the scans go over; true once its far address can be bound.
    bool addScanPair()
    {
        // Replaces a pair left over from an earlier test function.
        if (!addVethPair("tarn0", kLocal + "/24", "tarn1", kDevice + "/24"))
            return false;
        // Wait until the addresses can be bound (duplicate address detection does not apply
        // to IPv4, but the links come up asynchronously).
        return QTest::qWaitFor(
            [&]() {
                QUdpSocket probe;
                return probe.bind(QHostAddress(kDevice), 0);
            },
            20000);
    }

private slots:
    void init()
    {
        ClientFixture::forgetAllDevices();
        m_control = std::make_unique<TestDriverControl>();
        WorkerPoolFixture::setUp({ m_control->factory() }, FetchTiming { 50, 100 });
    }

    void cleanup()
    {
        m_fixture.reset();
        QVERIFY(WorkerPoolFixture::tearDown());
        ClientSettings().raw().remove(ClientSettings::KeyMaxDevices);
        m_control.reset();
        if (g_privateNetwork)
            runIp("link del tarn0");
    }

    void loopbackOnlyHostSendsNothing()
    {
        if (!g_privateNetwork)
            QSKIP("needs a network namespace of its own (root)");
        constexpr int ScanWaitMs = 2000;
        QVERIFY(startClient(ScanWaitMs));
        // With no address to send from, a scan waits for no reply at all: both scans end before
        // a single wait for replies would.
        QElapsedTimer clock;
        clock.start();
        QVERIFY(runScan(Discovery::Source::TbScan));
        QVERIFY(runScan(Discovery::Source::VxScan));
        QVERIFY2(clock.elapsed() < ScanWaitMs, "a scan waited for replies on a loopback-only host");
    }

    void coexAnnouncements()
    {
        DeviceRegistry::instance().setSerial("127.0.0.41", "REAL-SERIAL");
        QVERIFY(startClient());

        announce("127.0.0.41", Ports::CoexAnnounce, "NOVA known");
        announce("127.0.0.42", Ports::CoexAnnounce, "XNOVA wrong prefix");
        announce("127.0.0.43", Ports::CoexAnnounce, "NOVA new");
        QTRY_VERIFY_WITH_TIMEOUT(DeviceRegistry::instance().contains("127.0.0.43"), 20000);

        DeviceRegistry& registry = DeviceRegistry::instance();
        QCOMPARE(registry.serialForIp("127.0.0.41"), QStringLiteral("REAL-SERIAL"));
        QVERIFY(!registry.contains("127.0.0.42"));
        QCOMPARE(registry.serialForIp("127.0.0.43"),
            "127.0.0.43@" + m_fixture->client().getClientUuid());
        QVERIFY(registry.offlineSince("127.0.0.43") > 0);
        // COEX processors speak the MX driver's protocol; a datagram names nobody.
        QVERIFY(!registry.provenance("127.0.0.43").named);
        QCOMPARE(registry.provenance("127.0.0.43").family, DeviceFamily::Mx);
        QVERIFY(registry.provenance("127.0.0.41").named);
        QTRY_VERIFY_WITH_TIMEOUT(FetchController::instance()->fetcher("127.0.0.43"), 20000);
        QVERIFY(QFile::exists(Paths::devicesFile()));
    }

    void mxAnnouncements()
    {
        QVERIFY(startClient());
        const quint16 port = m_fixture->client().discovery().mxListenerPort();
        QCOMPARE(port, Ports::MxDiscovery[0]);

        announce("127.0.0.51", port, R"({"data":[{"mac":"00:11:22:33:44:55"}]})");
        announce("127.0.0.52", port, R"({"data":[{"mac":""}]})");
        announce("127.0.0.53", port, R"({"data":[]})");
        announce("127.0.0.54", port, "not json");
        announce("127.0.0.55", port, R"({"data":[{"name":"no mac"}]})");
        announce("127.0.0.56", port, R"({"data":[{"mac":"66:77:88:99:AA:BB"}]})");
        QTRY_VERIFY_WITH_TIMEOUT(DeviceRegistry::instance().contains("127.0.0.56"), 20000);
        QStringList addresses = DeviceRegistry::instance().addresses();
        addresses.sort();
        QCOMPARE(addresses, (QStringList { "127.0.0.51", "127.0.0.56" }));
    }

    void mxListenerTakesTheFirstFreePort()
    {
        QUdpSocket first;
        QVERIFY(first.bind(QHostAddress::Any, Ports::MxDiscovery[0], QUdpSocket::DontShareAddress));
        QVERIFY(startClient());
        QCOMPARE(m_fixture->client().discovery().mxListenerPort(), Ports::MxDiscovery[1]);
    }

    void allMxPortsTaken()
    {
        std::vector<std::unique_ptr<QUdpSocket>> taken;
        for (const quint16 port : Ports::MxDiscovery) {
            taken.push_back(std::make_unique<QUdpSocket>());
            QVERIFY(taken.back()->bind(QHostAddress::Any, port, QUdpSocket::DontShareAddress));
        }
        LogCapture log;
        QVERIFY(startClient());
        QVERIFY(log.contains(
            "setupUdpListeners: Failed to bind to any UDP port in the range 54622-54624"));
        QCOMPARE(m_fixture->client().discovery().mxListenerPort(), quint16(0));
    }

    void tbScan_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("serial"); // empty: not added
        QTest::addColumn<bool>("claimedElsewhere");
        QTest::newRow("with sn") << QByteArray(R"({"sn":"TB-0001"})") << "TB-0001" << false;
        QTest::newRow("empty sn") << QByteArray(R"({"sn":""})") << "" << false;
        QTest::newRow("without sn") << QByteArray(R"({"name":"T30"})") << "" << false;
        // A reply naming the serial of a device registered at another address does not move it.
        QTest::newRow("sn registered elsewhere")
            << QByteArray(R"({"sn":"TB-0001"})") << "placeholder" << true;
    }

    void tbScan()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, serial);
        QFETCH(bool, claimedElsewhere);
        REQUIRE_SCAN_PAIR();
        if (claimedElsewhere)
            DeviceRegistry::instance().setSerial("127.0.0.99", "TB-0001");
        QVERIFY(startClient());
        if (serial == "placeholder")
            serial = kDevice + "@" + m_fixture->client().getClientUuid();

        FakeResponder tb15999(Ports::TbIdentity, [&](const QByteArray& request) {
            return request == kTbHeader ? kTbHeader + json : QByteArray();
        });
        FakeResponder tb16601(
            Ports::TbIdentityReply, [](const QByteArray&) { return QByteArray(); });
        QVERIFY(runScan(Discovery::Source::TbScan));
        QVERIFY(tb15999.requests() >= 1);
        QVERIFY(tb16601.requests() >= 1);

        DeviceRegistry& registry = DeviceRegistry::instance();
        if (serial.isEmpty()) {
            QVERIFY(!registry.contains(kDevice));
        } else {
            QCOMPARE(registry.serialForIp(kDevice), serial);
            QVERIFY(registry.offlineSince(kDevice) > 0);
            QCOMPARE(registry.provenance(kDevice).family, DeviceFamily::Tb);
            if (claimedElsewhere)
                QCOMPARE(registry.ipForSerial("TB-0001"), QStringLiteral("127.0.0.99"));
            QTRY_VERIFY_WITH_TIMEOUT(FetchController::instance()->fetcher(kDevice), 20000);
        }
    }

    void vxScan_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("added");
        QTest::newRow("rpProMI") << QByteArray("rpProMI:VX600") << true;
        QTest::newRow("other prefix") << QByteArray("hello") << false;
    }

    void vxScan()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, added);
        REQUIRE_SCAN_PAIR();
        QVERIFY(startClient());

        FakeResponder vx(Ports::VxDiscovery, [&](const QByteArray& request) {
            return request == "rqProMI:" ? reply : QByteArray();
        });
        LogCapture log;
        QVERIFY(runScan(Discovery::Source::VxScan));
        QVERIFY(vx.requests() >= 1);
        QCOMPARE(DeviceRegistry::instance().contains(kDevice), added);
        QCOMPARE(log.contains("Invalid reply from " + kDevice), !added);
    }

    void addDeviceByIp()
    {
        QVERIFY(startClient());

        QCOMPARE(m_fixture->addDeviceByIp("127.0.0.61"), QString());
        QVERIFY(DeviceRegistry::instance().contains("127.0.0.61"));
        QVERIFY(FetchController::instance()->fetcher("127.0.0.61"));
        QTRY_VERIFY_WITH_TIMEOUT(m_control->count("poll 127.0.0.61") >= 1, 20000);

        QCOMPARE(m_fixture->addDeviceByIp(" 127.0.0.61 "),
            QStringLiteral("Device with IP 127.0.0.61 already exist"));

        m_control->acceptInit = false;
        QCOMPARE(m_fixture->addDeviceByIp("127.0.0.62"),
            QStringLiteral("Can not find any known device at 127.0.0.62"));
        QVERIFY(!DeviceRegistry::instance().contains("127.0.0.62"));
        QTRY_VERIFY_WITH_TIMEOUT(!FetchController::instance()->fetcher("127.0.0.62"), 20000);
    }

    // The operator may name an address that discovery found: it is probed as a new one would be,
    // with every driver.
    void addDeviceByIpNamesAnAnnouncedAddress()
    {
        QVERIFY(startClient());
        announce("127.0.0.67", Ports::CoexAnnounce, "NOVA");
        QTRY_VERIFY_WITH_TIMEOUT(DeviceRegistry::instance().contains("127.0.0.67"), 20000);
        QVERIFY(!DeviceRegistry::instance().provenance("127.0.0.67").named);

        QCOMPARE(m_fixture->addDeviceByIp("127.0.0.67"), QString());
        QVERIFY(DeviceRegistry::instance().provenance("127.0.0.67").named);
        QCOMPARE(m_fixture->addDeviceByIp("127.0.0.67"),
            QStringLiteral("Device with IP 127.0.0.67 already exist"));
    }

    // While a worker probes a silent address, the main thread goes on serving the servers and
    // the listeners, and a discovery meanwhile does not align the probed address away.
    void addDeviceByIpDoesNotBlock()
    {
        QVERIFY(startClient(100, 1));
        m_control->acceptInit = false;
        m_control->initDelayMs = 5000;
        const QString probed = QStringLiteral("127.0.0.64");

        std::optional<QString> answer;
        QObject context;
        QElapsedTimer clock;
        clock.start();
        m_fixture->client().deviceActions().addByAddress(probed, &context,
            [&](const DeviceActions::Outcome& outcome) { answer = outcome.message; });
        QVERIFY(!answer.has_value());
        QVERIFY(m_fixture->roundTrip());
        QVERIFY2(!answer.has_value(), "the server was answered only after the probe");
        QVERIFY(DeviceRegistry::instance().contains(probed));

        announce("127.0.0.65", Ports::CoexAnnounce, "NOVA");
        QTRY_VERIFY_WITH_TIMEOUT(FetchController::instance()->fetcher("127.0.0.65"), 20000);
        QVERIFY(FetchController::instance()->fetcher(probed));
        QVERIFY(!answer.has_value());

        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 30000);
        QCOMPARE(*answer, QStringLiteral("Can not find any known device at %1").arg(probed));
        QVERIFY(clock.elapsed() >= 5000);
        QVERIFY(!DeviceRegistry::instance().contains(probed));
        QTRY_VERIFY_WITH_TIMEOUT(!FetchController::instance()->fetcher(probed), 20000);
        QVERIFY(DeviceRegistry::instance().contains("127.0.0.65"));
    }

    // A flood of announcements from spoofed addresses registers no more than maxDevices
    // addresses and starts no more workers; what is dropped is logged once per read.
    void announcementFloodIsCapped()
    {
        const int limit = 20;
        ClientSettings().setMaxDevices(limit);
        QVERIFY(startClient());
        QSignalSpy passesSpy(&discovery(), &Discovery::passFinished);
        LogCapture log;

        auto accounted = [&]() {
            int total = 0;
            for (const QList<QVariant>& arguments : passesSpy) {
                if (arguments.at(0).value<Discovery::Source>() == Discovery::Source::CoexListener)
                    total += arguments.at(1).toInt() + arguments.at(2).toInt();
            }
            return total;
        };
        // In batches the receive buffer surely holds, each read completely before the next.
        const int total = 500;
        const int batch = 25;
        for (int sent = 0; sent < total;) {
            for (int i = 0; i < batch; ++i, ++sent) {
                const QString from
                    = QStringLiteral("127.0.%1.%2").arg(1 + sent / 250).arg(1 + sent % 250);
                announce(from, Ports::CoexAnnounce, "NOVA flood");
            }
            QTRY_COMPARE_WITH_TIMEOUT(accounted(), sent, 20000);
        }

        int added = 0;
        int dropped = 0;
        int passesWithDrops = 0;
        for (const QList<QVariant>& arguments : passesSpy) {
            if (arguments.at(0).value<Discovery::Source>() != Discovery::Source::CoexListener)
                continue;
            added += arguments.at(1).toInt();
            dropped += arguments.at(2).toInt();
            if (arguments.at(2).toInt() > 0)
                ++passesWithDrops;
        }
        QCOMPARE(added, limit);
        QCOMPARE(dropped, total - limit);
        QCOMPARE(DeviceRegistry::instance().count(), limit);

        // One warning per read that dropped something, with the count it dropped.
        const QStringList warnings = log.lines().filter("the limit of 20 devices is reached");
        QCOMPARE(warnings.size(), passesWithDrops);
        const QRegularExpression countPattern(QStringLiteral("(\\d+) new address\\(es\\) dropped"));
        int logged = 0;
        for (const QString& line : warnings)
            logged += countPattern.match(line).captured(1).toInt();
        QCOMPARE(logged, total - limit);

        FetchController* controller = FetchController::instance();
        QTRY_COMPARE_WITH_TIMEOUT(controller->addresses().size(), qsizetype(limit), 20000);
        QVERIFY(controller->workerThreads().size() <= limit);

        // Addresses given by hand are not capped.
        QCOMPARE(m_fixture->addDeviceByIp("127.0.3.1"), QString());
        QCOMPARE(DeviceRegistry::instance().count(), limit + 1);
    }

    // A peer that keeps sending while a scan waits for replies can hold each step open only
    // until its deadline; meanwhile the main thread answers the servers, and the scan is not
    // started a second time.
    void chattyPeerDuringScan_data()
    {
        QTest::addColumn<Discovery::Source>("scan");
        QTest::addColumn<QList<quint16>>("ports");
        QTest::newRow("TB") << Discovery::Source::TbScan
                            << QList<quint16> { Ports::TbIdentity, Ports::TbIdentityReply };
        QTest::newRow("VX") << Discovery::Source::VxScan << QList<quint16> { Ports::VxDiscovery };
    }

    void chattyPeerDuringScan()
    {
        QFETCH(Discovery::Source, scan);
        QFETCH(QList<quint16>, ports);
        REQUIRE_SCAN_PAIR();
        constexpr int StepDeadlineMs = 1500;
        QVERIFY(startClient(100, 1, StepDeadlineMs));
        QTRY_VERIFY_WITH_TIMEOUT(!discovery().isScanning(scan), 20000); // the start-up scan

        ChattyPeer peer(ports, 20);
        QSignalSpy finished(&discovery(), &Discovery::passFinished);
        QVERIFY(startScan(discovery(), scan));
        QTRY_VERIFY_WITH_TIMEOUT(peer.sent() >= 3, 20000);

        QElapsedTimer clock;
        clock.start();
        QVERIFY(m_fixture->roundTrip());
        // Served while the scan still runs, well inside its step deadline.
        QVERIFY2(
            clock.elapsed() < StepDeadlineMs * 2 / 3, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(discovery().isScanning(scan));
        QVERIFY(!startScan(discovery(), scan));

        // Without a deadline a reply every 20 ms, each restarting a 100 ms wait, would keep the
        // scan open for as long as the peer talks.
        QTRY_VERIFY_WITH_TIMEOUT(passes(finished, scan) == 1, 30000);
        const int sentWhenFinished = peer.sent();
        QTRY_VERIFY_WITH_TIMEOUT(peer.sent() > sentWhenFinished, 20000);
        QCOMPARE(passes(finished, scan), 1);
        QVERIFY(!discovery().isScanning(scan));
    }
};

int main(int argc, char** argv)
{
    g_privateNetwork = enterPrivateNetworkNamespace();
    isolateTestEnvironment();
    QCoreApplication app(argc, argv);
    tst_ClientDiscovery test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_clientdiscovery.moc"
