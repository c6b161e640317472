#pragma once

// Makes SIGTERM and SIGINT (on Windows: console close, Ctrl+C, log-off and shut-down events)
// quit the application's event loop, so the normal shut-down runs: server links closed with code
// 1000, devices stamped offline and saved, the lock released.
void quitOnTerminationSignals();
