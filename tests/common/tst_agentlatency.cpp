#include "common/agentlatency.h"
#include "common/httpexchange.h"
#include "common/logging.h"
#include "logcapture.h"
#include "protocols/frameexchange.h"
#include "standinhttpserver.h"
#include "testenvironment.h"
#include "vxcontroller.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
// record and stamp take nanoseconds: recording 1 to 100 ms as ms × NsPerMs gives a maxMs of 100.0.
constexpr qint64 NsPerMs = 1000 * 1000;
const QString Device = QStringLiteral("127.0.0.61");
const QString HttpDevice = QStringLiteral("127.0.0.62");
const QString Other = QStringLiteral("127.0.0.63");

// The summary of a kind; a default (empty) one when it has none.
AgentLatency::Summary summaryOf(const QString& kind)
{
    // A linear search by kind; the default Summary has count and unmatched 0, so tests can check
    // kinds that were never recorded.
    for (const AgentLatency::Summary& summary : AgentLatency::instance().summaries()) {
        if (summary.kind == kind)
            return summary;
    }
    return {};
}
} // namespace

class tst_AgentLatency : public QObject
{
    Q_OBJECT

private slots:
    // The singleton outlives each test, so the reset keeps counts from leaking from one test into
    // the next.
    void init() { AgentLatency::instance().reset(); }

    void bucketsHoldTheirDurations();
    void percentilesAreUpperEndsOfTheirBuckets();
    void firstFrameToTheAddressTakesTheStamp_data();
    void firstFrameToTheAddressTakesTheStamp();
    void stampsOfOneAddressAreTakenOldestFirst();
    void stampsGoneStaleAreUnmatched();
    void fullTableGivesUpTheOldestAndSaysSoOnce();
    void withdrawnStampIsNotMeasured();
    void commandWithNothingToSendGivesUpOnlyItsStamp();
    void refusedConnectionSendsNoFrame();
    void kindsBeyondTheBoundAreCountedAsOther();
    void recordingFromManyThreadsLosesNothing();
    void summaryLinesGoToTheirCategory();
    void windowHoldsOnlyWhatCameSinceTheLastOne();
};

void tst_AgentLatency::bucketsHoldTheirDurations()
{
    // A negative duration falls into bucket 0, 3 and 4 µs each get a bucket of their own, and 2^40
    // µs is clamped to the last bucket.
    QCOMPARE(AgentLatency::bucketOf(-5), 0);
    QCOMPARE(AgentLatency::bucketOf(3), 3);
    QCOMPARE(AgentLatency::bucketOf(4), 4);
    QCOMPARE(AgentLatency::bucketOf(qint64(1) << 40), AgentLatency::Buckets - 1);
    // Every duration lies in its bucket, buckets are ordered, and none is wider than a quarter of
    // an octave (a percentile is then at most 25 % above the true value).
    int previous = 0;
    // micros grows by about an eighth per step, plus one so it leaves zero: 0, 1, 2, …, 8, 10, 12,
    // …, reaching 2^32 in a few hundred steps.
    for (qint64 micros = 0; micros < (qint64(1) << 32); micros = micros * 9 / 8 + 1) {
        const int bucket = AgentLatency::bucketOf(micros);
        QVERIFY(bucket >= previous);
        QVERIFY(bucket < AgentLatency::Buckets);
        previous = bucket;
        const qint64 upper = AgentLatency::bucketUpperMicros(bucket);
        // A bucket's lower end is one past the previous upper end, so the buckets tile the range
        // without gaps.
        const qint64 lower = bucket == 0 ? 0 : AgentLatency::bucketUpperMicros(bucket - 1) + 1;
        QVERIFY2(lower <= micros && micros <= upper,
            qPrintable(QStringLiteral("%1 us in bucket %2 [%3, %4]")
                           .arg(micros)
                           .arg(bucket)
                           .arg(lower)
                           .arg(upper)));
        // Buckets ending below 8 µs are exempt, because a one-microsecond bucket there can be
        // wider than 25 %: [1, 1] gives 2 > 1.25.
        QVERIFY(double(upper + 1) <= 1.25 * double(qMax<qint64>(lower, 1)) || upper < 8);
    }
}

