/*
 * Holds the flag in one process-wide atomic, so any thread may set or read it.
 */
#include "common/shutdownrecord.h"

#include <atomic>

namespace {
std::atomic<bool> g_threadsLeftRunning { false };
} // namespace

void ShutdownRecord::noteThreadsLeftRunning()
{
    g_threadsLeftRunning.store(true);
}

bool ShutdownRecord::threadsLeftRunning()
{
    return g_threadsLeftRunning.load();
}
