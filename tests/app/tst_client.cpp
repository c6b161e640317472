// The agent's start-up and its authenticated server link, against a real TLS WebSocket server on
// loopback.
#include "agentprocess.h"
#include "app/client.h"
#include "app/serverlink.h"
#include "clientfixture.h"
#include "common/limits.h"
#include "common/paths.h"
#include "common/settings.h"
#include "delayingrelay.h"
#include "demoserver.h"
#include "devices/devicedatastore.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "logcapture.h"
#include "protocols/messageenvelope.h"
#include "standinwebsocketserver.h"
#include "testdevicedriver.h"
#include "testenvironment.h"
#include "workerpoolfixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <QtWebSockets/QWebSocket>

#include <memory>

namespace {

// Records the verified messages handed to the dispatcher.
class RecordingClient : public Client
{
public:
    using Client::Client;
    // Holds each message that reached the dispatcher, in arrival order. The tests read its size,
    // and read messageType from the objects themselves.
    QList<QJsonObject> dispatched;

protected:
    // Only the message is kept: the type and route are dropped, and nothing is answered.
    void handleServerMessage(
        const QString& messageType, const QJsonObject& message, ReplyRoute socket) override
    {
        Q_UNUSED(messageType)
        Q_UNUSED(socket)
        dispatched.append(message);
    }
};

// The demo certificate pair that the CA file written by configureServers is expected to accept.
// untrustedCertificateIsRefused uses a different pair.
QSslConfiguration trustedServerTls()
{
    return DemoServer::tlsFromFiles(
        demoCertificateDir() + "/server.pem", demoCertificateDir() + "/server.key");
}

// A start delay of 0 lets the client connect as soon as the event loop runs. The default check
// interval of 600000 ms does not come up within a test, so only tests that pass a short interval
// see links re-opened.
ClientTimings fastTimings(int connectionCheckMs = 600000)
{
    ClientTimings timings;
    timings.startDelayMs = 0;
    timings.connectionCheckIntervalMs = connectionCheckMs;
    return timings;
}

// Writes the server URLs and CA path into the stored settings and syncs them. Each test calls this
// before it constructs a RecordingClient.
void configureServers(const QStringList& urls)
{
    ClientSettings settings;
    settings.raw().setValue(ClientSettings::KeyServerUrls, urls);
    settings.raw().setValue(ClientSettings::KeyCaCertificates, demoCertificateDir() + "/ca.pem");
    settings.raw().sync();
}

// The same key each DemoServer here is constructed with, so hellos signed with it verify.
QByteArray sharedKey()
{
    return ClientSettings::DefaultSharedKey;
}

// Longer than any test here: siblings that never learn each other's keys while it runs.
constexpr int NeverMs = 600000;

// Taking the message by value lets callers pass const objects while verify works on a modifiable
// copy.
bool signedWith(QJsonObject message, const QString& key)
{
    return MessageEnvelope::verify(message, key.toUtf8()) == MessageEnvelope::Verification::Valid;
}

} // namespace

class tst_Client : public QObject
{
    Q_OBJECT

private slots:
    // Clears the stored settings before each test, so server lists and CA paths from earlier tests
    // do not carry over.
    void init()
    {
        ClientSettings settings;
        settings.raw().clear();
        settings.raw().sync();
    }

    // Argument 1 of envelopeReceived is the message object, and argument 2, as used in later
    // tests, says whether the server verified it. This test expects the hello signed with the
    // shared key and the client information signed with the session key the server issued.
    void handshakeEndToEnd()
    {
        DemoServer server(sharedKey(), trustedServerTls());
        QVERIFY(server.listen());
        configureServers({ server.url() });
        QSignalSpy envelopes(&server, &DemoServer::envelopeReceived);

        RecordingClient client(nullptr, fastTimings());
        // Holding the single-instance lock is required for the client to connect here.
        QVERIFY(client.isPrimaryInstance());
        QTRY_COMPARE_WITH_TIMEOUT(server.handshakes(), 1, 20000);
        QWebSocket* agent = server.authenticatedAgents().value(0);
        QCOMPARE(client.link().sessionKey(), server.sessionKeyOf(agent));

        // hello, then the client information signed with the new session key.
        QTRY_VERIFY_WITH_TIMEOUT(envelopes.size() >= 2, 20000);
        const QJsonObject hello = envelopes.at(0).at(1).toJsonObject();
        QCOMPARE(hello.value("messageType").toString(), QStringLiteral("hello"));
        QCOMPARE(hello.value("helloType").toString(), QStringLiteral("startup"));
        QCOMPARE(hello.value("data").toObject(), QJsonObject());
        QJsonObject helloCopy = hello;
        QCOMPARE(
            MessageEnvelope::verify(helloCopy, sharedKey()), MessageEnvelope::Verification::Valid);

        QJsonObject info = envelopes.at(1).at(1).toJsonObject();
        QCOMPARE(info.value("messageType").toString(), QStringLiteral("clientInfo"));
        QCOMPARE(info.value("clientInfoType").toString(), QStringLiteral("fullupdate"));
        QCOMPARE(info.value("component").toObject().value("name").toString(), client.clientName());
        QCOMPARE(info.value("component").toObject().value("id").toString(), client.getClientUuid());
        QVERIFY(info.value("data").toObject().contains("firmware"));
        QCOMPARE(MessageEnvelope::verify(info, server.sessionKeyOf(agent).toUtf8()),
            MessageEnvelope::Verification::Valid);
    }

