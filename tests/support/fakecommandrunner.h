#pragma once

#include "platform/commandrunner.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>

// A CommandRunner that answers with canned results instead of starting processes, and records
// every call. Rules are tried in the order they were added; a rule holding several results
// gives them one call after another and then keeps repeating its last one (handy for "running",
// then "stopped" after a kill). Calls no rule matches get the default result, which by default
// says the program could not be started. Safe to call from any thread.
class FakeCommandRunner : public CommandRunner
{
public:
    struct Call
    {
        QString program;
        QStringList arguments;
        int timeoutMs = 0;
    };
    using Matcher = std::function<bool(const QString& program, const QStringList& arguments)>;

    // Answers for exactly this program and argument list.
    void setResult(
        const QString& program, const QStringList& arguments, const CommandResult& result);
    void setResults(
        const QString& program, const QStringList& arguments, const QList<CommandResult>& results);
    // Answers for every call the matcher accepts.
    void addRule(const Matcher& matcher, const QList<CommandResult>& results);
    void setDefaultResult(const CommandResult& result);
    // Forgets the rules (not the recorded calls).
    void clearRules();

    CommandResult run(const QString& program, const QStringList& arguments, int timeoutMs) override;
    // Recorded like run() with a timeout of DetachedTimeout; started when the matching result
    // says so.
    bool startDetached(const QString& program, const QStringList& arguments) override;
    static constexpr int DetachedTimeout = -1;

    QList<Call> calls() const;
    // The calls of one program, in order.
    QList<Call> callsTo(const QString& program) const;
    // The programs started detached (an installer), in order; on Windows the agent's own
    // queries (PowerShell, tasklist) run beside them and are not among these.
    QList<Call> detachedCalls() const;
    // The calls no rule matched.
    QList<Call> unmatchedCalls() const;
    void clearCalls();

    // Results of common shapes.
    static CommandResult output(
        const QByteArray& standardOutput, int exitCode = 0, const QByteArray& standardError = {});
    static CommandResult timedOut(const QByteArray& partialOutput = {});
    static CommandResult notStarted();

    // Matchers of common shapes.
    static Matcher programIs(const QString& program);
    // The program, with some argument containing the fragment (for long PowerShell scripts).
    static Matcher argumentContains(const QString& program, const QString& fragment);

private:
    struct Rule
    {
        Matcher matcher;
        QList<CommandResult> results;
        int used = 0;
    };

    mutable QMutex m_mutex;
    QList<Rule> m_rules;
    CommandResult m_default = notStarted();
    QList<Call> m_calls;
    QList<Call> m_unmatched;
};

// Installs a runner as the process-wide one for its lifetime, then restores the real one.
class ScopedCommandRunner
{
public:
    explicit ScopedCommandRunner(CommandRunner* runner) { CommandRunner::setInstance(runner); }
    ~ScopedCommandRunner() { CommandRunner::setInstance(nullptr); }
    ScopedCommandRunner(const ScopedCommandRunner&) = delete;
    ScopedCommandRunner& operator=(const ScopedCommandRunner&) = delete;
};
