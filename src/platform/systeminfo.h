#pragma once

#include "platform/commandrunner.h"
#include "platform/powershellparsers.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

// One network interface as far as choosing the machine's MAC address and local IP goes.
struct NetworkInterfaceEntry
{
    QString humanReadableName;
    bool up = false;
    bool loopback = false;
    QString hardwareAddress;
    QList<QHostAddress> addresses;
};

// The facts about the machine the agent runs on. On Windows they come from PowerShell commands
// run through the command runner; elsewhere from the files the kernel exposes below a root
// directory (normally "/", a temporary directory in tests).
class SystemInfo
{
public:
    enum class Source {
        PowerShell, // Windows: every fact through a PowerShell command
        LocalFiles, // Linux: /sys, /proc and /etc below the root directory
    };

    static constexpr int hardwareTimeoutMs = 5000;
    static constexpr int commandTimeoutMs = 30000;
    static constexpr char powerShell[] = "powershell.exe";
    static constexpr char fallbackMacAddress[] = "02:00:00:00:00:00";

    // Uses the source native to the platform the program was built for.
    explicit SystemInfo(CommandRunner* runner = CommandRunner::instance(),
        const QString& rootDir = QStringLiteral("/"));
    SystemInfo(Source source, CommandRunner* runner, const QString& rootDir = QStringLiteral("/"));

    static Source nativeSource();
    Source source() const { return m_source; }

    // Machine UUID, board, processor and memory. Failures come back with valid = false and an
    // error text in place of the UUID.
    HardwareInfo queryHardware();
    QStringList dnsServers();
    QString defaultGateway();
    QString uptime();
    bool isRunningAsAdmin();
    // Removes the vendor's monitor from the machine-wide Run keys (Windows only).
    void cleanupRunKeys();

    static QString macAddress();
    static QString localIp();
    // The choices themselves, over a given list of interfaces in system order.
    static QString macAddress(const QList<NetworkInterfaceEntry>& interfaces);
    static QString localIp(const QList<NetworkInterfaceEntry>& interfaces);
    static QList<NetworkInterfaceEntry> networkInterfaces();

    // The PowerShell script that prints the hardware object as compressed JSON.
    static QString hardwareScript();
    static QString runKeyCleanupScript(const QString& keyPath);
    static const QStringList& runKeyPaths();

private:
    CommandResult runPowerShell(const QString& script, int timeoutMs);
    QString readFile(const QString& relativePath) const;

    HardwareInfo queryHardwareWithPowerShell();
    HardwareInfo queryHardwareFromFiles() const;
    QStringList dnsServersFromFiles() const;
    QString defaultGatewayFromFiles() const;
    QString uptimeFromFiles() const;

    Source m_source;
    CommandRunner* m_runner;
    QString m_rootDir;
};
