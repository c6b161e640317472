#pragma once

#include "testenvironment.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

// The built agent as a child process with a home of its own (settings, storage directory and
// lock file in a private temporary directory), the way an operator runs it. For tests that look
// at it from outside: what it sends, how much memory it holds, how long it takes to exit.
class AgentProcess
{
public:
    // Tests of the agent from outside write its settings as files (XDG_CONFIG_HOME), end it with
    // SIGTERM and read its memory from /proc: Linux only. On Windows (settings in the registry)
    // such a test skips with this reason.
    static constexpr bool supported() { return !TestsOnWindows; }
    static constexpr const char* unsupportedReason
        = "The agent as a child process is driven the Linux way (settings files, SIGTERM, /proc)";

    AgentProcess();
    ~AgentProcess(); // kills the agent if it still runs

    // Its private XDG_CONFIG_HOME, and the storage directory inside it.
    QString configDir() const;
    QString storageDir() const;

    // A setting in the agent's settings file; call before start().
    void setSetting(const QString& key, const QVariant& value);
    // Server URLs and the demo CA, so the agent links to test servers on loopback.
    void useServers(const QStringList& urls);
    // A devices.json listing these addresses as known devices (placeholder serials).
    void writeDevices(const QStringList& ips);

    // How start() runs the agent: "--headless" (the default) or with its tray and dialogs, for
    // tests that give it a display.
    void setHeadless(bool headless) { m_headless = headless; }
    // Environment variables set or removed for the agent, on top of this process's environment.
    void setEnvironment(const QString& name, const QString& value);
    void unsetEnvironment(const QString& name);
    // The environment start() gives the agent (its private home included), for a second start
    // of the program beside it.
    QProcessEnvironment environment() const;

    // Starts "tarn-client --headless" (plus the arguments) and waits until it runs.
    bool start(const QStringList& arguments = {});
    // Waits until the agent ended by itself; false when it still runs after timeoutMs.
    bool waitForExit(int timeoutMs);
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    bool isRunning() const;
    qint64 pid() const;

    // Resident and peak resident memory from /proc/<pid>/status, in KiB; -1 when unknown.
    qint64 residentKiB() const;
    qint64 peakResidentKiB() const;

    // What the agent wrote so far (standard output and error merged).
    QByteArray output();
    // Waits until its output contains the text; false after the time-out or when it ended.
    bool waitForOutput(const QByteArray& text, int timeoutMs);

    // Sends SIGTERM and waits for the exit. Returns the milliseconds it took, or -1 when the
    // agent still ran after timeoutMs (it is then killed).
    qint64 terminate(int timeoutMs);
    int exitCode() const { return m_process.exitCode(); }

private:
    qint64 statusFieldKiB(const char* field) const;

    QTemporaryDir m_home;
    QProcess m_process;
    QByteArray m_output;
    bool m_headless = true;
    QStringList m_unsetVariables;
    QList<QPair<QString, QString>> m_setVariables;
};
