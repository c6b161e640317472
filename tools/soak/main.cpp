// tarn-soak: a long run of the agent against many simulated controllers and two demo servers,
// sampling its memory, threads, descriptors and latency into CSV files and PNG charts.
//
//   scripts/netns.sh build/tools/tarn-soak --controllers 500 --minutes 60 --out soak-500
//   build/tools/tarn-soak --charts-only --out soak-500      (redraw the charts of a run)
#include "platform/terminationsignals.h"
#include "soakcharts.h"
#include "soakfamilies.h"
#include "soakrun.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLoggingCategory>
#include <QTimer>

#include <cstdio>

// Parses the options into SoakOptions, checks them, then runs a SoakRun until it reports finished
// or the event loop quits some other way. The charts are drawn from the output directory
// afterwards in both cases, but not when start() fails. Exit codes: 2 for invalid options, 1 when
// the run cannot start or --charts-only cannot draw, 130 for an interrupted run, otherwise the
// code that SoakRun::finished carries.
int main(int argc, char** argv)
{
    // Charts are drawn without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarn-soak"));
    // Hundreds of simulators would fill the terminal with their debug lines.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // Ctrl+C or SIGTERM end the run the normal way: the agent is stopped, the charts are drawn.
    quitOnTerminationSignals();

    // The names only feed the --families help text. Names given in the option are not checked
    // against them here.
    QStringList familyNames;
    for (const SoakFamily& family : soakFamilies())
        familyNames.append(family.name);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Soak run of tarn-client against simulated controllers and two demo servers. Run it "
        "through scripts/netns.sh."));
    parser.addHelpOption();
    const QCommandLineOption controllersOption(QStringLiteral("controllers"),
        QStringLiteral("Simulated controllers (127.0.1.1 on)."), QStringLiteral("n"),
        QStringLiteral("100"));
    const QCommandLineOption familiesOption(QStringLiteral("families"),
        QStringLiteral("Families, in turn, comma-separated: %1.").arg(familyNames.join(", ")),
        QStringLiteral("list"), QStringLiteral("vx"));
    const QCommandLineOption minutesOption(QStringLiteral("minutes"),
        QStringLiteral("Length of the run."), QStringLiteral("minutes"), QStringLiteral("5"));
    const QCommandLineOption sampleOption(QStringLiteral("sample-seconds"),
        QStringLiteral("Sampling period."), QStringLiteral("s"), QStringLiteral("5"));
    const QCommandLineOption intervalOption(QStringLiteral("command-ms"),
        QStringLiteral("Each server sends one command this often."), QStringLiteral("ms"),
        QStringLiteral("500"));
    const QCommandLineOption keyLagOption(QStringLiteral("key-lag-ms"),
        QStringLiteral("Each server learns the session keys the other issued this much later."),
        QStringLiteral("ms"), QStringLiteral("3000"));
    const QCommandLineOption scanOption(QStringLiteral("scan-interfaces"),
        QStringLiteral("Local addresses (veth pairs in the namespace) for the agent's broadcast "
                       "scans."),
        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption agentOption(QStringLiteral("agent"),
        QStringLiteral("The tarn-client executable."), QStringLiteral("path"),
        QCoreApplication::applicationDirPath() + QStringLiteral("/../src/tarn-client"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Output directory."),
        QStringLiteral("dir"), QStringLiteral("soak-out"));
    const QCommandLineOption noSpreadOption(QStringLiteral("no-spread"),
        QStringLiteral("Run the agent with every poll pass starting all polls at once (as it "
                       "once did), to compare with its spread polls."));
    const QCommandLineOption chartsOnlyOption(QStringLiteral("charts-only"),
        QStringLiteral("Only draw the charts of an earlier run in --out."));
    parser.addOptions(
        { controllersOption, familiesOption, minutesOption, sampleOption, intervalOption,
            keyLagOption, scanOption, agentOption, outOption, noSpreadOption, chartsOnlyOption });
    parser.process(app);

    SoakOptions options;
    options.controllers = parser.value(controllersOption).toInt();
    // Empty items are dropped, so "vx,,mx" gives two families and "," gives none, which the check
    // below rejects.
    options.families = parser.value(familiesOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Fractions are accepted: --minutes 0.5 gives 30 seconds and --sample-seconds 0.25 gives 250
    // ms. Text that is not a number converts to 0, which the check rejects everywhere except
    // --key-lag-ms and --scan-interfaces, where 0 is allowed.
    options.seconds = int(parser.value(minutesOption).toDouble() * 60);
    options.sampleMs = int(parser.value(sampleOption).toDouble() * 1000);
    options.commandIntervalMs = parser.value(intervalOption).toInt();
    options.keyLagMs = parser.value(keyLagOption).toInt();
    options.scanInterfaces = parser.value(scanOption).toInt();
    options.pollSpread = !parser.isSet(noSpreadOption);
    options.agentPath = QDir::cleanPath(parser.value(agentOption));
    options.outDir = QDir(parser.value(outOption)).absolutePath();

    // This returns before the option check, so in this mode only --out matters.
    if (parser.isSet(chartsOnlyOption))
        return drawSoakCharts(options.outDir) ? 0 : 1;
    // Accepts 1 to 60000 controllers, a sample period of at least 100 ms, a command interval of at
    // least 1 ms and 0 to 200 scan interfaces.
    if (options.controllers < 1 || options.controllers > 60000 || options.seconds < 1
        || options.sampleMs < 100 || options.commandIntervalMs < 1 || options.keyLagMs < 0
        || options.families.isEmpty() || options.scanInterfaces < 0
        || options.scanInterfaces > 200) {
        std::fprintf(stderr, "tarn-soak: invalid options\n");
        return 2;
    }

    int exitCode = 0;
    {
        // The block ends the run's lifetime before the charts are read from the output directory.
        SoakRun run(options);
        // exitCode keeps the run's code for after exec() returns. With &app as the context object,
        // the connection goes when the application does.
        QObject::connect(&run, &SoakRun::finished, &app, [&](int code) {
            exitCode = code;
            app.quit();
        });
        if (!run.start())
            return 1;
        app.exec();
        // exec() can also return through a quit that did not come from finished, such as a
        // termination signal. In that case the run is interrupted and 130 is returned, the shell's
        // code for an end by SIGINT (128 + 2).
        if (!run.isFinished()) {
            run.interrupt();
            exitCode = 130;
        }
    }
    // A failure to draw the charts is only reported; it leaves the exit code unchanged.
    if (!drawSoakCharts(options.outDir))
        std::fprintf(stderr, "tarn-soak: charts not drawn\n");
    return exitCode;
}
