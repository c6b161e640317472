// The built agent, run as an operator runs it, while hostile peers stream endless replies at its
// four HTTP paths: its controllers' APIs, a relayed request, an installer download and a firmware
// upload. Whatever they send, its resident memory stays small.
#include "agentprocess.h"
#include "common/settings.h"
#include "demoserver.h"
#include "servertransfer.h"
#include "standinhttpserver.h"
#include "testenvironment.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QtTest>

#include <memory>
#include <vector>

using Behaviour = StandInHttpServer::Behaviour;

namespace {
// The agent idles at some 30 to 60 MiB; an unbounded reply passes this within a second or two.
constexpr qint64 MemoryBoundKiB = 100 * 1024;
// How much it may grow over its idle self while the peers stream (what the bounds allow it to
// hold is some MiB per reply). Under AddressSanitizer, whose own bookkeeping makes the agent
// larger, only this is asked.
constexpr qint64 GrowthBoundKiB = 64 * 1024;
#if defined(__SANITIZE_ADDRESS__) // GCC
constexpr bool Instrumented = true;
#elif defined(__has_feature) // clang
#if __has_feature(address_sanitizer)
constexpr bool Instrumented = true;
#else
constexpr bool Instrumented = false;
#endif
#else
constexpr bool Instrumented = false;
#endif
// How long the peers stream while the memory is watched: an unbounded agent grows by hundreds of
// MiB in this time on loopback (past the bounds below within the first second).
constexpr int StreamMs = 5000;
constexpr int SampleMs = 100;
constexpr int Timeout = 20000;
// Addresses with nobody on the 55AA port, so the driver search goes on to the MX API. Apart from
// the addresses of the in-process tests, which may run at the same time in the same namespace.
const QStringList ControllerHosts { "127.0.0.121", "127.0.0.122", "127.0.0.123", "127.0.0.124" };
const QString RelayHost = QStringLiteral("127.0.0.131");
const QString FirmwareHost = QStringLiteral("127.0.0.141");

QSslConfiguration demoTls()
{
    return DemoServer::tlsFromFiles(
        demoCertificateDir() + "/server.pem", demoCertificateDir() + "/server.key");
}
} // namespace

class tst_AgentHttpBounds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!AgentProcess::supported())
            QSKIP(AgentProcess::unsupportedReason);
    }

    void memoryStaysBoundedWhilePeersStream_data();
    void memoryStaysBoundedWhilePeersStream();
};

void tst_AgentHttpBounds::memoryStaysBoundedWhilePeersStream_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::newRow("controllers") << QStringList { "controller" };
    QTest::newRow("relay") << QStringList { "relay" };
    QTest::newRow("installer") << QStringList { "installer" };
    QTest::newRow("firmware") << QStringList { "firmware" };
    QTest::newRow("all at once") << QStringList { "controller", "relay", "installer", "firmware" };
}

void tst_AgentHttpBounds::memoryStaysBoundedWhilePeersStream()
{
    QFETCH(QStringList, paths);
    DemoServer server(ClientSettings::DefaultSharedKey, demoTls());
    QVERIFY(server.listen());
    AgentProcess agent;
    agent.useServers({ server.url() });
    if (Instrumented) {
        // Freed blocks are held back 256 MiB deep by default, which would read as growth.
        agent.setEnvironment("ASAN_OPTIONS",
            qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":quarantine_size_mb=16"));
    }

    // Every peer streams an endless body for as long as it is read.
    std::vector<std::unique_ptr<StandInHttpServer>> peers;
    const auto peer = [&peers](const QString& host, quint16 port, const QSslConfiguration& tls) {
        peers.push_back(std::make_unique<StandInHttpServer>(Behaviour::StreamForever, tls));
        return peers.back()->listen(QHostAddress(host), port) ? peers.back().get() : nullptr;
    };
    if (paths.contains("controller")) {
        agent.writeDevices(ControllerHosts);
        for (const QString& host : ControllerHosts)
            QVERIFY(peer(host, 8001, {}));
    }
    StandInHttpServer* site = paths.contains("relay") ? peer(RelayHost, 0, {}) : nullptr;
    StandInHttpServer* files
        = paths.contains("installer") ? peer("127.0.0.1", 0, demoTls()) : nullptr;
    StandInHttpServer* upgrade
        = paths.contains("firmware") ? peer(FirmwareHost, 8080, {}) : nullptr;
    QVERIFY(!paths.contains("relay") || site);
    QVERIFY(!paths.contains("installer") || files);
    QVERIFY(!paths.contains("firmware") || upgrade);

    QVERIFY(agent.start());
    QTRY_VERIFY_WITH_TIMEOUT(!server.authenticatedAgents().isEmpty(), Timeout);
    QWebSocket* link = server.authenticatedAgents().first();
    const qint64 idleKiB = agent.residentKiB();
    QVERIFY(idleKiB > 0);

    if (site)
        server.send("http", "request",
            QJsonObject { { "method", "GET" }, { "url", site->url("/endless") },
                { "requestId", "endless" }, { "data", QJsonObject() } },
            link);
    if (files)
        server.send("installandrun", "now",
            QJsonObject { { "url", files->url("/setup.exe") }, { "params", QJsonArray() },
                { "quit", false } },
            link);
    QByteArray image(200000, 'i');
    QBuffer source(&image);
    QVERIFY(source.open(QIODevice::ReadOnly));
    FilePush push(link, ClientSettings::DefaultSharedKey);
    if (upgrade)
        push.start(QJsonObject { { "action", "IMG" }, { "id", 7 }, { "file", "fw.bin" },
                       { "ip", FirmwareHost } },
            &source);

    // Every path is reached...
    for (const auto& each : peers)
        QTRY_VERIFY_WITH_TIMEOUT(!each->requests().isEmpty(), Timeout);

    // ... and streamed at, while the agent's memory is watched.
    qint64 highestKiB = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < StreamMs) {
        QTest::qWait(SampleMs);
        QVERIFY2(agent.isRunning(), agent.output().right(4000).constData());
        highestKiB = qMax(highestKiB, agent.residentKiB());
        // Stops at once when it grows, rather than let an unbounded agent take the machine.
        if (highestKiB - idleKiB >= GrowthBoundKiB
            || (!Instrumented && highestKiB >= MemoryBoundKiB))
            break;
    }
    qint64 streamed = 0;
    for (const auto& each : peers)
        streamed += each->bytesStreamed();
    qInfo("Idle %lld KiB, highest %lld KiB while %lld MiB were streamed at it", idleKiB, highestKiB,
        streamed / (1024 * 1024));
    QVERIFY2(highestKiB - idleKiB < GrowthBoundKiB,
        qPrintable(QString("resident memory grew from %1 to %2 KiB").arg(idleKiB).arg(highestKiB)));
    if (!Instrumented)
        QVERIFY2(highestKiB < MemoryBoundKiB,
            qPrintable(QString("resident memory reached %1 KiB").arg(highestKiB)));
    QVERIFY(agent.terminate(Timeout) >= 0);
}

TARN_ISOLATED_TEST_MAIN(tst_AgentHttpBounds)
#include "tst_agenthttpbounds.moc"
