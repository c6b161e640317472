#pragma once

// How the process ends once main has closed everything it owns.
//
// Builds with MinGW's thread library (winpthreads) can deadlock in the DLL detach that follows
// main: libstdc++ deletes its thread-exit key there and waits for a lock of the thread library
// that nobody will release, so the process stays after the tray's Quit, every device saved and
// every link closed. Those builds end the process without the detach; the others leave main as
// usual.

// To be main's last step (`return leaveMain(code);`): returns exitCode, or, where the detach can
// deadlock, flushes the C streams and ends the process with exitCode.
int leaveMain(int exitCode);

// Ends the process at once with exitCode after flushing the C streams: no destructors of statics
// and no DLL detach. For a shut-down that has left threads running.
[[noreturn]] void endProcessNow(int exitCode);
