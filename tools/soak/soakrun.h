#pragma once

#include "soakfamilies.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QUdpSocket>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class DemoServer;
class QThread;
class QWebSocket;

struct SoakOptions
{
    int controllers = 100;
    QStringList families { QStringLiteral("vx") };
    int seconds = 300;
    int sampleMs = 5000; // one line of samples.csv
    int commandIntervalMs = 500; // each server sends one command this often
    // Each server learns the session keys the other issued this long after they were issued,
    // as siblings of a real back-end do.
    int keyLagMs = 3000;
    int simulatorThreads = 4;
    // Local addresses (veth pairs made inside the namespace) the agent's broadcast scans go over.
    int scanInterfaces = 0;
    // False runs the agent with every poll pass starting all polls at once (its hidden setting
    // "pollSpread"), to compare with the spread polls it makes by default.
    bool pollSpread = true;
    QString agentPath;
    QString outDir;
};

// One soak run: simulated controllers on 127.x addresses, two demo servers that hand the agent
// the controllers' addresses and then send a steady mix of commands, and the agent itself as a
// child process. Samples the agent's resident memory, threads and open descriptors, and measures
// on the servers' side how long a "brightness"/"apply" takes to reach the controller (a write of
// its brightness register) and to come back as a "deviceinfo" update of that controller.
//
// The agent logs its own share of each command's latency (the "Agent latency" lines of its
// tarn.latency category: from its dispatcher to the first frame for the controller); the run
// stops the agent before it writes the summary, so the agent's last lines, written at its
// shut-down, cover the whole run and go into the summary beside the end-to-end figures.
//
// Writes <out>/samples.csv (one line per sample), <out>/latency.csv (one line per measurement),
// <out>/summary.txt and <out>/agent.log. Runs only inside a private network namespace.
class SoakRun : public QObject
{
    Q_OBJECT

public:
    explicit SoakRun(const SoakOptions& options, QObject* parent = nullptr);
    ~SoakRun() override;

    // False, with the reason on stderr, when something could not start.
    bool start();
    // Ends a run cut short (Ctrl+C): the summary is written from what was measured so far.
    void interrupt() { finish(130); }
    bool isFinished() const { return m_finished; }
    // The write latencies (ms) of the brightness commands sent at or after `fromSeconds`.
    QList<double> writeLatencies(double fromSeconds) const;
    // The p-th percentile (0 to 100) of the values, -1 when there are none.
    static double percentile(QList<double> values, double p);
    // The p-th percentile (0 to 100) of how late, in ms, the rig's probe timers fired on its own
    // threads: what this machine and the rig add to every latency measured; -1 before any.
    double rigTimerLateness(double p) const;
    // Broadcast scan requests heard on the far ends of the scan interfaces.
    int scanRequestsHeard() const { return m_scanRequests; }
    // The agent's own latency per message kind, from its last "Agent latency" line of each kind
    // ("brightness/apply" -> "n=123 p50=0.412 ms p99=2.100 ms max=3.004 ms unmatched=0"); filled
    // once the run has finished.
    QMap<QString, QString> agentLatency() const { return m_agentLatency; }
    // The same after the agent's first window of figures (its start-up): the measurements and
    // unmatched messages of the later windows added up, their worst p99 and their maximum
    // ("n=.. worst_p99=.. ms max=.. ms unmatched=.. windows=..").
    QMap<QString, QString> agentLatencyAfterStartUp() const { return m_agentLatencySteady; }
    // Seconds from the agent's start to the first "deviceinfo" of a controller that shows it
    // online, per controller address; missing for controllers never reported.
    QHash<QString, double> firstReportSeconds() const { return m_firstReportSeconds; }
    // A figure of such a line: "n", "p50", "p99", "max" (ms) or "unmatched"; -1 when missing.
    static double agentLatencyField(const QString& line, const QString& name);
    // The most CPU the agent used in one sample interval, as a percentage of one core: over the
    // whole run, and after its first minute (the start-up's driver search and first polls of
    // every controller at once are then over; what is left is the poll passes and commands).
    double agentCpuPeakPercent() const { return m_cpuPeakPercent; }
    double agentCpuPeakPercentAfterFirstMinute() const { return m_cpuPeakSteadyPercent; }

signals:
    void finished(int exitCode);

private:
    struct Pending
    {
        qint64 sentMs = -1; // when the server sent the brightness command
        bool written = false; // the controller took the write
    };

