/*
 * Gathers facts about the host for the agent: hardware, DNS servers, default gateway, uptime,
 * administrator rights and start-up registry entries. Each query first checks m_source. The
 * PowerShell source runs a script through runPowerShell and hands its standard output to a
 * PowerShellParsers function. The local-files source reads kernel and /etc files through readFile,
 * relative to m_rootDir, and builds the same result types, reusing PowerShellParsers helpers to
 * assemble them. MAC address and local IP come from Qt's interface list on either source, and the
 * choice is split into overloads that can run on a given list.
 */
#include "platform/systeminfo.h"

#include "common/logging.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QNetworkInterface>

#include <cmath>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const QString dnsCommand
    = QStringLiteral("Get-DnsClientServerAddress | Select-Object -ExpandProperty ServerAddresses");
// Asks for the next hop of the IPv4 default route, the PowerShell counterpart of reading the route
// table in defaultGatewayFromFiles.
const QString gatewayCommand = QStringLiteral(
    "Get-NetRoute -DestinationPrefix '0.0.0.0/0' | Select-Object -ExpandProperty NextHop");
// Prints the time since the last boot as Days, Hours and Minutes; the trimmed output goes to
// PowerShellParsers::parseUptime.
const QString uptimeCommand
    = QStringLiteral("(get-date) - (gcim Win32_OperatingSystem).LastBootUpTime"
                     " | Select-Object Days, Hours, Minutes");
// Prints whether the current Windows identity is in the Administrators role; parseAdminAnswer
// turns that text into a bool.
const QString adminCommand = QStringLiteral(
    "([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::GetCurrent())"
    ".IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)");

// Rounds the way PowerShell's [math]::Round(x, 2) does for the values seen here.
double roundTo2(double value)
{
    // For example 15.5625 becomes 1556.25, std::round gives 1556, and the result is 15.56.
    return std::round(value * 100.0) / 100.0;
}

// The value after the first colon of the first line whose label (before the colon) is `key`,
// as in /proc/cpuinfo and /proc/meminfo.
QString labelledValue(const QString& text, const QString& key)
{
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // colon > 0 skips lines that have no colon or start with one; only the first match counts,
        // so on a multi-processor /proc/cpuinfo the first core's "model name" is taken.
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0 && line.left(colon).trimmed() == key)
            return line.mid(colon + 1).trimmed();
    }
    // An empty string stands for a missing label, and every caller tests for emptiness.
    return {};
}

// A /proc/meminfo amount ("16318480 kB") in GB, or a negative number when it is missing.
double meminfoGb(const QString& meminfo, const QString& key)
{
    const QString value = labelledValue(meminfo, key);
    if (value.isEmpty())
        return -1.0;
    bool ok = false;
    // Only the number before the first space is read, dropping the unit; kB divided by 1024² gives
    // GB, so 16318480 kB is about 15.5625 and is later rounded to 15.56.
    const double kb = value.section(QLatin1Char(' '), 0, 0).toDouble(&ok);
    return ok ? kb / (1024.0 * 1024.0) : -1.0;
}

} // namespace

// Delegates with nativeSource(), so Windows builds query PowerShell and other builds read files.
SystemInfo::SystemInfo(CommandRunner* runner, const QString& rootDir)
    : SystemInfo(nativeSource(), runner, rootDir)
{ }

SystemInfo::SystemInfo(Source source, CommandRunner* runner, const QString& rootDir)
    : m_source(source)
    , m_runner(runner)
    , m_rootDir(rootDir)
{ }

SystemInfo::Source SystemInfo::nativeSource()
{
#ifdef Q_OS_WIN
    return Source::PowerShell;
#else
    return Source::LocalFiles;
#endif
}

CommandResult SystemInfo::runPowerShell(const QString& script, int timeoutMs)
{
    // A null runner falls back to the shared CommandRunner instance, so the three-argument
    // constructor may be given nullptr.
    CommandRunner* runner = m_runner ? m_runner : CommandRunner::instance();
    return runner->run(
        QString::fromLatin1(powerShell), { QStringLiteral("-Command"), script }, timeoutMs);
}

QString SystemInfo::readFile(const QString& relativePath) const
{
    // Paths are relative, with no leading slash, so joining them with m_rootDir can point into a
    // test directory. A missing or unreadable file gives an empty string, which every caller
    // treats as absent.
    QFile file(QDir(m_rootDir).filePath(relativePath));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll());
}

// ---------------------------------------------------------------------------------------------
// Hardware

