/*
 * Answers commands from rules, each a matcher plus a list of results, which run() tries in the
 * order they were added; every call is logged in m_calls, and calls no rule matches also go to
 * m_unmatched and get m_default. One mutex guards rules, default and logs. setResult and
 * setResults are exact-match shorthands for addRule. startDetached goes through run() with
 * DetachedTimeout, which is how detachedCalls() picks those calls out.
 */
#include "fakecommandrunner.h"

#include <QMutexLocker>

void FakeCommandRunner::setResult(
    const QString& program, const QStringList& arguments, const CommandResult& result)
{
    setResults(program, arguments, { result });
}

void FakeCommandRunner::setResults(
    const QString& program, const QStringList& arguments, const QList<CommandResult>& results)
{
    // Captured by value, so the rule keeps its program and arguments; the whole list must be
    // equal, order included.
    addRule([program, arguments](
                const QString& p, const QStringList& a) { return p == program && a == arguments; },
        results);
}

void FakeCommandRunner::addRule(const Matcher& matcher, const QList<CommandResult>& results)
{
    QMutexLocker locker(&m_mutex);
    // An empty list becomes the default as it is now, copied, so a later setDefaultResult does not
    // change this rule; the list is never empty, which run() relies on.
    m_rules.append({ matcher, results.isEmpty() ? QList<CommandResult> { m_default } : results });
}

void FakeCommandRunner::setDefaultResult(const CommandResult& result)
{
    QMutexLocker locker(&m_mutex);
    m_default = result;
}

void FakeCommandRunner::clearRules()
{
    QMutexLocker locker(&m_mutex);
    m_rules.clear();
}

CommandResult FakeCommandRunner::run(
    const QString& program, const QStringList& arguments, int timeoutMs)
{
    QMutexLocker locker(&m_mutex);
    const Call call { program, arguments, timeoutMs };
    // Logged before matching, so calls() holds matched and unmatched calls alike.
    m_calls.append(call);
    for (Rule& rule : m_rules) {
        if (!rule.matcher(program, arguments))
            continue;
        // With results [running, stopped], uses 0, 1, 2 pick indexes 0, 1, min(2, 1) = 1: the last
        // result repeats.
        const int index = qMin(rule.used, int(rule.results.size()) - 1);
        ++rule.used;
        // The first matching rule wins; later rules never see this call.
        return rule.results.at(index);
    }
    m_unmatched.append(call);
    return m_default;
}

QList<FakeCommandRunner::Call> FakeCommandRunner::calls() const
{
    QMutexLocker locker(&m_mutex);
    return m_calls;
}

QList<FakeCommandRunner::Call> FakeCommandRunner::callsTo(const QString& program) const
{
    QList<Call> matching;
    // calls() copies under the lock, and the filtering runs on that copy.
    for (const Call& call : calls()) {
        if (call.program == program)
            matching.append(call);
    }
    return matching;
}

QList<FakeCommandRunner::Call> FakeCommandRunner::detachedCalls() const
{
    QList<Call> detached;
    for (const Call& call : calls()) {
        // A run() call whose timeout equals DetachedTimeout lands here as well.
        if (call.timeoutMs == DetachedTimeout)
            detached.append(call);
    }
    return detached;
}

QList<FakeCommandRunner::Call> FakeCommandRunner::unmatchedCalls() const
{
    QMutexLocker locker(&m_mutex);
    return m_unmatched;
}

void FakeCommandRunner::clearCalls()
{
    QMutexLocker locker(&m_mutex);
    m_calls.clear();
    m_unmatched.clear();
}

CommandResult FakeCommandRunner::output(
    const QByteArray& standardOutput, int exitCode, const QByteArray& standardError)
{
    CommandResult result;
    result.started = true;
    result.finished = true;
    result.exitCode = exitCode;
    result.standardOutput = standardOutput;
    result.standardError = standardError;
    return result;
}

CommandResult FakeCommandRunner::timedOut(const QByteArray& partialOutput)
{
    CommandResult result;
    result.started = true;
    // Started but not finished marks a time-out; the exit code keeps its default.
    result.finished = false;
    result.standardOutput = partialOutput;
    return result;
}

CommandResult FakeCommandRunner::notStarted()
{
    return CommandResult {};
}

FakeCommandRunner::Matcher FakeCommandRunner::programIs(const QString& program)
{
    return [program](const QString& p, const QStringList&) { return p == program; };
}

FakeCommandRunner::Matcher FakeCommandRunner::argumentContains(
    const QString& program, const QString& fragment)
{
    return [program, fragment](const QString& p, const QStringList& arguments) {
        if (p != program)
            return false;
        for (const QString& argument : arguments) {
            // A substring of any single argument is enough.
            if (argument.contains(fragment))
                return true;
        }
        return false;
    };
}

bool FakeCommandRunner::startDetached(const QString& program, const QStringList& arguments)
{
    // The started flag comes from the matching rule's result or, when none matches, from the
    // default.
    return run(program, arguments, DetachedTimeout).started;
}
