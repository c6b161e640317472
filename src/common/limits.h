#pragma once

#include <QtGlobal>

// The size bounds and deadlines the agent holds what comes from outside to, in one place, each
// with why it has its value. Sections by area; tests inject shorter time-outs through the
// timing structs and setters of the classes that use them.
namespace Limits {

// ---- HTTP ----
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
