/*
 * Runs one soak test: it starts simulated controllers on loopback addresses spread over worker
 * threads, two TLS demo servers sharing keys, and the agent as a child process with its own home
 * and config. Once the agent authenticates, timers send it a random mix of commands. Each
 * brightness write is timed twice: once when the controller takes it, and again when the first
 * server's deviceinfo update for that controller arrives. State crossing threads goes through
 * m_mutex or atomics. A periodic sample() writes the agent's memory, threads, descriptors, CPU and
 * latencies to CSV. finish() stops the agent, reads its own latency lines from its log and writes
 * summary.txt and first_reports.csv.
 */
#include "soakrun.h"

#include "common/ports.h"
#include "common/settings.h"
#include "demoserver/demoserver.h"
#include "devicesim/privatenetwork.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QSet>
#include <QThread>
#include <QtWebSockets/QWebSocket>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <sys/prctl.h>
#include <unistd.h>

namespace {
// Period of the lag-probe timers. A tick arriving later than this by some milliseconds counts
// those milliseconds as the rig's own lateness.
constexpr int LagProbeMs = 50;
// How long the run waits for the agent to end at its close: far above the agent's own shut-down
// deadline (a few seconds).
constexpr int AgentStopDeadlineMs = 30000;
// The log lines of the agent's own latency (its tarn.latency category).
const QString AgentLatencyPrefix = QStringLiteral("Agent latency ");
// Marks a per-interval line after the prefix, as in "Agent latency window <kind>: ..."; lines
// without it carry the agent's totals.
const QString AgentLatencyWindow = QStringLiteral("window ");
// The agent's start-up: every controller's driver search and first poll at once.
constexpr qint64 StartUpMs = 60000;

// Controller n on 127.0.(1 + n / 250).(1 + n % 250): 127.0.0.x stays free for the servers.
QString controllerAddress(int n)
{
    return QStringLiteral("127.0.%1.%2").arg(1 + n / 250).arg(1 + n % 250);
}

// Resident memory (kB) and threads of a process, from /proc.
void processStatus(qint64 pid, qint64* rssKb, int* threads)
{
    // Both outputs start at -1, so a process that has gone or a field that is not found reads as
    // -1 in the samples.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    *rssKb = -1;
    *threads = -1;
    if (!status.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            *rssKb = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        else if (line.startsWith("Threads:"))
            *threads = line.mid(8).trimmed().toInt();
    }
}

// User plus system CPU time the process has used, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The command name in parentheses may hold spaces; the fields after it are fixed.
    const QByteArray text = stat.readAll();
    // Skipping ") " after the last parenthesis leaves the state field first, so field 3 of the
    // line sits at index 0.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
    if (fields.size() < 13)
        return -1;
    const double ticksPerSecond = double(sysconf(_SC_CLK_TCK));
    // utime and stime are counted in clock ticks. With 100 ticks per second, 250 + 150 ticks give
    // 4.0 s.
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / ticksPerSecond;
}

// Counts the entries of /proc/<pid>/fd, one per open descriptor, or returns -1 when that directory
// cannot be read.
int openDescriptors(qint64 pid)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    return fds.exists()
        ? int(fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size())
        : -1;
}

// True when every interface that is up is a loopback one. start() requires this, so the simulated
// controllers and the scan broadcasts cannot reach a real network.
bool onlyLoopback()
{
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (!(interface.flags() & QNetworkInterface::IsLoopBack)
            && (interface.flags() & QNetworkInterface::IsUp))
            return false;
    }
    return true;
}

} // namespace

// The sample timer repeats every sampleMs. The end timer fires once after the run's length and
// finishes with code 0. An agent that exits before finish() has run makes the run fail with code
// 1.
SoakRun::SoakRun(const SoakOptions& options, QObject* parent)
    : QObject(parent)
    , m_options(options)
{
    m_sampleTimer.setInterval(m_options.sampleMs);
    connect(&m_sampleTimer, &QTimer::timeout, this, &SoakRun::sample);
    m_endTimer.setSingleShot(true);
    connect(&m_endTimer, &QTimer::timeout, this, [this] { finish(0); });
    connect(&m_agent, &QProcess::finished, this, [this](int code, QProcess::ExitStatus) {
        if (!m_finished) {
            std::fprintf(stderr, "tarn-soak: the agent ended early (exit code %d)\n", code);
            finish(1);
        }
    });
}

