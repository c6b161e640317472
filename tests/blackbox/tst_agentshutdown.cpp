// The agent as an operator runs it, ended by SIGTERM while it works for a server: whatever it is
// running, it is gone within 5 s with exit code 0.
#include "agentprocess.h"
#include "common/settings.h"
#include "demoserver.h"
#include "devicesim/vxcontroller.h"
#include "protocols/frame55aa.h"
#include "servertransfer.h"
#include "testenvironment.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QtTest>
#include <QtWebSockets/QWebSocket>

#include <memory>

namespace {
// The bound of every wait for the agent, the wall or a transfer in this file.
constexpr int Timeout = 30000;
// The agent must be gone this soon after SIGTERM.
constexpr int ExitLimitMs = 5000;
const QString kWall = QStringLiteral("127.0.0.161");
const QString kSerial = QStringLiteral("1122-3344-5566-7788"); // the simulated VX600's

// Returned as a QByteArray because FilePush and DemoServer take one.
QByteArray sharedKey()
{
    return QByteArray(ClientSettings::DefaultSharedKey);
}

// Writes of a register each followed by the longest pause a command file makes (16 s).
QByteArray slowCommandFile(int commands)
{
    QByteArray file;
    for (int i = 0; i < commands; ++i) {
        // Every frame writes the one byte i to register 0x0C000001, so the frames of a file differ
        // from one another.
        QByteArray frame = Frame55AA::makeWriteRequest(0x0C000001, QByteArray(1, char(i)));
        // The checksum is appended to each frame before it is added, so the file is a plain run of
        // complete frames.
        Frame55AA::appendChecksum(frame);
        file += frame;
    }
    return file;
}
} // namespace

class tst_AgentShutdown : public QObject
{
    Q_OBJECT

private:
    // The wall, server and agent are made anew in init and destroyed in cleanup, so each data row
    // starts fresh.
    std::unique_ptr<VxController> m_wall;
    std::unique_ptr<DemoServer> m_server;
    std::unique_ptr<AgentProcess> m_agent;
    // Every envelope the server received from the agent, in order; cleared in init.
    QList<QJsonObject> m_received;

    // value(0) yields nullptr while no agent has authenticated, which is what the wait in init
    // polls on.
    QWebSocket* agentLink() const { return m_server->authenticatedAgents().value(0); }

    QList<QJsonObject> received(const QString& type, const QString& subType) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject& message : m_received) {
            // A message matches on messageType and on the field named after it, e.g. "deviceinfo"
            // with "deviceinfoType" equal to "fullupdate".
            if (message.value("messageType").toString() == type
                && message.value(type + "Type").toString() == subType)
                found.append(message);
        }
        return found;
    }

    bool deviceStatusSays(const QString& text) const
    {
        for (const QJsonObject& message : received("statusupdate", "device")) {
            // The device status text is compared exactly, so "Executing 1 of 6" matches only that
            // wording.
            if (message.value("data").toObject().value("message").toString() == text)
                return true;
        }
        return false;
    }

    // Sends a file as the server pushes one and waits for the end of the transfer.
    bool push(const QString& action, const QString& name, const QByteArray& content)
    {
        // QBuffer needs a non-const array, hence the copy; the buffer and the transfer are locals,
        // so the function waits for the end before they are destroyed.
        QByteArray data = content;
        QBuffer source(&data);
        source.open(QIODevice::ReadOnly);
        FilePush transfer(agentLink(), sharedKey());
        transfer.start(QJsonObject { { "action", action }, { "id", 7 }, { "file", name },
                           { "serial", kSerial }, { "ip", kWall } },
            &source);
        return QTest::qWaitFor([&] { return transfer.hasEnded(); }, Timeout);
    }

