// The server link through a TLS reverse proxy that has HTTP/2 enabled (nginx), as many sites put
// in front of their servers. The WebSocket upgrade is HTTP/1.1: offering h2 in ALPN would let the
// proxy choose it and the upgrade would fail.
#include "app/client.h"
#include "app/serverlink.h"
#include "app/tlsconfiguration.h"
#include "common/settings.h"
#include "demoserver.h"
#include "testenvironment.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <QtWebSockets/QWebSocket>

namespace {

// Listening on port 0 lets the system pick an unused local port; the server closes on return,
// leaving the port for nginx.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class tst_ServerLinkProxy : public QObject
{
    Q_OBJECT

private:
    // Holds the nginx configuration, pid file, error log and temporary directories, so nginx
    // writes nothing outside it.
    QTemporaryDir m_dir;
    QProcess m_nginx;
    quint16 m_proxyPort = 0;
    // Owned by the test object through the parent argument.
    DemoServer* m_backend = nullptr;

private slots:
    void initTestCase()
    {
        // With a non-empty list QStandardPaths searches only these two directories, not PATH.
        const QString nginx = QStandardPaths::findExecutable("nginx", { "/usr/sbin", "/usr/bin" });
        if (nginx.isEmpty())
            QSKIP("nginx is not installed");

        m_backend = new DemoServer(ClientSettings::DefaultSharedKey, QSslConfiguration(), this);
        QVERIFY(m_backend->listen());

        m_proxyPort = freePort();
        const QString dir = m_dir.path();
        // nginx needs these temporary directories to exist; the configuration points them inside
        // m_dir.
        for (const char* sub : { "body", "proxy", "fastcgi", "uwsgi", "scgi" })
            QDir(dir).mkpath(sub);
        // %1 is the working directory, %2 the proxy port, %3 the certificate directory and %4 the
        // backend port; nginx runs in the foreground as one process, offers HTTP/2 and TLS 1.3
        // only, and passes requests with their Upgrade headers to the backend over HTTP/1.1.
        const QString config = QStringLiteral(R"(daemon off;
master_process off;
worker_processes 1;
pid %1/nginx.pid;
error_log %1/error.log info;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path %1/body;
    proxy_temp_path %1/proxy;
    fastcgi_temp_path %1/fastcgi;
    uwsgi_temp_path %1/uwsgi;
    scgi_temp_path %1/scgi;
    server {
        listen 127.0.0.1:%2 ssl http2;
        ssl_certificate %3/server.pem;
        ssl_certificate_key %3/server.key;
        ssl_protocols TLSv1.3;
        location / {
            proxy_pass http://127.0.0.1:%4;
            proxy_http_version 1.1;
            proxy_set_header Upgrade $http_upgrade;
            proxy_set_header Connection "upgrade";
        }
    }
}
)")
                                   .arg(dir)
                                   .arg(m_proxyPort)
                                   .arg(demoCertificateDir())
                                   .arg(m_backend->port());
        QFile file(dir + "/nginx.conf");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(config.toUtf8());
        file.close();

        m_nginx.setProcessChannelMode(QProcess::MergedChannels);
        // -p sets nginx's prefix and -c its configuration file, both inside the temporary
        // directory.
        m_nginx.start(nginx, { "-p", dir, "-c", dir + "/nginx.conf" });
        QVERIFY(m_nginx.waitForStarted(20000));
        QTcpSocket probe;
        // nginx takes a moment to listen after the process starts, so each try aborts the last
        // socket and connects again, waiting up to 200 ms, for at most 20 s.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&]() {
                probe.abort();
                probe.connectToHost(QHostAddress::LocalHost, m_proxyPort);
                return probe.waitForConnected(200);
            }(),
            20000);
    }

    void cleanupTestCase()
    {
        // In the skipped case nginx was never started, so there is nothing to stop.
        if (m_nginx.state() != QProcess::NotRunning) {
            m_nginx.terminate();
            m_nginx.waitForFinished(20000);
        }
    }

    void offeringH2BreaksTheUpgrade()
    {
        // The control: with h2 offered first the proxy picks it and no WebSocket comes up.
        QSslConfiguration withH2 = serverLinkTlsConfiguration({ demoCertificateDir() + "/ca.pem" });
        // With h2 listed first and nginx offering HTTP/2, the TLS handshake settles on h2.
        withH2.setAllowedNextProtocols(
            { QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1 });
        QWebSocket socket;
        socket.setSslConfiguration(withH2);
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QSignalSpy disconnected(&socket, &QWebSocket::disconnected);
        socket.open(QUrl(QStringLiteral("wss://localhost:%1/").arg(m_proxyPort)));
        // Waits for the disconnect, then checks that connected never fired.
        QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), 20000);
        QVERIFY(connected.isEmpty());
    }

    void clientAuthenticatesThroughTheProxy()
    {
        ClientSettings settings;
        // The server URL and CA file are written and synced before Client is built.
        settings.raw().setValue(ClientSettings::KeyServerUrls,
            QStringList { QStringLiteral("wss://localhost:%1/").arg(m_proxyPort) });
        settings.raw().setValue(
            ClientSettings::KeyCaCertificates, demoCertificateDir() + "/ca.pem");
        settings.raw().sync();

        ClientTimings timings;
        timings.startDelayMs = 0;
        // A start delay of 0 and a ten-minute interval between connection checks.
        timings.connectionCheckIntervalMs = 600000;
        Client client(nullptr, timings);
        QTRY_COMPARE_WITH_TIMEOUT(m_backend->handshakes(), 1, 20000);
        // A non-empty session key shows the authentication completed through the proxy.
        QTRY_VERIFY_WITH_TIMEOUT(!client.link().sessionKey().isEmpty(), 20000);
    }
};

TARN_ISOLATED_TEST_MAIN(tst_ServerLinkProxy)
#include "tst_serverlinkproxy.moc"