SoakRun::~SoakRun()
{
    // Disconnecting first keeps the agent's finished signal from reaching finish() while the
    // object is being torn down.
    m_agent.disconnect(this);
    if (m_agent.state() != QProcess::NotRunning) {
        m_agent.terminate();
        if (!m_agent.waitForFinished(30000))
            m_agent.kill();
        m_agent.waitForFinished();
    }
    // Servers go before the controllers, so no server traffic is still arriving for a simulator
    // being deleted.
    m_servers.clear();
    // Each controller goes on the thread it lives on.
    for (std::unique_ptr<QObject>& simulator : m_simulators) {
        // Each simulator is deleted by a blocking call on its own thread. The threads must still
        // run here, which is why they are quit only after this loop.
        QObject* object = simulator.release();
        if (object)
            QMetaObject::invokeMethod(
                object, [object] { delete object; }, Qt::BlockingQueuedConnection);
    }
    for (QThread* thread : m_simulatorThreads) {
        // Quitting a thread also deletes its context object through the deleteLater connected in
        // startSimulators().
        thread->quit();
        thread->wait();
        delete thread;
    }
    // Runs last, after the agent is gone, so no process still holds the scan interfaces.
    removeScanInterfaces();
}

bool SoakRun::addScanInterfaces()
{
    // Zero or a negative count means no scan interfaces, which counts as success.
    if (m_options.scanInterfaces <= 0)
        return true;
    // Interface k: 10.200.k.1 for the agent, 10.200.k.2 on the far end. The namespace holds only
    // loopback (checked before), so the scans' broadcasts stay inside it.
    for (int k = 0; k < m_options.scanInterfaces; ++k) {
        const QString near = QStringLiteral("tarnscan%1").arg(k);
        const QString far = near + QStringLiteral("p");
        // Deleted again in the destructor even when only part of it was made.
        m_scanInterfaces.append(near);
        if (!addVethPair(near, QStringLiteral("10.200.%1.1/24").arg(k), far,
                QStringLiteral("10.200.%1.2/24").arg(k))) {
            std::fprintf(stderr, "tarn-soak: cannot add the scan interfaces (root is needed)\n");
            return false;
        }
    }
    // Counts the scan datagrams that go over the pairs (every broadcast reaches this socket).
    m_scanListener = new QUdpSocket(this);
    // ShareAddress and ReuseAddressHint let this socket share the discovery port with any other
    // socket bound to it.
    if (!m_scanListener->bind(QHostAddress::AnyIPv4, Ports::VxDiscovery,
            QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        return false;
    connect(m_scanListener, &QUdpSocket::readyRead, this, [this] {
        while (m_scanListener->hasPendingDatagrams()) {
            // A null buffer of size zero drops the datagram, but it still leaves the queue, so the
            // loop ends.
            m_scanListener->readDatagram(nullptr, 0); // discarded
            ++m_scanRequests;
        }
    });
    return true;
}

void SoakRun::removeScanInterfaces()
{
    for (const QString& name : qAsConst(m_scanInterfaces))
        runIp(QStringLiteral("link del ") + name);
    m_scanInterfaces.clear();
}

// The order matters. The network check and scan interfaces come before anything is started.
// m_clock starts before anything stamps a time. The controllers' addresses are known before the
// servers exist, and the servers listen before the agent's config names their URLs. Returning
// false leaves cleanup to the destructor.
bool SoakRun::start()
{
    if (!onlyLoopback()) {
        std::fprintf(stderr,
            "tarn-soak: a network interface other than loopback is up; run it through "
            "scripts/netns.sh\n");
        return false;
    }
    if (!addScanInterfaces())
        return false;
    // mkpath also succeeds when the directory already exists. m_home must be valid because the
    // agent's home, config and temporary directories go under it.
    if (!QDir().mkpath(m_options.outDir) || !m_home.isValid())
        return false;
    m_samplesFile.setFileName(m_options.outDir + QStringLiteral("/samples.csv"));
    m_latencyFile.setFileName(m_options.outDir + QStringLiteral("/latency.csv"));
    m_serversLogFile.setFileName(m_options.outDir + QStringLiteral("/servers.log"));
    for (QFile* file : { &m_samplesFile, &m_latencyFile, &m_serversLogFile }) {
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
    }
    m_samples.setDevice(&m_samplesFile);
    m_latency.setDevice(&m_latencyFile);
    m_serversLog.setDevice(&m_serversLogFile);
    // Header of samples.csv; sample() writes its columns in this same order.
    m_samples << "seconds,rss_kb,threads,fds,commands,writes,deviceinfo_messages,"
                 "write_p50_ms,write_p99_ms,deviceinfo_p50_ms,deviceinfo_p99_ms,cpu_s,"
                 "rig_main_lag_ms,rig_simulator_lag_ms\n";
    m_latency << "seconds,ip,kind,ms\n";

    m_clock.start();
    if (!startSimulators() || !startServers() || !startAgent())
        return false;
    m_sampleTimer.start();
    // seconds is in seconds and the timer in milliseconds; when it fires, finish(0) ends the run.
    m_endTimer.start(m_options.seconds * 1000);
    std::printf("tarn-soak: %d controllers, 2 servers, agent pid %lld, %d s; output in %s\n",
        m_options.controllers, qint64(m_agent.processId()), m_options.seconds,
        qPrintable(m_options.outDir));
    std::fflush(stdout);
    return true;
}

bool SoakRun::startSimulators()
{
    // Each name given with --families must match a family's name exactly. Repeats are allowed, and
    // a repeated family gets more of the controllers.
    const QList<SoakFamily> all = soakFamilies();
    QList<SoakFamily> chosen;
    for (const QString& name : m_options.families) {
        const auto it = std::find_if(
            all.begin(), all.end(), [&](const SoakFamily& family) { return family.name == name; });
        if (it == all.end()) {
            std::fprintf(stderr, "tarn-soak: unknown family %s\n", qPrintable(name));
            return false;
        }
        chosen.append(*it);
    }
    // At least one thread is made even when simulatorThreads is zero or negative, so the modulo
    // below never divides by zero.
    for (int i = 0; i < qMax(1, m_options.simulatorThreads); ++i) {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("soak-sim-%1").arg(i));
        // Work for the thread is handed to this object, which is released with the thread.
        auto* context = new QObject;
        context->moveToThread(thread);
        connect(thread, &QThread::finished, context, &QObject::deleteLater);
        thread->start();
        m_simulatorThreads.push_back(thread);
        m_threadContexts.push_back(context);
        // Each simulator thread gets its own lag probe, and all of them report into
        // m_simulatorLagMs.
        startLagProbe(context, &m_simulatorLagMs);
    }
    startLagProbe(this, &m_mainLagMs);
    const SoakFamily::BrightnessWritten written
        = [this](const QString& ip) { onBrightnessWritten(ip); };
    for (int n = 0; n < m_options.controllers; ++n) {
        const QString ip = controllerAddress(n);
        // Controllers are dealt in turn. With families vx,mx and 3 threads, controller 4 is vx on
        // thread 1 and controller 5 is mx on thread 2.
        const SoakFamily& family = chosen.at(n % chosen.size());
        QObject* context = m_threadContexts.at(size_t(n) % m_threadContexts.size());
        std::unique_ptr<QObject> simulator;
        // The blocking call creates the controller on its own thread. The call waits there, so the
        // lambda's references to locals stay valid until it returns.
        QMetaObject::invokeMethod(
            context, [&] { simulator = family.start(QHostAddress(ip), n, written); },
            Qt::BlockingQueuedConnection);
        // Any controller that does not start stops the run. Controllers already started are
        // cleaned up by the destructor.
        if (!simulator) {
            std::fprintf(stderr, "tarn-soak: controller %s (%s) did not start\n", qPrintable(ip),
                qPrintable(family.name));
            return false;
        }
        m_addresses.append(ip);
        m_familyOf.insert(ip, family.name);
        m_simulators.push_back(std::move(simulator));
    }
    return true;
}

bool SoakRun::startServers()
{
    const QString certs = QStringLiteral(TARN_DEMO_CERT_DIR);
    const QSslConfiguration tls = DemoServer::tlsFromFiles(
        certs + QStringLiteral("/server.pem"), certs + QStringLiteral("/server.key"));
    // Exactly two servers are made. Port 0 lets the system choose a free port, which url() later
    // reports for the agent's config.
    for (int i = 0; i < 2; ++i) {
        auto server = std::make_unique<DemoServer>(ClientSettings::DefaultSharedKey, tls);
        if (!server->listen(QHostAddress::LocalHost, 0)) {
            std::fprintf(stderr, "tarn-soak: demo server %d cannot listen\n", i);
            return false;
        }
        DemoServer* raw = server.get();
        // Both servers stand for one cloud back-end; each learns the other's session keys with
        // a lag, as real siblings do.
        if (!m_servers.empty())
            raw->shareKeysWith(*m_servers.front(), m_options.keyLagMs);
        // Both server lambdas run on this object's thread, so writes to m_serversLog do not
        // interleave.
        connect(raw, &DemoServer::logLine, this, [this, i](const QString& line) {
            // Every envelope is logged as "<- ..."; only the connection's life is kept here.
            if (!line.startsWith(QLatin1String("<- ")))
                m_serversLog << QString::number(double(nowMs()) / 1000.0, 'f', 3) << " server " << i
                             << ": " << line << Qt::endl;
        });
        connect(raw, &DemoServer::agentAuthenticated, this,
            [this, raw](QWebSocket* agent) { onAgentAuthenticated(raw, agent); });
        connect(raw, &DemoServer::envelopeReceived, this,
            [this, raw](QWebSocket*, const QJsonObject& message, bool signatureOk) {
                onEnvelope(raw, message, signatureOk);
            });
        // One command timer per server, indexed like m_servers. It stays idle until
        // onAgentAuthenticated() starts it.
        auto* timer = new QTimer(this);
        timer->setInterval(m_options.commandIntervalMs);
        connect(timer, &QTimer::timeout, this, [this, raw] { sendCommand(raw); });
        m_commandTimers.append(timer);
        m_servers.push_back(std::move(server));
    }
    return true;
}

bool SoakRun::startAgent()
{
    const QString root = m_home.path();
    // The agent gets its own HOME, config and temporary directories under m_home, so it never
    // reads or writes the user's real settings.
    for (const char* sub : { "home", "config/Morvane", "tmp" })
        QDir(root).mkpath(QString::fromLatin1(sub));
    QFile conf(root + QStringLiteral("/config/Morvane/Tarn-Client.conf"));
    if (!conf.open(QIODevice::WriteOnly))
        return false;
    QStringList urls;
    for (const auto& server : m_servers)
        urls.append(server->url());
    // The config lists both servers' URLs, separated by commas, along with the demo CA and the
    // poll-spread setting, all under [General].
    QTextStream(&conf) << "[General]\nserverUrls=" << urls.join(QLatin1String(", "))
                       << "\ncaCertificates=" << TARN_DEMO_CERT_DIR << "/ca.pem\n"
                       << ClientSettings::KeyPollSpread << '='
                       << (m_options.pollSpread ? "true" : "false") << '\n';
    conf.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
    // The offscreen platform lets the agent run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Warnings only: a debug line per poll of hundreds of controllers would make the log the
    // biggest thing the run measures. The agent's latency summary is a few lines every few
    // minutes and at its end.
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
        QStringLiteral("*.debug=false;tarn.latency.debug=true"));
    m_agent.setProcessEnvironment(env);
    m_agent.setProcessChannelMode(QProcess::MergedChannels);
    // stdout and stderr both go to agent.log; stopAgentAndReadLatency() later reads the latency
    // lines back from it.
    m_agent.setStandardOutputFile(m_options.outDir + QStringLiteral("/agent.log"));
    // Should this tool die without its clean-up, the agent goes with it instead of living on.
    m_agent.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_agent.start(m_options.agentPath, { QStringLiteral("--headless") });
    if (!m_agent.waitForStarted(10000)) {
        std::fprintf(stderr, "tarn-soak: cannot start %s\n", qPrintable(m_options.agentPath));
        return false;
    }
    // This is the zero point for the first-report times recorded in onEnvelope().
    m_agentStartedMs = nowMs();
    return true;
}

