// The built agent's link to the two sibling servers of a site, seen from outside: every start-up
// authenticates with both, although each server learns the session keys the other issued only
// seconds later and one of them completes its opening handshake a little late.
#include "agentprocess.h"
#include "common/settings.h"
#include "delayingrelay.h"
#include "demoserver.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QtTest>
#include <QtWebSockets/QWebSocket>

#include <algorithm>

namespace {

// How many start-ups; TARN_LINK_STARTUPS sets more for a long run.
int startUps()
{
    // qEnvironmentVariableIntValue leaves ok false when the variable is unset or not a whole
    // number, so both cases fall back to 10, as does a value of zero or below.
    bool ok = false;
    const int wanted = qEnvironmentVariableIntValue("TARN_LINK_STARTUPS", &ok);
    return ok && wanted > 0 ? wanted : 10;
}

constexpr int KeyLagMs = 3000; // siblings learn each other's keys this late
constexpr int UpgradeDelayMs = 20; // the second server's opening handshake comes this late
// The budget for one start-up to authenticate with both servers; it is more than three times
// KeyLagMs, so a start-up that has to wait out the key lag still fits.
constexpr int AuthenticatedWithinMs = 10000;

} // namespace

class tst_AgentLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!AgentProcess::supported())
            QSKIP(AgentProcess::unsupportedReason);
    }

    void everyStartUpAuthenticatesWithBothSiblings()
    {
        const QSslConfiguration tls = DemoServer::tlsFromFiles(
            demoCertificateDir() + "/server.pem", demoCertificateDir() + "/server.key");
        const int runs = startUps();
        QStringList failures;
        QList<qint64> bothAfterMs;

        for (int run = 0; run < runs; ++run) {
            DemoServer first(ClientSettings::DefaultSharedKey, tls);
            DemoServer second(ClientSettings::DefaultSharedKey, tls);
            // Ties the two servers together with the lag KeyLagMs, which is what makes each
            // start-up race the key exchange.
            second.shareKeysWith(first, KeyLagMs);
            QVERIFY(first.listen());
            QVERIFY(second.listen());
            // The agent never reaches the second server directly: it is given relay.url(), and the
            // relay forwards to second.port() with UpgradeDelayMs of delay.
            DelayingRelay relay(QHostAddress::LocalHost, second.port(), UpgradeDelayMs);
            QVERIFY(relay.listen());

            AgentProcess agent;
            agent.useServers({ first.url(), relay.url() });
            QElapsedTimer sinceStart;
            // -1 means no authentication yet; the lambdas keep only the first time per server, so
            // a later re-authentication does not move it.
            qint64 firstMs = -1;
            qint64 secondMs = -1;
            connect(&first, &DemoServer::agentAuthenticated, this, [&]() {
                if (firstMs < 0)
                    firstMs = sinceStart.elapsed();
            });
            connect(&second, &DemoServer::agentAuthenticated, this, [&]() {
                if (secondMs < 0)
                    secondMs = sinceStart.elapsed();
            });
            // Started just before the process, so the measured times include the agent's own
            // start-up.
            sinceStart.start();
            QVERIFY(agent.start());

            const bool both = QTest::qWaitFor(
                [&]() { return firstMs >= 0 && secondMs >= 0; }, AuthenticatedWithinMs);
            if (both) {
                // The time to both is the later of the two first authentications.
                bothAfterMs.append(std::max(firstMs, secondMs));
            } else {
                // The log is read before terminate, while the failed start-up's output is still in
                // hand.
                const QByteArray log = agent.output();
                failures.append(QStringLiteral("start-up %1: first %2 ms, second %3 ms")
                                    .arg(run + 1)
                                    .arg(firstMs)
                                    .arg(secondMs));
                qWarning().noquote() << failures.last() << "; the agent's log ends with:\n"
                                     << QString::fromUtf8(log.right(3000));
            }
            // Each start-up ends its agent before the next loop pass; the servers and relay then
            // go out of scope and are rebuilt.
            QVERIFY(agent.terminate(20000) >= 0);
        }

        // Sorted so that first, middle and last give min, median and max; with 10 entries the
        // median is index 5, the upper of the two middle values.
        std::sort(bothAfterMs.begin(), bothAfterMs.end());
        // Skipped when no start-up succeeded, since first() and last() need a non-empty list.
        if (!bothAfterMs.isEmpty())
            qInfo().noquote() << QStringLiteral(
                "%1 of %2 start-ups authenticated with both within %3 ms; time to both: "
                "min %4 ms, median %5 ms, max %6 ms")
                                     .arg(bothAfterMs.size())
                                     .arg(runs)
                                     .arg(AuthenticatedWithinMs)
                                     .arg(bothAfterMs.first())
                                     .arg(bothAfterMs.at(bothAfterMs.size() / 2))
                                     .arg(bothAfterMs.last());
        // Failures are collected rather than asserted in the loop, so one run reports every failed
        // start-up at the end.
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral("; "))));
    }
};

TARN_ISOLATED_TEST_MAIN(tst_AgentLink)
#include "tst_agentlink.moc"
