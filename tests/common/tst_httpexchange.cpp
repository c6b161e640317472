// HttpExchange against real and hostile peers on loopback: each bound ends its exchange as an
// error, logged once with what was exceeded, and closes the connection; answers within the bounds
// arrive whole, whatever their framing; errors are QNetworkReply's.
#include "common/httpexchange.h"
#include "common/limits.h"
#include "common/logging.h"
#include "demoserver.h"
#include "httpservice.h"
#include "logcapture.h"
#include "standinhttpserver.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QSslCertificate>
#include <QTcpServer>
#include <QtTest>

#include <memory>

using Behaviour = StandInHttpServer::Behaviour;
using Bounds = HttpExchange::Bounds;
using Breach = HttpExchange::Breach;

// These declarations let Bounds and Breach serve as QTest data columns and be read back with
// QFETCH.
Q_DECLARE_METATYPE(HttpExchange::Bounds)
Q_DECLARE_METATYPE(HttpExchange::Breach)

namespace {
const QString Host = QStringLiteral("127.0.0.72");
constexpr qint64 MiB = 1024 * 1024;
// Far more than any bound below takes to act on loopback, even under a sanitizer.
constexpr int EndsWithinMs = 10000;
// Name of a dynamic property on each exchange that counts how often it emitted finished.
const char* const TimesFinished = "timesFinished";

// Fills a buffer with bytes that depend on their position. The i / 251 term shifts the sequence
// every 251 bytes, so it does not simply repeat every 256: byte 251 is 1758, which truncates to
// 222 instead of the 221 that 251 * 7 alone would give. A lost or reordered piece therefore
// changes the body.
QByteArray pattern(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(i * 7 + i / 251);
    return data;
}

// A TLS server configuration from the demo certificates ("server" or "untrusted").
QSslConfiguration serverTls(const QString& name)
{
    return DemoServer::tlsFromFiles(
        demoCertificateDir() + "/" + name + ".pem", demoCertificateDir() + "/" + name + ".key");
}

// What a client trusts to reach the demo "server": the system's CAs and the demo CA.
QSslConfiguration trustingDemoCa()
{
    // Starts from the default configuration so the system CAs stay in place, then adds the demo CA
    // on top of them.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(demoCertificateDir() + "/ca.pem"));
    return tls;
}
} // namespace

// Each test runs an HttpExchange against a local peer that it starts itself, and checks the
// results only once the exchange reports finished.
class tst_HttpExchange : public QObject
{
    Q_OBJECT

private slots:
    void breaches_data();
    void breaches();
    void answers_data();
    void answers();
    void postSendsItsBody();
    void redirects_data();
    void redirects();
    void https_data();
    void https();
    void connectionRefused();

private:
    // Starts an exchange and waits for its end; it stays owned by the test.
    std::unique_ptr<HttpExchange> run(
        HttpExchange::Request request, const Bounds& bounds, const HttpExchange::Sink& sink = {});
};

std::unique_ptr<HttpExchange> tst_HttpExchange::run(
    HttpExchange::Request request, const Bounds& bounds, const HttpExchange::Sink& sink)
{
    auto exchange = std::make_unique<HttpExchange>(
        std::move(request), bounds, lcApp, QStringLiteral("Test exchange"));
    if (sink)
        exchange->setSink(sink);
    HttpExchange* raw = exchange.get();
    // The lambda runs in the exchange's own context and bumps the counter. An unset property reads
    // as 0, so the first emission stores 1 and any second emission stores 2.
    connect(raw, &HttpExchange::finished, raw,
        [raw] { raw->setProperty(TimesFinished, raw->property(TimesFinished).toInt() + 1); });
    exchange->start();
    // The callers check isFinished() themselves.
    (void)QTest::qWaitFor([&] { return exchange->isFinished(); }, EndsWithinMs);
    // Once, and only once: a late second signal would show here.
    QTest::qWait(20);
    return exchange;
}