void tst_AgentLatency::percentilesAreUpperEndsOfTheirBuckets()
{
    AgentLatency& latency = AgentLatency::instance();
    // One duration for each whole millisecond from 1 to 100.
    for (int ms = 1; ms <= 100; ++ms)
        latency.record(QStringLiteral("brightness/apply"), ms * NsPerMs);
    const AgentLatency::Summary summary = summaryOf(QStringLiteral("brightness/apply"));
    QCOMPARE(summary.count, quint64(100));
    QCOMPARE(summary.unmatched, quint64(0));
    // The maximum is exact, not rounded up to its bucket.
    QCOMPARE(summary.maxMs, 100.0);
    // The reported p50 is the upper end of the bucket holding 50 ms, hence between 50 and 62.5 ms.
    QVERIFY2(summary.p50Ms >= 50 && summary.p50Ms <= 50 * 1.25,
        qPrintable(QString::number(summary.p50Ms)));
    // The p99 must lie between 99 ms and the recorded maximum of 100 ms.
    QVERIFY2(
        summary.p99Ms >= 99 && summary.p99Ms <= 100, qPrintable(QString::number(summary.p99Ms)));
}

void tst_AgentLatency::firstFrameToTheAddressTakesTheStamp_data()
{
    QTest::addColumn<bool>("http");
    QTest::newRow("55AA frame") << false;
    QTest::newRow("HTTP request") << true;
}

void tst_AgentLatency::firstFrameToTheAddressTakesTheStamp()
{
    QFETCH(bool, http);
    AgentLatency& latency = AgentLatency::instance();
    VxController controller;
    QVERIFY(controller.startInThread(QHostAddress(Device)));
    StandInHttpServer peer;
    peer.setAnswer(200, "{}");
    QVERIFY(peer.listen(QHostAddress(HttpDevice)));
    const QString address = http ? HttpDevice : Device;
    QTcpSocket socket;
    // A read of the model register.
    const QByteArray frame = QByteArray::fromHex("55AA0000FE000000000000000200000002005756");
    auto send = [&](const QString& to) {
        if (to == Device) {
            QVERIFY(!exchangeFrame(&socket, Device, 5200, frame, 3000).isEmpty());
            return;
        }
        HttpExchange::Request request;
        request.url = QUrl(peer.url());
        HttpExchange exchange(request, { 4096, 5000, 5000, 5000 }, lcProtocol, "Test request");
        QSignalSpy finished(&exchange, &HttpExchange::finished);
        exchange.start();
        QVERIFY(finished.wait(10000));
    };

    // before is used as the stamp's time, so the measurement can be no longer than after − before
    // (checked below).
    const qint64 before = AgentLatency::now();
    latency.stamp(QStringLiteral("brightness/apply"), QStringLiteral(" ") + address, before);
    // Something for another controller leaves first: it does not end this message's wait.
    send(http ? Device : HttpDevice);
    // A frame to the other controller leaves the stamp waiting, so nothing is counted yet.
    QCOMPARE(summaryOf(QStringLiteral("brightness/apply")).count, quint64(0));
    send(address);
    const qint64 after = AgentLatency::now();
    AgentLatency::Summary summary = summaryOf(QStringLiteral("brightness/apply"));
    QCOMPARE(summary.count, quint64(1));
    QVERIFY(summary.maxMs > 0);
    QVERIFY(summary.maxMs <= double(after - before) / NsPerMs);
    // Only the first frame: the next one finds no message waiting.
    send(address);
    QCOMPARE(summaryOf(QStringLiteral("brightness/apply")).count, quint64(1));
    socket.close();
    controller.stop();
}

