#include "app/client.h"
#include "app/instancechannel.h"
#include "common/logging.h"
#include "common/paths.h"
#include "common/shutdownrecord.h"
#include "platform/processexit.h"
#include "platform/terminationsignals.h"
#include "ui/appicon.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QIcon>
#include <QLoggingCategory>

#include <cstring>
#include <initializer_list>
#include <memory>

namespace {

bool hasArgument(int argc, char** argv, std::initializer_list<const char*> names)
{
    for (int i = 1; i < argc; ++i) {
        for (const char* name : names) {
            if (std::strcmp(argv[i], name) == 0)
                return true;
        }
    }
    return false;
}

bool wantsHeadless(int argc, char** argv)
{
    return hasArgument(argc, argv, { "--headless" });
}

// Help and version only print a text; they must work where no display is (a service, ssh).
bool wantsTextOnly(int argc, char** argv)
{
    return hasArgument(argc, argv, { "-h", "--help", "-?", "--help-all", "-v", "--version" });
}

} // namespace

int main(int argc, char** argv)
{
    // By default the log holds what an operator needs (warnings, links, devices found and lost,
    // each server command in one line); the message texts and per-poll details are debug lines,
    // turned on with QT_LOGGING_RULES. Some distributions switch info output off by default.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("tarn.*.debug=false\ntarn.*.info=true"));

    // Headless runs (services, servers, tests) need no display and show no window or dialog.
    const bool headless = wantsHeadless(argc, argv);
    std::unique_ptr<QCoreApplication> app;
    if (headless || wantsTextOnly(argc, argv)) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        app = std::make_unique<QApplication>(argc, argv);
        // A tray program: closing a dialog (Escape, the window's close button) must never end
        // the agent; only the tray's Quit and the termination signals do.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    QCoreApplication::setApplicationVersion(QStringLiteral(TARN_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Tarn Client: the site agent of the LED video walls."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({ QStringLiteral("headless"),
        QStringLiteral("Run without the tray icon and without any dialog.") });
    parser.process(*app);

    if (!headless)
        QApplication::setWindowIcon(appIcon());

    auto* client = new Client();
    if (!client->isPrimaryInstance()) {
        // The lock refused this start; a person who starts the program again wants to see it.
        if (!headless && InstanceChannel::askToShowDevices(Paths::instanceSocketPath()))
            qCInfo(lcApp) << "The running instance shows its devices dialog.";
        delete client;
        return leaveMain(0);
    }
    quitOnTerminationSignals();

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<InstanceChannel> instanceChannel;
    if (!headless) {
        window = std::make_unique<MainWindow>(client);
        instanceChannel = std::make_unique<InstanceChannel>(Paths::instanceSocketPath());
        QObject::connect(instanceChannel.get(), &InstanceChannel::showDevicesRequested,
            window.get(), &MainWindow::on_showDevices);
        instanceChannel->listen();
    }

    const int exitCode = app->exec();

    client->closeServerConnections();
    delete client;
    instanceChannel.reset();
    window.reset();
    // A device thread stuck past the shut-down deadline may still use the application and the
    // process-wide objects: the process ends here, without destroying them under it. Everything
    // worth keeping (devices.json, settings) has been written by now.
    if (ShutdownRecord::threadsLeftRunning())
        endProcessNow(exitCode);
    app.reset();
    return leaveMain(exitCode);
}