void tst_HttpExchange::breaches_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<Bounds>("bounds");
    QTest::addColumn<Breach>("breach");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("notBeforeMs"); // a deadline must not act early

    // 1048576 is MiB, the first field of each Bounds below, so both size breaches report that cap.
    const QString tooLarge = QStringLiteral("Reply larger than 1048576 bytes");
    QTest::newRow("endless body") << Behaviour::StreamForever << Bounds { MiB } << Breach::TooLarge
                                  << tooLarge << 0;
    // A huge announced length breaches the same cap and gives the same text as an endless body.
    QTest::newRow("16 GiB announced")
        << Behaviour::HugeLength << Bounds { MiB } << Breach::TooLarge << tooLarge << 0;
    // Header size has its own bound from Limits, independent of the body cap given in Bounds.
    QTest::newRow("endless headers")
        << Behaviour::EndlessHeaders << Bounds { MiB } << Breach::HeadersTooLarge
        << QStringLiteral("Reply headers larger than %1 bytes").arg(Limits::ReplyHeadersMaxBytes)
        << 0;
    // The Bounds fields read as byte cap, whole-reply deadline, stall time and headers deadline,
    // as these rows' texts show. Each silent row ends by its single nonzero timer, so a 0 leaves
    // that timer off.
    QTest::newRow("silent, headers deadline")
        << Behaviour::Silent << Bounds { MiB, 0, 0, 300 } << Breach::NoHeaders
        << "No complete headers within 300 ms" << 300;
    QTest::newRow("silent, deadline")
        << Behaviour::Silent << Bounds { MiB, 300 } << Breach::TimedOut
        << "No complete reply within 300 ms" << 300;
    QTest::newRow("silent, stall") << Behaviour::Silent << Bounds { MiB, 0, 300 } << Breach::Stalled
                                   << "No data for 300 ms" << 300;
    // Bytes keep coming, so only the deadline ends it; its headers were in long before.
    QTest::newRow("trickle outlives its deadline")
        << Behaviour::Trickle << Bounds { MiB, 900, 300, 300 } << Breach::TimedOut
        << "No complete reply within 900 ms" << 900;
}

void tst_HttpExchange::breaches()
{
    QFETCH(Behaviour, behaviour);
    QFETCH(Bounds, bounds);
    QFETCH(Breach, breach);
    QFETCH(QString, text);
    QFETCH(int, notBeforeMs);
    StandInHttpServer peer(behaviour);
    QVERIFY(peer.listen(QHostAddress(Host)));
    // The capture starts before the exchange does, so its abort line is counted.
    LogCapture log;

    QElapsedTimer clock;
    clock.start();
    HttpExchange::Request request;
    request.url = QUrl(peer.url(QStringLiteral("/x")));
    const std::unique_ptr<HttpExchange> exchange = run(request, bounds);
    QVERIFY(exchange->isFinished());
    QCOMPARE(exchange->property(TimesFinished).toInt(), 1);
    // The clock started before run, so this bounds the breach from below: a deadline that fired
    // early would fail here.
    QVERIFY(clock.elapsed() >= notBeforeMs);
    QCOMPARE(exchange->breach(), breach);
    QCOMPARE(exchange->breachText(), text);
    // Every breach surfaces as OperationCanceledError, with the breach text reused as the error
    // string and no body kept.
    QCOMPARE(exchange->error(), QNetworkReply::OperationCanceledError);
    QCOMPARE(exchange->errorString(), text);
    QVERIFY(exchange->takeBody().isEmpty());
    // The logged line joins the name passed in run, the breach text and the request URL.
    QCOMPARE(
        log.count(QStringLiteral("Test exchange aborted: %1 %2").arg(text, request.url.toString())),
        1);
    // Closed at once: the peer sees it, and nothing flows any more.
    QTRY_COMPARE_WITH_TIMEOUT(peer.openConnections(), 0, EndsWithinMs);
    // A count that stays the same across five trickle intervals shows that no more bytes flow
    // after the close.
    const qint64 streamed = peer.bytesStreamed();
    QTest::qWait(5 * StandInHttpServer::TrickleIntervalMs);
    QCOMPARE(peer.bytesStreamed(), streamed);
    // Counting every "aborted:" line, not just this exact text, catches a second abort reported
    // with any reason.
    QCOMPARE(log.count(QStringLiteral("aborted:")), 1);
}

void tst_HttpExchange::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<bool>("sink");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    // Larger than a socket read, so it comes in several pieces.
    const qint64 large = 3 * Limits::ReplyReadBufferBytes + 17;
    QTest::newRow("length, kept") << 200 << large << false << false << QNetworkReply::NoError;
    QTest::newRow("length, to a sink") << 200 << large << false << true << QNetworkReply::NoError;
    QTest::newRow("chunked with a pause")
        << 200 << large << true << false << QNetworkReply::NoError;
    QTest::newRow("empty") << 200 << qint64(0) << false << false << QNetworkReply::NoError;
    // A body of exactly MiB under a MiB cap is no breach, so the cap is inclusive.
    QTest::newRow("exactly the bound") << 200 << MiB << false << false << QNetworkReply::NoError;
    // Error statuses still deliver their bodies, and the exchange reports the QNetworkReply error
    // that belongs to each status.
    QTest::newRow("404 with a body")
        << 404 << qint64(40) << false << false << QNetworkReply::ContentNotFoundError;
    QTest::newRow("401") << 401 << qint64(10) << true << false
                         << QNetworkReply::AuthenticationRequiredError;
    QTest::newRow("500") << 500 << qint64(10) << false << false
                         << QNetworkReply::InternalServerError;
}

