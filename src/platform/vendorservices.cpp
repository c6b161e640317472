/*
 * Checks, starts and stops three groups of vendor software on Windows through tasklist, taskkill
 * and PowerShell, run by a CommandRunner with commandTimeoutMs. An Environment supplies the
 * platform flag, the file-existence test, the detached starter, the runner and the base directory,
 * so tests can replace each one. Status checks return a bool. Each launch method toggles: it
 * starts the software when it is not found running and stops it otherwise. It returns a Toggle
 * whose running state is set only when the outcome is known, plus a warning when the operator must
 * act. Off Windows every command reports not started, so checks read false.
 */
#include "platform/vendorservices.h"

#include "common/logging.h"
#include "platform/systeminfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString tasklist = QStringLiteral("tasklist");
const QString taskkill = QStringLiteral("taskkill");
// The process query is run as "powershell"; the service commands as "powershell.exe".
const QString powerShellShort = QStringLiteral("powershell");
const QString powerShellExe = QStringLiteral("powershell.exe");

const QString xCenterImage = QStringLiteral("xcenter_win.exe");
const QString uCenterImage = QStringLiteral("ucenter_win.exe");

const QString novaLctQuery
    = QStringLiteral("Get-Process MarsServerProvider, NovaMonitorManager, MonitorDaemon "
                     "-ErrorAction SilentlyContinue | Select-Object ProcessName");
const QString uCenterStatusQuery
    = QStringLiteral("(Get-Service -Name 'uCenter' -ErrorAction SilentlyContinue).Status");
const QString uCenterStop = QStringLiteral("Stop-Service -Name 'uCenter' -Force");
const QString uCenterStart = QStringLiteral("Start-Service -Name 'uCenter'");

// A command that could not start, or was killed at its time-out, has not succeeded.
bool succeeded(const CommandResult& result)
{
    // A result with started false (the default off Windows) or one killed at its time-out fails
    // even when exitCode reads 0.
    return result.started && result.finished && result.exitCode == 0;
}

QString text(const QByteArray& bytes)
{
    return QString::fromLocal8Bit(bytes);
}

} // namespace

const QString VendorServices::xCenterProgram
    = QStringLiteral("C:/Program Files (x86)/Nova Star/Coex VMP/Bin/xcenter/xcenter_win.exe");

const QStringList VendorServices::novaLctProcesses = {
    QStringLiteral("MarsServerProvider"),
    QStringLiteral("NovaMonitorManager"),
    QStringLiteral("MonitorDaemon"),
};

// Kept in the same order as novaLctProcesses, because launchNovaLCT pairs the two lists by index.
const QStringList VendorServices::novaLctProgramSuffixes = {
    QStringLiteral("/Nova Star/NovaLCT/Bin/LCTQuality/NewQualityAdjust/Resource/Mars/"
                   "MarsServerProvider.exe"),
    QStringLiteral("/Nova Star/NovaLCT/Bin/MonitorManager/NovaMonitorManager.exe"),
    QStringLiteral("/Nova Star/NovaLCT/Bin/MonitorDaemon/MonitorDaemon.exe"),
};

VendorServices::Environment VendorServices::Environment::native()
{
    Environment env;
#ifdef Q_OS_WIN
    env.windows = true;
#endif
    env.fileExists = [](const QString& path) { return QFile::exists(path); };
    env.startDetached = [](const QString& program) {
        return CommandRunner::instance()->startDetached(program, {});
    };
    // The parent of the per-user application data location.
    const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // absolutePath() drops the last path component, so a location ending in /Roaming/<app> gives
    // the Roaming directory, below which the suffixes are appended.
    env.novaLctBaseDir = QFileInfo(appData).absolutePath();
    return env;
}

VendorServices::VendorServices(Environment environment)
    : m_env(std::move(environment))
{
    // Missing callbacks are filled in: file tests fall back to QFile::exists, and starting always
    // fails, so a hand-built Environment without a starter launches nothing.
    if (!m_env.fileExists)
        m_env.fileExists = [](const QString& path) { return QFile::exists(path); };
    if (!m_env.startDetached)
        m_env.startDetached = [](const QString&) { return false; };
}