QString SystemInfo::hardwareScript()
{
    // The two memory fields are divided by 1MB because they are in kilobytes. UsedMemoryGB
    // subtracts the already rounded values, the same order queryHardwareFromFiles follows.
    // -Compress prints the whole object on one line.
    return QStringLiteral(
        "$p = Get-CimInstance Win32_ComputerSystemProduct; "
        "$b = Get-CimInstance Win32_BaseBoard | Select-Object -First 1; "
        "$bios = Get-CimInstance Win32_BIOS | Select-Object -First 1; "
        "$cpu = Get-CimInstance Win32_Processor | Select-Object -First 1; "
        "$os = Get-CimInstance Win32_OperatingSystem; "
        "$total = [math]::Round($os.TotalVisibleMemorySize / 1MB, 2); "
        "$free = [math]::Round($os.FreePhysicalMemory / 1MB, 2); "
        "$modules = @(Get-CimInstance Win32_PhysicalMemory | ForEach-Object { [PSCustomObject]@{ "
        "CapacityGB = [math]::Round($_.Capacity / 1GB, 2); "
        "Manufacturer = $_.Manufacturer; "
        "PartNumber = ([string]$_.PartNumber).Trim(); "
        "DeviceLocator = $_.DeviceLocator; "
        "SpeedMHz = $_.Speed } }); "
        "$gpu = Get-CimInstance Win32_VideoController | Select-Object -First 1; "
        "[PSCustomObject]@{ "
        "UUID = $p.UUID; "
        "BaseBoardProduct = $b.Product; "
        "BIOSVersion = $bios.SMBIOSBIOSVersion; "
        "ProcessorName = $cpu.Name; "
        "TotalMemoryGB = $total; "
        "FreeMemoryGB = $free; "
        "UsedMemoryGB = [math]::Round($total - $free, 2); "
        "Modules = $modules; "
        "GPUName = $gpu.Name; "
        "GPUDriver = $gpu.DriverVersion "
        "} | ConvertTo-Json -Compress -Depth 3");
}

HardwareInfo SystemInfo::queryHardware()
{
    return m_source == Source::PowerShell ? queryHardwareWithPowerShell()
                                          : queryHardwareFromFiles();
}

HardwareInfo SystemInfo::queryHardwareWithPowerShell()
{
    qCDebug(lcPlatform) << "Attempting to get system information using PowerShell...";
    // The shorter hardwareTimeoutMs applies here; every other command gets commandTimeoutMs.
    const CommandResult result = runPowerShell(hardwareScript(), hardwareTimeoutMs);
    // Only a run that did not finish counts as a failure; a finished run with a non-zero exit code
    // is still parsed.
    if (!result.finished) {
        qCDebug(lcPlatform) << "Process failed to finish. Exit code:" << result.exitCode;
        HardwareInfo failed;
        // The failure travels in the uuid field as PowerShellParsers::uuidProcessFailed, and the
        // other fields keep their defaults.
        failed.uuid = QString::fromLatin1(PowerShellParsers::uuidProcessFailed);
        return failed;
    }
    return PowerShellParsers::parseHardware(QString::fromLocal8Bit(result.standardOutput));
}

HardwareInfo SystemInfo::queryHardwareFromFiles() const
{
    qCDebug(lcPlatform) << "Attempting to get system information from" << m_rootDir;
    // The same object the PowerShell query prints, so both sources describe the machine alike.
    QJsonObject object;
    // /etc/machine-id is read only when the DMI UUID reads empty.
    QString uuid = readFile(QStringLiteral("sys/class/dmi/id/product_uuid")).trimmed();
    if (uuid.isEmpty()) // readable by root only on most systems
        uuid = readFile(QStringLiteral("etc/machine-id")).trimmed();
    // A key whose file reads empty is left out of the object rather than inserted empty.
    if (!uuid.isEmpty())
        object.insert(QStringLiteral("UUID"), uuid);

    const QString board = readFile(QStringLiteral("sys/class/dmi/id/board_name")).trimmed();
    if (!board.isEmpty())
        object.insert(QStringLiteral("BaseBoardProduct"), board);
    const QString bios = readFile(QStringLiteral("sys/class/dmi/id/bios_version")).trimmed();
    if (!bios.isEmpty())
        object.insert(QStringLiteral("BIOSVersion"), bios);
    const QString processor
        = labelledValue(readFile(QStringLiteral("proc/cpuinfo")), QStringLiteral("model name"));
    if (!processor.isEmpty())
        object.insert(QStringLiteral("ProcessorName"), processor);

    const QString meminfo = readFile(QStringLiteral("proc/meminfo"));
    const double total = meminfoGb(meminfo, QStringLiteral("MemTotal"));
    double available = meminfoGb(meminfo, QStringLiteral("MemAvailable"));
    if (available < 0) // kernels before 3.14
        available = meminfoGb(meminfo, QStringLiteral("MemFree"));
    // The memory keys are set only when both figures parse, so all three appear together or none
    // does.
    if (total >= 0 && available >= 0) {
        const double totalGb = roundTo2(total);
        const double freeGb = roundTo2(available);
        object.insert(QStringLiteral("TotalMemoryGB"), totalGb);
        object.insert(QStringLiteral("FreeMemoryGB"), freeGb);
        // Used is computed from the rounded figures, as the PowerShell script does: 15.56 total
        // and 3.21 free give 12.35.
        object.insert(QStringLiteral("UsedMemoryGB"), roundTo2(totalGb - freeGb));
    }
    // No Modules, GPUName or GPUDriver keys are set on this path.
    return PowerShellParsers::hardwareFromJson(object);
}

