#pragma once

#include <QString>

// Where in the poll period each controller's poll falls. A pass that started every poll at once
// met every server command of that second with thousands of exchanges; spread over the period,
// the agent (and the network) carries about the same small load all the time.
//
// The offset depends on the address and the period alone: a device's polls stay one period
// apart from pass to pass and from run to run, and adding or removing a device moves no other.
// Addresses that differ in one digit (127.0.1.1, 127.0.1.2, ...) land far apart.
namespace PollSpread {

// The offset of the address's poll from the start of a pass, in [0, periodMs); 0 when periodMs
// is not positive. A pure function of the address text (trimmed) and the period.
int offsetMs(const QString& address, int periodMs);

} // namespace PollSpread
