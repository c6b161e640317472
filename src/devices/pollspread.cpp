#include "devices/pollspread.h"

#include <QByteArray>

namespace {
// FNV-1a: the same value in every process and on every platform (qHash is seeded per process).
quint64 fnv1a(const QByteArray& bytes)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= quint8(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// The finaliser of splitmix64: every input bit reaches every output bit, so addresses that
// differ only in their last digit are scattered over the whole range.
quint64 mix(quint64 x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}
} // namespace

int PollSpread::offsetMs(const QString& address, int periodMs)
{
    if (periodMs <= 0)
        return 0;
    // The modulo's bias is below periodMs / 2^64: nothing.
    return int(mix(fnv1a(address.trimmed().toUtf8())) % quint64(periodMs));
}
