// What servers move through the agent, end to end over the real TLS link: relayed HTTP requests,
// device files up and down, firmware images to a controller's upgrade service, installers and the
// reboot. Programs are never really started: the command runner is a fake.
#include "app/client.h"
#include "app/installerupdate.h"
#include "clientfixture.h"
#include "common/limits.h"
#include "common/paths.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "fakecommandrunner.h"
#include "filesizelimit.h"
#include "firmwareservice.h"
#include "httpservice.h"
#include "logcapture.h"
#include "servertransfer.h"
#include "standinhttpserver.h"
#include "testdevicedriver.h"
#include "testenvironment.h"
#include "transfer/deviceupdater.h"
#include "transfer/firmwaremultipart.h"
#include "transfer/transfermessage.h"
#include "transfer/transferservice.h"
#include "workerpoolfixture.h"
#include <QtWebSockets/QWebSocket>

#include <QBuffer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <functional>
#include <memory>

using Behaviour = StandInHttpServer::Behaviour;

namespace {
// Runs a real agent through ClientFixture against one or more in-process servers, and the test
// plays the server side of each exchange. Relay requests go out as "http"/"request" messages, and
// the answers are read back from the messages the fixture records for each server index. Device
// files and firmware images are pushed with FilePush or pulled with FileCollect over an agent's
// authenticated socket, signed with the shared key. Local HTTP services stand in for relay
// targets, controllers and installer hosts, and StandInHttpServer misbehaves in set ways so the
// bounds tests can watch the agent give up. init resets the shared state before each test, and
// start() must run before any server message, because agent() and the servers exist only after it.
const QString kRelayHost = QStringLiteral("127.0.0.31");
// Firmware tests map this address to kFirmwareSerial in DeviceRegistry, and their controller
// services listen on it, so every firmware status is expected to carry that serial.
const QString kFirmwareHost = QStringLiteral("127.0.0.41");
const QString kFirmwareSerial = QStringLiteral("FWFW-0000-0000-0041");
// Two different serials let two receipts land in separate device directories, and let a refusal be
// told apart from the transfer that is still running.
const QString kSerial = QStringLiteral("AAAA-BBBB-CCCC-0001");
const QString kOtherSerial = QStringLiteral("AAAA-BBBB-CCCC-0002");
// Deadlines the bound tests inject instead of the production values.
constexpr int RelayDeadlineMs = 500;
// Passed in through start()'s adjust callback. The expected failure texts quote these same
// numbers, so changing one here keeps its message in step.
constexpr int FirmwarePostTimeoutMs = 300;
// The stall limit is shorter than the deadline. A Silent site trips the stall first, while a
// Trickle site keeps sending a little, so it is caught by the overall deadline instead.
constexpr int InstallerStallMs = 400;
constexpr int InstallerDeadlineMs = 1500;

// Content whose bytes depend on their position, so a chunk that is lost, repeated or out of order
// breaks the comparison. For example, i=1 gives 13, and i=257 gives (3341+1)&0xff = 14 instead of
// 13, because the i/257 term keeps the data from repeating every 256 bytes.
QByteArray pattern(qint64 size)
{
    // Every byte is written by the loop below, so starting from uninitialized storage is enough.
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 13 + i / 257) & 0xff);
    return data;
}

// The agent's default shared key, so messages signed with it by TransferMessage, FilePush and
// FileCollect pass the agent's check.
QByteArray sharedKey()
{
    return QByteArray(ClientSettings::DefaultSharedKey);
}

// Returns an empty array when the file cannot be opened, so a missing file never equals non-empty
// expected content.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // The read happens only if open() succeeds.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds a server TLS setup from the demo certificate directory, where name.pem and name.key sit
// side by side. "server" and "untrusted" are the two names used.
QSslConfiguration demoTls(const QString& name)
{
    return DemoServer::tlsFromFiles(
        demoCertificateDir() + "/" + name + ".pem", demoCertificateDir() + "/" + name + ".key");
}
} // namespace

// An updater whose received image is not there when the upload starts.
class VanishedImageUpdater : public DeviceUpdater
{
public:
    using DeviceUpdater::DeviceUpdater;

protected:
    // Points the image path at a file that does not exist, then queues startUploading. The upload
    // therefore begins from the event loop after start() has returned, as it would with a real
    // received image. Because the queued call is looked up by name at run time, renaming that
    // method breaks this only at run time.
    void doStart(const QJsonObject&) override
    {
        imagePath = QStringLiteral("/nonexistent/tarn/image.bin");
        QMetaObject::invokeMethod(this, "startUploading", Qt::QueuedConnection);
    }
};

class tst_ClientTransfers : public QObject
{
    Q_OBJECT

private:
    // Installed once for the whole run by initTestCase. Its rules and recorded calls are cleared
    // in init, so each test sees only its own commands.
    FakeCommandRunner m_runner;
    // Keeps m_runner installed for as long as this object lives.
    std::unique_ptr<ScopedCommandRunner> m_scopedRunner;
    // Recreated for every test. Its factory is handed to the worker pool in init, so cleanup
    // releases it only after the pool is torn down.
    std::unique_ptr<TestDriverControl> m_control;
    std::unique_ptr<ClientFixture> m_fixture;
    // Set by the installer hooks that start() replaces, so a quit or stop request only flips these
    // flags.
    bool m_quitCalled = false;
    bool m_stopCalled = false;
    // Snapshot taken in init. downloadsLeft() counts only names that are not in it.
    QStringList m_downloadsBefore;

    static QStringList downloadDirectoryFiles()
    {
        // Includes hidden files, so partial or temporary downloads whose names start with a dot
        // are counted too.
        return QDir(InstallerUpdate::downloadDirectory()).entryList(QDir::Files | QDir::Hidden);
    }

    // What the test left in the download directory, which on Windows is the program's own.
    int downloadsLeft() const
    {
        // Counts files that are new since init. Files that were already there do not count, even
        // if the test overwrote them.
        int left = 0;
        for (const QString& name : downloadDirectoryFiles())
            left += m_downloadsBefore.contains(name) ? 0 : 1;
        return left;
    }

    // The first authenticated socket on the given server. QList::value returns nullptr if none has
    // connected, so call this only after start() has succeeded.
    QWebSocket* agent(int index = 0)
    {
        // Index 0 picks the first agent socket on that server.
        return m_fixture->server(index).authenticatedAgents().value(0);
    }

    // Unwraps the "data" object of each recorded message of this type and subtype, keeping the
    // order they arrived in.
    QList<QJsonObject> dataOf(int index, const QString& type, const QString& subType) const
    {
        QList<QJsonObject> result;
        // Non-object data becomes an empty QJsonObject here. clientStatuses() reads the same field
        // as a string instead.
        for (const QJsonObject& message : m_fixture->messages(index, type, subType))
            result.append(message.value("data").toObject());
        return result;
    }

    // Client status updates carry a plain string as their data, unlike device updates.
    QStringList clientStatuses(int index = 0) const
    {
        QStringList result;
        // An object-valued data field becomes an empty string here.
        for (const QJsonObject& message : m_fixture->messages(index, "statusupdate", "client"))
            result.append(message.value("data").toString());
        return result;
    }

    // The "message" text of each device status update, in the order received.
    QStringList deviceStatuses(int index = 0) const
    {
        QStringList result;
        for (const QJsonObject& data : dataOf(index, "statusupdate", "device"))
            result.append(data.value("message").toString());
        return result;
    }

