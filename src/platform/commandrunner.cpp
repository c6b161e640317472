/*
 * Picks the process-wide command runner and runs real programs through QProcess. instance()
 * prefers an installed runner, then a replaced default, and only then a function-local
 * ProcessCommandRunner; run() reports each stage it reached, so callers can tell a program that
 * never started from one that overran.
 */
#include "platform/commandrunner.h"

#include "common/logging.h"

#include <QAtomicPointer>
#include <QProcess>

namespace {
QAtomicPointer<CommandRunner> g_installed;
QAtomicPointer<CommandRunner> g_default;
} // namespace

CommandRunner* CommandRunner::instance()
{
    if (CommandRunner* runner = g_installed.loadAcquire())
        return runner;
    if (CommandRunner* runner = g_default.loadAcquire())
        return runner;
    // Built on first use and kept for the whole process; the pointers stored above are only read
    // here, never owned or deleted.
    static ProcessCommandRunner processRunner;
    return &processRunner;
}

void CommandRunner::setInstance(CommandRunner* runner)
{
    g_installed.storeRelease(runner);
}

void CommandRunner::setDefaultInstance(CommandRunner* runner)
{
    g_default.storeRelease(runner);
}

CommandResult ProcessCommandRunner::run(
    const QString& program, const QStringList& arguments, int timeoutMs)
{
    CommandResult result;
    QProcess process;
    process.start(program, arguments);
    // Starting and finishing each get the full timeoutMs, so a call can wait up to twice that
    // long.
    result.started = process.waitForStarted(timeoutMs);
    if (!result.started) {
        qCDebug(lcPlatform) << "Could not start" << program << process.errorString();
        return result;
    }
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        // An overrunning program is killed and given up to one second to end, so whatever output
        // it produced so far is still returned.
        process.kill();
        process.waitForFinished(1000);
    }
    result.exitCode = process.exitCode();
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

bool ProcessCommandRunner::startDetached(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}
