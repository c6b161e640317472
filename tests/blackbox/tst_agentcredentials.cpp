// The site's Unico password, seen from the LAN: the built agent never sends it to an address that
// only a datagram vouched for, and still logs in where the operator named the address.
#include "agentprocess.h"
#include "common/ports.h"
#include "standinhttpserver.h"
#include "testenvironment.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

namespace {

const QByteArray LoginPath = "/unico/v1/system/auth/login";
// What a Unico processor answers a good login with: a token, which makes the driver accept it.
const QByteArray LoginAccepted = R"({"code":0,"data":{"token":"stand-in"}})";

} // namespace

class tst_AgentCredentials : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!AgentProcess::supported())
            QSKIP(AgentProcess::unsupportedReason);
    }

    void loginOnlyWhereTheOperatorNamedTheAddress_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<bool>("named");
        // One "NOVA" datagram from a host that is no controller.
        QTest::newRow("announced only") << "127.0.0.151" << false;
        QTest::newRow("named in devices.json") << "127.0.0.152" << true;
    }

    void loginOnlyWhereTheOperatorNamedTheAddress()
    {
        QFETCH(QString, ip);
        QFETCH(bool, named);

        // The host that catches logins, where the Unico login port is.
        StandInHttpServer catcher;
        catcher.setAnswer(200, LoginAccepted);
        QVERIFY(catcher.listen(QHostAddress(ip), Ports::UnicoLogin));

        AgentProcess agent;
        if (named)
            agent.writeDevices({ ip });
        QVERIFY(agent.start());

        QUdpSocket announcer;
        QVERIFY(announcer.bind(QHostAddress(ip), 0));
        const QByteArray searchEnded = "Failed to run interface for: " + ip.toLatin1();
        QDeadlineTimer deadline(60000);
        // Announce until the agent has searched the address for a driver and given up, or a login
        // arrived; announcements of a known address change nothing, so repeating is harmless.
        while (!agent.output().contains(searchEnded) && catcher.requests().isEmpty()
            && !deadline.hasExpired() && agent.isRunning()) {
            if (!named)
                announcer.writeDatagram("NOVA", QHostAddress::LocalHost, Ports::CoexAnnounce);
            QTest::qWait(300);
        }
        QVERIFY2(!deadline.hasExpired(), "the agent neither searched the address nor logged in");

        if (named) {
            QCOMPARE(catcher.requests().size(), 1);
            QCOMPARE(catcher.requests().first().path, LoginPath);
            return;
        }
        QVERIFY2(catcher.requests().isEmpty(), "the login went to an announced address");
        QVERIFY(agent.output().contains("No login is sent to " + ip.toLatin1()));
        QVERIFY(agent.terminate(20000) >= 0);
    }
};

TARN_ISOLATED_TEST_MAIN(tst_AgentCredentials)
#include "tst_agentcredentials.moc"