void tst_AgentLatency::stampsOfOneAddressAreTakenOldestFirst()
{
    AgentLatency& latency = AgentLatency::instance();
    const qint64 now = AgentLatency::now();
    // Two stamps for Device (lock 2 ms ago, brightness 1 ms ago) and an older one for Other, to
    // show that age is only compared within one address.
    latency.stamp(QStringLiteral("lock/device"), Device, now - 2 * NsPerMs);
    latency.stamp(QStringLiteral("brightness/apply"), Device, now - NsPerMs);
    latency.stamp(QStringLiteral("testmode/apply"), Other, now - 3 * NsPerMs);
    // One send takes only the oldest stamp of its address; brightness/apply keeps waiting.
    latency.noteSent(Device);
    QCOMPARE(summaryOf(QStringLiteral("lock/device")).count, quint64(1));
    QCOMPARE(summaryOf(QStringLiteral("brightness/apply")).count, quint64(0));
    // Stamped 2 ms before now, so at least 2 ms were measured.
    QVERIFY(summaryOf(QStringLiteral("lock/device")).maxMs >= 2);
    latency.noteSent(Device);
    QCOMPARE(summaryOf(QStringLiteral("brightness/apply")).count, quint64(1));
    // No frame went to Other, so its stamp is never measured.
    QCOMPARE(summaryOf(QStringLiteral("testmode/apply")).count, quint64(0));
}

void tst_AgentLatency::stampsGoneStaleAreUnmatched()
{
    AgentLatency& latency = AgentLatency::instance();
    // Read longer ago than a message may wait for its frame.
    const qint64 stale = AgentLatency::now() - (AgentLatency::WaitLimitMs + 1) * NsPerMs;
    latency.stamp(QStringLiteral("presets/request"), Device, stale);
    // The send finds the stamp stale: it counts as unmatched instead of being measured.
    latency.noteSent(Device);
    const AgentLatency::Summary summary = summaryOf(QStringLiteral("presets/request"));
    QCOMPARE(summary.count, quint64(0));
    QCOMPARE(summary.unmatched, quint64(1));
    // A kind with only unmatched stamps prints zeros for every time.
    QVERIFY(AgentLatency::line(summary).endsWith(QLatin1String("n=0 p50=0.000 ms p99=0.000 ms "
                                                               "max=0.000 ms unmatched=1")));
}

void tst_AgentLatency::fullTableGivesUpTheOldestAndSaysSoOnce()
{
    LogCapture log;
    AgentLatency& latency = AgentLatency::instance();
    const qint64 now = AgentLatency::now();
    constexpr int Extra = 5;
    // Each stamp has an address of its own (i / 200 and i % 200 keep them distinct) and a time of
    // now + i, so a larger i is newer; the five beyond MaxWaiting push the five oldest out.
    for (int i = 0; i < AgentLatency::MaxWaiting + Extra; ++i)
        latency.stamp(QStringLiteral("modbus/request"),
            QStringLiteral("10.0.%1.%2").arg(i / 200).arg(i % 200), now + i);
    // Five stamps were pushed out, but the warning is logged only once.
    QCOMPARE(log.count(QStringLiteral("messages wait for their first frame")), 1);
    QCOMPARE(summaryOf(QStringLiteral("modbus/request")).unmatched, quint64(Extra));
    // The oldest went; the newest still wait.
    latency.noteSent(QStringLiteral("10.0.0.0"));
    QCOMPARE(summaryOf(QStringLiteral("modbus/request")).count, quint64(0));
    // Indices Extra to MaxWaiting + Extra − 1 are the ones still waiting; each send matches
    // exactly one.
    for (int i = Extra; i < AgentLatency::MaxWaiting + Extra; ++i)
        latency.noteSent(QStringLiteral("10.0.%1.%2").arg(i / 200).arg(i % 200));
    QCOMPARE(summaryOf(QStringLiteral("modbus/request")).count, quint64(AgentLatency::MaxWaiting));
    // Drained and full again: said once more.
    for (int i = 0; i <= AgentLatency::MaxWaiting; ++i)
        latency.stamp(QStringLiteral("modbus/request"), Other, now + i);
    QCOMPARE(log.count(QStringLiteral("messages wait for their first frame")), 2);
}

void tst_AgentLatency::withdrawnStampIsNotMeasured()
{
    AgentLatency& latency = AgentLatency::instance();
    const qint64 now = AgentLatency::now();
    latency.stamp(QStringLiteral("brightness/apply"), Device, now);
    // withdraw is given the address and the stamp's own time, and leaves nothing waiting.
    latency.withdraw(QStringLiteral(" ") + Device, now);
    QCOMPARE(latency.waiting(), 0);
    latency.noteSent(Device);
    const AgentLatency::Summary summary = summaryOf(QStringLiteral("brightness/apply"));
    QCOMPARE(summary.count, quint64(0));
    QCOMPARE(summary.unmatched, quint64(0));
}