void SoakRun::stopAgentAndReadLatency()
{
    // Runs inside finish(). Disconnecting keeps the agent's exit here from being reported as
    // ending early.
    m_agent.disconnect(this);
    if (m_agent.state() != QProcess::NotRunning) {
        QElapsedTimer stopping;
        stopping.start();
        m_agent.terminate();
        const bool ended = m_agent.waitForFinished(AgentStopDeadlineMs);
        // The time from terminate() to exit, up to the deadline, is reported as agent_stop_ms.
        m_agentStopMs = stopping.elapsed();
        if (!ended) {
            std::fprintf(stderr, "tarn-soak: the agent did not end within %d ms; killed\n",
                AgentStopDeadlineMs);
            m_agent.kill();
            m_agent.waitForFinished();
        }
    }
    QFile log(m_options.outDir + QStringLiteral("/agent.log"));
    if (!log.open(QIODevice::ReadOnly))
        return;
    // The last line of each kind covers the whole run (the agent's counts start with it); the
    // window lines each cover the time since the one before.
    struct Steady
    {
        quint64 count = 0;
        quint64 unmatched = 0;
        double worstP99 = 0;
        double max = 0;
        int windows = 0;
    };
    QMap<QString, Steady> steady;
    QSet<QString> startUpSeen; // kinds whose first window (the start-up's) has been passed
    // A line such as "... Agent latency window apply: n=40 p99=3.2 max=9 unmatched=0" gives kind
    // "apply" and figures "n=40 p99=3.2 max=9 unmatched=0".
    while (!log.atEnd()) {
        const QString line = QString::fromUtf8(log.readLine()).trimmed();
        const int at = line.indexOf(AgentLatencyPrefix);
        if (at < 0)
            continue;
        QString rest = line.mid(at + AgentLatencyPrefix.size());
        const bool window = rest.startsWith(AgentLatencyWindow);
        if (window)
            rest = rest.mid(AgentLatencyWindow.size());
        const int colon = rest.indexOf(QLatin1String(": "));
        // Lines without ": " after a non-empty kind are skipped.
        if (colon <= 0)
            continue;
        const QString kind = rest.left(colon);
        const QString figures = rest.mid(colon + 2);
        if (!window) {
            // A later totals line for the same kind replaces the earlier one, so the last one
            // logged is kept.
            m_agentLatency.insert(kind, figures);
            continue;
        }
        // The windows are the agent's log intervals from its start; the first holds the start-up.
        if (!startUpSeen.contains(kind)) {
            startUpSeen.insert(kind);
            continue;
        }
        Steady& sum = steady[kind];
        // A missing field reads as -1. Clamping it to 0 keeps it from lowering the sums.
        sum.count += quint64(qMax(0.0, agentLatencyField(figures, QStringLiteral("n"))));
        sum.unmatched
            += quint64(qMax(0.0, agentLatencyField(figures, QStringLiteral("unmatched"))));
        // p99 values cannot be added across windows, so the steady figure is the worst window's
        // p99, not an overall p99.
        sum.worstP99 = qMax(sum.worstP99, agentLatencyField(figures, QStringLiteral("p99")));
        sum.max = qMax(sum.max, agentLatencyField(figures, QStringLiteral("max")));
        ++sum.windows;
    }
    for (auto it = steady.cbegin(); it != steady.cend(); ++it) {
        m_agentLatencySteady.insert(it.key(),
            QStringLiteral("n=%1 worst_p99=%2 ms max=%3 ms unmatched=%4 windows=%5")
                .arg(it->count)
                .arg(it->worstP99, 0, 'f', 3)
                .arg(it->max, 0, 'f', 3)
                .arg(it->unmatched)
                .arg(it->windows));
    }
}