CommandResult VendorServices::run(const QString& program, const QStringList& arguments)
{
    // Off Windows the result is default-constructed, which callers read as not started with empty
    // output.
    if (!m_env.windows)
        return {}; // the programs do not exist here: not started
    CommandRunner* runner = m_env.runner ? m_env.runner : CommandRunner::instance();
    const CommandResult result = runner->run(program, arguments, commandTimeoutMs);
    // A run that started but did not finish was stopped at the time-out; it is logged and returned
    // unchanged.
    if (result.started && !result.finished)
        qCDebug(lcPlatform) << "Command timed out and was stopped:" << program << arguments;
    return result;
}

CommandResult VendorServices::powerShell(const QString& program, const QString& script)
{
    return run(program, { QStringLiteral("-Command"), script });
}

bool VendorServices::processListed(const QString& image)
{
    const CommandResult result
        = run(tasklist, { QStringLiteral("/FI"), QStringLiteral("IMAGENAME eq %1").arg(image) });
    // The image name is matched as a substring of the filtered tasklist output; empty output, as
    // off Windows, gives false.
    return text(result.standardOutput).contains(image);
}

bool VendorServices::xCenterListed()
{
    return processListed(xCenterImage);
}

bool VendorServices::uCenterListed()
{
    return processListed(uCenterImage);
}

bool VendorServices::novaLctListed()
{
    if (!m_env.windows)
        return false;
    const QString output = text(powerShell(powerShellShort, novaLctQuery).standardOutput);
    qCDebug(lcPlatform).noquote() << "PowerShell Output:" << output;
    // Any one of the three processes found counts as running.
    for (const QString& process : novaLctProcesses) {
        if (output.contains(process))
            return true;
    }
    return false;
}

bool VendorServices::checkXCenterStatus()
{
    const bool running = xCenterListed();
    qCDebug(lcPlatform).noquote() << "xCenter is" << (running ? "running." : "not running.");
    return running;
}

bool VendorServices::checkuCenterStatus()
{
    const bool running = uCenterListed();
    qCDebug(lcPlatform).noquote() << "uCenter is" << (running ? "running." : "not running.");
    return running;
}

bool VendorServices::checkNovaLCTStatus()
{
    const bool running = novaLctListed();
    qCDebug(lcPlatform).noquote() << "NovaLCT Services are"
                                  << (running ? "running." : "not running.");
    return running;
}

VendorServices::Toggle VendorServices::launchXCenter()
{
    Toggle toggle;
    // Whether to start or stop is decided by a fresh tasklist check, not by any earlier status
    // signal.
    if (!xCenterListed()) {
        if (!m_env.fileExists(xCenterProgram)) {
            qCDebug(lcPlatform).noquote()
                << "xCenter executable not found at path:" << xCenterProgram;
            // A missing executable returns a Toggle with neither a state nor a warning.
            return toggle;
        }
        if (m_env.startDetached(xCenterProgram)) {
            qCDebug(lcPlatform) << "xCenter started successfully.";
            toggle.running = true;
        } else {
            qCDebug(lcPlatform) << "Failed to start xCenter.";
        }
        return toggle;
    }

    qCDebug(lcPlatform) << "xCenter is already running. Attempting to terminate...";
    run(taskkill, { QStringLiteral("/F"), QStringLiteral("/IM"), xCenterImage });
    // Success is judged by listing the process again, not by taskkill's exit code. If it is still
    // listed, the operator is told to run elevated and the state stays running.
    if (!xCenterListed()) {
        qCDebug(lcPlatform) << "xCenter process terminated successfully.";
        toggle.running = false;
        return toggle;
    }
    qCDebug(lcPlatform) << "Failed to terminate xCenter. Admin privileges may be required.";
    toggle.warningTitle = QStringLiteral("Error");
    toggle.warningText
        = QStringLiteral("Failed to terminate xCenter. Please run the program as administrator.");
    toggle.running = true;
    return toggle;
}

QString VendorServices::uCenterServiceStatus()
{
    return text(powerShell(powerShellExe, uCenterStatusQuery).standardOutput).trimmed();
}

