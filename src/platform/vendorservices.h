#pragma once

#include "platform/commandrunner.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class SystemInfo;

// The controller vendor's own desktop software on this machine: NovaLCT (three background
// processes), xCenter (part of COEX VMP) and uCenter (a Windows service). They compete with the
// agent for the controllers, so the tray menu reports whether each runs and stops or starts it.
//
// Everything asks the system again through commands (tasklist, taskkill, PowerShell); nothing is
// remembered. Each call blocks its caller while its commands run, each command at most
// commandTimeoutMs before its process is killed, so callers run these off the GUI thread
// (VendorServiceControl). Where the vendor's programs cannot exist (anything but Windows) no
// command runs and everything reads "not running".
class VendorServices
{
public:
    static constexpr int commandTimeoutMs = 30000;

    // What the class may touch of the machine; tests replace every part.
    struct Environment
    {
        // Whether the Windows commands exist here. Without them nothing is run.
        bool windows = false;
        CommandRunner* runner = nullptr; // null: the process-wide runner
        std::function<bool(const QString& path)> fileExists;
        // Starts a program detached (no arguments, no working directory).
        std::function<bool(const QString& program)> startDetached;
        // The directory below which the NovaLCT programs live.
        QString novaLctBaseDir;

        // The machine the program runs on.
        static Environment native();
    };

    // The outcome of a toggle: the running state to announce, when there is one to announce,
    // and a text for the operator when a stop failed and needs more rights.
    struct Toggle
    {
        std::optional<bool> running;
        QString warningTitle;
        QString warningText;
    };

    explicit VendorServices(Environment environment = Environment::native());

    static const QString xCenterProgram;
    static const QStringList novaLctProcesses;
    // Below the NovaLCT base directory, in start order.
    static const QStringList novaLctProgramSuffixes;

    bool xCenterListed();
    bool uCenterListed();
    bool novaLctListed();

    // The status checks: log the state and return it.
    bool checkXCenterStatus();
    bool checkuCenterStatus();
    bool checkNovaLCTStatus();

    // Stop when running, start when stopped.
    Toggle launchXCenter();
    Toggle launchuCenter();
    Toggle launchNovaLCT();

    // Removes the vendor's monitor from the machine's Run keys, but only with administrator
    // rights (without them the keys cannot be written); returns whether it ran.
    static bool cleanupRunKeysWhenElevated(SystemInfo& system);

private:
    CommandResult run(const QString& program, const QStringList& arguments);
    CommandResult powerShell(const QString& program, const QString& script);
    bool processListed(const QString& image);
    // The trimmed status of the uCenter service ("Running", "Stopped", or empty).
    QString uCenterServiceStatus();
    QStringList novaLctPrograms() const;

    Environment m_env;
};
