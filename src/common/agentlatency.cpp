/*
 * Measures, per kind, how long a server message stays in the agent before its first frame leaves,
 * in fixed atomic histograms. stamp() puts a kind, address and read time into a mutex-guarded
 * table; noteSent() hands the address to noteSentWaiting(), which takes that address's oldest
 * stamp and records send time minus read time through recordAt(). withdraw() and nothingToSend()
 * remove stamps unmeasured, while stamps that expire or are evicted from a full table count as
 * unmatched. summaries() gives totals since the start, and takeWindow() gives the difference from
 * m_windowStarts and starts a new window.
 */
#include "common/agentlatency.h"

#include "common/logging.h"

#include <QMutexLocker>

#include <chrono>
#include <cmath>

namespace {
constexpr qint64 NsPerUs = 1000;
constexpr qint64 NsPerMs = 1000 * 1000;
// 2^32 − 1 µs, the largest value bucketOf() tells apart; longer durations fall into the last
// bucket, 123.
constexpr qint64 LargestMicros = (qint64(1) << 32) - 1;
const QString OtherKind = QStringLiteral("other");

// Lock-free maximum: compare_exchange_weak reloads `seen` on failure, so the loop ends once the
// stored value is at least the candidate or the candidate was written.
void raiseTo(std::atomic<qint64>& value, qint64 candidate)
{
    qint64 seen = value.load(std::memory_order_relaxed);
    while (candidate > seen
        && !value.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) { }
}
} // namespace

AgentLatency& AgentLatency::instance()
{
    // A function-local static, so it is built once, on first use, with thread-safe initialisation.
    static AgentLatency latency;
    return latency;
}

qint64 AgentLatency::now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int AgentLatency::bucketOf(qint64 micros)
{
    // 0 to 3 µs get a bucket each; negative input lands in bucket 0.
    if (micros < 4)
        return int(qMax<qint64>(0, micros));
    const quint64 value = quint64(qMin(micros, LargestMicros));
    int octave = 0;
    // octave ends as the index of the highest set bit: for 100 µs (binary 1100100) it is 6.
    while ((value >> (octave + 1)) != 0)
        ++octave;
    // The two bits below the highest one pick the quarter of the octave: (100 >> 4) & 3 = 2, so
    // 100 µs goes to bucket 4 × 5 + 2 = 22, which holds 96 to 111 µs.
    const int sub = int((value >> (octave - 2)) & 3);
    return 4 * (octave - 1) + sub;
}

qint64 AgentLatency::bucketUpperMicros(int bucket)
{
    if (bucket < 4)
        return qMax(0, bucket);
    const int octave = bucket / 4 + 1;
    const int sub = bucket % 4;
    // Inverts bucketOf(): for bucket 22, octave 6 and sub 2 give (7 << 4) − 1 = 111 µs.
    return (qint64(5 + sub) << (octave - 2)) - 1;
}

int AgentLatency::kindIndex(const QString& kind)
{
    // Names are cut to MaxKindChars, so two kinds alike in their first 64 characters share a
    // histogram.
    const QString name = kind.left(MaxKindChars);
    QMutexLocker locker(&m_kindsLock);
    const int count = m_kindCount.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
        if (m_kinds[size_t(i)] == name)
            return i;
    }
    // The last place is kept for all further kinds together.
    if (count == MaxKinds - 1 || count == MaxKinds) {
        // The 32nd distinct kind is stored as "other", not under its own name, and the debug line
        // is written only at that moment.
        if (count == MaxKinds - 1) {
            m_kinds[size_t(count)] = OtherKind;
            m_kindCount.store(MaxKinds, std::memory_order_release);
            qCDebug(lcLatency) << "Agent latency: more than" << MaxKinds - 1
                               << "kinds of message; further kinds are counted as" << OtherKind;
        }
        return MaxKinds - 1;
    }
    m_kinds[size_t(count)] = name;
    m_kindCount.store(count + 1, std::memory_order_release);
    return count;
}

void AgentLatency::record(const QString& kind, qint64 nanoseconds)
{
    recordAt(kindIndex(kind), nanoseconds);
}

void AgentLatency::recordAt(int kind, qint64 nanoseconds)
{
    Histogram& histogram = m_histograms[size_t(kind)];
    // Negative durations count as zero; the bucket takes whole microseconds, while the maxima keep
    // nanoseconds.
    const qint64 ns = qMax<qint64>(0, nanoseconds);
    histogram.counts[size_t(bucketOf(ns / NsPerUs))].fetch_add(1, std::memory_order_relaxed);
    raiseTo(histogram.maxNs, ns);
    raiseTo(histogram.windowMaxNs, ns);
}