    // Builds and starts a fresh fixture with the given number of servers. adjust runs before
    // start() so that shortened deadlines reach the agent. Returns false if the fixture fails to
    // start, which callers wrap in QVERIFY.
    bool start(int servers = 1, const std::function<void(ClientTimings&)>& adjust = {})
    {
        m_fixture = std::make_unique<ClientFixture>(servers);
        // adjust is optional. An empty std::function is skipped, so the default timings are used.
        if (adjust)
            adjust(m_fixture->timings());
        // The installer hooks are replaced only after a successful start, because the client and
        // its installer are reached through the fixture.
        if (!m_fixture->start())
            return false;
        InstallerUpdate::Hooks& hooks = m_fixture->client().installer().hooks();
        // The lambdas capture this. That holds because the fixture, which owns the client and its
        // hooks, is reset in cleanup while this test object lives on.
        hooks.quitApplication = [this]() { m_quitCalled = true; };
        hooks.stopDevices = [this]() { m_stopCalled = true; };
        return true;
    }

    // Sends one relay request from the given server. The body goes in "data", so an omitted body
    // is sent as an empty object.
    void relay(const QString& method, const QString& url, const QString& requestId,
        const QJsonObject& body = {}, int index = 0)
    {
        m_fixture->server(index).send("http", "request",
            QJsonObject { { "method", method }, { "url", url }, { "requestId", requestId },
                { "data", body } });
    }

    // The first recorded reply with a matching requestId, or nullopt. Callers poll it with QTRY,
    // then dereference once it has a value.
    std::optional<QJsonObject> relayReply(const QString& requestId, int index = 0)
    {
        for (const QJsonObject& data : dataOf(index, "http", "reply")) {
            if (data.value("requestId").toString() == requestId)
                return data;
        }
        return std::nullopt;
    }

private slots:
    // Installed once for the whole run, not per test, so every fixture the tests build uses the
    // fake.
    void initTestCase() { m_scopedRunner = std::make_unique<ScopedCommandRunner>(&m_runner); }

    // Resets, in this order, the remembered devices, the fake runner's rules and calls, the hook
    // flags and the download snapshot. Then it gives the worker pool a new test driver factory.
    void init()
    {
        ClientFixture::forgetAllDevices();
        m_runner.clearRules();
        m_runner.clearCalls();
        m_quitCalled = false;
        m_stopCalled = false;
        // Taken before any test runs an installer, so that downloadsLeft() ignores files already
        // in the shared download directory.
        m_downloadsBefore = downloadDirectoryFiles();
        m_control = std::make_unique<TestDriverControl>();
        // The FetchTiming values are those the pool is set up with in every test.
        WorkerPoolFixture::setUp({ m_control->factory() }, FetchTiming { 50, 100 });
    }

    void cleanup()
    {
        // The agent is shut down before the pool it uses, and the pool's teardown result is
        // checked, so a worker that will not end fails the test that left it.
        m_fixture.reset();
        QVERIFY(WorkerPoolFixture::tearDown());
        m_control.reset();
    }

    // ---- HTTP relay ----