// Finds "name=value" among space-separated parts and returns the value. It returns -1 when the
// name is missing or the value does not parse. The "=" in the prefix keeps "n" from matching
// "n2=...".
double SoakRun::agentLatencyField(const QString& line, const QString& name)
{
    for (const QString& part : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (part.startsWith(name + QLatin1Char('='))) {
            bool ok = false;
            const double value = part.mid(name.size() + 1).toDouble(&ok);
            return ok ? value : -1;
        }
    }
    return -1;
}

void SoakRun::onAgentAuthenticated(DemoServer* server, QWebSocket* agent)
{
    // The first server hands out the controllers; both then send their mix of commands.
    if (server == m_servers.front().get())
        server->send(QStringLiteral("deviceips"), QStringLiteral("apply"),
            m_addresses.join(QLatin1Char('\n')), agent);
    for (int i = 0; i < int(m_servers.size()); ++i) {
        // Checking isActive() keeps a reconnecting agent from restarting its server's timer and
        // shifting its command rhythm.
        if (m_servers.at(size_t(i)).get() == server && !m_commandTimers.at(i)->isActive())
            m_commandTimers.at(i)->start();
    }
}

void SoakRun::sendCommand(DemoServer* server)
{
    // No controllers means no commands.
    if (m_addresses.isEmpty())
        return;
    const QString ip = m_addresses.at(int(m_random.bounded(m_addresses.size())));
    const int pick = int(m_random.bounded(100));
    ++m_commands;
    // pick is 0 to 99: 0 to 59 sends a brightness (60%), 60 to 74 a presets request, 75 to 89 a
    // modbus read (15% each), and 90 to 99 a device-list request.
    if (pick < 60) {
        {
            QMutexLocker locker(&m_mutex);
            Pending& pending = m_pending[ip];
            // One measurement per controller at a time.
            if (pending.sentMs >= 0)
                return;
            pending = { nowMs(), false };
        }
        // A brightness the controller already has changes nothing, and no update would follow.
        int ratio = 20 + int(m_random.bounded(80));
        // ratio is 20 to 99. A repeat moves it up by one, wrapping 99 to 20. A controller not yet
        // sent any ratio reads 0 here, which never matches.
        if (ratio == m_lastRatio.value(ip))
            ratio = ratio == 99 ? 20 : ratio + 1;
        m_lastRatio.insert(ip, ratio);
        server->send(QStringLiteral("brightness"), QStringLiteral("apply"),
            QJsonObject { { "ip", ip }, { "ratio", ratio } });
    } else if (pick < 75) {
        server->send(QStringLiteral("presets"), QStringLiteral("request"),
            QJsonObject { { "ip", ip }, { "info", QJsonObject() } });
    } else if (pick < 90) {
        // A read of the model register.
        server->send(QStringLiteral("modbus"), QStringLiteral("request"),
            QJsonObject { { "ip", ip }, { "cmd", "55AA0000FE000000000000000200000002005756" } });
    } else {
        server->send(QStringLiteral("deviceips"), QStringLiteral("request"), QString());
    }
}