void tst_AgentLatency::commandWithNothingToSendGivesUpOnlyItsStamp()
{
    // A brightness command to a controller without a brightness of its own, then a preset
    // request to the same controller: the first sends nothing, the second a frame.
    AgentLatency& latency = AgentLatency::instance();
    const qint64 now = AgentLatency::now();
    latency.stamp(QStringLiteral("brightness/apply"), Device, now - 2 * NsPerMs);
    latency.stamp(QStringLiteral("presets/request"), Device, now - NsPerMs);
    // Drops only the oldest stamp of the address (brightness), leaving the presets stamp waiting.
    latency.nothingToSend(Device);
    QCOMPARE(latency.waiting(), 1);
    // The send measures the presets stamp; the dropped brightness stamp counts neither as measured
    // nor as unmatched.
    latency.noteSent(Device);
    QCOMPARE(summaryOf(QStringLiteral("brightness/apply")).count, quint64(0));
    QCOMPARE(summaryOf(QStringLiteral("brightness/apply")).unmatched, quint64(0));
    QCOMPARE(summaryOf(QStringLiteral("presets/request")).count, quint64(1));
    // Nothing waits: a driver saying so changes nothing.
    latency.nothingToSend(Device);
    QCOMPARE(latency.waiting(), 0);
}

void tst_AgentLatency::refusedConnectionSendsNoFrame()
{
    // A raw 55AA request to a controller whose 55AA port is closed (another family).
    AgentLatency& latency = AgentLatency::instance();
    // Nothing listens on Other, so the connection below is refused.
    latency.stamp(QStringLiteral("modbus/request"), Other, AgentLatency::now());
    QTcpSocket socket;
    // With the connection refused the exchange returns empty within its 500 ms, and the stamp must
    // go without being counted either way.
    QVERIFY(exchangeFrame(&socket, Other, 5200, QByteArray(20, '\0'), 500).isEmpty());
    QCOMPARE(latency.waiting(), 0);
    const AgentLatency::Summary summary = summaryOf(QStringLiteral("modbus/request"));
    QCOMPARE(summary.count, quint64(0));
    QCOMPARE(summary.unmatched, quint64(0));
}

void tst_AgentLatency::kindsBeyondTheBoundAreCountedAsOther()
{
    AgentLatency& latency = AgentLatency::instance();
    // Ten distinct kinds more than the table can hold.
    for (int i = 0; i < AgentLatency::MaxKinds + 10; ++i)
        latency.record(QStringLiteral("presets/%1").arg(i), NsPerMs);
    // A sub-type of any length is cut.
    latency.record(QStringLiteral("presets/") + QString(100000, QLatin1Char('x')), NsPerMs);
    const QList<AgentLatency::Summary> summaries = latency.summaries();
    QCOMPARE(summaries.size(), AgentLatency::MaxKinds);
    QCOMPARE(summaries.last().kind, QStringLiteral("other"));
    // MaxKinds − 1 named kinds fit and the last slot is "other": the remaining (MaxKinds + 10) −
    // (MaxKinds − 1) = 11 kinds plus the cut long one give 12.
    QCOMPARE(summaries.last().count, quint64(12));
    for (const AgentLatency::Summary& summary : summaries)
        QVERIFY(summary.kind.size() <= AgentLatency::MaxKindChars);
}