void tst_HttpExchange::answers()
{
    QFETCH(int, status);
    QFETCH(qint64, size);
    QFETCH(bool, chunked);
    QFETCH(bool, sink);
    QFETCH(QNetworkReply::NetworkError, error);
    const QByteArray body = pattern(size);
    // The handler captures the row's values by reference and gives the same answer to every
    // request.
    HttpService peer([&](const HttpService::Request&) {
        HttpService::Response answer;
        answer.status = status;
        answer.contentType = "application/octet-stream";
        answer.body = body;
        answer.chunked = chunked;
        // Only chunked answers pause mid-body, so the chunked rows also check that a 200 ms gap is
        // waited out.
        answer.pauseMidBodyMs = chunked ? 200 : 0;
        return answer;
    });
    // Port 0 lets the system pick a free port, which is read back through peer.port().
    QVERIFY(peer.listen(QHostAddress(Host), 0));
    LogCapture log;

    HttpExchange::Request request;
    request.url = QUrl(QStringLiteral("http://%1:%2/answer").arg(Host).arg(peer.port()));
    QByteArray received;
    int chunks = 0;
    const std::unique_ptr<HttpExchange> exchange
        = run(request, Bounds { MiB, EndsWithinMs, EndsWithinMs, EndsWithinMs },
            sink ? HttpExchange::Sink([&](const QByteArray& chunk) {
                received += chunk;
                ++chunks;
            })
                 : HttpExchange::Sink());
    QVERIFY(exchange->isFinished());
    QCOMPARE(exchange->property(TimesFinished).toInt(), 1);
    QCOMPARE(exchange->httpStatus(), status);
    QCOMPARE(exchange->error(), error);
    QCOMPARE(exchange->breach(), Breach::None);
    QCOMPARE(exchange->bytesReceived(), size);
    // With a sink the body goes there instead of being kept, so takeBody is empty. More than one
    // chunk shows that the large body is passed on in several pieces.
    if (sink) {
        QVERIFY(received == body);
        QVERIFY(chunks > 1);
        QVERIFY(exchange->takeBody().isEmpty());
    } else {
        QVERIFY(exchange->takeBody() == body);
    }
    // HTTP error statuses are described with text containing "server replied".
    if (error != QNetworkReply::NoError)
        QVERIFY(exchange->errorString().contains("server replied"));
    QCOMPARE(log.count(QStringLiteral("aborted:")), 0);
}

// Builds the exchange directly instead of through run, so the progress spy is attached before
// start.
void tst_HttpExchange::postSendsItsBody()
{
    StandInHttpServer peer(Behaviour::Answer);
    peer.setAnswer(200, "{}");
    QVERIFY(peer.listen(QHostAddress(Host)));
    HttpExchange::Request request;
    request.method = "POST";
    request.url = QUrl(peer.url(QStringLiteral("/upload?x=1")));
    // A nonstandard header checks that custom request headers reach the peer unchanged.
    request.headers = { { "Content-Type", "application/json" }, { "IP", "127.0.0.1" } };
    request.body = pattern(300000);
    auto exchange = std::make_unique<HttpExchange>(
        request, Bounds { MiB, EndsWithinMs }, lcApp, QStringLiteral("Test exchange"));
    QSignalSpy progress(exchange.get(), &HttpExchange::uploadProgress);
    exchange->start();
    QTRY_VERIFY_WITH_TIMEOUT(exchange->isFinished(), EndsWithinMs);
    QCOMPARE(exchange->error(), QNetworkReply::NoError);
    QCOMPARE(exchange->takeBody(), QByteArray("{}"));

    QCOMPARE(peer.requests().size(), 1);
    const StandInHttpServer::Request received = peer.requests().at(0);
    QCOMPARE(received.method, QByteArray("POST"));
    QCOMPARE(received.path, QByteArray("/upload?x=1"));
    // The Host header carries the port as well, since the peer listens on a non-default one.
    QCOMPARE(received.header("Host"), (Host + ":" + QString::number(peer.port())).toLatin1());
    QCOMPARE(received.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(received.header("IP"), QByteArray("127.0.0.1"));
    QCOMPARE(received.header("Content-Length"), QByteArray("300000"));
    QVERIFY(received.body == request.body);
    // Progress rises to the whole body, reported once at the end.
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), (QVariantList { qint64(300000), qint64(300000) }));
    // Starting at -1 admits a first report of 0; each later sent count must be strictly larger, so
    // a repeated report fails.
    qint64 previous = -1;
    for (const QVariantList& each : progress) {
        QVERIFY(each.at(0).toLongLong() > previous);
        previous = each.at(0).toLongLong();
    }
}

