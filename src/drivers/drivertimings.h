#pragma once

#include <climits>

// The waits of the device drivers, given to each driver by value when it is made (through its
// DriverFactory). The defaults are the production values; tests and benchmarks pass shorter
// ones to the factories they build.
struct DriverTimings
{
    // How long a poll of an HTTP controller (MX, Unico) waits for each reply.
    int replyTimeoutMs = 5000;
    // How long the TB identity query waits on each of its two ports.
    int queryTimeoutMs = 800;
    // How long a VX device is given to settle after a preset is applied or layers are written,
    // before they are read back.
    int settleDelayMs = 1000;
    // The longest pause a command file run makes after a command (the pauses some registers need
    // go up to 16 s).
    int commandDelayLimitMs = INT_MAX;
};