void AgentLatency::stamp(const QString& kind, const QString& address, qint64 readAt)
{
    const int index = kindIndex(kind);
    QMutexLocker locker(&m_waitingLock);
    // Expired stamps go first, so eviction below happens only when all 64 stamps are younger than
    // WaitLimitMs.
    dropExpiredLocked(now());
    int count = m_waitingCount.load(std::memory_order_relaxed);
    if (count == MaxWaiting) {
        // Entries are not in read order after swap-removals, so the oldest is found by scanning
        // readAt.
        int oldest = 0;
        for (int i = 1; i < count; ++i) {
            if (m_waiting[size_t(i)].readAt < m_waiting[size_t(oldest)].readAt)
                oldest = i;
        }
        if (!m_fullLogged) {
            m_fullLogged = true;
            qCDebug(lcLatency) << "Agent latency:" << MaxWaiting
                               << "messages wait for their first frame; the oldest are given up";
        }
        m_histograms[size_t(m_waiting[size_t(oldest)].kind)].unmatched.fetch_add(
            1, std::memory_order_relaxed);
        removeWaitingLocked(oldest);
        count = m_waitingCount.load(std::memory_order_relaxed);
    }
    // The address is trimmed so that withdraw() and nothingToSend(), which trim too, find it.
    m_waiting[size_t(count)] = { address.trimmed(), index, readAt };
    m_waitingCount.store(count + 1, std::memory_order_release);
}

void AgentLatency::withdraw(const QString& address, qint64 readAt)
{
    const QString key = address.trimmed();
    QMutexLocker locker(&m_waitingLock);
    const int count = m_waitingCount.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
        // Both the trimmed address and the exact read time must match; with no match nothing
        // changes.
        if (m_waiting[size_t(i)].readAt == readAt && m_waiting[size_t(i)].address == key) {
            removeWaitingLocked(i);
            return;
        }
    }
}

void AgentLatency::nothingToSend(const QString& address)
{
    // Without any waiting stamp it returns before taking the lock.
    if (m_waitingCount.load(std::memory_order_acquire) == 0)
        return;
    QMutexLocker locker(&m_waitingLock);
    const int found = oldestWaitingLocked(address.trimmed());
    if (found >= 0)
        removeWaitingLocked(found);
}

int AgentLatency::oldestWaitingLocked(const QString& address) const
{
    int found = -1;
    const int count = m_waitingCount.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
        const Waiting& waiting = m_waiting[size_t(i)];
        if (waiting.address == address
            && (found < 0 || waiting.readAt < m_waiting[size_t(found)].readAt))
            found = i;
    }
    return found;
}

void AgentLatency::noteSentWaiting(const QString& address)
{
    const qint64 sentAt = now();
    int kind = -1;
    qint64 readAt = 0;
    {
        QMutexLocker locker(&m_waitingLock);
        dropExpiredLocked(sentAt);
        const int found = oldestWaitingLocked(address);
        // The count checked in noteSent() may have dropped to zero before the lock was taken, so
        // finding nothing here is expected.
        if (found < 0)
            return;
        kind = m_waiting[size_t(found)].kind;
        readAt = m_waiting[size_t(found)].readAt;
        removeWaitingLocked(found);
    }
    // Recorded after the lock is released; recordAt() needs only atomics.
    recordAt(kind, sentAt - readAt);
}

void AgentLatency::dropExpiredLocked(qint64 now)
{
    const qint64 limit = now - WaitLimitMs * NsPerMs;
    // Backwards, because removeWaitingLocked() moves the last entry into the freed place, and that
    // entry has then been checked already.
    for (int i = m_waitingCount.load(std::memory_order_relaxed) - 1; i >= 0; --i) {
        if (m_waiting[size_t(i)].readAt < limit) {
            m_histograms[size_t(m_waiting[size_t(i)].kind)].unmatched.fetch_add(
                1, std::memory_order_relaxed);
            removeWaitingLocked(i);
        }
    }
}

void AgentLatency::removeWaitingLocked(int index)
{
    const int last = m_waitingCount.load(std::memory_order_relaxed) - 1;
    // Swap-remove in constant time; the order of entries is not kept.
    if (index != last)
        m_waiting[size_t(index)] = std::move(m_waiting[size_t(last)]);
    m_waiting[size_t(last)] = Waiting();
    m_waitingCount.store(last, std::memory_order_release);
    // Logged again the next time the table fills once it has drained.
    if (last == 0)
        m_fullLogged = false;
}

