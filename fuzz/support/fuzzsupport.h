#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

class QCoreApplication;

// What every fuzz target shares: a quiet Qt application in a private directory.
namespace FuzzSupport {

// Creates the QCoreApplication (once), with HOME, XDG_CONFIG_HOME and TMPDIR pointing into a
// fresh private directory and logging silenced, so millions of inputs neither touch the user's
// files nor flood the terminal. TARN_FUZZ_LOG=1 keeps the log (for replaying one crash).
QCoreApplication& application();

// The private directory made by application().
QString rootDir();

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Ends the run with a message when an expectation about a parser's result fails; libFuzzer
// keeps the input as a crash.
[[noreturn]] void fail(const char* what);

} // namespace FuzzSupport

#define FUZZ_EXPECT(condition)                                                                     \
    do {                                                                                           \
        if (!(condition))                                                                          \
            FuzzSupport::fail(#condition);                                                         \
    } while (false)