// ---------------------------------------------------------------------------------------------
// Network

QStringList SystemInfo::dnsServers()
{
    if (m_source == Source::LocalFiles)
        return dnsServersFromFiles();
    // The output is parsed even when the command failed or timed out, so the parser sees whatever
    // was captured.
    const CommandResult result = runPowerShell(dnsCommand, commandTimeoutMs);
    return PowerShellParsers::parseDnsServers(QString::fromLocal8Bit(result.standardOutput));
}

QStringList SystemInfo::dnsServersFromFiles() const
{
    QStringList addresses;
    const QStringList lines
        = readFile(QStringLiteral("etc/resolv.conf")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // simplified() turns tabs and runs of spaces into single spaces, so a tab-separated
        // nameserver line still splits into two fields; commented lines start with "#" and don't
        // match.
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() >= 2 && fields.first() == QLatin1String("nameserver"))
            addresses.append(fields.at(1));
    }
    return PowerShellParsers::ipv4DnsServers(addresses);
}

QString SystemInfo::defaultGateway()
{
    if (m_source == Source::LocalFiles)
        return defaultGatewayFromFiles();
    const CommandResult result = runPowerShell(gatewayCommand, commandTimeoutMs);
    return PowerShellParsers::parseDefaultGateway(QString::fromLocal8Bit(result.standardOutput));
}

QString SystemInfo::defaultGatewayFromFiles() const
{
    // Iface Destination Gateway Flags ...: addresses as little-endian hexadecimal.
    const QStringList lines
        = readFile(QStringLiteral("proc/net/route")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        // The header line fails this test because its second field is "Destination"; only default
        // routes (destination 00000000) are considered, in file order.
        if (fields.size() < 3 || fields.at(1) != QLatin1String("00000000"))
            continue;
        bool ok = false;
        // A field such as "0101A8C0" parses to 0x0101A8C0; reading the low byte first gives
        // 192.168.1.1.
        const quint32 gateway = fields.at(2).toUInt(&ok, 16);
        if (!ok || gateway == 0) // a default route straight onto a link has no next hop
            continue;
        return QStringLiteral("%1.%2.%3.%4")
            .arg(gateway & 0xff)
            .arg((gateway >> 8) & 0xff)
            .arg((gateway >> 16) & 0xff)
            .arg((gateway >> 24) & 0xff);
    }
    // PowerShellParsers::unknown is returned when no default route has a next hop, or when the
    // file is missing.
    return QString::fromLatin1(PowerShellParsers::unknown);
}

QList<NetworkInterfaceEntry> SystemInfo::networkInterfaces()
{
    QList<NetworkInterfaceEntry> entries;
    // Interfaces keep the order Qt reports them in, and that order decides the pick in macAddress
    // and localIp.
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        NetworkInterfaceEntry entry;
        entry.humanReadableName = iface.humanReadableName();
        entry.up = iface.flags().testFlag(QNetworkInterface::IsUp);
        entry.loopback = iface.flags().testFlag(QNetworkInterface::IsLoopBack);
        entry.hardwareAddress = iface.hardwareAddress();
        const QList<QNetworkAddressEntry> addressEntries = iface.addressEntries();
        // Only the IP of each address entry is kept; netmask and broadcast are dropped.
        for (const QNetworkAddressEntry& addressEntry : addressEntries)
            entry.addresses.append(addressEntry.ip());
        entries.append(entry);
    }
    return entries;
}

QString SystemInfo::macAddress()
{
    return macAddress(networkInterfaces());
}

QString SystemInfo::macAddress(const QList<NetworkInterfaceEntry>& interfaces)
{
    for (const NetworkInterfaceEntry& entry : interfaces) {
        // The first interface that is up, not loopback and has a hardware address wins; later
        // interfaces are never examined.
        if (entry.up && !entry.loopback && !entry.hardwareAddress.isEmpty()) {
            qCDebug(lcPlatform) << "Found MAC Address:" << entry.hardwareAddress
                                << "on Interface:" << entry.humanReadableName;
            return entry.hardwareAddress;
        }
    }
    qCDebug(lcPlatform) << "No valid MAC address found using QNetworkInterface.";
    // With no such interface the fixed fallbackMacAddress is returned, never an empty string.
    return QString::fromLatin1(fallbackMacAddress);
}

