// The drivers' HTTP exchange against hostile peers: whatever a peer sends, a reply ends within a
// bound, and a reply nobody waits for any more is closed at once.
#include "common/limits.h"
#include "drivers/httprequester.h"
#include "logcapture.h"
#include "standinhttpserver.h"
#include "testenvironment.h"

#include <QtTest>

#include <atomic>
#include <optional>

using Behaviour = StandInHttpServer::Behaviour;

namespace {
// Every peer listens on this loopback address.
const QString Host = QStringLiteral("127.0.0.71");
// Far more than any bounded reply takes on loopback, even under a sanitizer; far less than an
// unbounded one needs to show.
constexpr int EndsWithinMs = 5000;
constexpr int WaitMs = 300;
// A constant false flag passed to every waitForReply call, so each wait here ends only by a
// finished reply or by running out of time.
const std::atomic<bool> Never { false };
// The log line expected exactly once when a body exceeds Limits::DriverReplyMaxBytes.
const QString TooLarge
    = QStringLiteral("aborted: Reply larger than %1 bytes").arg(Limits::DriverReplyMaxBytes);
} // namespace

class tst_HttpRequester : public QObject
{
    Q_OBJECT

private slots:
    void hostileReplyEndsAsAnError_data();
    void hostileReplyEndsAsAnError();
    void replySizes_data();
    void replySizes();
    void abandonedWaitClosesTheConnection_data();
    void abandonedWaitClosesTheConnection();

private:
    // Sends a GET to the peer and waits at most waitMs; the finished reply, if any.
    std::optional<HttpRequester::Reply> exchange(
        HttpRequester& http, StandInHttpServer& peer, int waitMs, HttpRequester::Wait* outcome);
};

// Captures the reply through a lambda that holds a reference to the local optional. The disconnect
// before returning is required: a later finished signal would otherwise write to a destroyed
// variable. The result is empty whenever no finished signal came within the wait.
std::optional<HttpRequester::Reply> tst_HttpRequester::exchange(
    HttpRequester& http, StandInHttpServer& peer, int waitMs, HttpRequester::Wait* outcome)
{
    std::optional<HttpRequester::Reply> finished;
    connect(&http, &HttpRequester::finished, this,
        [&finished](const HttpRequester::Reply& reply) { finished = reply; });
    http.send(HttpRequester::Method::Get, QUrl(peer.url(QStringLiteral("/api/v1/device/hw"))),
        QStringLiteral("HW"));
    *outcome = http.waitForReply(waitMs, Never);
    disconnect(&http, &HttpRequester::finished, this, nullptr);
    return finished;
}

void tst_HttpRequester::hostileReplyEndsAsAnError_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<QString>("logged"); // once
    QTest::newRow("endless body") << Behaviour::StreamForever << TooLarge;
    QTest::newRow("16 GiB Content-Length") << Behaviour::HugeLength << TooLarge;
    QTest::newRow("endless headers")
        << Behaviour::EndlessHeaders
        << QStringLiteral("aborted: Reply headers larger than %1 bytes")
               .arg(Limits::ReplyHeadersMaxBytes);
}

void tst_HttpRequester::hostileReplyEndsAsAnError()
{
    QFETCH(Behaviour, behaviour);
    QFETCH(QString, logged);
    StandInHttpServer peer(behaviour);
    // The behaviour chosen here decides what the peer sends back to the GET.
    QVERIFY(peer.listen(QHostAddress(Host)));
    HttpRequester http;
    LogCapture log;

    HttpRequester::Wait outcome {};
    const std::optional<HttpRequester::Reply> reply = exchange(http, peer, EndsWithinMs, &outcome);
    QCOMPARE(outcome, HttpRequester::Wait::Finished);
    QVERIFY(reply.has_value());
    QVERIFY(reply->error != QNetworkReply::NoError);
    QCOMPARE(reply->tag, QStringLiteral("HW"));
    // An aborted reply is expected to carry no partial body at all.
    QVERIFY(reply->body.isEmpty());
    QCOMPARE(http.lastError(), reply->error);
    QVERIFY(!http.hasPending());
    QCOMPARE(log.count(logged), 1);

    // The peer sees its connection closed, and nothing flows any more.
    QTRY_COMPARE_WITH_TIMEOUT(peer.openConnections(), 0, EndsWithinMs);
    // Snapshot then pause: if anything still read from the peer, the byte count would grow during
    // the 200 ms.
    const qint64 streamed = peer.bytesStreamed();
    QTest::qWait(200);
    QCOMPARE(peer.bytesStreamed(), streamed);
    // A second check of the log shows the abort is not reported again after the connection closes.
    QCOMPARE(log.count(logged), 1);
}

