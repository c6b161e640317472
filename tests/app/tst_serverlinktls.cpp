// A system whose TLS library offers no TLS 1.3 (Windows 10 before build 20221 with Windows' own
// TLS): the links can never be made, so the agent says so once and does not knock on the
// servers' doors every few seconds. Qt's certificate-only TLS backend, which speaks no TLS at
// all, stands in for such a library.
#include "app/serverlink.h"
#include "app/tlsconfiguration.h"
#include "logcapture.h"
#include "testenvironment.h"

#include <QSslSocket>
#include <QTcpServer>
#include <QtTest>

class tst_ServerLinkTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Chosen before anything in this process uses TLS.
        if (!QSslSocket::availableBackends().contains(QStringLiteral("cert-only")))
            QSKIP("Qt's cert-only TLS backend is not installed");
        QVERIFY(QSslSocket::setActiveBackend(QStringLiteral("cert-only")));
    }

    void noTls13MeansNoAttemptAndOneClearLine()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        int attempts = 0;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++attempts;
                socket->deleteLater();
            }
        });
        const QString url = QStringLiteral("wss://127.0.0.1:%1/").arg(server.serverPort());

        LogCapture log;
        QVERIFY(!tls13Unavailable().isEmpty());
        ServerLink link(
            "key", [] { return QStringLiteral("uuid"); }, [] { return QStringLiteral("site"); });
        link.connectToServers({ url }, {});
        QVERIFY(link.unavailableReason().contains(QLatin1String("no TLS 1.3")));
        QVERIFY(link.unavailableReason().contains(QLatin1String("cert-only")));
        QVERIFY(link.routes().isEmpty());

        // Many connection checks, and the links rebuilt (as after a change of settings).
        constexpr int CheckMs = 20;
        link.startConnectionCheck(CheckMs);
        QTest::qWait(10 * CheckMs);
        link.connectToServers({ url }, {});
        link.checkConnections();
        QTest::qWait(5 * CheckMs);

        QCOMPARE(attempts, 0);
        QCOMPARE(link.authenticatedCount(), 0);
        QCOMPARE(log.count(QStringLiteral("Server links cannot be made: no TLS 1.3")), 1);
        QCOMPARE(log.count(QStringLiteral("WebSocket Error")), 0);
    }

    void noServersNoComplaint()
    {
        LogCapture log;
        ServerLink link(
            "key", [] { return QStringLiteral("uuid"); }, [] { return QStringLiteral("site"); });
        link.connectToServers({}, {});
        QVERIFY(link.unavailableReason().isEmpty());
        QVERIFY(!log.contains(QStringLiteral("Server links cannot be made")));
    }
};

TARN_ISOLATED_TEST_MAIN(tst_ServerLinkTls)
#include "tst_serverlinktls.moc"
