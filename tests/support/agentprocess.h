#pragma once

#include <QByteArray>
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
    // An environment variable of the agent's, besides the test's own; call before start().
    void setEnvironment(const QString& name, const QString& value) { m_env.insert(name, value); }

    // Starts "tarn-client --headless" (plus the arguments) and waits until it runs.
    bool start(const QStringList& arguments = {});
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
    QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
    QByteArray m_output;
};