VendorServices::Toggle VendorServices::launchuCenter()
{
    Toggle toggle;
    if (!m_env.windows) {
        qCDebug(lcPlatform) << "uCenter service is not available on this system.";
        return toggle;
    }
    // Only the exact trimmed text "Running" counts; a stopped, pending or absent service takes the
    // start branch.
    if (uCenterServiceStatus() == QLatin1String("Running")) {
        qCDebug(lcPlatform) << "uCenter service is already running. Attempting to stop it...";
        const CommandResult stop = powerShell(powerShellExe, uCenterStop);
        if (succeeded(stop)) {
            qCDebug(lcPlatform) << "uCenter service stopped successfully.";
        } else {
            qCDebug(lcPlatform).noquote()
                << "Failed to stop uCenter service. Error:" << text(stop.standardError);
            qCDebug(lcPlatform) << "Attempting to force kill the service using taskkill...";
            const CommandResult kill
                = run(taskkill, { QStringLiteral("/F"), QStringLiteral("/IM"), uCenterImage });
            // When both Stop-Service and taskkill fail, the Toggle carries no state, so no running
            // signal follows.
            if (!succeeded(kill)) {
                qCDebug(lcPlatform)
                    << "Failed to terminate uCenter process using taskkill. Access Denied.";
                return toggle;
            }
            qCDebug(lcPlatform) << "uCenter process terminated successfully.";
        }
        toggle.running = false;
        return toggle;
    }

    qCDebug(lcPlatform) << "uCenter service is not running. Attempting to start it...";
    const CommandResult start = powerShell(powerShellExe, uCenterStart);
    if (succeeded(start)) {
        qCDebug(lcPlatform) << "uCenter service started successfully.";
        toggle.running = true;
    } else {
        qCDebug(lcPlatform).noquote()
            << "Failed to start uCenter service. Error:" << text(start.standardError);
        // A failed start reports not running, unlike the unknown state left by a failed stop.
        toggle.running = false;
    }
    return toggle;
}

QStringList VendorServices::novaLctPrograms() const
{
    QStringList programs;
    for (const QString& suffix : novaLctProgramSuffixes)
        programs.append(QDir::cleanPath(m_env.novaLctBaseDir + suffix));
    return programs;
}

VendorServices::Toggle VendorServices::launchNovaLCT()
{
    Toggle toggle;
    if (!novaLctListed()) {
        const QStringList programs = novaLctPrograms();
        qCDebug(lcPlatform).noquote() << "Resolved Parent Path:" << m_env.novaLctBaseDir;
        bool allExist = true;
        // Every path is checked and logged even after one is missing, so the log shows all three.
        for (int i = 0; i < programs.size(); ++i) {
            const bool exists = m_env.fileExists(programs.at(i));
            allExist = allExist && exists;
            qCDebug(lcPlatform).noquote()
                << QStringLiteral("%1 Path Attempt:").arg(novaLctProcesses.at(i)) << programs.at(i)
                << ", Exists:" << exists;
        }
        if (!allExist) {
            qCDebug(lcPlatform) << "NovaLCT executables not found at the expected paths.";
            return toggle;
        }
        bool allStarted = true;
        for (const QString& program : programs)
            allStarted = m_env.startDetached(program) && allStarted;
        if (allStarted) {
            qCDebug(lcPlatform) << "NovaLCT services started successfully.";
            toggle.running = true;
        } else {
            qCDebug(lcPlatform) << "Failed to start one or more NovaLCT services.";
        }
        return toggle;
    }

    qCDebug(lcPlatform) << "NovaLCT services are already running. Attempting to terminate...";
    bool allKilled = true;
    for (const QString& process : novaLctProcesses) {
        // Each process name gets ".exe" appended for taskkill; a failed kill only clears
        // allKilled, which affects the log alone.
        const CommandResult kill = run(taskkill,
            { QStringLiteral("/F"), QStringLiteral("/IM"), process + QStringLiteral(".exe") });
        qCDebug(lcPlatform).noquote()
            << QStringLiteral("%1 Kill Result:").arg(process) << kill.exitCode;
        allKilled = allKilled && succeeded(kill);
    }
    if (allKilled)
        qCDebug(lcPlatform) << "NovaLCT services terminated successfully.";
    else
        qCDebug(lcPlatform) << "Failed to terminate one or more NovaLCT services.";
    // Not running is reported even when a kill failed.
    toggle.running = false;
    return toggle;
}

bool VendorServices::cleanupRunKeysWhenElevated(SystemInfo& system)
{
    // Without elevation nothing is touched and false is returned.
    if (!system.isRunningAsAdmin()) {
        qCDebug(lcPlatform)
            << "Error: This application must be run as Administrator to modify registry keys.";
        return false;
    }
    system.cleanupRunKeys();
    // true means the cleanup ran, not that every key was removed. When run as root on a
    // non-PowerShell source it returns true, although cleanupRunKeys does nothing.
    return true;
}