// Starts a repeating 50 ms timer on context's thread. Each tick records how late it came into the
// worst-lateness value and the shared histogram.
void SoakRun::startLagProbe(QObject* context, std::atomic<qint64>* worstMs)
{
    // How late a short timer fires on the rig's own threads: a rig too busy to send a command
    // or to take a write on time adds to the latencies measured, and must not be taken for the
    // agent.
    auto start = [this, context, worstMs] {
        auto* timer = new QTimer(context);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(LagProbeMs);
        auto since = std::make_shared<QElapsedTimer>();
        since->start();
        QObject::connect(timer, &QTimer::timeout, context, [this, since, worstMs] {
            // restart() returns the time since the last tick. A 57 ms gap means 7 ms late; an
            // early tick counts as 0.
            const qint64 late = qMax<qint64>(0, since->restart() - LagProbeMs);
            qint64 worst = worstMs->load();
            // A lock-free maximum: the exchange is retried only while this lateness still beats
            // the stored worst, which another thread may have raised meanwhile.
            while (late > worst && !worstMs->compare_exchange_weak(worst, late)) { }
            // One bucket per millisecond of lateness. Anything beyond the last bucket is counted
            // in the last one.
            ++m_lateness[size_t(qMin<qint64>(late, qint64(m_lateness.size()) - 1))];
        });
        timer->start();
    };
    if (context->thread() == QThread::currentThread())
        start();
    else
        QMetaObject::invokeMethod(context, start, Qt::BlockingQueuedConnection);
}

