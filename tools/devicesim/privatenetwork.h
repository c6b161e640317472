#pragma once

#include <QString>

// Moves the calling process into a network namespace of its own (loopback up, nothing else), so
// a test may add interfaces without touching other tests. Call it first thing in main(), before
// any thread exists. False when the process may not (not root).
bool enterPrivateNetworkNamespace();

// Runs "ip <arguments>" and returns whether it succeeded.
bool runIp(const QString& arguments);

// Adds the veth pair near/far (replacing one of that name left by a run that was killed), gives
// each end its address ("10.0.0.1/24") and brings both up. Root inside a private namespace only.
bool addVethPair(
    const QString& near, const QString& nearAddress, const QString& far, const QString& farAddress);
