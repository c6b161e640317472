#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The outcome of one external command.
struct CommandResult
{
    bool started = false; // the program could be started at all
    bool finished = false; // it ended within the time allowed
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs external programs (PowerShell, tasklist, arp, ...). Everything that asks the operating
// system through a command goes through one of these, so tests can feed canned outputs.
class CommandRunner
{
public:
    virtual ~CommandRunner() = default;

    // Runs the program with the arguments and waits up to timeoutMs for it to end. A program
    // still running then is killed and reported with finished = false.
    virtual CommandResult run(const QString& program, const QStringList& arguments, int timeoutMs)
        = 0;

    // Starts the program detached (installers, the reboot) without waiting for it; false when it
    // could not be started.
    virtual bool startDetached(const QString& program, const QStringList& arguments) = 0;

    // The process-wide runner: real processes unless a test has installed another one.
    static CommandRunner* instance();
    // Installs a runner (not owned) for the whole process; nullptr restores the default one.
    static void setInstance(CommandRunner* runner);
    // Replaces the default runner (not owned; nullptr: real processes). Test programs put a guard
    // here so that no test can start a real reboot or installer by forgetting its fake.
    static void setDefaultInstance(CommandRunner* runner);
};

class ProcessCommandRunner final : public CommandRunner
{
public:
    CommandResult run(const QString& program, const QStringList& arguments, int timeoutMs) override;
    bool startDetached(const QString& program, const QStringList& arguments) override;
};