AgentLatency::Summary AgentLatency::summarize(const QString& kind,
    const std::array<quint64, Buckets>& counts, qint64 maxNs, quint64 unmatched)
{
    Summary summary;
    summary.kind = kind;
    summary.unmatched = unmatched;
    for (quint64 count : counts)
        summary.count += count;
    summary.maxMs = double(maxNs) / NsPerMs;
    auto percentile = [&](double p) {
        if (summary.count == 0)
            return 0.0;
        // The smallest bucket that holds at least p % of the measurements.
        const quint64 rank
            = qMax<quint64>(1, quint64(std::ceil(p / 100.0 * double(summary.count))));
        quint64 seen = 0;
        for (size_t b = 0; b < counts.size(); ++b) {
            seen += counts[b];
            if (seen >= rank)
                return qMin(summary.maxMs, double(bucketUpperMicros(int(b)) + 1) / 1000.0);
        }
        return summary.maxMs;
    };
    summary.p50Ms = percentile(50);
    summary.p99Ms = percentile(99);
    return summary;
}

QList<AgentLatency::Summary> AgentLatency::summaries() const
{
    QList<Summary> out;
    // The kinds lock keeps names and count steady; counters are read without it, so records made
    // meanwhile may or may not be included.
    QMutexLocker locker(&m_kindsLock);
    const int kinds = m_kindCount.load(std::memory_order_acquire);
    for (int k = 0; k < kinds; ++k) {
        const Histogram& histogram = m_histograms[size_t(k)];
        std::array<quint64, Buckets> counts {};
        for (size_t b = 0; b < counts.size(); ++b)
            counts[b] = histogram.counts[b].load(std::memory_order_relaxed);
        const Summary summary
            = summarize(m_kinds[size_t(k)], counts, histogram.maxNs.load(std::memory_order_relaxed),
                histogram.unmatched.load(std::memory_order_relaxed));
        if (summary.count > 0 || summary.unmatched > 0)
            out.append(summary);
    }
    return out;
}

QList<AgentLatency::Summary> AgentLatency::takeWindow()
{
    QList<Summary> out;
    // The window lock keeps two callers from reading and moving the same window starts at once.
    QMutexLocker windowLocker(&m_windowLock);
    QMutexLocker locker(&m_kindsLock);
    const int kinds = m_kindCount.load(std::memory_order_acquire);
    for (int k = 0; k < kinds; ++k) {
        Histogram& histogram = m_histograms[size_t(k)];
        WindowStart& start = m_windowStarts[size_t(k)];
        std::array<quint64, Buckets> counts {};
        for (size_t b = 0; b < counts.size(); ++b) {
            const quint64 now = histogram.counts[b].load(std::memory_order_relaxed);
            // Unsigned differences since the window start; the start then moves to the current
            // count.
            counts[b] = now - start.counts[b];
            start.counts[b] = now;
        }
        const quint64 unmatched = histogram.unmatched.load(std::memory_order_relaxed);
        const Summary summary = summarize(m_kinds[size_t(k)], counts,
            histogram.windowMaxNs.exchange(0, std::memory_order_relaxed),
            unmatched - start.unmatched);
        start.unmatched = unmatched;
        if (summary.count > 0 || summary.unmatched > 0)
            out.append(summary);
    }
    return out;
}

namespace {
QString figures(const AgentLatency::Summary& summary)
{
    return QStringLiteral("n=%1 p50=%2 ms p99=%3 ms max=%4 ms unmatched=%5")
        .arg(summary.count)
        .arg(summary.p50Ms, 0, 'f', 3)
        .arg(summary.p99Ms, 0, 'f', 3)
        .arg(summary.maxMs, 0, 'f', 3)
        .arg(summary.unmatched);
}
} // namespace

QString AgentLatency::line(const Summary& summary)
{
    return QStringLiteral("Agent latency %1: %2").arg(summary.kind, figures(summary));
}

QString AgentLatency::windowLine(const Summary& summary)
{
    return QStringLiteral("Agent latency window %1: %2").arg(summary.kind, figures(summary));
}

void AgentLatency::logSummaries()
{
    // The window goes first, which also starts the next one, then the whole-run totals.
    for (const Summary& summary : takeWindow())
        qCDebug(lcLatency).noquote() << windowLine(summary);
    for (const Summary& summary : summaries())
        qCDebug(lcLatency).noquote() << line(summary);
}

void AgentLatency::reset()
{
    // Locks in the same order as takeWindow() (window before kinds), with the waiting lock
    // between.
    QMutexLocker windowLocker(&m_windowLock);
    QMutexLocker waitingLocker(&m_waitingLock);
    QMutexLocker kindsLocker(&m_kindsLock);
    for (int i = 0; i < MaxWaiting; ++i)
        m_waiting[size_t(i)] = Waiting();
    m_waitingCount.store(0);
    m_fullLogged = false;
    for (Histogram& histogram : m_histograms) {
        for (auto& count : histogram.counts)
            count.store(0);
        histogram.maxNs.store(0);
        histogram.windowMaxNs.store(0);
        histogram.unmatched.store(0);
    }
    // Window starts go back to zero with the counters, so the next window counts from the reset.
    m_windowStarts = {};
    for (QString& kind : m_kinds)
        kind.clear();
    m_kindCount.store(0);
}