QString SystemInfo::localIp()
{
    return localIp(networkInterfaces());
}

QString SystemInfo::localIp(const QList<NetworkInterfaceEntry>& interfaces)
{
    // An interface that is up may carry IPv6 only (tunnels, for one); the next one is asked then.
    for (const NetworkInterfaceEntry& entry : interfaces) {
        if (!entry.up || entry.loopback)
            continue;
        for (const QHostAddress& address : entry.addresses) {
            // IPv6 addresses are skipped; the first IPv4 address of the first qualifying interface
            // is returned.
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                return address.toString();
        }
    }
    // Unlike macAddress, this returns an empty string when no interface has IPv4.
    return {};
}

// ---------------------------------------------------------------------------------------------
// Uptime

QString SystemInfo::uptime()
{
    if (m_source == Source::LocalFiles)
        return uptimeFromFiles();
    const CommandResult result = runPowerShell(uptimeCommand, commandTimeoutMs);
    const QString output = QString::fromLocal8Bit(result.standardOutput).trimmed();
    // Both streams are logged for debugging only; the parse uses trimmed standard output alone.
    const QString errorOutput = QString::fromLocal8Bit(result.standardError).trimmed();
    if (!output.isEmpty())
        qCDebug(lcPlatform) << "PowerShell Output:" << output;
    if (!errorOutput.isEmpty())
        qCDebug(lcPlatform) << "PowerShell Error Output:" << errorOutput;
    return PowerShellParsers::parseUptime(output);
}

QString SystemInfo::uptimeFromFiles() const
{
    // "<seconds since boot> <idle seconds>"
    const QString text = readFile(QStringLiteral("proc/uptime")).trimmed();
    bool ok = false;
    // Only the first field is read. For example "93784.52 …" gives 1563 whole minutes, passed on
    // as 1 day, 2 hours and 3 minutes.
    const double seconds = text.section(QLatin1Char(' '), 0, 0).toDouble(&ok);
    // An empty or missing file fails the parse and gives the unknown text.
    if (!ok || seconds < 0)
        return QString::fromLatin1(PowerShellParsers::unknown);
    const qint64 totalMinutes = static_cast<qint64>(seconds) / 60;
    return PowerShellParsers::formatUptime(
        totalMinutes / (24 * 60), (totalMinutes / 60) % 24, totalMinutes % 60);
}

// ---------------------------------------------------------------------------------------------
// Elevation and start-up entries

bool SystemInfo::isRunningAsAdmin()
{
    // The PowerShell source asks Windows. Otherwise the effective user id decides, and builds that
    // are not Unix get false.
    if (m_source == Source::PowerShell) {
        const CommandResult result = runPowerShell(adminCommand, commandTimeoutMs);
        return PowerShellParsers::parseAdminAnswer(QString::fromLocal8Bit(result.standardOutput));
    }
#ifdef Q_OS_UNIX
    return geteuid() == 0;
#else
    return false;
#endif
}

const QStringList& SystemInfo::runKeyPaths()
{
    // The native registry view and the WOW6432Node view used by 32-bit programs; the static list
    // is built on the first call.
    static const QStringList paths = {
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"),
        QStringLiteral(
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"),
    };
    return paths;
}

QString SystemInfo::runKeyCleanupScript(const QString& keyPath)
{
    // QString::arg fills every %1 with the key path. Checking for the value first makes an absent
    // entry print a message instead of an error.
    return QStringLiteral(
        "if (Get-ItemProperty -Path 'Registry::%1' -Name 'NovaMonitorManager' -ErrorAction "
        "SilentlyContinue) { Remove-ItemProperty -Path 'Registry::%1' -Name "
        "'NovaMonitorManager' -Force; Write-Output 'Successfully removed "
        "NovaMonitorManager from %1' } else { Write-Output 'NovaMonitorManager not found "
        "in %1' }")
        .arg(keyPath);
}

void SystemInfo::cleanupRunKeys()
{
    if (m_source != Source::PowerShell)
        return; // there are no Run keys outside Windows
    for (const QString& keyPath : runKeyPaths()) {
        const CommandResult result = runPowerShell(runKeyCleanupScript(keyPath), commandTimeoutMs);
        // Each key is tried even when the previous one failed; a non-zero exit code only adds the
        // error output to the log.
        qCDebug(lcPlatform) << QString::fromLocal8Bit(result.standardOutput).trimmed();
        if (result.exitCode != 0)
            qCDebug(lcPlatform) << "Error removing from path:" << keyPath
                                << QString::fromLocal8Bit(result.standardError).trimmed();
    }
}