private slots:
    void initTestCase()
    {
        if (!AgentProcess::supported())
            QSKIP(AgentProcess::unsupportedReason);
    }

    void init()
    {
        m_received.clear();
        m_wall = std::make_unique<VxController>();
        // The wall listens on kWall, the one address the agent is given through writeDevices
        // below.
        QVERIFY(m_wall->startInThread(QHostAddress(kWall)));
        m_server = std::make_unique<DemoServer>(sharedKey(),
            DemoServer::tlsFromFiles(
                demoCertificateDir() + "/server.pem", demoCertificateDir() + "/server.key"));
        QVERIFY(m_server->listen());
        connect(m_server.get(), &DemoServer::envelopeReceived, this,
            [this](QWebSocket*, QJsonObject message, bool) { m_received.append(message); });

        m_agent = std::make_unique<AgentProcess>();
        m_agent->useServers({ m_server->url() });
        m_agent->writeDevices({ kWall });
        QVERIFY(m_agent->start());
        // Linked, and the wall identified (its data directory is named after its serial).
        QTRY_VERIFY_WITH_TIMEOUT(agentLink(), Timeout);
        QTRY_VERIFY_WITH_TIMEOUT(!received("deviceinfo", "fullupdate").isEmpty(), Timeout);
    }

    void cleanup()
    {
        // Torn down in the reverse order of init: the agent first, then the server, then the wall.
        m_agent.reset();
        m_server.reset();
        // m_wall is null when init never created it.
        if (m_wall)
            m_wall->stop();
        m_wall.reset();
    }

    void sigtermEndsTheAgentWhateverItRuns_data()
    {
        QTest::addColumn<QString>("work");
        QTest::newRow("command file of six 16 s commands") << "command file";
        QTest::newRow("file receipt waiting for the server") << "receipt";
        QTest::newRow("presets read from a wall gone silent") << "silent wall";
        // The "nothing" row measures the exit of an idle, linked agent.
        QTest::newRow("nothing") << "nothing";
    }
    void sigtermEndsTheAgentWhateverItRuns()
    {
        QFETCH(QString, work);
        // The buffer and receipt exist in every row but are started only in the receipt row.
        QByteArray pending = QByteArray(100000, 'x');
        QBuffer pendingSource(&pending);
        FilePush receipt(agentLink(), sharedKey());
        if (work == "command file") {
            // The file must be fully pushed before it can appear in the wall's data directory
            // under its serial.
            QVERIFY(push("MODBUSFILE", "demo.scr", slowCommandFile(6)));
            QTRY_VERIFY_WITH_TIMEOUT(
                QFile::exists(m_agent->storageDir() + "/" + kSerial + "/demo.scr"), Timeout);
            // Tells the agent to run the stored command file against the wall.
            m_server->send("load", "binfile",
                QJsonObject { { "ip", kWall }, { "name", "demo.scr" }, { "dest", 0 }, { "port", 0 },
                    { "card", 0 } });
            // The first command is out, its 16 s pause has begun.
            QTRY_VERIFY_WITH_TIMEOUT(deviceStatusSays("Executing 1 of 6"), Timeout);
        } else if (work == "receipt") {
            QVERIFY(pendingSource.open(QIODevice::ReadOnly));
            // The push halts 60 s before chunk 1, far past ExitLimitMs, so at SIGTERM the agent is
            // left waiting on the server for the rest of the file.
            receipt.pauseBeforeChunk(1, 60000);
            receipt.start(QJsonObject { { "action", "SCR" }, { "id", 8 }, { "file", "x.scr" },
                              { "serial", kSerial }, { "ip", kWall } },
                &pendingSource);
            // Two acknowledgements show the agent is already inside the receipt when the signal
            // comes.
            QTRY_VERIFY_WITH_TIMEOUT(receipt.acknowledgements() >= 2, Timeout);
        } else if (work == "silent wall") {
            // Every read of the layers now waits for its time-out.
            m_wall->clearRequests();
            m_wall->setSilent(true);
            m_server->send("presets", "request", QJsonObject { { "ip", kWall } });
            // Two requests mean the agent is already reading presets from the silent wall.
            QTRY_VERIFY_WITH_TIMEOUT(m_wall->requestCount() >= 2, Timeout);
        }

        // Twice the limit to wait, so that a slow exit is measured rather than cut off.
        const qint64 took = m_agent->terminate(2 * ExitLimitMs);
        qDebug() << "SIGTERM to exit:" << took << "ms";
        // A negative result fails here too, since it means the agent did not end within the wait.
        QVERIFY2(took >= 0 && took < ExitLimitMs, qPrintable(QString("exit took %1 ms").arg(took)));
        QCOMPARE(m_agent->exitCode(), 0);
        const QByteArray output = m_agent->output();
        // Qt prints this warning when a QThread object is destroyed while its thread runs; the
        // agent must stop its threads before it exits.
        QVERIFY(!output.contains("QThread: Destroyed while thread is still running"));
    }
};

TARN_ISOLATED_TEST_MAIN(tst_AgentShutdown)
#include "tst_agentshutdown.moc"