void tst_HttpRequester::replySizes_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("arrives");
    // Both sides of the bound are tested: exactly DriverReplyMaxBytes must arrive whole, and one
    // byte more must be refused.
    QTest::newRow("small") << qint64(64) << true;
    QTest::newRow("at the bound") << Limits::DriverReplyMaxBytes << true;
    QTest::newRow("one byte beyond") << Limits::DriverReplyMaxBytes + 1 << false;
}

void tst_HttpRequester::replySizes()
{
    QFETCH(qint64, size);
    QFETCH(bool, arrives);
    QByteArray body(size, Qt::Uninitialized);
    // A repeating a to z pattern lets the comparison below catch bytes that are dropped or
    // shifted, which a constant fill would miss.
    for (qint64 i = 0; i < size; ++i)
        body[i] = char('a' + i % 26);
    StandInHttpServer peer(Behaviour::Answer);
    peer.setAnswer(200, body, "application/octet-stream");
    QVERIFY(peer.listen(QHostAddress(Host)));
    HttpRequester http;
    LogCapture log;

    HttpRequester::Wait outcome {};
    const std::optional<HttpRequester::Reply> reply = exchange(http, peer, EndsWithinMs, &outcome);
    QCOMPARE(outcome, HttpRequester::Wait::Finished);
    QVERIFY(reply.has_value());
    if (arrives) {
        QCOMPARE(reply->error, QNetworkReply::NoError);
        QCOMPARE(reply->httpStatus, 200);
        QVERIFY(reply->body == body);
        QCOMPARE(log.count(QStringLiteral("aborted:")), 0);
    } else {
        QVERIFY(reply->error != QNetworkReply::NoError);
        QVERIFY(reply->body.isEmpty());
        // The oversized body is reported once with the same text as the hostile cases.
        QCOMPARE(log.count(TooLarge), 1);
    }
}

void tst_HttpRequester::abandonedWaitClosesTheConnection_data()
{
    QTest::addColumn<Behaviour>("behaviour");
    QTest::newRow("silent") << Behaviour::Silent;
    QTest::newRow("trickling body") << Behaviour::Trickle;
}

void tst_HttpRequester::abandonedWaitClosesTheConnection()
{
    QFETCH(Behaviour, behaviour);
    StandInHttpServer peer(behaviour);
    QVERIFY(peer.listen(QHostAddress(Host)));
    HttpRequester http;
    LogCapture log;

    HttpRequester::Wait outcome {};
    const std::optional<HttpRequester::Reply> reply = exchange(http, peer, WaitMs, &outcome);
    // Silent and trickling peers never complete within WaitMs, so the wait must report a timeout
    // with no reply.
    QCOMPARE(outcome, HttpRequester::Wait::TimedOut);
    QVERIFY(!reply.has_value());
    QCOMPARE(http.lastError(), QNetworkReply::TimeoutError);
    QVERIFY(!http.hasPending());
    // Exactly one request reached the peer.
    QCOMPARE(peer.requests().size(), 1);
    int late = 0;
    // These counters are connected only after the wait has been abandoned, so they count signals
    // that arrive too late for any caller.
    connect(&http, &HttpRequester::replyReady, &http, [&late] { ++late; });
    connect(&http, &HttpRequester::errorOccurred, &http, [&late] { ++late; });
    QCOMPARE(log.count(QStringLiteral("HTTP reply abandoned, its wait ran out: HW %1")
                           .arg(peer.url(QStringLiteral("/api/v1/device/hw")))),
        1);

    // Abandoned means closed: the peer sees it, and no byte comes in any more.
    QTRY_COMPARE_WITH_TIMEOUT(peer.openConnections(), 0, 5 * WaitMs);
    const qint64 streamed = peer.bytesStreamed();
    // Five trickle intervals give a trickling peer several chances to push more bytes, had the
    // connection stayed open.
    QTest::qWait(5 * StandInHttpServer::TrickleIntervalMs);
    QCOMPARE(peer.bytesStreamed(), streamed);
    // Nothing of it reaches the driver later either.
    QTest::qWait(WaitMs);
    QCOMPARE(late, 0);
    QVERIFY(!http.hasPending());
}

TARN_ISOLATED_TEST_MAIN(tst_HttpRequester)
#include "tst_httprequester.moc"