void tst_AgentLatency::recordingFromManyThreadsLosesNothing()
{
    AgentLatency& latency = AgentLatency::instance();
    constexpr int Threads = 4;
    constexpr int PerThread = 20000;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < Threads; ++t) {
        // t is captured by value, so each thread keeps its own index and address.
        threads.emplace_back(QThread::create([&latency, t] {
            const QString address = QStringLiteral("10.1.0.%1").arg(t);
            for (int i = 0; i < PerThread; ++i) {
                // Durations of (i % 1000) × 1000 ns, i.e. 0 to 999 µs.
                latency.record(QStringLiteral("brightness/apply"), (i % 1000) * 1000);
                // Stamps and frames from several threads at once, as dispatcher and workers do.
                if (i % 100 == 0) {
                    latency.stamp(QStringLiteral("lock/device"), address, AgentLatency::now());
                    latency.noteSent(address);
                }
            }
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        QVERIFY(thread->wait(60000));
    QCOMPARE(summaryOf(QStringLiteral("brightness/apply")).count, quint64(Threads * PerThread));
    const AgentLatency::Summary locks = summaryOf(QStringLiteral("lock/device"));
    // 4 × 20000 / 100 = 800 stamps: each must end up either measured or unmatched, with none lost,
    // though which of the two is not fixed.
    QCOMPARE(locks.count + locks.unmatched, quint64(Threads * PerThread / 100));
}

void tst_AgentLatency::summaryLinesGoToTheirCategory()
{
    // Turns on debug output of the tarn.latency category, so the summary lines get past the filter
    // and reach the capture.
    QLoggingCategory::setFilterRules(QStringLiteral("tarn.latency.debug=true"));
    LogCapture log;
    AgentLatency& latency = AgentLatency::instance();
    latency.record(QStringLiteral("brightness/apply"), 400 * 1000);
    latency.record(QStringLiteral("modbus/request"), 2 * NsPerMs);
    latency.logSummaries();
    // Group 1 is the optional "window " prefix, group 2 the kind and group 3 the count n.
    const QRegularExpression format(QStringLiteral(
        "^Agent latency (window )?(\\S+): n=(\\d+) p50=([0-9.]+) ms p99=([0-9.]+) ms "
        "max=([0-9.]+) ms unmatched=(\\d+)$"));
    QStringList kinds;
    for (const QString& line : log.lines()) {
        // A captured line may carry a prefix, so matching starts at "Agent latency".
        const int at = line.indexOf(QLatin1String("Agent latency"));
        if (at < 0)
            continue;
        const QRegularExpressionMatch match = format.match(line.mid(at));
        QVERIFY2(match.hasMatch(), qPrintable(line));
        kinds.append(match.captured(1) + match.captured(2));
        // Each kind was recorded once, so both the window and the whole-run lines show n=1.
        QCOMPARE(match.captured(3), QStringLiteral("1"));
    }
    // The window just ended first, then the whole run.
    QCOMPARE(kinds,
        QStringList({ "window brightness/apply", "window modbus/request", "brightness/apply",
            "modbus/request" }));
}

void tst_AgentLatency::windowHoldsOnlyWhatCameSinceTheLastOne()
{
    AgentLatency& latency = AgentLatency::instance();
    const QString kind = QStringLiteral("brightness/apply");
    // A slow start-up, then a quick steady state.
    latency.record(kind, 5000 * NsPerMs);
    latency.stamp(kind, Device, AgentLatency::now() - (AgentLatency::WaitLimitMs + 1) * NsPerMs);
    latency.noteSent(Other); // gives the stale stamp up
    // takeWindow returns what came since the previous take and starts a new window.
    QList<AgentLatency::Summary> window = latency.takeWindow();
    QCOMPARE(window.size(), 1);
    QCOMPARE(window.at(0).count, quint64(1));
    QCOMPARE(window.at(0).unmatched, quint64(1));
    QVERIFY(window.at(0).maxMs >= 5000);

    for (int i = 0; i < 3; ++i)
        latency.record(kind, 2 * NsPerMs);
    window = latency.takeWindow();
    QCOMPARE(window.size(), 1);
    QCOMPARE(window.at(0).count, quint64(3));
    QCOMPARE(window.at(0).unmatched, quint64(0));
    // The 5000 ms start-up is not part of the second window, so its maximum and p99 stay under 3
    // ms.
    QVERIFY(window.at(0).maxMs < 3);
    QVERIFY(window.at(0).p99Ms < 3);
    // The whole run still holds the start-up.
    const AgentLatency::Summary whole = summaryOf(kind);
    // The whole run counts the start-up measurement plus the three quick ones, and keeps the stale
    // stamp as unmatched.
    QCOMPARE(whole.count, quint64(4));
    QCOMPARE(whole.unmatched, quint64(1));
    QVERIFY(whole.maxMs >= 5000);
    // Nothing since: an empty window leaves the kind out.
    QVERIFY(latency.takeWindow().isEmpty());
}

TARN_ISOLATED_TEST_MAIN(tst_AgentLatency)
#include "tst_agentlatency.moc"
