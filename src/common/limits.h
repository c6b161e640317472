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

// The piece size in which a file is copied into a device's data directory (a received file, a
// command file the operator installs), so a large file is never held in memory whole.
constexpr qint64 FilingCopyChunkBytes = 64 * 1024;

// --- HTTP ----------------------------------------------------------------------------------
// Every HTTP exchange of the agent goes through HttpExchange (common/httpexchange.h), which holds
// it to these.

// How much of a reply is read from the socket at a time, and held before it is taken.
constexpr qint64 ReplyReadBufferBytes = 256 * 1024;
// A reply's status line and headers: a real peer sends well under 1 KiB, and common servers
// refuse more than 8 to 16 KiB themselves.
constexpr qint64 ReplyHeadersMaxBytes = 64 * 1024;
// And they come soon after the request: a real peer answers well within a second; this also
// ends a peer that sends header lines a byte at a time.
constexpr int HeadersDeadlineMs = 15 * 1000;
// Redirects followed for a relayed request or an installer (download mirrors use one or two).
constexpr int MaxRedirects = 5;
// A controller's API reply body: the largest real one, the cabinet and monitoring lists of a big
// wall, is some tens of KiB.
constexpr qint64 DriverReplyMaxBytes = 4 * 1024 * 1024;
// Any controller reply ends by then: no driver waits longer than 5 s for one, and a wait that
// runs out drops its reply; this also ends one left behind by an interrupted wait.
constexpr int DriverReplyDeadlineMs = 10 * 1000;
// A relayed request's answer: it goes back to the server in one message; the device web APIs it
// reaches answer with a few KiB.
constexpr qint64 RelayReplyMaxBytes = 4 * 1024 * 1024;
// A relayed request is answered within this, whatever the site does: a device's web API answers
// in well under a second, and the server waits for the answer.
constexpr int RelayDeadlineMs = 30 * 1000;
// An installer: today's are some hundred MiB; it is streamed to disk, so this guards the disk.
constexpr qint64 InstallerMaxBytes = qint64(1024) * 1024 * 1024;
// An installer download ends when no byte came for this long: installers are large and links
// may be slow, so only a stall (not a slow transfer) ends it early.
constexpr int InstallerStallTimeoutMs = 60 * 1000;
// And in any case after this long: 1 Mbit/s moves some 900 MiB in two hours.
constexpr int InstallerDeadlineMs = 2 * 60 * 60 * 1000;
// A firmware upgrade service's answer to either POST: a short status text.
constexpr qint64 FirmwareReplyMaxBytes = 1024 * 1024;
// Each firmware POST (sending the image and the controller's answer, headers included): a
// controller may flash the image (two sections of up to 60 s each) before it answers.
constexpr int FirmwarePostDeadlineMs = 5 * 60 * 1000;

} // namespace Limits
