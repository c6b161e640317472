#pragma once

#include <QString>

// Moves the calling process into a network namespace of its own (loopback up, nothing else), so
// a test may add interfaces without touching other tests. Call it first thing in main(), before
// any thread exists. False when the process may not (not root).
bool enterPrivateNetworkNamespace();

// Runs "ip <arguments>" and returns whether it succeeded.
bool runIp(const QString& arguments);