    bool addScanInterfaces();
    void removeScanInterfaces();
    bool startSimulators();
    bool startServers();
    bool startAgent();
    // Ends the agent (SIGTERM, then its shut-down deadline) and reads its latency lines.
    void stopAgentAndReadLatency();
    void onAgentAuthenticated(DemoServer* server, QWebSocket* agent);
    void onEnvelope(DemoServer* server, const QJsonObject& message, bool signatureOk);
    void sendCommand(DemoServer* server);
    void onBrightnessWritten(const QString& ip);
    void sample();
    void finish(int exitCode);
    void recordLatency(const QString& ip, const char* kind, qint64 sentMs, qint64 ms);
    void writeFirstReports(QTextStream& out) const;
    void startLagProbe(QObject* context, std::atomic<qint64>* worstMs);
    qint64 nowMs() const { return m_clock.elapsed(); }

    SoakOptions m_options;
    QElapsedTimer m_clock;
    QTemporaryDir m_home;
    QStringList m_addresses;
    std::vector<QThread*> m_simulatorThreads;
    std::vector<QObject*> m_threadContexts; // one per simulator thread, living there
    std::vector<std::unique_ptr<QObject>> m_simulators; // deleted on their own threads
    // The latest a probe timer fired in this sample interval, ms: the main thread's, and the
    // simulator threads' (written from those threads).
    std::atomic<qint64> m_mainLagMs { 0 };
    std::atomic<qint64> m_simulatorLagMs { 0 };
    std::array<std::atomic<int>, 1001> m_lateness {}; // probe ticks by ms late, all threads
    std::vector<std::unique_ptr<DemoServer>> m_servers;
    QList<QTimer*> m_commandTimers;
    QProcess m_agent;
    QTimer m_sampleTimer;
    QTimer m_endTimer;
    QRandomGenerator m_random { 20261213 };

    QMutex m_mutex; // m_pending and the counters below, written from simulator threads too
    QHash<QString, Pending> m_pending;
    QHash<QString, int> m_lastRatio; // the last brightness sent to each controller (main thread)
    int m_writes = 0;

    int m_commands = 0;
    int m_deviceInfoMessages = 0;
    QList<double> m_intervalWrite; // latencies of the current sample interval, ms
    QList<double> m_intervalInfo;
    QList<double> m_allWrite;
    QList<double> m_allInfo;
    QList<QPair<qint64, double>> m_writesBySendTime; // (sent at ms, latency ms)
    QStringList m_scanInterfaces;
    QUdpSocket* m_scanListener = nullptr;
    int m_scanRequests = 0;
    QFile m_samplesFile;
    QFile m_latencyFile;
    QFile m_serversLogFile;
    QTextStream m_samples;
    QTextStream m_latency;
    QTextStream m_serversLog; // connections and handshakes, not the traffic
    int m_badSignatures = 0;
    QMap<QString, QString> m_agentLatency;
    QMap<QString, QString> m_agentLatencySteady;
    QHash<QString, QString> m_familyOf; // controller address -> family name
    QHash<QString, double> m_firstReportSeconds;
    qint64 m_agentStartedMs = -1;
    qint64 m_agentStopMs = -1; // from SIGTERM to its exit at the run's end
    double m_lastCpuSeconds = -1;
    qint64 m_lastCpuAtMs = -1;
    double m_cpuPeakPercent = -1;
    double m_cpuPeakSteadyPercent = -1;
    bool m_finished = false;
};
