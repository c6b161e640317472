// What the built agent writes when nobody chose a logging level: the operator's lines (links,
// commands) without the message texts and handshake details, which QT_LOGGING_RULES turns on.
#include "agentprocess.h"
#include "common/settings.h"
#include "demoserver.h"
#include "testenvironment.h"

#include <QtTest>

class tst_AgentLogging : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!AgentProcess::supported())
            QSKIP(AgentProcess::unsupportedReason);
    }

    void defaultLevel_data()
    {
        QTest::addColumn<QString>("rules"); // empty: none set
        QTest::addColumn<bool>("details");
        // The default row removes QT_LOGGING_RULES from the environment rather than setting it
        // empty, so only the agent's built-in default level applies.
        QTest::newRow("default") << QString() << false;
        QTest::newRow("debug turned on") << "tarn.*.debug=true" << true;
    }

    void defaultLevel()
    {
        QFETCH(QString, rules);
        QFETCH(bool, details);
        DemoServer server(ClientSettings::DefaultSharedKey,
            DemoServer::tlsFromFiles(
                demoCertificateDir() + "/server.pem", demoCertificateDir() + "/server.key"));
        QVERIFY(server.listen());
        // Counts authentications; the wait below needs exactly one before the command is sent.
        QSignalSpy authenticated(&server, &DemoServer::agentAuthenticated);

        AgentProcess agent;
        agent.useServers({ server.url() });
        if (rules.isEmpty())
            agent.unsetEnvironment(QStringLiteral("QT_LOGGING_RULES"));
        else
            agent.setEnvironment(QStringLiteral("QT_LOGGING_RULES"), rules);
        QVERIFY(agent.start());
        QTRY_COMPARE_WITH_TIMEOUT(authenticated.size(), 1, 20000);
        // The command gives the agent a message to receive, so the detail line "Message received
        // from server:" has a chance to appear when details are on.
        server.send(QStringLiteral("deviceips"), QStringLiteral("request"), QJsonObject());
        // Reading the log only after the command line shows up ensures the message was handled
        // before the checks below.
        QVERIFY(agent.waitForOutput("Server command: deviceips/request", 20000));

        const QByteArray log = agent.output();
        // The operator's lines must appear at every level, whatever the rules.
        QVERIFY(log.contains("Connected to server: " + server.url().toLatin1()));
        QVERIFY(log.contains("Authenticated successfully."));
        // Both detail lines must appear exactly when the debug rule is set and be missing by
        // default.
        QCOMPARE(log.contains("Sending hello to trigger challenge..."), details);
        QCOMPARE(log.contains("Message received from server:"), details);
        QVERIFY(agent.terminate(20000) >= 0);
    }
};

TARN_ISOLATED_TEST_MAIN(tst_AgentLogging)
#include "tst_agentlogging.moc"
