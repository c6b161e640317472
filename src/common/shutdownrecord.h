#pragma once

// Whether a shut-down left threads running past its deadline. Such a thread may still use the
// application and the process-wide objects, so the process then ends without destroying them.
namespace ShutdownRecord {
void noteThreadsLeftRunning();
bool threadsLeftRunning();
} // namespace ShutdownRecord