// Returns the p-th percentile of all recorded tick lateness in whole milliseconds, or -1 before
// any tick. With 200 ticks and p = 99, rank is 198, and the answer is the first bucket where the
// running count passes 198.
double SoakRun::rigTimerLateness(double p) const
{
    qint64 total = 0;
    for (const auto& count : m_lateness)
        total += count.load();
    if (total == 0)
        return -1;
    const qint64 rank = qMin(total - 1, qint64(p / 100.0 * double(total)));
    qint64 seen = 0;
    for (size_t ms = 0; ms < m_lateness.size(); ++ms) {
        seen += m_lateness[ms].load();
        if (seen > rank)
            return double(ms);
    }
    // Reached only if the counts changed between the two loops. It returns the top bucket.
    return double(m_lateness.size() - 1);
}

void SoakRun::onBrightnessWritten(const QString& ip)
{
    // Runs on a simulator thread. Only the first write after a brightness is sent counts, and only
    // if that controller has a measurement in flight.
    qint64 sent = -1;
    qint64 latency = -1;
    {
        QMutexLocker locker(&m_mutex);
        const auto it = m_pending.find(ip);
        if (it == m_pending.end() || it->sentMs < 0 || it->written)
            return;
        it->written = true;
        ++m_writes;
        sent = it->sentMs;
        latency = nowMs() - sent;
    }
    // The latency is measured here under the lock, but it is recorded on this object's thread, the
    // only one that touches the latency lists and latency.csv.
    QMetaObject::invokeMethod(
        this, [this, ip, sent, latency] { recordLatency(ip, "write", sent, latency); },
        Qt::QueuedConnection);
}

void SoakRun::onEnvelope(DemoServer* server, const QJsonObject& message, bool signatureOk)
{
    // Bad signatures are counted from both servers and for every kind of message.
    if (!signatureOk)
        ++m_badSignatures;
    if (message.value(QLatin1String("messageType")).toString() != QLatin1String("deviceinfo"))
        return;
    // Both servers get every update; the first server's copy is the one measured.
    if (server != m_servers.front().get())
        return;
    ++m_deviceInfoMessages;
    // "update" and "fullupdate" alike: {"devices": [documents or changes, each with "ip"]}.
    const QJsonArray devices
        = message.value(QLatin1String("data")).toObject().value(QLatin1String("devices")).toArray();
    for (const QJsonValue& device : devices) {
        const QJsonObject document = device.toObject();
        const QString ip = document.value(QLatin1String("ip")).toString();
        // A driver's document of a controller it reached says "offline": -1.
        if (document.value(QLatin1String("offline")).toInteger(0) == -1 && m_familyOf.contains(ip)
            && !m_firstReportSeconds.contains(ip)) {
            m_firstReportSeconds.insert(ip, double(nowMs() - m_agentStartedMs) / 1000.0);
            if (m_firstReportSeconds.size() == m_familyOf.size()) {
                std::printf("tarn-soak: all %lld controllers reported %.1f s after the agent's "
                            "start\n",
                    qint64(m_familyOf.size()), m_firstReportSeconds.value(ip));
                std::fflush(stdout);
            }
        }
        qint64 sent = -1;
        {
            QMutexLocker locker(&m_mutex);
            const auto it = m_pending.find(ip);
            // Only an update after the write can carry the new brightness.
            if (it == m_pending.end() || !it->written)
                continue;
            sent = it->sentMs;
            m_pending.erase(it);
        }
        // The deviceinfo latency runs from the command's send to this update, so it includes the
        // write latency.
        recordLatency(ip, "deviceinfo", sent, nowMs() - sent);
    }
}

