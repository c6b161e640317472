#pragma once

#include <QtGlobal>

// The agent's bounds and deadlines: how much it takes from outside and how long it waits, each
// with the reason for its value. Tests that need other values inject them where the owning class
// says so (FetchTiming, TransferTiming, the drivers' setters).
namespace Limits {

// ---- Devices and transfers ----

// How long shut-down waits in all for the device workers and the transfer threads to end. A thread
// still running then (a driver stuck in a blocking call) is left to the process exit, so a
// SIGTERM ends the agent within 5 s whatever a device or a peer does.
constexpr int ShutdownDeadlineMs = 3000;

// The piece size in which a received file is copied into a device's data directory, so filing a
// large file never holds it in memory whole.
constexpr qint64 FilingCopyChunkBytes = 64 * 1024;

} // namespace Limits
