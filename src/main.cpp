#include "app/client.h"
#include "devices/fetchcontroller.h"
#include "platform/terminationsignals.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QNetworkAccessManager>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

bool wantsHeadless(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // The agent's log is its debug lines; some distributions switch debug output off by default.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("tarn.*.debug=true"));

    // Headless runs (services, servers, tests) need no display and show no window or dialog.
    const bool headless = wantsHeadless(argc, argv);
    std::unique_ptr<QCoreApplication> app;
    if (headless)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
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
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/app_icon.ico")));

    auto* client = new Client();
    if (!client->isPrimaryInstance()) {
        delete client;
        return 0;
    }
    quitOnTerminationSignals();

    std::unique_ptr<MainWindow> window;
    if (!headless)
        window = std::make_unique<MainWindow>(client);

    const int exitCode = app->exec();

    client->closeServerConnections();
    client->networkAccessManager()->deleteLater();
    delete client;
    window.reset();
    // A device thread stuck past the shut-down deadline may still use the application and the
    // process-wide objects: the process ends here, without destroying them under it. Everything
    // worth keeping (devices.json, settings) has been written by now.
    if (FetchController::threadsLeftRunning()) {
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    app.reset();
    return exitCode;
}
