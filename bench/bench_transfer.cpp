// 64 MiB through the transfer protocol over loopback TLS, upload (IMGUploader) and receipt
// (IMGReceiver), each next to its stop-and-wait floor: a minimal peer in the same run that moves
// one 32000-byte chunk per round trip against the same server side, without files, signing or
// JSON. Also the peak resident memory during a transfer above the idle process: the file is
// streamed, never held whole.
#include "app/tlsconfiguration.h"
#include "common/settings.h"
#include "demoserver.h"
#include "servertransfer.h"
#include "socketport.h"
#include "transfer/imgreceiver.h"
#include "transfer/imguploader.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtWebSockets/QWebSocket>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {
// The size of every transfer: the file written in main, the byte count each run must reach, and
// the MiB in the reported rates.
constexpr qint64 TransferBytes = 64LL * 1024 * 1024;
// The floor client's chunk size: 64 MiB is 2097 full chunks of 32000 bytes plus a last chunk of
// 4864 bytes.
constexpr int Chunk = 32000;

QString g_certDir;
QString g_bigFile;

QByteArray sharedKey()
{
    return QByteArray(ClientSettings::DefaultSharedKey);
}

// Returns the first number after the field on its line of /proc/self/status, so "VmRSS:   12345
// kB" gives 12345; if the file cannot be opened or no line has the field, it returns 0.
qint64 statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Resets the process's peak resident size to the current one (Linux 4.0 and later).
void resetPeak()
{
    // If the file cannot be opened, nothing is reset and VmHWM keeps the peak of everything
    // earlier in the process.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Runs the event loop in slices of up to 5 ms until done() holds, returning false once the limit
// (ten minutes by default) has passed; a condition that already holds returns true at once.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 600000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// One TLS WebSocket connection: the agent's end and the server's end.
struct Link
{
    std::unique_ptr<DemoServer> server;
    std::unique_ptr<QWebSocket> agent;
    // Stays null until the server reports the incoming connection through agentConnected.
    QWebSocket* serverEnd = nullptr;

    // Starts a listening server with the demo certificate, opens the agent with a configuration
    // that trusts ca.pem, and succeeds only when both ends are connected within 20 seconds.
    bool open()
    {
        server = std::make_unique<DemoServer>(sharedKey(),
            DemoServer::tlsFromFiles(g_certDir + "/server.pem", g_certDir + "/server.key"));
        if (!server->listen())
            return false;
        QObject::connect(server.get(), &DemoServer::agentConnected,
            [this](QWebSocket* socket) { serverEnd = socket; });
        agent = std::make_unique<QWebSocket>();
        agent->setSslConfiguration(serverLinkTlsConfiguration({ g_certDir + "/ca.pem" }));
        agent->open(QUrl(server->url()));
        return waitFor(
            [this]() { return serverEnd && agent->state() == QAbstractSocket::ConnectedState; },
            20000);
    }
};

// Seconds for 64 MiB uploaded by IMGUploader.
double uploadOnce(Link& link)
{
    FileCollect collect(link.serverEnd, sharedKey());
    // Only the byte count of what arrives is checked below, not its content.
    collect.setKeepData(false);
    SocketPort port(link.agent.get());
    IMGUploader uploader(&port, port.route(), QStringLiteral("127.0.0.1"), QStringLiteral("BENCH"));
    bool done = false;
    // Completion and failure both end the wait; a failed upload shows up in the byte count checked
    // at the end.
    QObject::connect(&uploader, &IMGUploader::transferCompleted, [&]() { done = true; });
    QObject::connect(&uploader, &IMGUploader::transferFailed, [&]() { done = true; });
    QElapsedTimer clock;
    clock.start();
    if (!uploader.start(g_bigFile, QStringLiteral("SCR")) || !waitFor([&]() { return done; }))
        return -1;
    const double seconds = clock.nsecsElapsed() / 1e9;
    // A run counts only if the server received exactly 64 MiB; -1 tells runPair the transfer
    // failed.
    return collect.bytesReceived() == TransferBytes ? seconds : -1;
}

// Seconds for 64 MiB sent by a minimal client: the next chunk on every acknowledgement.
double uploadFloorOnce(Link& link)
{
    FileCollect collect(link.serverEnd, sharedKey());
    collect.setKeepData(false);
    const QByteArray chunk(Chunk, 'x');
    qint64 sent = 0;
    bool done = false;
    // Each text message from the server sends the next chunk; the message after the last chunk
    // ends the run, so the server acknowledges every chunk before the next one is sent.
    QMetaObject::Connection connection
        = QObject::connect(link.agent.get(), &QWebSocket::textMessageReceived, [&](const QString&) {
              if (sent >= TransferBytes) {
                  done = true;
                  return;
              }
              const qint64 size = qMin<qint64>(Chunk, TransferBytes - sent);
              link.agent->sendBinaryMessage(size == Chunk ? chunk : chunk.left(int(size)));
              sent += size;
          });
    QElapsedTimer clock;
    clock.start();
    // The start message opens the transfer; the server's reply to it sends the first chunk.
    link.agent->sendTextMessage(QString::fromUtf8(QJsonDocument(
        QJsonObject { { "action", "SCR" }, { "id", 1 },
            { "start", true } }).toJson(QJsonDocument::Compact)));
    const bool ok = waitFor([&]() { return done; });
    const double seconds = clock.nsecsElapsed() / 1e9;
    // The lambda refers to locals of this call, so it must not fire on later messages on the same
    // agent.
    QObject::disconnect(connection);
    return ok ? seconds : -1;
}

// Seconds for 64 MiB received by IMGReceiver into the temporary directory.
double receiveOnce(Link& link)
{
    QFile source(g_bigFile);
    if (!source.open(QIODevice::ReadOnly))
        return -1;
    const QJsonObject description { { "action", "IMG" }, { "id", 7 }, { "file", "bench.bin" },
        { "size", double(TransferBytes) } };
    SocketPort port(link.agent.get());
    IMGReceiver receiver(&port, port.route(), description);
    receiver.setAction(QStringLiteral("IMG"));
    bool done = false;
    bool status = false;
    QObject::connect(&receiver, &IMGReceiver::transferFinished, [&](bool ok) {
        done = true;
        status = ok;
    });
    FilePush push(link.serverEnd, sharedKey());
    QElapsedTimer clock;
    clock.start();
    // The receiver is started before the push begins, so it is listening on the agent before the
    // first data arrives.
    if (!receiver.start())
        return -1;
    push.start(description, &source);
    const bool ok = waitFor([&]() { return done; });
    const double seconds = clock.nsecsElapsed() / 1e9;
    // Removes the 64 MiB received file, so that repeated runs do not fill the temporary directory.
    IMGReceiver::discardReceivedFile(receiver.fileName());
    return ok && status ? seconds : -1;
}

// Seconds for 64 MiB received by a minimal client: hash and acknowledge, nothing else.
double receiveFloorOnce(Link& link)
{
    QFile source(g_bigFile);
    if (!source.open(QIODevice::ReadOnly))
        return -1;
    const QJsonObject description { { "action", "IMG" }, { "id", 8 }, { "file", "bench.bin" },
        { "size", double(TransferBytes) } };
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // Each acknowledgement carries the hex SHA-1 of all data received so far.
    const auto acknowledge = [&]() {
        link.agent->sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject { { "action", "IMG" }, { "id", 8 },
                              { "hash", QString::fromLatin1(hash.result().toHex()) } })
                .toJson(QJsonDocument::Compact)));
    };
    QMetaObject::Connection connection = QObject::connect(
        link.agent.get(), &QWebSocket::binaryMessageReceived, [&](const QByteArray& data) {
            hash.addData(data);
            acknowledge();
        });
    FilePush push(link.serverEnd, sharedKey());
    bool done = false;
    QObject::connect(&push, &FilePush::ended, [&]() { done = true; });
    QElapsedTimer clock;
    clock.start();
    push.start(description, &source);
    // The first acknowledgement, before any data, answers the pushed description in the same way
    // every chunk is answered.
    acknowledge();
    const bool ok = waitFor([&]() { return done; });
    const double seconds = clock.nsecsElapsed() / 1e9;
    QObject::disconnect(connection);
    return ok ? seconds : -1;
}

