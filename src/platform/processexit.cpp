#include "platform/processexit.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

int leaveMain(int exitCode)
{
#if defined(Q_OS_WIN) && defined(__MINGW32__)
    endProcessNow(exitCode);
#else
    return exitCode;
#endif
}

void endProcessNow(int exitCode)
{
    std::fflush(nullptr);
#ifdef Q_OS_WIN
    // _Exit still runs the DLL detach on Windows; TerminateProcess does not.
    TerminateProcess(GetCurrentProcess(), UINT(exitCode));
#endif
    std::_Exit(exitCode);
}
