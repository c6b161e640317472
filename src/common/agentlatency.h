#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <array>
#include <atomic>

// The agent's own share of a server command's latency: from the moment the dispatcher has a
// server message (parsed, its signature checked) to the moment the first 55AA frame or HTTP
// request for that message's controller leaves the agent. What the network, the controller and
// the server add lies outside it; a soak or benchmark puts it beside the end-to-end figure.
//
// How a message is tied to its first frame, and what that costs in accuracy: the dispatcher
// stamps (kind, address, time) into a small table before it hands the message on; the first
// frame or request that leaves for that address afterwards (on any thread) takes the oldest
// stamp of the address. The frame is not tied to the message itself, so:
// - a frame of a poll of the same controller that leaves between the stamp and the command's own
//   frame takes the stamp (a running poll stops at its next step for a command, so at most one
//   such frame): the figure is then a lower bound;
// - a worker thread that reads the table's count just before the stamp lands misses it, and its
//   next frame takes it (an upper bound, by one exchange);
// - a message whose frame never comes (the worker dropped it while choosing its driver) is given
//   up after WaitLimitMs, or when the table is full, and counted as unmatched, not measured; a
//   probe frame of the driver search that leaves within that time takes it instead. A driver
//   that has nothing to send for a command says so (nothingToSend()), and its stamp goes.
//
// Kept per kind ("brightness/apply") over the whole run and over a window (since the previous
// log): a start-up, every controller's driver search at once, would otherwise hide the steady
// state in the whole run's figures for hours. A histogram of fixed size: 4 buckets per octave of
// microseconds, so a percentile is the upper end of its bucket, at most 19 % above the true
// value (the maximum is exact). Recording is lock-free; a frame pays one atomic load while no
// message waits. Memory is fixed: MaxKinds histograms and MaxWaiting stamps.
class AgentLatency
{
public:
    // Kinds kept apart; messages of further kinds are counted together under "other".
    static constexpr int MaxKinds = 32;
    // Longest kind name kept (a sub-type comes from the server).
    static constexpr int MaxKindChars = 64;
    // Messages waiting at once for their first frame. The dispatcher's messages arrive at a few a
    // second; more than this waiting means frames are not leaving, and the oldest is given up.
    static constexpr int MaxWaiting = 64;
    // A message whose first frame has not left after this long is given up as unmatched: far
    // above a command waiting behind one poll step, below a poll period, so a stamp the command
    // never takes is rarely taken by the next poll instead.
    static constexpr qint64 WaitLimitMs = 10000;
    // How often the agent logs its summary lines (ClientTimings::latencyLogIntervalMs).
    static constexpr int DefaultLogIntervalMs = 5 * 60 * 1000;

    // Four buckets per octave from 4 µs up (0 to 3 µs exactly), to 2^32 µs (71 minutes).
    static constexpr int Buckets = 124;

    struct Summary
    {
        QString kind;
        quint64 count = 0; // measured
        double p50Ms = 0;
        double p99Ms = 0;
        double maxMs = 0;
        quint64 unmatched = 0; // given up without a frame
    };

    static AgentLatency& instance();

    // Monotonic nanoseconds, the clock of stamp().
    static qint64 now();

    // A message of `kind` for the controller at `address` was read at `readAt` (now()).
    void stamp(const QString& kind, const QString& address, qint64 readAt);
    // Takes back the stamp of a message that will not reach its controller after all.
    void withdraw(const QString& address, qint64 readAt);
    // The driver of `address` had nothing to send for the command it was given (a family
    // without that feature): the oldest stamp of the address, that command's, is taken back
    // rather than left for the next poll's frame to take.
    void nothingToSend(const QString& address);
    // A frame or request leaves for `address` now.
    void noteSent(const QString& address)
    {
        if (m_waitingCount.load(std::memory_order_acquire) > 0)
            noteSentWaiting(address);
    }
    // Messages waiting for their first frame.
    int waiting() const { return m_waitingCount.load(std::memory_order_acquire); }
    // One measurement of `kind` (a message read `nanoseconds` before its first frame left).
    void record(const QString& kind, qint64 nanoseconds);

    // The kinds measured or given up so far, in the order first seen; counts since the start (or
    // reset()).
    QList<Summary> summaries() const;
    // The same over the window since the previous call (or the start, or reset()), and a new
    // window begins. A kind without anything in the window is left out.
    QList<Summary> takeWindow();
    // "Agent latency brightness/apply: n=123 p50=0.412 ms p99=2.100 ms max=3.004 ms unmatched=0"
    static QString line(const Summary& summary);
    // "Agent latency window brightness/apply: n=12 p50=..." (a window's figures)
    static QString windowLine(const Summary& summary);
    // Writes windowLine() of every kind of the window just ended, then line() of every kind over
    // the whole run, to the tarn.latency category (debug).
    void logSummaries();
    // Forgets every measurement and stamp.
    void reset();

    // The bucket of a duration in microseconds, and the longest duration it holds.
    static int bucketOf(qint64 micros);
    static qint64 bucketUpperMicros(int bucket);

private:
    struct Histogram
    {
        std::array<std::atomic<quint32>, Buckets> counts {};
        std::atomic<qint64> maxNs { 0 };
        std::atomic<qint64> windowMaxNs { 0 };
        std::atomic<quint64> unmatched { 0 };
    };
    // The counts at the start of the current window.
    struct WindowStart
    {
        std::array<quint64, Buckets> counts {};
        quint64 unmatched = 0;
    };
    struct Waiting
    {
        QString address;
        int kind = 0;
        qint64 readAt = 0;
    };

    AgentLatency() = default;
    int kindIndex(const QString& kind);
    void recordAt(int kind, qint64 nanoseconds);
    static Summary summarize(const QString& kind, const std::array<quint64, Buckets>& counts,
        qint64 maxNs, quint64 unmatched);
    void noteSentWaiting(const QString& address);
    // Expects m_waitingLock held.
    void dropExpiredLocked(qint64 now);
    void removeWaitingLocked(int index);
    // The waiting stamp of the address read first; -1 when none waits.
    int oldestWaitingLocked(const QString& address) const;

    mutable QMutex m_kindsLock; // m_kinds and m_kindCount
    std::array<QString, MaxKinds> m_kinds;
    std::atomic<int> m_kindCount { 0 };
    std::array<Histogram, MaxKinds> m_histograms;
    QMutex m_windowLock; // m_windowStarts
    std::array<WindowStart, MaxKinds> m_windowStarts {};

    QMutex m_waitingLock; // m_waiting, m_fullLogged
    std::array<Waiting, MaxWaiting> m_waiting;
    std::atomic<int> m_waitingCount { 0 };
    bool m_fullLogged = false;
};