void report(
    benchmark::State& state, double seconds, double floorSeconds, qint64 idleKb, qint64 peakKb)
{
    // Seconds are summed over all iterations, so the MiB are multiplied by the iteration count to
    // match.
    const double mib = double(TransferBytes) / (1024.0 * 1024.0) * double(state.iterations());
    state.counters["MiB_per_s"] = mib / seconds;
    state.counters["floor_MiB_per_s"] = mib / floorSeconds;
    state.counters["idle_KiB"] = double(idleKb);
    state.counters["peak_KiB"] = double(peakKb);
    // For example, 0.66 s against a 0.60 s floor gives 1.10.
    state.counters["ratio_to_floor"] = seconds / floorSeconds; // target: at most 1.10
    // Idle comes from the last iteration, while the peak is the highest of all iterations.
    state.counters["peak_above_idle_KiB"] = double(peakKb - idleKb); // target: under 2048
}

void runPair(benchmark::State& state, double (*measured)(Link&), double (*floor)(Link&))
{
    Link link;
    if (!link.open()) {
        state.SkipWithError("cannot open the TLS link");
        return;
    }
    // One unmeasured round of each warms the TLS session and the allocator.
    measured(link);
    floor(link);
    double seconds = 0;
    double floorSeconds = 0;
    qint64 idleKb = 0;
    qint64 peakKb = 0;
    for (auto _ : state) {
        // The floor runs first, and the idle size is read after it and just before the peak is
        // reset, so VmHWM below reflects only the measured transfer.
        const double floorOnce = floor(link);
        idleKb = statusKb("VmRSS:");
        resetPeak();
        const double once = measured(link);
        peakKb = std::max(peakKb, statusKb("VmHWM:"));
        // Failures are checked only after both runs, so a failed floor also ends the benchmark.
        if (once < 0 || floorOnce < 0) {
            state.SkipWithError("transfer failed");
            return;
        }
        seconds += once;
        floorSeconds += floorOnce;
        // With UseManualTime the benchmark reports only the measured transfer's time; the floor
        // appears only in the counters.
        state.SetIterationTime(once);
    }
    report(state, seconds, floorSeconds, idleKb, peakKb);
    state.SetBytesProcessed(state.iterations() * TransferBytes);
}

void BM_Upload64MiB(benchmark::State& state)
{
    runPair(state, &uploadOnce, &uploadFloorOnce);
}

void BM_Receive64MiB(benchmark::State& state)
{
    runPair(state, &receiveOnce, &receiveFloorOnce);
}

// Three fixed iterations, because each one moves 64 MiB twice.
BENCHMARK(BM_Upload64MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Receive64MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    // The temporary files and settings of the run go into the temporary directory, which is
    // removed when home goes out of scope; this is set before QCoreApplication is created.
    qputenv("TMPDIR", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    QCoreApplication app(argc, argv);
    // The certificate directory comes from a build-time definition.
    g_certDir = QStringLiteral(TARN_DEMO_CERT_DIR);
    g_bigFile = home.filePath(QStringLiteral("big.bin"));
    {
        QFile big(g_bigFile);
        if (!big.open(QIODevice::WriteOnly))
            return 1;
        // A 1 MiB block of the repeating pattern (i * 7) & 0xff, written 64 times, makes the 64
        // MiB source file that every run streams.
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i)
            block[i] = char((i * 7) & 0xff);
        for (qint64 written = 0; written < TransferBytes; written += block.size())
            big.write(block);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