    // Each row gives the raw text the server sends, whether it should reach the dispatcher, and
    // the log line that must appear.
    void incomingSignatures_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("dispatched");
        QTest::addColumn<QString>("logLine");

        const QJsonObject body { { "messageType", "lock" }, { "lockType", "device" },
            { "data", QJsonObject { { "ip", "127.0.0.9" }, { "status", true } } } };
        // The signature is made over the canonical text of the body without auth. So the first row
        // shows that verification does not depend on key order and ignores the auth field itself.
        const QString signature
            = MessageEnvelope::signPayload(sharedKey(), MessageEnvelope::canonicalText(body));
        QTest::newRow("keys in any order")
            << QStringLiteral("{\"lockType\":\"device\",\"auth\":{\"signature\":\"%1\"},"
                              "\"data\":{\"status\":true,\"ip\":\"127.0.0.9\"},"
                              "\"messageType\":\"lock\"}")
                   .arg(signature)
            << true << "HMAC verified successfully.";
        QJsonObject emptyAuth = body;
        emptyAuth.insert("auth", QJsonObject());
        QTest::newRow("empty auth") << QString::fromUtf8(QJsonDocument(emptyAuth).toJson()) << false
                                    << "HMAC verification failed. Dropping message.";
        QTest::newRow("missing auth") << QString::fromUtf8(QJsonDocument(body).toJson()) << false
                                      << "No auth signature. Dropping message.";
        // An authentication-shaped message that carries a session key but no signature is dropped
        // as unsigned. The test also checks that the key is not replaced.
        QTest::newRow("authenticatedType not success") << QStringLiteral(
            "{\"messageType\":\"authenticated\",\"authenticatedType\":\"failed\","
            "\"sessionKey\":\"intruder\"}") << false << "No auth signature. Dropping message.";
        QTest::newRow("not JSON") << QStringLiteral("hello there") << false
                                  << "Invalid JSON received.";
        QTest::newRow("empty object") << QStringLiteral("{}") << false << "Invalid JSON received.";
    }

    // After the row's text, a signed ping is sent as a probe. Once the probe is dispatched, a
    // wrongly accepted row message would already be there, so the count of 2 or 1 decides the row.
    void incomingSignatures()
    {
        QFETCH(QString, text);
        QFETCH(bool, dispatched);
        QFETCH(QString, logLine);

        DemoServer server(sharedKey(), trustedServerTls());
        QVERIFY(server.listen());
        configureServers({ server.url() });
        RecordingClient client(nullptr, fastTimings());
        QTRY_COMPARE_WITH_TIMEOUT(server.authenticatedAgents().size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!client.link().sessionKey().isEmpty(), 20000);
        const QString keyBefore = client.link().sessionKey();

        LogCapture log;
        server.sendRaw(text);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(logLine), 20000);
        // Give a wrongly accepted message the same chance to arrive as a right one.
        server.send("ping", "probe", QJsonObject());
        QTRY_VERIFY_WITH_TIMEOUT(
            !client.dispatched.isEmpty() && client.dispatched.last().value("messageType") == "ping",
            20000);
        QCOMPARE(client.dispatched.size(), dispatched ? 2 : 1);
        // No row may change the session key, including the unsigned "authenticated" one.
        QCOMPARE(client.link().sessionKey(), keyBefore);
        // An accepted message reaches the dispatcher with its auth field removed.
        if (dispatched)
            QVERIFY(!client.dispatched.first().contains("auth"));
    }

    void twoServersShareTheLastSessionKey()
    {
        DemoServer first(sharedKey(), trustedServerTls());
        DemoServer second(sharedKey(), trustedServerTls());
        // The two servers can verify each other's session keys. That lets one session key sign
        // messages to both.
        second.shareKeysWith(first);
        QVERIFY(first.listen());
        QVERIFY(second.listen());
        configureServers({ first.url(), second.url() });

        QSignalSpy atFirst(&first, &DemoServer::envelopeReceived);
        QSignalSpy atSecond(&second, &DemoServer::envelopeReceived);
        RecordingClient client(nullptr, fastTimings());
        QTRY_COMPARE_WITH_TIMEOUT(client.link().routes().size(), 2, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(first.handshakes() + second.handshakes(), 2, 20000);
        // The client information follows the agent's reading of each authentication: once both
        // came, the session key is the last one.
        const auto hasClientInfo = [](const QSignalSpy& spy) {
            for (const QList<QVariant>& arguments : spy) {
                if (arguments.at(1).toJsonObject().value("messageType") == "clientInfo")
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(hasClientInfo(atFirst) && hasClientInfo(atSecond), 20000);
        const QString key = client.link().sessionKey();
        const QStringList issued { first.sessionKeyOf(first.authenticatedAgents().value(0)),
            second.sessionKeyOf(second.authenticatedAgents().value(0)) };
        // Both servers issued keys, and the client keeps one of them, the last it read. The two
        // keys differ, so the check shows which one was kept.
        QVERIFY(issued.contains(key));
        QVERIFY(issued.at(0) != issued.at(1));

        atFirst.clear();
        atSecond.clear();
        // An empty route sends the message to both links. Each copy must be signed with the single
        // session key, which the other server accepts through the shared keys.
        client.sendServerMessage("statusupdate", "client", QStringLiteral("both"), ReplyRoute());
        QTRY_COMPARE_WITH_TIMEOUT(atFirst.size(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(atSecond.size(), 1, 20000);
        for (QSignalSpy* spy : { &atFirst, &atSecond }) {
            QJsonObject message = spy->at(0).at(1).toJsonObject();
            QCOMPARE(MessageEnvelope::verify(message, key.toUtf8()),
                MessageEnvelope::Verification::Valid);
        }
    }

    void serverMetAfterAnotherIsGreetedWithTheSharedKey()
    {
        // The second server of the site is down while the agent authenticates with the first;
        // once it is up, the check opens it, and its hello carries what that server can verify:
        // it issued no key yet, so the shared key, not the first server's fresh key.
        DemoServer first(sharedKey(), trustedServerTls());
        DemoServer second(sharedKey(), trustedServerTls());
        second.shareKeysWith(first);
        QVERIFY(first.listen());
        QVERIFY(second.listen());
        // The port is kept so the server can listen again at the address already written into the
        // settings.
        const quint16 secondPort = second.port();
        configureServers({ first.url(), second.url() });
        // Closed so the client's first attempt on this link fails while the first server
        // authenticates.
        second.close();

        // Checks every 200 ms so the second server is retried soon after it listens again.
        RecordingClient client(nullptr, fastTimings(200));
        QTRY_COMPARE_WITH_TIMEOUT(first.handshakes(), 1, 20000);
        const QString firstKey = client.link().sessionKey();
        QVERIFY(!firstKey.isEmpty());

        QSignalSpy atSecond(&second, &DemoServer::envelopeReceived);
        QVERIFY(second.listen(QHostAddress::LocalHost, secondPort));
        QTRY_COMPARE_WITH_TIMEOUT(second.handshakes(), 1, 20000);
        const QJsonObject hello = atSecond.at(0).at(1).toJsonObject();
        QCOMPARE(hello.value("messageType").toString(), QStringLiteral("hello"));
        // Argument 2 being true means the second server verified the hello on its first attempt.
        QVERIFY(atSecond.at(0).at(2).toBool());
        QVERIFY(signedWith(hello, QString::fromLatin1(sharedKey())));
    }

    void siblingsLearningKeysLateBothAuthenticate_data()
    {
        // -1 holds the connection until the first server emits agentAuthenticated. A positive
        // value delays the upgrade by that many milliseconds.
        QTest::addColumn<int>("upgradeDelayMs"); // < 0: until the first server authenticated
        QTest::newRow("second upgraded after the first authenticated") << -1;
        QTest::newRow("second upgraded 20 ms late") << 20;
        QTest::newRow("second upgraded 200 ms late") << 200;
    }

    void siblingsLearningKeysLateBothAuthenticate()
    {
        // Siblings that learn each other's keys only long after they were issued, and a second
        // server whose opening handshake comes late: its hello must not carry the key the first
        // server has just issued, or it is never answered.
        QFETCH(int, upgradeDelayMs);
        DemoServer first(sharedKey(), trustedServerTls());
        DemoServer second(sharedKey(), trustedServerTls());
        // With NeverMs the servers do not exchange keys during the test, so the second cannot
        // verify the first server's fresh key.
        second.shareKeysWith(first, NeverMs);
        QVERIFY(first.listen());
        QVERIFY(second.listen());
        // The client reaches the second server only through this relay, which holds back the
        // connection's upgrade by upgradeDelayMs.
        DelayingRelay relay(QHostAddress::LocalHost, second.port(), upgradeDelayMs);
        QVERIFY(relay.listen());
        connect(&first, &DemoServer::agentAuthenticated, &relay, &DelayingRelay::release);
        configureServers({ first.url(), relay.url() });
        QSignalSpy atSecond(&second, &DemoServer::envelopeReceived);

        // No connection check helps: the links must authenticate on their first connection.
        RecordingClient client(nullptr, fastTimings(NeverMs));
        QTRY_COMPARE_WITH_TIMEOUT(first.handshakes(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(second.handshakes(), 1, 20000);
        // A single relayed connection shows the second link authenticated without being re-opened.
        QCOMPARE(relay.connectionCount(), 1);
        QVERIFY(atSecond.at(0).at(2).toBool()); // the hello verified at once
        if (upgradeDelayMs < 0) {
            const QString firstKey = first.sessionKeyOf(first.authenticatedAgents().value(0));
            // In the -1 row the first key was issued before the second link's hello went out. The
            // hello must still be signed with the shared key, which the second server knows.
            QVERIFY(!second.knowsKey(firstKey));
            QVERIFY(
                signedWith(atSecond.at(0).at(1).toJsonObject(), QString::fromLatin1(sharedKey())));
        }
    }

    void reopenedLinkGreetsItsServerWithTheKeyItIssued()
    {
        // Two servers that never learn each other's keys: the session key is the second's, yet
        // the first, re-opened after a drop, must be greeted with the key it issued itself.
        DemoServer first(sharedKey(), trustedServerTls());
        DemoServer second(sharedKey(), trustedServerTls());
        second.shareKeysWith(first, NeverMs);
        QVERIFY(first.listen());
        QVERIFY(second.listen());
        // Holding the second link until the first has authenticated makes the second server's key
        // the last one read, and so the session key.
        DelayingRelay relay(QHostAddress::LocalHost, second.port(), -1);
        QVERIFY(relay.listen());
        connect(&first, &DemoServer::agentAuthenticated, &relay, &DelayingRelay::release);
        configureServers({ first.url(), relay.url() });

        RecordingClient client(nullptr, fastTimings(300));
        QTRY_COMPARE_WITH_TIMEOUT(first.handshakes(), 1, 20000);
        const QString firstKey = first.sessionKeyOf(first.authenticatedAgents().value(0));
        QTRY_COMPARE_WITH_TIMEOUT(second.handshakes(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(client.link().sessionKey(),
            second.sessionKeyOf(second.authenticatedAgents().value(0)), 20000);

        QSignalSpy atFirst(&first, &DemoServer::envelopeReceived);
        // Dropping only the first server's agents makes the client's check re-open that link.
        first.dropAgents();
        QTRY_COMPARE_WITH_TIMEOUT(first.handshakes(), 2, 20000);
        const QJsonObject hello = atFirst.at(0).at(1).toJsonObject();
        QCOMPARE(hello.value("messageType").toString(), QStringLiteral("hello"));
        // The re-opened link's hello must use the key the first server issued, because that server
        // cannot verify the current session key.
        QVERIFY(signedWith(hello, firstKey));
    }

    void connectedButUnansweredLinkIsReopenedAfterTwoChecks()
    {
        // A server that accepts the connection and never answers the hello.
        StandInWebSocketServer silent(
            StandInWebSocketServer::Behaviour::Silent, trustedServerTls());
        QVERIFY(silent.listen());
        configureServers({ silent.url() });
        const int checkMs = 300;

        LogCapture log;
        QElapsedTimer sinceUpgrade;
        // Starts the clock at the first upgrade only, so the elapsed time below measures from the
        // first connection to the re-open.
        connect(&silent, &StandInWebSocketServer::upgraded, this, [&]() {
            if (silent.upgrades() == 1)
                sinceUpgrade.start();
        });
        RecordingClient client(nullptr, fastTimings(checkMs));
        QTRY_COMPARE_WITH_TIMEOUT(silent.upgrades(), 1, 20000);
        // Allows up to 20 checks (6000 ms) for the second connection.
        QTRY_COMPARE_WITH_TIMEOUT(silent.upgrades(), 2, 20 * checkMs);
        // Not at the first check after the connection: two in a row, a whole interval apart
        // (timers may fire a little early).
        QVERIFY2(sinceUpgrade.elapsed() >= checkMs * 9 / 10,
            qPrintable(QString::number(sinceUpgrade.elapsed())));
        // The client closes the unanswered connection itself with a normal close code.
        QTRY_COMPARE_WITH_TIMEOUT(
            silent.closeCodes().value(0), int(QWebSocketProtocol::CloseCodeNormal), 20000);
        QCOMPARE(log.count("Server link connected but not authenticated"), 1);
        // The hello went out on each connection.
        QTRY_COMPARE_WITH_TIMEOUT(silent.texts().size(), 2, 20000);
        // Re-opening reuses the existing link instead of adding a route.
        QCOMPARE(client.link().routes().size(), 1);
    }

    void restartedServerThatForgotItsKeyIsGreetedAnew()
    {
        // One server, restarted without the keys it issued: the hello signed with its old key
        // goes unanswered, so after two checks the link is re-opened and greeted with the
        // shared key.
        auto server = std::make_unique<DemoServer>(sharedKey(), trustedServerTls());
        QVERIFY(server->listen());
        // The port is kept so the replacement server takes the same URL.
        const quint16 port = server->port();
        configureServers({ server->url() });
        RecordingClient client(nullptr, fastTimings(300));
        QTRY_COMPARE_WITH_TIMEOUT(server->handshakes(), 1, 20000);

        // Destroying the server drops its issued keys. The new one on the same port knows only the
        // shared key.
        server.reset();
        server = std::make_unique<DemoServer>(sharedKey(), trustedServerTls());
        QVERIFY(server->listen(QHostAddress::LocalHost, port));
        QSignalSpy envelopes(server.get(), &DemoServer::envelopeReceived);
        QTRY_COMPARE_WITH_TIMEOUT(server->handshakes(), 1, 20000);
        // The first hello at the new server is signed with the old session key and fails
        // verification. After two checks the link is re-opened, and the last envelope verifies.
        QVERIFY(!envelopes.at(0).at(2).toBool()); // the old key, unknown to it
        QVERIFY(envelopes.last().at(2).toBool());
    }

    void rebuiltLinkGreetsTheSameServerWithTheSessionKey()
    {
        // One server: re-made links (new server list) greet it as a re-opened one does.
        DemoServer server(sharedKey(), trustedServerTls());
        QVERIFY(server.listen());
        configureServers({ server.url() });
        RecordingClient client(nullptr, fastTimings());
        QTRY_COMPARE_WITH_TIMEOUT(server.handshakes(), 1, 20000);
        const QString key = client.link().sessionKey();

        QSignalSpy envelopes(&server, &DemoServer::envelopeReceived);
        // Rebuilds the links from the stored list. The hello to the same server is expected to be
        // signed with the session key already held.
        client.connectToServers();
        QTRY_COMPARE_WITH_TIMEOUT(server.handshakes(), 2, 20000);
        QVERIFY(signedWith(envelopes.at(0).at(1).toJsonObject(), key));
    }

    void oversizedMessageClosesTheLinkOnce_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::newRow("text") << false;
        QTest::newRow("binary") << true;
    }

    void oversizedMessageClosesTheLinkOnce()
    {
        QFETCH(bool, binary);
        QList<int> closeCodes; // outlives the server, which reports its last drop when it goes
        DemoServer server(sharedKey(), trustedServerTls());
        QVERIFY(server.listen());
        configureServers({ server.url() });
        const int checkMs = 300;
        RecordingClient client(nullptr, fastTimings(checkMs));
        QTRY_COMPARE_WITH_TIMEOUT(server.handshakes(), 1, 20000);
        QWebSocket* agent = server.authenticatedAgents().value(0);
        connect(&server, &DemoServer::agentDisconnected, this,
            [&](QWebSocket* gone) { closeCodes.append(gone->closeCode()); });

        LogCapture log;
        // One byte over the client's bound for a single server message.
        const qsizetype size = qsizetype(Limits::ServerMessageBytes) + 1;
        if (binary)
            agent->sendBinaryMessage(QByteArray(size, 'x'));
        else
            server.sendRaw(QString(size, QLatin1Char('x')), agent);
        // The client refuses the message and closes with the "too much data" code.
        QTRY_COMPARE_WITH_TIMEOUT(
            closeCodes.value(0), int(QWebSocketProtocol::CloseCodeTooMuchData), 20000);
        QCOMPARE(log.count("Server link closed, message over the size bound"), 1);
        // Nothing of the oversized message is dispatched.
        QVERIFY(client.dispatched.isEmpty());

        // The link is down like a dropped one: the next check re-opens it; a later drop of the
        // new connection is not taken for another oversized message.
        QTRY_COMPARE_WITH_TIMEOUT(server.handshakes(), 2, 20000);
        // A plain drop of the re-opened connection must not log the size message again.
        server.dropAgents();
        QTRY_COMPARE_WITH_TIMEOUT(server.handshakes(), 3, 20000);
        QCOMPARE(log.count("Server link closed, message over the size bound"), 1);
    }

    void frameAnnouncingTooMuchClosesTheLinkAtOnce()
    {
        // A frame header announcing a terabyte: refused on its header, not buffered.
        StandInWebSocketServer hostile(
            StandInWebSocketServer::Behaviour::HugeFrame, trustedServerTls());
        QVERIFY(hostile.listen());
        configureServers({ hostile.url() });

        LogCapture log;
        RecordingClient client(nullptr, fastTimings(NeverMs));
        // The close comes as soon as the frame header arrives, without waiting for a terabyte of
        // payload.
        QTRY_COMPARE_WITH_TIMEOUT(
            hostile.closeCodes().value(0), int(QWebSocketProtocol::CloseCodeTooMuchData), 20000);
        QCOMPARE(log.count("Server link closed, message over the size bound"), 1);
    }

    void droppedServerIsReopenedByTheCheck()
    {
        DemoServer server(sharedKey(), trustedServerTls());
        QVERIFY(server.listen());
        configureServers({ server.url() });
        QSignalSpy envelopes(&server, &DemoServer::envelopeReceived);

        RecordingClient client(nullptr, fastTimings(300));
        QTRY_COMPARE_WITH_TIMEOUT(server.handshakes(), 1, 20000);
        // Kept to show that the link re-opened after the drop is the same route.
        const ReplyRoute socket = client.link().routes().value(0);
        const QString firstKey = client.link().sessionKey();

        envelopes.clear();
        server.dropAgents();
        QTRY_COMPARE_WITH_TIMEOUT(server.handshakes(), 2, 20000);
        QCOMPARE(client.link().routes().size(), 1);
        // ReplyRoute compares equal after the re-open, so replies addressed earlier still find the
        // link.
        QVERIFY(client.link().routes().value(0) == socket); // the same connection, re-opened

        // The hello after the re-open is signed with the session key kept from before.
        QTRY_VERIFY_WITH_TIMEOUT(!envelopes.isEmpty(), 20000);
        QJsonObject hello = envelopes.at(0).at(1).toJsonObject();
        QCOMPARE(hello.value("messageType").toString(), QStringLiteral("hello"));
        QCOMPARE(MessageEnvelope::verify(hello, firstKey.toUtf8()),
            MessageEnvelope::Verification::Valid);
    }

    void serverDownIsRetriedOnEveryCheck()
    {
        DemoServer server(sharedKey(), trustedServerTls());
        QVERIFY(server.listen());
        const QString url = server.url();
        const quint16 port = server.port();
        configureServers({ url });
        // The settings still name this URL, so each check tries a port nothing listens on.
        server.close(); // nothing listens now

        LogCapture log;
        RecordingClient client(nullptr, fastTimings(200));
        // Three disconnect lines at a 200 ms check show the client retries on every check. It
        // keeps the single route rather than adding new ones.
        QTRY_VERIFY_WITH_TIMEOUT(log.count("Disconnected from server:") >= 3, 20000);
        QCOMPARE(client.link().routes().size(), 1);

        // Listening again on the same port lets the next check succeed.
        QVERIFY(server.listen(QHostAddress::LocalHost, port));
        QTRY_COMPARE_WITH_TIMEOUT(server.handshakes(), 1, 20000);
    }

    void untrustedCertificateIsRefused()
    {
        DemoServer server(sharedKey(),
            DemoServer::tlsFromFiles(
                demoCertificateDir() + "/untrusted.pem", demoCertificateDir() + "/untrusted.key"));
        QVERIFY(server.listen());
        configureServers({ server.url() });

        LogCapture log;
        RecordingClient client(nullptr, fastTimings());
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("TLS certificate refused:"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("Disconnected from server:"), 20000);
        // The TLS refusal stops the connection before any authentication, so no session key is
        // ever set.
        QCOMPARE(server.handshakes(), 0);
        QVERIFY(client.link().sessionKey().isEmpty());
    }

    void leafMessagesHopThreadsAndNeedALiveSocket()
    {
        DemoServer server(sharedKey(), trustedServerTls());
        QVERIFY(server.listen());
        configureServers({ server.url() });
        RecordingClient client(nullptr, fastTimings());
        QTRY_COMPARE_WITH_TIMEOUT(server.handshakes(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!client.link().sessionKey().isEmpty(), 20000);
        const ReplyRoute socket = client.link().routes().value(0);

        QSignalSpy envelopes(&server, &DemoServer::envelopeReceived);
        // A route whose connection number is 1000 past the live one, so it matches no open socket.
        const ReplyRoute stranger(socket.connection() + 1000);
        // All queue calls run on another thread. Only the leaf message for the live route and the
        // raw text are expected to reach the server, in that order.
        std::unique_ptr<QThread> worker(QThread::create([&]() {
            client.queueLeafMessage("presets", "request", QJsonObject { { "n", 1 } }, socket);
            client.queueLeafMessage("presets", "request", QJsonObject { { "n", 2 } }, stranger);
            client.queueLeafMessage("presets", "request", QJsonObject { { "n", 3 } }, ReplyRoute());
            client.queueServerTextMessage(QStringLiteral("{\"raw\":true}"), socket);
        }));
        worker->start();
        QVERIFY(worker->wait(20000));

        // n=2 (unknown route) and n=3 (empty route) are not sent. Unlike sendServerMessage, an
        // empty route here does not reach every link.
        QTRY_COMPARE_WITH_TIMEOUT(envelopes.size(), 2, 20000);
        QCOMPARE(
            envelopes.at(0).at(1).toJsonObject().value("data").toObject().value("n").toInt(), 1);
        QCOMPARE(envelopes.at(1).at(1).toJsonObject().value("raw").toBool(), true);
        // Waits a further 200 ms so a late third envelope would still be counted.
        QTest::qWait(200);
        QCOMPARE(envelopes.size(), 2);
    }

    void serverUrlListReturnsTheStoredList()
    {
        ClientSettings settings;
        ClientTimings idle;
        // All three intervals are long, so the client neither connects nor scans during the test.
        idle.startDelayMs = idle.scanIntervalMs = idle.connectionCheckIntervalMs = 600000;
        RecordingClient client(nullptr, idle);
        // With the settings cleared by init, the stored list is the default URL.
        QCOMPARE(client.serverUrlList(), QStringList { ClientSettings::DefaultServerUrl });
        client.updateServerUrls({ " one.example ", "wss://two.example/", "one.example" });
        QCOMPARE(
            settings.serverUrls(), (QStringList { "wss://one.example", "wss://two.example/" }));
        QCOMPARE(
            client.serverUrlList(), (QStringList { "wss://one.example", "wss://two.example/" }));
    }

    void noSecretReachesTheLog()
    {
        DemoServer server(sharedKey(), trustedServerTls());
        QVERIFY(server.listen());
        configureServers({ server.url() });
        QSignalSpy envelopes(&server, &DemoServer::envelopeReceived);

        LogCapture log;
        RecordingClient client(nullptr, fastTimings());
        QTRY_COMPARE_WITH_TIMEOUT(server.handshakes(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(envelopes.size() >= 2, 20000);
        QWebSocket* agent = server.authenticatedAgents().value(0);
        const QString sessionKey = server.sessionKeyOf(agent);
        // The proof is the challenge signed with the shared key, the value the agent sends during
        // authentication.
        const QString proof
            = MessageEnvelope::signPayload(sharedKey(), server.challengeOf(agent).toUtf8());

        // Both log lines must be present, so the checks below run against a log that did record
        // the handshake and the messages.
        QVERIFY(log.contains("Authenticated successfully. Session key:"));
        QVERIFY(log.contains("Message received from server:"));
        const QString text = log.text();
        QVERIFY(!text.contains(sessionKey));
        QVERIFY(!text.contains(proof));
        QVERIFY(!text.contains(QString::fromLatin1(sharedKey())));
    }

    void shutDownClosesLinksAndStampsDevicesOffline()
    {
        ClientFixture::forgetAllDevices();
        DemoServer server(sharedKey(), trustedServerTls());
        QVERIFY(server.listen());
        configureServers({ server.url() });
        const QString ip = QStringLiteral("127.0.0.81");
        const QString serial = QStringLiteral("0000-0000-0000-0081");
        // The device is registered online, with offline set to -1 in its document, so only the
        // shut-down can stamp it.
        DeviceRegistry::instance().setSerial(ip, serial);
        DeviceRegistry::instance().setOffline(ip, false);
        DeviceDataStore::instance().replaceDocument(
            serial, QJsonObject { { "ip", ip }, { "serial", serial }, { "offline", -1 } });

        // A device that answers its polls, so it is online until the agent stops.
        TestDriverControl control;
        WorkerPoolFixture::setUp({ control.factory() }, FetchTiming { 50, 100 });
        // The guard tears the pool down even when a QVERIFY returns from the test early.
        auto restoreDrivers = qScopeGuard([] { WorkerPoolFixture::tearDown(); });

        auto client = std::make_unique<RecordingClient>(nullptr, fastTimings());
        QTRY_COMPARE_WITH_TIMEOUT(server.handshakes(), 1, 20000);
        // One completed poll keeps the device online, which offlineSince shows as -1.
        QTRY_VERIFY_WITH_TIMEOUT(control.completedPolls.load() >= 1, 20000);
        QCOMPARE(DeviceRegistry::instance().offlineSince(ip), qint64(-1));
        QList<int> closeCodes;
        connect(&server, &DemoServer::agentDisconnected, this,
            [&](QWebSocket* agent) { closeCodes.append(agent->closeCode()); });

        // Taken in seconds before the shut-down, so every stamp made during it is at least this
        // value.
        const qint64 shutDownAt = QDateTime::currentSecsSinceEpoch();
        // Closing the links first and then destroying the client must give exactly one normal
        // close at the server.
        client->closeServerConnections();
        client.reset();
        QTRY_COMPARE_WITH_TIMEOUT(
            closeCodes, QList<int> { QWebSocketProtocol::CloseCodeNormal }, 20000);

        // The device that was online is saved with the moment of the shut-down.
        QVERIFY(DeviceRegistry::instance().offlineSince(ip) >= shutDownAt);
        // The devices file written at shut-down must hold the single device, stamped offline no
        // earlier than shutDownAt.
        QFile file(Paths::devicesFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray saved = QJsonDocument::fromJson(file.readAll()).array();
        QCOMPARE(saved.size(), 1);
        QVERIFY(saved.at(0).toObject().value("offline").toInteger() >= shutDownAt);
        QVERIFY(!QFile::exists(Paths::lockFilePath()));
    }

    void secondInstanceExits()
    {
        if (!AgentProcess::supported())
            QSKIP(AgentProcess::unsupportedReason);
        const QString binary = QStringLiteral(TARN_CLIENT_BINARY);
        QProcess first;
        first.setProcessChannelMode(QProcess::MergedChannels);
        first.start(binary, { "--headless" });
        QVERIFY(first.waitForStarted(20000));
        // The second process must start while the first holds the lock, so the test waits for the
        // lock file.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Paths::lockFilePath()), 20000);

        QProcess second;
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(binary, { "--headless" });
        // The second instance exits on its own with code 0 and prints the "already running" line.
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.readAll().contains(
            "Another instance of Tarn Client is already running. Exiting."));
        // The first instance keeps running after the second has been turned away.
        QCOMPARE(first.state(), QProcess::Running);

        // SIGTERM runs the normal shut-down: the lock is released and the exit code is 0.
        first.terminate();
        QVERIFY(first.waitForFinished(20000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(!QFile::exists(Paths::lockFilePath()));
    }

    void staleLockOfACrashedInstanceIsTakenOver()
    {
        if (!AgentProcess::supported())
            QSKIP(AgentProcess::unsupportedReason);
        const QString binary = QStringLiteral(TARN_CLIENT_BINARY);
        QProcess crashed;
        crashed.start(binary, { "--headless" });
        QVERIFY(crashed.waitForStarted(20000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Paths::lockFilePath()), 20000);
        // Killing the process skips the shut-down, so the lock file is left behind.
        crashed.kill(); // no shut-down: the lock file stays behind
        QVERIFY(crashed.waitForFinished(20000));
        QVERIFY(QFile::exists(Paths::lockFilePath()));

        QProcess next;
        next.setProcessChannelMode(QProcess::MergedChannels);
        next.start(binary, { "--headless" });
        QVERIFY(next.waitForStarted(20000));
        // The build date is set only once the lock is held.
        QByteArray output;
        // readAll returns only new output, so the chunks are collected across retries until the
        // line that follows taking the lock appears.
        QTRY_VERIFY_WITH_TIMEOUT((output += next.readAll()).contains("Build Date Set to:"), 20000);
        // The stale lock must be taken over, not reported as a running instance.
        QVERIFY(!output.contains("Another instance of Tarn Client is already running."));
        next.terminate();
        QVERIFY(next.waitForFinished(20000));
        QCOMPARE(next.exitCode(), 0);
    }
};

TARN_ISOLATED_TEST_MAIN(tst_Client)
#include "tst_client.moc"
