#pragma once

#include <QtGlobal>

// Every size bound and deadline on what comes from outside, in one place, each with the reason
// for its value. A bound that is hit is logged once and answered as a failure where someone
// waits. Tests that need other values inject them where the owning class says so (FetchTiming,
// TransferTiming, ClientTimings, the drivers' timings).
namespace Limits {

// --- Server link ---------------------------------------------------------------------------
// The largest message a server may send: far above the largest legitimate one (a file chunk of
// the receipt, 32000 bytes by default; commands are a few KiB), small enough that two links can
// never hold much memory for it.
constexpr quint64 ServerMessageBytes = 8 * 1024 * 1024;
// The largest single frame; checked on the frame's header, before its payload is buffered, so
// a frame announcing gigabytes is refused at once.
constexpr quint64 ServerFrameBytes = ServerMessageBytes;
// Connection checks in a row at which a link may be connected and still not authenticated
// before it is closed and re-opened: a server that never answers the hello (or answers nothing
// after the proof) must not hold the link for good. Two checks give it a whole interval.
constexpr int ServerUnauthenticatedChecks = 2;
// Qt 6.4 has no deadline of its own for the opening handshake (TCP, TLS, upgrade): a link
// still connecting at a connection check is re-opened then, so the check interval is its
// deadline.

// --- Devices and transfers -----------------------------------------------------------------
// How long shut-down waits in all for the device workers and the transfer threads to end. A thread
// still running then (a driver stuck in a blocking call) is left to the process exit, so a
// SIGTERM ends the agent within 5 s whatever a device or a peer does.
constexpr int ShutdownDeadlineMs = 3000;

// The piece size in which a received file is copied into a device's data directory, so filing a
// large file never holds it in memory whole.
constexpr qint64 FilingCopyChunkBytes = 64 * 1024;

} // namespace Limits