void SoakRun::writeFirstReports(QTextStream& out) const
{
    // From the agent's start to each controller's first report as online: the time a site waits
    // for its whole list after a restart.
    QMap<QString, QList<double>> byFamily;
    QList<double> all;
    QFile file(m_options.outDir + QStringLiteral("/first_reports.csv"));
    // If the file cannot be opened, the per-controller rows are skipped, but the summary lines are
    // still written.
    const bool perController = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QTextStream rows(&file);
    rows << "ip,family,seconds\n";
    for (const QString& ip : m_addresses) {
        const QString family = m_familyOf.value(ip);
        const auto seconds = m_firstReportSeconds.constFind(ip);
        if (perController)
            rows << ip << ',' << family << ','
                 << (seconds == m_firstReportSeconds.cend() ? QStringLiteral("never")
                                                            : QString::number(*seconds, 'f', 1))
                 << '\n';
        // Controllers that never reported show as "never" in the file and stay out of the
        // percentiles.
        if (seconds == m_firstReportSeconds.cend())
            continue;
        byFamily[family].append(*seconds);
        all.append(*seconds);
    }
    out << "first_report_controllers " << all.size() << " of " << m_familyOf.size() << '\n';
    if (!all.isEmpty())
        out << "first_report_all_s " << QString::number(percentile(all, 100), 'f', 1) << '\n';
    for (auto it = byFamily.cbegin(); it != byFamily.cend(); ++it)
        out << "first_report_" << it.key()
            << "_s p50=" << QString::number(percentile(it.value(), 50), 'f', 1)
            << " max=" << QString::number(percentile(it.value(), 100), 'f', 1)
            << " n=" << it.value().size() << '\n';
}

void SoakRun::recordLatency(const QString& ip, const char* kind, qint64 sentMs, qint64 ms)
{
    // Interval lists are emptied by each sample(); the whole-run lists feed summary.txt.
    const bool write = qstrcmp(kind, "write") == 0;
    (write ? m_intervalWrite : m_intervalInfo).append(double(ms));
    (write ? m_allWrite : m_allInfo).append(double(ms));
    if (write)
        m_writesBySendTime.append(qMakePair(sentMs, double(ms)));
    m_latency << QString::number(double(nowMs()) / 1000.0, 'f', 3) << ',' << ip << ',' << kind
              << ',' << ms << '\n';
}

// Takes the list by value and sorts the copy. The index is p% of the count, capped at the last.
// For 10 values, p = 50 gives the 6th smallest, p = 99 the 10th, and p = 100 the largest. An empty
// list gives -1.
double SoakRun::percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const qsizetype at = qMin(values.size() - 1, qsizetype(p / 100.0 * double(values.size())));
    return values.at(at);
}

QList<double> SoakRun::writeLatencies(double fromSeconds) const
{
    QList<double> latencies;
    // sentMs and fromSeconds share one zero point only if both come from nowMs(); the seconds are
    // turned into milliseconds for the comparison.
    for (const auto& [sentMs, ms] : m_writesBySendTime) {
        if (double(sentMs) >= fromSeconds * 1000.0)
            latencies.append(ms);
    }
    return latencies;
}