void tst_HttpExchange::redirects_data()
{
    QTest::addColumn<int>("maxRedirects");
    QTest::addColumn<bool>("secureFirst");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<bool>("arrived"); // at the redirect's target
    QTest::newRow("followed") << 1 << false << QNetworkReply::NoError << true;
    QTest::newRow("not followed") << 0 << false << QNetworkReply::NoError << false;
    // An https first hop that redirects to the plain http target fails with InsecureRedirectError,
    // and the target never sees a request.
    QTest::newRow("https to http refused")
        << 1 << true << QNetworkReply::InsecureRedirectError << false;
}

void tst_HttpExchange::redirects()
{
    QFETCH(int, maxRedirects);
    QFETCH(bool, secureFirst);
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(bool, arrived);
    StandInHttpServer target(Behaviour::Answer);
    target.setAnswer(200, "there");
    QVERIFY(target.listen(QHostAddress(Host)));
    // A default QSslConfiguration leaves the first hop plain http, while the demo server
    // certificate makes it https.
    const QSslConfiguration tls = secureFirst ? serverTls("server") : QSslConfiguration();
    StandInHttpServer first(Behaviour::Answer, tls);
    first.setAnswer(302, "moved");
    first.addAnswerHeader("Location", target.url(QStringLiteral("/there")).toLatin1());
    QVERIFY(first.listen(QHostAddress::LocalHost));

    HttpExchange::Request request;
    request.url = QUrl(first.url(QStringLiteral("/here")));
    // Trust in the demo CA lets the secure row get past the handshake and reach the redirect
    // itself.
    request.tls = trustingDemoCa();
    request.maxRedirects = maxRedirects;
    const std::unique_ptr<HttpExchange> exchange = run(request, Bounds { MiB, EndsWithinMs });
    QVERIFY(exchange->isFinished());
    QCOMPARE(exchange->error(), error);
    QCOMPARE(target.requests().size(), arrived ? 1 : 0);
    if (arrived) {
        QCOMPARE(exchange->httpStatus(), 200);
        QCOMPARE(exchange->url(), QUrl(target.url(QStringLiteral("/there"))));
        QCOMPARE(exchange->takeBody(), QByteArray("there"));
    } else if (error == QNetworkReply::NoError) {
        QCOMPARE(exchange->httpStatus(), 302);
        QCOMPARE(exchange->header("location"), target.url(QStringLiteral("/there")).toLatin1());
    }
}

void tst_HttpExchange::https_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::newRow("trusted") << "server" << QNetworkReply::NoError;
    // A certificate outside the trusted CAs must fail the handshake.
    QTest::newRow("untrusted") << "untrusted" << QNetworkReply::SslHandshakeFailedError;
}

void tst_HttpExchange::https()
{
    QFETCH(QString, certificate);
    QFETCH(QNetworkReply::NetworkError, error);
    StandInHttpServer peer(Behaviour::Answer, serverTls(certificate));
    peer.setAnswer(200, "secret");
    QVERIFY(peer.listen(QHostAddress::LocalHost));
    HttpExchange::Request request;
    request.url = QUrl(peer.url(QStringLiteral("/s")));
    // The URL must be https, which shows that the peer serves TLS with the given configuration.
    QCOMPARE(request.url.scheme(), QStringLiteral("https"));
    request.tls = trustingDemoCa();
    const std::unique_ptr<HttpExchange> exchange = run(request, Bounds { MiB, EndsWithinMs });
    QVERIFY(exchange->isFinished());
    QCOMPARE(exchange->error(), error);
    if (error == QNetworkReply::NoError) {
        QCOMPARE(exchange->takeBody(), QByteArray("secret"));
    } else {
        QVERIFY2(exchange->errorString().startsWith("SSL handshake failed: "),
            qPrintable(exchange->errorString()));
        // A failed handshake means no HTTP request ever reached the peer.
        QVERIFY(peer.requests().isEmpty());
    }
}

void tst_HttpExchange::connectionRefused()
{
    // Binding a server and then closing it yields a port that was free a moment ago, so the
    // connection should be refused.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress(Host)));
    const quint16 port = probe.serverPort();
    probe.close(); // nobody listens there now
    HttpExchange::Request request;
    request.url = QUrl(QStringLiteral("http://%1:%2/").arg(Host).arg(port));
    const std::unique_ptr<HttpExchange> exchange = run(request, Bounds { MiB, EndsWithinMs });
    QVERIFY(exchange->isFinished());
    QCOMPARE(exchange->error(), QNetworkReply::ConnectionRefusedError);
    QVERIFY(!exchange->errorString().isEmpty());
    // A refused connection is a transport error from QNetworkReply, not a breach of any bound.
    QCOMPARE(exchange->breach(), Breach::None);
}

TARN_ISOLATED_TEST_MAIN(tst_HttpExchange)
#include "tst_httpexchange.moc"