    void relayAnswers_data()
    {
        // A response column left undefined means the reply must carry an error object instead of a
        // value.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QJsonValue>("response"); // undefined: an error object is expected
        // A JSON object body comes back parsed as an object.
        QTest::newRow("json object") << "GET"
                                     << "/obj" << 200 << QByteArray(R"({"a":1})") << "Success"
                                     << QJsonValue(QJsonObject { { "a", 1 } });
        // Any body that is not a JSON object, here an array, comes back as its text.
        QTest::newRow("json array as text")
            << "GET"
            << "/arr" << 200 << QByteArray("[1,2]") << "Success" << QJsonValue("[1,2]");
        QTest::newRow("empty body")
            << "DELETE"
            << "/empty" << 200 << QByteArray() << "Success" << QJsonValue("");
        // /echo returns the request body, so the reply shows what the agent sent for an empty
        // "data" object.
        QTest::newRow("post echoes")
            << "POST"
            << "/echo" << 200 << QByteArray() << "Success" << QJsonValue(QJsonObject());
        QTest::newRow("put echoes")
            << "PUT"
            << "/echo" << 200 << QByteArray() << "Success" << QJsonValue(QJsonObject());
        // The 404 is expected to surface as ContentNotFoundError, with a non-empty message.
        QTest::newRow("http error") << "GET"
                                    << "/missing" << 404 << QByteArray(R"({"e":1})") << "Failed"
                                    << QJsonValue(QJsonValue::Undefined);
    }
    // Checks that each reply repeats the method and URL and gives "Success" or "Failed" with the
    // response. It also checks that POST and PUT bodies reach the target, and that only server 0
    // records the reply.
    void relayAnswers()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, served);
        QFETCH(QString, status);
        QFETCH(QJsonValue, response);

        QByteArray received;
        // The handler records the body it received, which is later compared with "{}" for POST and
        // PUT.
        HttpService api([&](const HttpService::Request& request) {
            received = request.body;
            HttpService::Response answer;
            answer.status = httpStatus;
            answer.body = path == "/echo" ? request.body : served;
            return answer;
        });
        // The relay target listens on kRelayHost with port 0, so the system picks a free port. It
        // is read back through api.port().
        QVERIFY(api.listen(QHostAddress(kRelayHost), 0));
        QVERIFY(start());
        const QString url = QString("http://%1:%2%3").arg(kRelayHost).arg(api.port()).arg(path);
        relay(method, url, "r-1");
        // Relay replies come back asynchronously, so the test polls until one with this id is
        // recorded.
        QTRY_VERIFY_WITH_TIMEOUT(relayReply("r-1").has_value(), 20000);
        const QJsonObject reply = *relayReply("r-1");
        QCOMPARE(reply.value("method").toString(), method);
        QCOMPARE(reply.value("url").toString(), url);
        QCOMPARE(reply.value("status").toString(), status);
        if (response.isUndefined()) {
            const QJsonObject error = reply.value("response").toObject();
            QCOMPARE(error.value("code").toInt(), int(QNetworkReply::ContentNotFoundError));
            QVERIFY(!error.value("message").toString().isEmpty());
        } else {
            QCOMPARE(reply.value("response"), response);
        }
        if (method == "POST" || method == "PUT")
            QCOMPARE(received, QByteArray("{}")); // an empty "data" object is sent as "{}"
        // Only the connection that asked hears the answer.
        QCOMPARE(m_fixture->messages(0, "http", "reply").size(), 1);
    }

    // Each row names a scheme other than http or https. The failure message must contain the
    // scheme name.
    void relayRefusesLocalSchemes_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("file") << "file:///etc/hostname"
                              << "file";
        QTest::newRow("qrc") << "qrc:/resources/app_icon.ico"
                             << "qrc";
        QTest::newRow("ftp") << "ftp://127.0.0.31/x"
                             << "ftp";
    }
    // No service listens here. The reply must be a failure with ProtocolUnknownError.
    void relayRefusesLocalSchemes()
    {
        QFETCH(QString, url);
        QFETCH(QString, scheme);
        QVERIFY(start());
        relay("GET", url, "local");
        QTRY_VERIFY_WITH_TIMEOUT(relayReply("local").has_value(), 20000);
        const QJsonObject reply = *relayReply("local");
        QCOMPARE(reply.value("status").toString(), QString("Failed"));
        const QJsonObject error = reply.value("response").toObject();
        // 301 is the numeric value of QNetworkReply::ProtocolUnknownError, which the next line
        // confirms by name.
        QCOMPARE(error.value("code").toInt(), 301);
        QCOMPARE(error.value("code").toInt(), int(QNetworkReply::ProtocolUnknownError));
        QVERIFY(error.value("message").toString().contains(scheme));
    }

    // Four requests are sent: two with ids, one with an empty id and one with a lower-case method.
    // The handler delays /a by 900 ms and /b by 400 ms, so the replies finish in the order c, b,
    // a.
    void relayRequestIds()
    {
        HttpService api([](const HttpService::Request& request) {
            HttpService::Response answer;
            answer.body = request.path.toUtf8();
            // The first asked is answered last.
            answer.delayMs = request.path == "/a" ? 900 : request.path == "/b" ? 400 : 0;
            return answer;
        });
        QVERIFY(api.listen(QHostAddress(kRelayHost), 0));
        QVERIFY(start());
        const QString base = QString("http://%1:%2").arg(kRelayHost).arg(api.port());
        relay("GET", base + "/a", "id-a");
        relay("GET", base + "/b", "id-b");
        // An empty request id is answered under the id "UnknownRequestId", as checked below.
        relay("GET", base + "/c", "");
        relay("get", base + "/d", "id-lower"); // methods are exact: no answer at all
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->messages(0, "http", "reply").size(), 3, 20000);
        // Each answered on its own, with its own id, whatever the order they finish in.
        QCOMPARE(relayReply("UnknownRequestId")->value("response").toString(), QString("/c"));
        QCOMPARE(relayReply("id-b")->value("response").toString(), QString("/b"));
        QCOMPARE(relayReply("id-a")->value("response").toString(), QString("/a"));
        // The slowest, asked first, did not hold the others back.
        QCOMPARE(dataOf(0, "http", "reply").last().value("requestId").toString(), QString("id-a"));
        // roundTrip() makes sure nothing else was still on its way before the count is checked
        // again.
        QVERIFY(m_fixture->roundTrip());
        QCOMPARE(m_fixture->messages(0, "http", "reply").size(), 3);
        // Only three requests reach the service, so the lower-case "get" is dropped before any
        // request is made.
        QCOMPARE(api.requestCount(), 3);
    }

    // Server 0 drops its agents while the slow answer is still pending. The answer then reaches
    // neither server 0 nor server 1.
    void relayDropsAnswerOfGoneServer()
    {
        int served = 0;
        HttpService api([&](const HttpService::Request&) {
            ++served;
            HttpService::Response answer;
            answer.body = "{}";
            answer.delayMs = 800;
            return answer;
        });
        QVERIFY(api.listen(QHostAddress(kRelayHost), 0));
        QVERIFY(start(2));
        relay("GET", QString("http://%1:%2/slow").arg(kRelayHost).arg(api.port()), "gone");
        // Waiting until the service has the request ensures the drop happens mid-request, not
        // before the request was sent.
        QTRY_COMPARE_WITH_TIMEOUT(served, 1, 20000);
        m_fixture->server(0).dropAgents();
        // 1500 ms is longer than the 800 ms delay, so the answer has had time to come back and be
        // discarded.
        QTest::qWait(1500);
        QVERIFY(m_fixture->roundTrip(1)); // the agent is alive and well
        QCOMPARE(m_fixture->messages(0, "http", "reply").size(), 0);
        QCOMPARE(m_fixture->messages(1, "http", "reply").size(), 0);
    }

    void relayBounds_data()
    {
        QTest::addColumn<Behaviour>("behaviour");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const QString tooLarge
            = QString("Reply larger than %1 bytes").arg(Limits::RelayReplyMaxBytes);
        const QString late = QString("No complete reply within %1 ms").arg(RelayDeadlineMs);
        QTest::newRow("endless body")
            << Behaviour::StreamForever << int(QNetworkReply::UnknownContentError) << tooLarge;
        QTest::newRow("16 GiB Content-Length")
            << Behaviour::HugeLength << int(QNetworkReply::UnknownContentError) << tooLarge;
        QTest::newRow("endless headers")
            << Behaviour::EndlessHeaders << int(QNetworkReply::UnknownContentError)
            << QString("Reply headers larger than %1 bytes").arg(Limits::ReplyHeadersMaxBytes);
        // Silence and trickling both end at the injected deadline, as TimeoutError.
        QTest::newRow("silent") << Behaviour::Silent << int(QNetworkReply::TimeoutError) << late;
        QTest::newRow("trickling body")
            << Behaviour::Trickle << int(QNetworkReply::TimeoutError) << late;
    }
    void relayBounds()
    {
        QFETCH(Behaviour, behaviour);
        QFETCH(int, code);
        QFETCH(QString, message);
        StandInHttpServer site(behaviour);
        QVERIFY(site.listen(QHostAddress(kRelayHost)));
        QVERIFY(
            start(1, [](ClientTimings& timings) { timings.relayDeadlineMs = RelayDeadlineMs; }));
        LogCapture log;
        QElapsedTimer clock;
        clock.start();
        relay("GET", site.url("/hostile"), "bounded");
        // Answered, as failed, by the deadline at the latest.
        QTRY_VERIFY_WITH_TIMEOUT(relayReply("bounded").has_value(), 10 * RelayDeadlineMs);
        // Only timeouts must take at least the deadline. Size limits may trip sooner.
        if (code == int(QNetworkReply::TimeoutError))
            QVERIFY(clock.elapsed() >= RelayDeadlineMs);
        const QJsonObject reply = *relayReply("bounded");
        QCOMPARE(reply.value("status").toString(), QString("Failed"));
        QCOMPARE(reply.value("response").toObject(),
            (QJsonObject { { "code", code }, { "message", message } }));
        // LogCapture was created before the request, so it sees the abort line. Exactly one line
        // means the request was aborted once.
        QCOMPARE(log.count("Relayed request bounded aborted: " + message), 1);
        // The aborted request must also close its socket to the site, not just report a failure.
        QTRY_COMPARE_WITH_TIMEOUT(site.openConnections(), 0, 10 * RelayDeadlineMs);
        // Once: nothing else comes for it.
        QVERIFY(m_fixture->roundTrip());
        QCOMPARE(m_fixture->messages(0, "http", "reply").size(), 1);
    }

    // ---- device file to the server ----

    void fileUploadToServer()
    {
        // 70000 bytes is read back as the "size" in the start message, and compared in full after
        // the second collect.
        const QByteArray content = pattern(70000);
        QVERIFY(QDir().mkpath(Paths::deviceDir(kSerial)));
        QFile file(Paths::deviceFile(kSerial, "device.scr"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QVERIFY(start());

        // FileCollect answers as the server on the first agent socket.
        FileCollect collect(agent(), sharedKey());
        // With acknowledgements stopped after one, the first upload hangs mid-transfer, so a
        // second request arrives while it still counts as running.
        collect.stopAcknowledgingAfter(1); // the first transfer stalls
        const QJsonObject request { { "serial", kSerial }, { "file", "device.scr" },
            { "ip", "127.0.0.21" }, { "type", "SCR" } };
        m_fixture->server().send("file", "request", request);
        QTRY_VERIFY_WITH_TIMEOUT(collect.started(), 20000);
        QCOMPARE(collect.startMessage().value("serial").toString(), kSerial);
        QCOMPARE(collect.startMessage().value("size").toInt(), 70000);

        // The same request again while the first is stuck. It must be refused with a file reply,
        // not queued.
        m_fixture->server().send("file", "request", request);
        QTRY_COMPARE_WITH_TIMEOUT(m_fixture->messages(0, "file", "reply").size(), 1, 20000);
        QCOMPARE(dataOf(0, "file", "reply").at(0),
            (QJsonObject { { "status", false },
                { "message", "Upload is already running to this or another server" } }));
        // The stalled transfer times out and frees the way.
        QTRY_VERIFY_WITH_TIMEOUT(!m_fixture->client().transfers().uploadRunning(), 20000);

        // A fresh collector that acknowledges every chunk, so this upload runs to completion.
        FileCollect second(agent(), sharedKey());
        m_fixture->server().send("file", "request", request);
        QTRY_VERIFY_WITH_TIMEOUT(second.finished(), 20000);
        QCOMPARE(second.data(), content);
        QCOMPARE(second.finalMessage().value("status").toBool(), true);
        // The upload must also be cleared as running after it succeeds, not only after a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!m_fixture->client().transfers().uploadRunning(), 20000);
    }

    // ---- device files from the server ----

    void deviceFileFiled_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("name");
        // An empty filedAs means the name is generated: "Received " plus something, ending in
        // ".modbusfile".
        QTest::addColumn<QString>("filedAs"); // empty: the generated name
        // A command file always becomes device.scr, whatever name the server gives.
        QTest::newRow("command file") << "SCR"
                                      << "whatever.txt"
                                      << "device.scr";
        QTest::newRow("named file") << "MODBUSFILE"
                                    << "table.bin"
                                    << "table.bin";
        // Path parts in the name are dropped. Only the last part is kept, whether separated by
        // slash or backslash.
        QTest::newRow("escaping name") << "MODBUSFILE"
                                       << "../../../escape.bin"
                                       << "escape.bin";
        QTest::newRow("absolute name") << "MODBUSFILE"
                                       << "/tmp/abs.bin"
                                       << "abs.bin";
        QTest::newRow("backslash name") << "MODBUSFILE"
                                        << "..\\..\\win.bin"
                                        << "win.bin";
        QTest::newRow("no name") << "MODBUSFILE"
                                 << ""
                                 << "";
        // A name of only dots falls back to the generated name, like an empty one.
        QTest::newRow("dots only") << "MODBUSFILE"
                                   << ".."
                                   << "";
    }
    // Pushes 40000 bytes with each action and name. The checks cover where the file lands, its
    // bytes, that the temporary receipt directory is removed, and that nothing escaped the device
    // directory.
    void deviceFileFiled()
    {
        QFETCH(QString, action);
        QFETCH(QString, name);
        QFETCH(QString, filedAs);
        // An older command file is replaced.
        QVERIFY(QDir().mkpath(Paths::deviceDir(kSerial)));
        QFile old(Paths::deviceFile(kSerial, "device.scr"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        QVERIFY(start());

        QByteArray content = pattern(40000);
        QBuffer source(&content);
        QVERIFY(source.open(QIODevice::ReadOnly));
        FilePush push(agent(), sharedKey());
        // downloadFinished's first argument is success and its third is the path the file was
        // filed under.
        QSignalSpy finished(&m_fixture->client().transfers(), &TransferService::downloadFinished);
        push.start(QJsonObject { { "action", action }, { "id", 31 }, { "file", name },
                       { "serial", kSerial }, { "ip", "127.0.0.21" } },
            &source);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QVERIFY(finished.at(0).at(0).toBool());
        const QString target = finished.at(0).at(2).toString();
        // The filed path must sit directly in the serial's device directory, whatever the name
        // asked for.
        QCOMPARE(QFileInfo(target).absolutePath(),
            QFileInfo(Paths::deviceDir(kSerial)).absoluteFilePath());
        if (filedAs.isEmpty()) {
            QVERIFY(QFileInfo(target).fileName().startsWith("Received "));
            QVERIFY(target.endsWith(".modbusfile"));
        } else {
            QCOMPARE(QFileInfo(target).fileName(), filedAs);
        }
        QFile filed(target);
        QVERIFY(filed.open(QIODevice::ReadOnly));
        QCOMPARE(filed.readAll(), content);
        // The temporary copy is gone, and nothing landed beside the storage directory.
        const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
        // Receipt directories are removed asynchronously, so the test polls until no
        // "tarn-receipt-*" directory is left in temp.
        QTRY_COMPARE_WITH_TIMEOUT(
            QDir(temp).entryList({ "tarn-receipt-*" }, QDir::Dirs).size(), 0, 20000);
        QVERIFY(!QFileInfo::exists(temp + "/escape.bin"));
        // Checks the directory that holds the storage directory, which is where "../../../" would
        // most likely lead.
        QVERIFY(!QFileInfo::exists(QFileInfo(Paths::storageDir()).absolutePath() + "/escape.bin"));
    }

    // Gives the agent every byte of a file, then makes writing fail before it is finished. The old
    // device.scr must stay as it was, with no partial file beside it, and a failed download is
    // reported.
    void deviceFileFilingFails()
    {
        if (!FileSizeLimit::supported())
            QSKIP("A full disk is made with a file size limit, which this system lacks");
        // Starts from an empty device directory, so the entry-list check below sees only files
        // from this test.
        QVERIFY(QDir(Paths::deviceDir(kSerial)).removeRecursively());
        QVERIFY(QDir().mkpath(Paths::deviceDir(kSerial)));
        const QString target = Paths::deviceFile(kSerial, "device.scr");
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        QVERIFY(start());

        QByteArray content = pattern(40000);
        QBuffer source(&content);
        QVERIFY(source.open(QIODevice::ReadOnly));
        FilePush push(agent(), sharedKey());
        // The end message is held back and sent by hand below, so the disk can be filled in
        // between.
        push.setSendEnd(false);
        QSignalSpy finished(&m_fixture->client().transfers(), &TransferService::downloadFinished);
        push.start(QJsonObject { { "action", "SCR" }, { "id", 41 }, { "file", "new.scr" },
                       { "serial", kSerial }, { "ip", "127.0.0.21" } },
            &source);
        // Everything has arrived (the first acknowledgement and one per chunk): the disk fills
        // up before the server's end message comes.
        QTRY_COMPARE_WITH_TIMEOUT(push.acknowledgements(), 3, 20000);
        {
            // The file size limit only applies inside this block. It is lifted once
            // downloadFinished has fired, before the file checks run.
            FileSizeLimit fullDisk(4096);
            agent()->sendTextMessage(TransferMessage::signedText(
                QJsonObject { { "action", "SCR" }, { "id", 41 }, { "status", true } },
                sharedKey()));
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        }
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        // The old file is whole, nothing half-written lies beside it, and the server hears of it.
        QCOMPARE(fileBytes(target), QByteArray("old"));
        // Only the untouched old file remains. No temporary or partly written copy sits in the
        // directory.
        QCOMPARE(QDir(Paths::deviceDir(kSerial)).entryList(QDir::Files | QDir::Hidden),
            QStringList { "device.scr" });
        QTRY_VERIFY_WITH_TIMEOUT(deviceStatuses().contains("Download failed"), 20000);
        QCOMPARE(dataOf(0, "statusupdate", "device").at(0),
            (QJsonObject { { "message", "Download failed" }, { "serial", kSerial } }));
        // The failed downloader is removed, so this serial could receive another file.
        QVERIFY(!m_fixture->client().transfers().hasDownloader(kSerial));
        const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
        QTRY_COMPARE_WITH_TIMEOUT(
            QDir(temp).entryList({ "tarn-receipt-*" }, QDir::Dirs).size(), 0, 20000);
    }

    // Two receipts on one server connection: the second is refused at once. The same second file
    // from another server's connection is accepted, and both files arrive whole.
    void secondReceiptOnAConnectionIsRefused()
    {
        // kOtherSerial's directory is cleared, so the final byte check cannot pass on a file left
        // by an earlier test.
        QVERIFY(QDir(Paths::deviceDir(kOtherSerial)).removeRecursively());
        QVERIFY(start(2));
        QByteArray first = pattern(100000);
        QByteArray second = pattern(30000);
        QBuffer firstSource(&first);
        QBuffer secondSource(&second);
        // otherSource reads the same bytes as secondSource but has its own read position, so each
        // push sends the full content.
        QBuffer otherSource(&second);
        QVERIFY(firstSource.open(QIODevice::ReadOnly));
        QVERIFY(secondSource.open(QIODevice::ReadOnly));
        QVERIFY(otherSource.open(QIODevice::ReadOnly));
        QSignalSpy finished(&m_fixture->client().transfers(), &TransferService::downloadFinished);

        FilePush push(agent(0), sharedKey());
        // Pausing before chunk 1 keeps the first receipt open, so the next start overlaps it.
        push.pauseBeforeChunk(1, 500);
        push.start(QJsonObject { { "action", "SCR" }, { "id", 51 }, { "file", "a.scr" },
                       { "serial", kSerial }, { "ip", "127.0.0.21" } },
            &firstSource);
        QTRY_VERIFY_WITH_TIMEOUT(push.acknowledgements() >= 1, 20000);
        // Chunks carry no transfer id: a second file on the same connection is refused ...
        FilePush refused(agent(0), sharedKey());
        refused.start(QJsonObject { { "action", "MODBUSFILE" }, { "id", 52 }, { "file", "b.bin" },
                          { "serial", kOtherSerial }, { "ip", "127.0.0.22" } },
            &secondSource);
        QTRY_VERIFY_WITH_TIMEOUT(deviceStatuses(0).contains("Download failed"), 20000);
        QCOMPARE(dataOf(0, "statusupdate", "device").at(0),
            (QJsonObject { { "message", "Download failed" }, { "serial", kOtherSerial } }));
        // A refused receipt never gets its first acknowledgement.
        QCOMPARE(refused.acknowledgements(), 0);
        // ... while the same file from another server's connection comes in beside the first.
        FilePush other(agent(1), sharedKey());
        other.start(QJsonObject { { "action", "MODBUSFILE" }, { "id", 53 }, { "file", "b.bin" },
                        { "serial", kOtherSerial }, { "ip", "127.0.0.22" } },
            &otherSource);
        QTRY_VERIFY_WITH_TIMEOUT(push.hasEnded() && other.hasEnded(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(fileBytes(Paths::deviceFile(kSerial, "device.scr")) == first
                && fileBytes(Paths::deviceFile(kOtherSerial, "b.bin")) == second,
            20000);
        // Only the refusal on server 0 is reported. Server 1's transfer and the first transfer
        // produce no failure status.
        QCOMPARE(deviceStatuses(0), QStringList { "Download failed" });
        QCOMPARE(deviceStatuses(1), QStringList());
    }

    // Two refusals on one connection. A serial with path parts is rejected outright, and a second
    // start for a serial already receiving gets a client status saying an update is running.
    void deviceFileRefusals()
    {
        QVERIFY(start());
        QByteArray content = pattern(100000);
        QBuffer source(&content);
        QVERIFY(source.open(QIODevice::ReadOnly));
        // A serial that cannot name a directory: refused before any byte moves.
        agent()->sendTextMessage(TransferMessage::signedText(
            QJsonObject { { "action", "SCR" }, { "start", true }, { "id", 1 },
                { "serial", "../elsewhere" }, { "ip", "127.0.0.21" }, { "file", "x.scr" } },
            sharedKey()));
        QTRY_VERIFY_WITH_TIMEOUT(deviceStatuses().contains("Download failed"), 20000);
        // The failure status repeats the serial exactly as it was sent.
        QCOMPARE(dataOf(0, "statusupdate", "device").at(0).value("serial").toString(),
            QString("../elsewhere"));

        // A second transfer for a serial that is receiving one.
        FilePush push(agent(), sharedKey());
        // Holds the first transfer after its first acknowledgement, so the second start below
        // overlaps it.
        push.pauseBeforeChunk(1, 500);
        push.start(QJsonObject { { "action", "SCR" }, { "id", 2 }, { "file", "a.scr" },
                       { "serial", kSerial }, { "ip", "127.0.0.21" } },
            &source);
        QTRY_VERIFY_WITH_TIMEOUT(push.acknowledgements() >= 1, 20000);
        agent()->sendTextMessage(TransferMessage::signedText(
            QJsonObject { { "action", "MODBUSFILE" }, { "start", true }, { "id", 3 },
                { "serial", kSerial }, { "ip", "127.0.0.21" }, { "file", "b.bin" } },
            sharedKey()));
        // This refusal goes out as a client status with ip, serial and msg, not as a device
        // status.
        QTRY_COMPARE_WITH_TIMEOUT(dataOf(0, "statusupdate", "client").size(), 1, 20000);
        QCOMPARE(dataOf(0, "statusupdate", "client").at(0),
            (QJsonObject { { "ip", "127.0.0.21" }, { "serial", kSerial },
                { "msg", "Update is already running" } }));
        // The refused start must not disturb the first transfer, which still runs to its end.
        QTRY_VERIFY_WITH_TIMEOUT(push.hasEnded(), 20000);
    }

    // A transfer that waits for its next chunk when its server drops the agent must finish as
    // failed and leave no device.scr behind.
    void deviceFileServerGone()
    {
        // Removing the directory first means any device.scr afterwards would have come from this
        // transfer.
        QVERIFY(QDir(Paths::deviceDir(kSerial)).removeRecursively());
        QVERIFY(start());
        QByteArray content = pattern(100000);
        QBuffer source(&content);
        QVERIFY(source.open(QIODevice::ReadOnly));
        FilePush push(agent(), sharedKey());
        // A 60 s pause is far beyond the test's wait, so the chunk never arrives before the drop.
        push.pauseBeforeChunk(1, 60000);
        QSignalSpy finished(&m_fixture->client().transfers(), &TransferService::downloadFinished);
        push.start(QJsonObject { { "action", "SCR" }, { "id", 2 }, { "file", "a.scr" },
                       { "serial", kSerial }, { "ip", "127.0.0.21" } },
            &source);
        QTRY_VERIFY_WITH_TIMEOUT(push.acknowledgements() >= 1, 20000);
        m_fixture->server().dropAgents();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        // The partial receipt is not filed when the connection goes.
        QVERIFY(!QFileInfo::exists(Paths::deviceFile(kSerial, "device.scr")));
        QVERIFY(!m_fixture->client().transfers().hasDownloader(kSerial));
    }

    // Shuts the agent down while a device file and a firmware image are both stalled mid-transfer.
    // Shutdown must finish within three shutdown deadlines and leave no receipt directory.
    void shutdownDuringTransfers()
    {
        // The IMG transfer is keyed by controller address. The serial mapping lets its updater
        // start.
        DeviceRegistry::instance().setSerial(kFirmwareHost, kFirmwareSerial);
        // One transfer per connection: the file and the image come from two servers.
        QVERIFY(start(2));
        QByteArray content = pattern(100000);
        QBuffer fileSource(&content);
        // Both buffers read the same bytes through separate read positions.
        QBuffer imageSource(&content);
        QVERIFY(fileSource.open(QIODevice::ReadOnly));
        QVERIFY(imageSource.open(QIODevice::ReadOnly));
        FilePush file(agent(0), sharedKey());
        FilePush image(agent(1), sharedKey());
        file.pauseBeforeChunk(1, 60000);
        image.pauseBeforeChunk(1, 60000);
        file.start(QJsonObject { { "action", "SCR" }, { "id", 61 }, { "file", "a.scr" },
                       { "serial", kSerial }, { "ip", "127.0.0.21" } },
            &fileSource);
        image.start(QJsonObject { { "action", "IMG" }, { "id", 62 }, { "file", "fw.bin" },
                        { "ip", kFirmwareHost } },
            &imageSource);
        QTRY_VERIFY_WITH_TIMEOUT(
            file.acknowledgements() >= 1 && image.acknowledgements() >= 1, 20000);
        // Both transfers are confirmed live before shutdown, so the timing below covers ending
        // them.
        QVERIFY(m_fixture->client().transfers().hasDownloader(kSerial));
        QVERIFY(m_fixture->client().transfers().hasUpdater(kFirmwareHost));
        // The agent ends while both wait for data: their threads end, their files go.
        QElapsedTimer clock;
        clock.start();
        // Resetting the fixture destroys the client and is the shutdown being timed.
        m_fixture.reset();
        QVERIFY(clock.elapsed() < 3 * Limits::ShutdownDeadlineMs);
        // No fetch controller instance may survive the client.
        QVERIFY(!FetchController::existingInstance());
        const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
        QCOMPARE(QDir(temp).entryList({ "tarn-receipt-*" }, QDir::Dirs).size(), 0);
    }

    // ---- firmware to a controller ----

    void firmwareUpload_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::newRow("accepted") << 200;
        QTest::newRow("http error") << 500;
    }
    // Pushes a 300000-byte image to a controller service that answers with the row's status. A
    // second IMG start for the same address is refused, the two POST bodies are checked byte for
    // byte, and the upload percentages must rise.
    void firmwareUpload()
    {
        QFETCH(int, httpStatus);
        FirmwareService service;
        service.setImageStatus(httpStatus);
        // The controller service listens on kFirmwareHost at fixed port 8080.
        QVERIFY(service.listen(QHostAddress(kFirmwareHost), 8080));
        DeviceRegistry::instance().setSerial(kFirmwareHost, kFirmwareSerial);
        QVERIFY(start());

        QByteArray image = pattern(300000);
        QBuffer source(&image);
        QVERIFY(source.open(QIODevice::ReadOnly));
        FilePush push(agent(), sharedKey());
        push.start(QJsonObject { { "action", "IMG" }, { "id", 41 }, { "file", "fw.bin" },
                       { "ip", kFirmwareHost } },
            &source);
        // A second image for the same controller while the first runs.
        agent()->sendTextMessage(TransferMessage::signedText(
            QJsonObject { { "action", "IMG" }, { "start", true }, { "id", 42 },
                { "ip", kFirmwareHost }, { "file", "other.bin" } },
            sharedKey()));
        // The refusal is accepted whether the client status data was recorded as text or as an
        // object. The exact object is compared next.
        QTRY_VERIFY_WITH_TIMEOUT(
            !clientStatuses().isEmpty() || !dataOf(0, "statusupdate", "client").isEmpty(), 20000);
        QCOMPARE(dataOf(0, "statusupdate", "client").at(0),
            (QJsonObject { { "ip", kFirmwareHost }, { "msg", "Update is already running" } }));

        // A failure status starts with this prefix, followed by a reason, as checked further down.
        const QString last = httpStatus == 200 ? "Upload finished" : "File upload failed. ";
        QTRY_VERIFY_WITH_TIMEOUT(
            !deviceStatuses().isEmpty() && deviceStatuses().last().startsWith(last), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_fixture->client().transfers().hasUpdater(kFirmwareHost), 20000);

        // The two bodies, byte for byte.
        const QList<FirmwareService::Upload> uploads = service.uploads();
        // The first POST is the description and the second the image framed by FirmwareMultipart's
        // head and tail. Only the image connection is expected closed afterwards.
        QCOMPARE(uploads.size(), 2);
        QCOMPARE(uploads.at(0).contentType, FirmwareMultipart::contentType());
        QCOMPARE(uploads.at(0).body, FirmwareMultipart::descriptionBody());
        QVERIFY(!uploads.at(0).closed);
        QCOMPARE(uploads.at(1).contentType, FirmwareMultipart::contentType());
        QCOMPARE(uploads.at(1).body,
            FirmwareMultipart::imageHead("fw.bin") + image + FirmwareMultipart::imageTail());
        QVERIFY(uploads.at(1).closed);
        QCOMPARE(service.image(), image);
        QCOMPARE(service.imageName(), QString("fw.bin"));

        // Progress once per distinct percentage, rising; every status names the serial.
        int previous = 0;
        for (const QJsonObject& data : dataOf(0, "statusupdate", "device")) {
            QCOMPARE(data.value("serial").toString(), kFirmwareSerial);
            const QString message = data.value("message").toString();
            if (!message.endsWith("% Uploaded"))
                continue;
            // The number before the first '%', e.g. "37% Uploaded" gives 37. Each must be greater
            // than the last, so no percentage is reported twice.
            const int percent = message.section('%', 0, 0).toInt();
            QVERIFY2(percent > previous, qPrintable(message));
            previous = percent;
        }
        if (httpStatus != 200)
            QVERIFY(deviceStatuses().last().size() > QString("File upload failed. ").size());
        const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
        QTRY_COMPARE_WITH_TIMEOUT(
            QDir(temp).entryList({ "tarn-receipt-*" }, QDir::Dirs).size(), 0, 20000);
    }

    // Builds the updater directly on the client's link and first route, so its upload starts with
    // a missing image. It must report that the image cannot be opened and then quit.
    void firmwareImageUnreadable()
    {
        DeviceRegistry::instance().setSerial(kFirmwareHost, kFirmwareSerial);
        QVERIFY(start());
        // routes().value(0) is the first route, or a default value if the link has none.
        auto* updater = new VanishedImageUpdater(kFirmwareHost, &m_fixture->client().link(),
            m_fixture->client().link().routes().value(0));
        QSignalSpy quit(updater, &DeviceUpdater::updaterQuit);
        updater->start(QJsonObject());
        // Reported and ended, rather than waiting for a result that never comes.
        QTRY_COMPARE_WITH_TIMEOUT(quit.size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(
            deviceStatuses().contains("File upload failed. Cannot open the received image"), 20000);
    }

    // The server ends the image with a false status. The updater reports a failed download and is
    // removed, without trying to upload.
    void firmwareDownloadFails()
    {
        DeviceRegistry::instance().setSerial(kFirmwareHost, kFirmwareSerial);
        QVERIFY(start());
        QByteArray image = pattern(100000);
        QBuffer source(&image);
        QVERIFY(source.open(QIODevice::ReadOnly));
        FilePush push(agent(), sharedKey());
        push.setEndStatus(false);
        push.start(QJsonObject { { "action", "IMG" }, { "id", 43 }, { "file", "fw.bin" },
                       { "ip", kFirmwareHost } },
            &source);
        QTRY_VERIFY_WITH_TIMEOUT(deviceStatuses().contains("Download from server failed"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_fixture->client().transfers().hasUpdater(kFirmwareHost), 20000);
    }

    // Each failure text carries the "File upload failed. " prefix the updater adds to the reason.
    void firmwareBounds_data()
    {
        QTest::addColumn<Behaviour>("behaviour");
        QTest::addColumn<QString>("failure");
        const QString tooLarge = QString("File upload failed. Reply larger than %1 bytes")
                                     .arg(Limits::FirmwareReplyMaxBytes);
        QTest::newRow("takes the POST, never answers")
            << Behaviour::Silent
            << QString("File upload failed. No complete reply within %1 ms")
                   .arg(FirmwarePostTimeoutMs);
        QTest::newRow("endless body") << Behaviour::StreamForever << tooLarge;
        QTest::newRow("16 GiB Content-Length") << Behaviour::HugeLength << tooLarge;
    }
    // After a misbehaving controller fails the image, the same controller must take the next
    // image. This shows the failed updater freed its slot and closed its connections.
    void firmwareBounds()
    {
        QFETCH(Behaviour, behaviour);
        QFETCH(QString, failure);
        StandInHttpServer service(behaviour);
        QVERIFY(service.listen(QHostAddress(kFirmwareHost), 8080));
        DeviceRegistry::instance().setSerial(kFirmwareHost, kFirmwareSerial);
        // The POST timeout is cut to 300 ms so the Silent row ends quickly.
        QVERIFY(start(1, [](ClientTimings& timings) {
            timings.transfers.firmwarePostTimeoutMs = FirmwarePostTimeoutMs;
        }));

        QByteArray image = pattern(100000);
        QBuffer source(&image);
        QVERIFY(source.open(QIODevice::ReadOnly));
        FilePush push(agent(), sharedKey());
        push.start(QJsonObject { { "action", "IMG" }, { "id", 44 }, { "file", "fw.bin" },
                       { "ip", kFirmwareHost } },
            &source);
        // The server hears why, and the updater ends.
        QTRY_VERIFY_WITH_TIMEOUT(deviceStatuses().contains(failure), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_fixture->client().transfers().hasUpdater(kFirmwareHost), 20000);
        // The failure is reported exactly once, even though both POSTs went out.
        QCOMPARE(deviceStatuses().count(failure), 1);
        // Both POSTs went out: the image follows whatever became of the description.
        QCOMPARE(service.requests().size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(service.openConnections(), 0, 20000);

        // The next image for this controller is taken, and goes through.
        service.setBehaviour(Behaviour::Answer);
        service.setAnswer(200, "{}");
        // The same buffer is rewound, so the second push sends the whole image again.
        QVERIFY(source.seek(0));
        FilePush again(agent(), sharedKey());
        again.start(QJsonObject { { "action", "IMG" }, { "id", 45 }, { "file", "fw.bin" },
                        { "ip", kFirmwareHost } },
            &source);
        QTRY_VERIFY_WITH_TIMEOUT(deviceStatuses().contains("Upload finished"), 20000);
        QVERIFY(dataOf(0, "statusupdate", "client").isEmpty()); // never "already running"
        // Four in all: two POSTs from the failed attempt and two from this one.
        QCOMPARE(service.requests().size(), 4);
    }

    // ---- installer and reboot ----

    void installerBounds_data()
    {
        QTest::addColumn<Behaviour>("behaviour");
        QTest::addColumn<QString>("failure");
        QTest::newRow("stalled") << Behaviour::Silent
                                 << QString("Failed. No data for %1 ms").arg(InstallerStallMs);
        QTest::newRow("trickling past its deadline")
            << Behaviour::Trickle
            << QString("Failed. No complete reply within %1 ms").arg(InstallerDeadlineMs);
        QTest::newRow("16 GiB Content-Length")
            << Behaviour::HugeLength
            << QString("Failed. Reply larger than %1 bytes").arg(Limits::InstallerMaxBytes);
    }
    // Serves an installer that stalls, trickles or claims 16 GiB. The agent must report the row's
    // failure, close the connection, start nothing and leave no download behind. A later request
    // must not be refused as already running.
    void installerBounds()
    {
        QFETCH(Behaviour, behaviour);
        QFETCH(QString, failure);
        StandInHttpServer files(behaviour, demoTls("server"));
        QVERIFY(files.listen(QHostAddress::LocalHost));
        // Any program start would succeed, so zero detached calls shows the installer was never
        // run, not that it failed to start.
        m_runner.setDefaultResult(CommandResult { true, true, 0, {}, {} });
        QVERIFY(start(1, [](ClientTimings& timings) {
            timings.installerStallTimeoutMs = InstallerStallMs;
            timings.installerDeadlineMs = InstallerDeadlineMs;
        }));
        m_fixture->server().send("installandrun", "now",
            QJsonObject {
                { "url", files.url("/setup.sh") }, { "params", QJsonArray() }, { "quit", false } });
        // Client statuses are plain strings, and the failure text must appear exactly as in the
        // row.
        QTRY_VERIFY_WITH_TIMEOUT(clientStatuses().contains(failure), 10 * InstallerDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(files.openConnections(), 0, 10 * InstallerDeadlineMs);
        QCOMPARE(m_runner.detachedCalls().size(), 0);
        // Reset to not-started before the next request, so nothing later can succeed by accident.
        m_runner.setDefaultResult(FakeCommandRunner::notStarted());
        QTRY_COMPARE_WITH_TIMEOUT(downloadsLeft(), 0, 20000);
        // The failed download does not block the next one.
        m_fixture->server().send("installandrun", "now", QJsonObject { { "url", "" } });
        QTRY_VERIFY_WITH_TIMEOUT(clientStatuses().contains("Invalid URL"), 20000);
        QVERIFY(!clientStatuses().contains("Failed.Download already running."));
        QCOMPARE(clientStatuses().count(failure), 1);
    }

    void installer_data()
    {
        QTest::addColumn<QString>("path"); // served path; the URL is https on the test server
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("sha256"); // "good", "bad" or empty
        QTest::addColumn<bool>("quit");
        QTest::addColumn<QString>("savedAs"); // empty: nothing is saved or started
        QTest::addColumn<QString>("finalStatus");
        // %20 in the path is decoded, so the file is saved as "My Setup.sh".
        QTest::newRow("blank in the name") << "/files/My%20Setup.sh"
                                           << "https"
                                           << "" << false << "My Setup.sh"
                                           << "Installer launched successfully";
        // A URL ending in a slash has no file name, so the default downloaded_update.exe is used.
        QTest::newRow("URL ending in a slash") << "/files/"
                                               << "https"
                                               << "" << false << "downloaded_update.exe"
                                               << "Installer launched successfully";
        // An encoded "../" is removed, and only the last path part names the file.
        QTest::newRow("escaping name") << "/files/..%2F..%2Fevil.sh"
                                       << "https"
                                       << "" << false << "evil.sh"
                                       << "Installer launched successfully";
        QTest::newRow("checksum matches, quit") << "/files/setup.sh"
                                                << "https"
                                                << "good" << true << "setup.sh"
                                                << "Installer launched successfully";
        QTest::newRow("checksum differs")
            << "/files/setup.sh"
            << "https"
            << "bad" << false << ""
            << "Failed. The installer's SHA-256 does not match; not started";
        // Plain http is refused before any download, so nothing is saved or started.
        QTest::newRow("plain http") << "/files/setup.sh"
                                    << "http"
                                    << "" << false << ""
                                    << "Failed. Installers are only downloaded from https URLs";
    }
    // Downloads the payload over TLS and compares the saved file, the program path, its arguments
    // and timeout, and the quit and stop flags. Rows with no savedAs must start nothing and leave
    // no download.
    void installer()
    {
        QFETCH(QString, path);
        QFETCH(QString, scheme);
        QFETCH(QString, sha256);
        QFETCH(bool, quit);
        QFETCH(QString, savedAs);
        QFETCH(QString, finalStatus);

        const QByteArray payload = "#!/bin/sh\necho installer\n" + pattern(50000);
        // Every request gets the same payload, whatever path is asked for.
        HttpService files(
            [&](const HttpService::Request&) {
                HttpService::Response answer;
                answer.contentType = "application/octet-stream";
                answer.body = payload;
                return answer;
            },
            demoTls("server"));
        QVERIFY(files.listen(QHostAddress::LocalHost, 0));
        // Only a start of the exact saved path succeeds. Any other program gets the runner's
        // default result.
        m_runner.addRule(
            FakeCommandRunner::programIs(InstallerUpdate::downloadDirectory() + "/" + savedAs),
            { CommandResult { true, true, 0, {}, {} } });
        QVERIFY(start());

        // The empty string in params is dropped, as the argument check below shows.
        QJsonObject request {
            { "url", QString("%1://127.0.0.1:%2%3").arg(scheme).arg(files.port()).arg(path) },
            { "params", QJsonArray { "/S", "", "/D=C:\\x" } }, { "quit", quit }
        };
        if (sha256 == "good")
            request.insert("sha256",
                QString(QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex()));
        else if (sha256 == "bad")
            request.insert("sha256", QString(64, QLatin1Char('0')));
        m_fixture->server().send("installandrun", "now", request);

        // Waits for the row's final status, so the checks below see the finished state.
        QTRY_VERIFY_WITH_TIMEOUT(clientStatuses().contains(finalStatus), 20000);
        const QList<FakeCommandRunner::Call> calls = m_runner.detachedCalls();
        const QString downloads = InstallerUpdate::downloadDirectory();
        if (savedAs.isEmpty()) {
            QCOMPARE(calls.size(), 0);
            QCOMPARE(downloadsLeft(), 0);
            QVERIFY(!m_quitCalled);
            return;
        }
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.at(0).program, downloads + "/" + savedAs);
        // The empty parameter is left out. The rest are passed in order.
        QCOMPARE(calls.at(0).arguments, (QStringList { "/S", "/D=C:\\x" }));
        QCOMPARE(calls.at(0).timeoutMs, FakeCommandRunner::DetachedTimeout);
        QFile saved(downloads + "/" + savedAs);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), payload);
        // Windows has no executable bit: the name decides.
        if (!TestsOnWindows)
            QVERIFY(saved.permissions() & QFileDevice::ExeOwner);
        QVERIFY(clientStatuses().contains("100% Downloaded"));
        QVERIFY(clientStatuses().contains("Installer downloaded"));
        // Quitting triggers both hooks, and not quitting triggers neither.
        QCOMPARE(m_quitCalled, quit);
        QCOMPARE(m_stopCalled, quit);
        // Without quitting the agent carries on.
        QVERIFY(m_fixture->roundTrip());
        // The saved installer is removed by hand, because the download directory can outlive the
        // test.
        QFile::remove(saved.fileName());
    }

    // The installer is served chunked, with no Content-Length, and pauses mid-body, so a progress
    // report goes out while the total is still unknown.
    void installerWithoutKnownSize()
    {
        const QByteArray payload = "#!/bin/sh\n" + pattern(200000);
        HttpService files(
            [&](const HttpService::Request&) {
                HttpService::Response answer;
                answer.body = payload;
                answer.chunked = true;
                // The 500 ms pause gives the agent time to report progress in bytes before the
                // rest arrives.
                answer.pauseMidBodyMs = 500;
                return answer;
            },
            demoTls("server"));
        QVERIFY(files.listen(QHostAddress::LocalHost, 0));
        m_runner.setDefaultResult(CommandResult { true, true, 0, {}, {} });
        QVERIFY(start());
        m_fixture->server().send("installandrun", "now",
            QJsonObject { { "url", QString("https://127.0.0.1:%1/setup.sh").arg(files.port()) },
                { "params", QJsonArray() }, { "quit", false } });
        QTRY_VERIFY_WITH_TIMEOUT(
            clientStatuses().contains("Installer launched successfully"), 20000);
        // Set back to not-started after the installer run, so later tests start from the same
        // default.
        m_runner.setDefaultResult(FakeCommandRunner::notStarted());
        // Bytes instead of a percentage while the total is unknown; once the last byte is in,
        // the total is known.
        const QRegularExpression bytes("^\\d+ bytes Downloaded$");
        // At least one byte-count status must appear. On failure, all statuses are printed joined
        // by '|'.
        QVERIFY2(!clientStatuses().filter(bytes).isEmpty(), qPrintable(clientStatuses().join("|")));
        // Any percentage that appears can only be 100%, once the total is known.
        for (const QString& status : clientStatuses()) {
            if (status.endsWith("% Downloaded"))
                QCOMPARE(status, QString("100% Downloaded"));
        }
        QFile::remove(InstallerUpdate::downloadDirectory() + "/setup.sh");
    }

    // The installer host uses a certificate the agent does not trust. The download must fail on
    // TLS after the starting status, start nothing, and free the slot for the next request.
    void installerUntrustedCertificate()
    {
        HttpService files(
            [](const HttpService::Request&) {
                HttpService::Response answer;
                answer.body = "#!/bin/sh\n";
                return answer;
            },
            demoTls("untrusted"));
        QVERIFY(files.listen(QHostAddress::LocalHost, 0));
        m_runner.setDefaultResult(CommandResult { true, true, 0, {}, {} });
        QVERIFY(start());
        m_fixture->server().send("installandrun", "now",
            QJsonObject { { "url", QString("https://127.0.0.1:%1/setup.sh").arg(files.port()) },
                { "params", QJsonArray() }, { "quit", false } });
        QTRY_COMPARE_WITH_TIMEOUT(clientStatuses().size(), 2, 20000);
        // The short wait lets any late status arrive before the two are checked by position.
        QTest::qWait(500);
        QCOMPARE(clientStatuses().at(0), QString("Starting download upgrade"));
        // Only SSL or certificate wording is checked, not the exact message text.
        QVERIFY(clientStatuses().at(1).contains("SSL", Qt::CaseInsensitive)
            || clientStatuses().at(1).contains("certificate", Qt::CaseInsensitive));
        QCOMPARE(m_runner.detachedCalls().size(), 0);
        m_runner.setDefaultResult(FakeCommandRunner::notStarted());
        // The failed download no longer blocks the next one.
        m_fixture->server().send("installandrun", "now", QJsonObject { { "url", "" } });
        QTRY_VERIFY_WITH_TIMEOUT(clientStatuses().contains("Invalid URL"), 20000);
        QVERIFY(!clientStatuses().contains("Failed.Download already running."));
    }

    // Only a test process running elevated takes this path. The shutdown call must carry "-r now"
    // and the detached timeout, and the quit hook must fire.
    void rebootElevated()
    {
        m_runner.addRule(
            FakeCommandRunner::programIs("shutdown"), { CommandResult { true, true, 0, {}, {} } });
        QVERIFY(start());
        // The admin check goes through the fake runner installed for this test.
        if (!SystemInfo(&m_runner).isRunningAsAdmin())
            QSKIP("Needs an elevated test process to take the elevated branch");
        m_fixture->server().send("reboot", "client", QJsonValue());
        QTRY_VERIFY_WITH_TIMEOUT(m_quitCalled, 20000);
        const QList<FakeCommandRunner::Call> calls = m_runner.callsTo("shutdown");
        QCOMPARE(calls.size(), 1);
        // The reboot runs through the fake, so the machine never restarts.
        QCOMPARE(calls.at(0).arguments, (QStringList { "-r", "now" }));
        QCOMPARE(calls.at(0).timeoutMs, FakeCommandRunner::DetachedTimeout);
    }
};

TARN_ISOLATED_TEST_MAIN(tst_ClientTransfers)
#include "tst_clienttransfers.moc"
