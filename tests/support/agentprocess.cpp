/*
 * Runs the built agent as a child process inside a private temporary directory, which holds its
 * HOME, XDG_CONFIG_HOME and TMPDIR, so its settings file and storage directory live there and
 * vanish with the object. Tests write settings and devices.json before start(), then watch the
 * agent through its merged output, its /proc memory fields and terminate(). QProcess::readAll
 * drains what it returns, so every read goes through output(), which keeps the whole text in
 * m_output.
 */
#include "agentprocess.h"

#include "testenvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTest>

namespace {
QString settingsFile(const QString& configDir)
{
    // The INI file setSetting() writes, under the directory start() passes as XDG_CONFIG_HOME.
    return configDir + QStringLiteral("/Morvane/Tarn-Client.conf");
}
} // namespace

AgentProcess::AgentProcess()
    : m_home(QDir::tempPath() + QStringLiteral("/tarn-agent-XXXXXX"))
{
    // Made up front because start() points HOME and TMPDIR at these paths.
    for (const char* sub : { "home", "config", "tmp" })
        QDir(m_home.path()).mkpath(QString::fromLatin1(sub));
    // Merging stdout and stderr gives output() one ordered stream to search.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

AgentProcess::~AgentProcess()
{
    // Kill and wait before the members go, so the child does not outlive its temporary home.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

QString AgentProcess::configDir() const
{
    return m_home.filePath(QStringLiteral("config"));
}

QString AgentProcess::storageDir() const
{
    return configDir() + QStringLiteral("/tarn-client");
}

void AgentProcess::setSetting(const QString& key, const QVariant& value)
{
    QSettings settings(settingsFile(configDir()), QSettings::IniFormat);
    settings.setValue(key, value);
    // The QSettings object is local, so sync puts the value on disk before the agent starts and
    // reads it.
    settings.sync();
}

void AgentProcess::useServers(const QStringList& urls)
{
    setSetting(QStringLiteral("serverUrls"), urls);
    setSetting(QStringLiteral("caCertificates"), demoCertificateDir() + QStringLiteral("/ca.pem"));
}

void AgentProcess::writeDevices(const QStringList& ips)
{
    QJsonArray devices;
    for (const QString& ip : ips)
        devices.append(QJsonObject { { QStringLiteral("ip"), ip },
            { QStringLiteral("serial"), ip + QStringLiteral("@test") },
            { QStringLiteral("offline"), -1 } });
    QDir().mkpath(storageDir());
    QFile file(storageDir() + QStringLiteral("/devices.json"));
    // When the file cannot be opened, nothing is written and no error is reported.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(devices).toJson());
}

bool AgentProcess::start(const QStringList& arguments)
{
    // The three home variables override anything m_env holds, so the agent always stays inside the
    // private directory.
    QProcessEnvironment env = m_env;
    env.insert(QStringLiteral("HOME"), m_home.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
    env.insert(QStringLiteral("TMPDIR"), m_home.filePath(QStringLiteral("tmp")));
    m_process.setProcessEnvironment(env);
    m_process.start(QStringLiteral(TARN_CLIENT_BINARY),
        QStringList { QStringLiteral("--headless") } + arguments);
    // False when the process is not running within 20 seconds, e.g. when the binary cannot be
    // started.
    return m_process.waitForStarted(20000);
}

bool AgentProcess::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

qint64 AgentProcess::pid() const
{
    return m_process.processId();
}

qint64 AgentProcess::statusFieldKiB(const char* field) const
{
    // When the process has ended, the file cannot be opened and the caller gets -1.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

qint64 AgentProcess::residentKiB() const
{
    return statusFieldKiB("VmRSS");
}

qint64 AgentProcess::peakResidentKiB() const
{
    return statusFieldKiB("VmHWM");
}

QByteArray AgentProcess::output()
{
    m_output += m_process.readAll();
    return m_output;
}

bool AgentProcess::waitForOutput(const QByteArray& text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!output().contains(text)) {
        // One last check after the deadline or the exit still counts text written just before it.
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return output().contains(text);
        // qWait runs the event loop, so QProcess can take in new output between checks.
        QTest::qWait(20);
    }
    return true;
}

qint64 AgentProcess::terminate(int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    m_process.terminate();
    QDeadlineTimer deadline(timeoutMs);
    while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    // Keeps what the agent wrote up to its exit in m_output.
    output();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
        // The kill is not timed; -1 tells the caller SIGTERM alone did not end the agent.
        return -1;
    }
    return elapsed.elapsed();
}