void SoakRun::sample()
{
    qint64 rss = -1;
    int threads = -1;
    const qint64 pid = m_agent.processId();
    processStatus(pid, &rss, &threads);
    const double cpu = cpuSeconds(pid);
    // The first reading only sets the baseline. For example, 1.5 s of CPU used over 1000 ms reads
    // as 150%, since the agent can use several cores.
    if (cpu >= 0 && m_lastCpuSeconds >= 0 && nowMs() > m_lastCpuAtMs) {
        const double percent
            = 100.0 * (cpu - m_lastCpuSeconds) * 1000.0 / double(nowMs() - m_lastCpuAtMs);
        m_cpuPeakPercent = qMax(m_cpuPeakPercent, percent);
        // The steady peak skips intervals that began inside the first minute, when every
        // controller is discovered and polled at once.
        if (m_lastCpuAtMs >= StartUpMs)
            m_cpuPeakSteadyPercent = qMax(m_cpuPeakSteadyPercent, percent);
    }
    if (cpu >= 0) {
        m_lastCpuSeconds = cpu;
        m_lastCpuAtMs = nowMs();
    }
    int writes = 0;
    {
        QMutexLocker locker(&m_mutex);
        writes = m_writes;
    }
    m_samples << QString::number(double(nowMs()) / 1000.0, 'f', 1) << ',' << rss << ',' << threads
              << ',' << openDescriptors(pid) << ',' << m_commands << ',' << writes << ','
              << m_deviceInfoMessages << ',' << percentile(m_intervalWrite, 50) << ','
              << percentile(m_intervalWrite, 99) << ',' << percentile(m_intervalInfo, 50) << ','
              << percentile(m_intervalInfo, 99) << ',' << QString::number(cpu, 'f', 2) << ','
              << m_mainLagMs.exchange(0) << ',' << m_simulatorLagMs.exchange(0) << '\n';
    m_samples.flush();
    m_latency.flush();
    // Clearing these makes each row's percentiles cover only the interval since the last sample.
    m_intervalWrite.clear();
    m_intervalInfo.clear();
}

void SoakRun::finish(int exitCode)
{
    // Both the end timer and an early agent exit lead here; this guard makes the second call do
    // nothing.
    if (m_finished)
        return;
    m_finished = true;
    // The last sample covers the time since the previous tick, before the timers stop.
    sample();
    for (QTimer* timer : qAsConst(m_commandTimers))
        timer->stop();
    m_sampleTimer.stop();

    // Read before stopping the agent: if it is still running here, it lasted the whole run.
    const bool agentRanToTheEnd = m_agent.state() != QProcess::NotRunning;
    stopAgentAndReadLatency();

    QStringList handshakes;
    for (const auto& server : m_servers)
        handshakes.append(QString::number(server->handshakes()));
    QFile summary(m_options.outDir + QStringLiteral("/summary.txt"));
    if (summary.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QTextStream out(&summary);
        out << "controllers " << m_options.controllers << "\nfamilies "
            << m_options.families.join(QLatin1Char(',')) << "\nseconds " << m_options.seconds
            << "\ncommands " << m_commands << "\nbrightness_writes " << m_allWrite.size()
            << "\ndeviceinfo_messages " << m_deviceInfoMessages << "\nwrite_p50_ms "
            << percentile(m_allWrite, 50) << "\nwrite_p99_ms " << percentile(m_allWrite, 99)
            << "\nwrite_max_ms " << percentile(m_allWrite, 100) << "\ndeviceinfo_p50_ms "
            << percentile(m_allInfo, 50) << "\ndeviceinfo_p99_ms " << percentile(m_allInfo, 99)
            << "\ndeviceinfo_max_ms " << percentile(m_allInfo, 100) << "\nscan_interfaces "
            << m_options.scanInterfaces << "\nscan_requests_heard " << m_scanRequests
            << "\nhandshakes " << handshakes.join(QLatin1Char(',')) << "\nbad_signatures "
            << m_badSignatures << "\nrig_timer_late_p50_ms " << rigTimerLateness(50)
            << "\nrig_timer_late_p99_ms " << rigTimerLateness(99) << "\nrig_timer_late_max_ms "
            << rigTimerLateness(100) << "\npoll_spread "
            << (m_options.pollSpread ? "true" : "false") << "\nagent_cpu_peak_percent "
            << QString::number(m_cpuPeakPercent, 'f', 1)
            << "\nagent_cpu_peak_percent_after_first_minute "
            << QString::number(m_cpuPeakSteadyPercent, 'f', 1) << "\nagent_ran_to_the_end "
            << (agentRanToTheEnd ? "yes" : "no, it ended early") << "\nagent_stop_ms "
            << m_agentStopMs << '\n';
        // The agent's own share, from its dispatcher to the first frame for the controller.
        for (auto line = m_agentLatency.cbegin(); line != m_agentLatency.cend(); ++line)
            out << "agent_latency " << line.key() << ' ' << line.value() << '\n';
        // These are the steady figures over all windows after start-up, next to the agent's own
        // whole-run totals above.
        for (auto line = m_agentLatencySteady.cbegin(); line != m_agentLatencySteady.cend(); ++line)
            out << "agent_latency_after_start_up " << line.key() << ' ' << line.value() << '\n';
        writeFirstReports(out);
    }
    std::printf("tarn-soak: done; %d commands, %lld brightness writes measured\n", m_commands,
        qint64(m_allWrite.size()));
    std::fflush(stdout);
    // Listeners get the exit code: 0 for a run that reached its end, 1 for an agent that ended
    // early.
    emit finished(exitCode);
}
