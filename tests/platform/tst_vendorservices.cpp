/*
 * Checks the VendorServices toggles and status checks through an injected Environment: a Windows
 * flag, a command runner, callbacks for file existence and detached starts, and a base directory.
 * FakeWindows supplies all of these, so each toggle's path is driven only by canned tasklist,
 * taskkill and PowerShell answers. The tests check the returned Toggle, meaning the optional
 * running state and any warning, as well as the exact commands issued and the log lines. The last
 * tests use the real ProcessCommandRunner to show that a hanging process is killed at its
 * time-out, and a BlockingRunner behind VendorServiceControl to show that a hanging command does
 * not block the caller.
 */
#include "platform/systeminfo.h"
#include "platform/vendorservicecontrol.h"
#include "platform/vendorservices.h"

#include "fakecommandrunner.h"
#include "logcapture.h"
#include "testenvironment.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <optional>

// Lets std::optional<bool> serve as a QTest data column; an empty optional stands for a toggle
// that ended without a known state.
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

const QString tasklist = QStringLiteral("tasklist");
const QString taskkill = QStringLiteral("taskkill");
const QString powerShellExe = QStringLiteral("powershell.exe");
// The exact tasklist filter arguments the fake must see for each program's status check.
const QStringList xCenterQuery
    = { QStringLiteral("/FI"), QStringLiteral("IMAGENAME eq xcenter_win.exe") };
const QStringList uCenterQuery
    = { QStringLiteral("/FI"), QStringLiteral("IMAGENAME eq ucenter_win.exe") };

// What tasklist prints when no process matches; the check must read this as not running.
const QByteArray noTasks = "INFO: No tasks are running which match the specified criteria.\r\n";
// A tasklist listing that names the program's image, which reads as running.
const QByteArray xCenterTask = "\r\nImage Name                     PID Session Name\r\n"
                               "========================= ======== ================\r\n"
                               "xcenter_win.exe               4312 Console\r\n";

// Arguments for force-killing every process with the given image name.
QStringList killArgs(const QString& image)
{
    return { QStringLiteral("/F"), QStringLiteral("/IM"), image };
}

QStringList psArgs(const QString& script)
{
    return { QStringLiteral("-Command"), script };
}

// The exact uCenter service scripts: the status query, then the forced stop and the start used by
// the toggle.
const QString serviceStatus
    = QStringLiteral("(Get-Service -Name 'uCenter' -ErrorAction SilentlyContinue).Status");
const QString serviceStop = QStringLiteral("Stop-Service -Name 'uCenter' -Force");
const QString serviceStart = QStringLiteral("Start-Service -Name 'uCenter'");

// A Windows machine whose commands the fake runner answers and whose files and program starts
// the test decides.
struct FakeWindows
{
    FakeCommandRunner runner;
    // Paths that fileExists reports as present; any other path is missing.
    QStringList existing;
    // Records, in order, every program passed to startDetached, including starts that report
    // failure.
    QStringList started;
    bool startSucceeds = true;

    // The callbacks capture this, so the FakeWindows object must outlive the VendorServices that
    // uses the returned environment, and a copy of it would still report to the original.
    VendorServices::Environment environment()
    {
        VendorServices::Environment env;
        env.windows = true;
        env.runner = &runner;
        env.fileExists = [this](const QString& path) { return existing.contains(path); };
        env.startDetached = [this](const QString& program) {
            started.append(program);
            return startSucceeds;
        };
        // novaLctPrograms builds paths from the same base string, so the two must stay equal.
        env.novaLctBaseDir = QStringLiteral("C:/Users/op/AppData/Roaming");
        return env;
    }

    // The full program paths, base directory plus each suffix in the suffix order, against which
    // the tests compare the started list.
    QStringList novaLctPrograms() const
    {
        QStringList programs;
        for (const QString& suffix : VendorServices::novaLctProgramSuffixes)
            programs.append(QStringLiteral("C:/Users/op/AppData/Roaming") + suffix);
        return programs;
    }
};

// A runner whose commands block until the test lets them go, like a vendor tool that hangs.
class BlockingRunner : public CommandRunner
{
public:
    // Signals entered, then waits until the test releases it; the returned output names the
    // xCenter image, so once released the status check reads as running.
    CommandResult run(const QString&, const QStringList&, int) override
    {
        entered.release();
        release.acquire();
        return FakeCommandRunner::output("xcenter_win.exe");
    }
    bool startDetached(const QString&, const QStringList&) override { return false; }
    // Both semaphores start at zero, so run always waits until the test calls release.
    QSemaphore entered;
    QSemaphore release;
};

} // namespace

class tst_VendorServices : public QObject
{
    Q_OBJECT

private slots:
    void novaLctListed_data();
    void novaLctListed();
    void processListed_data();
    void processListed();
    void withoutWindowsNothingRuns();
    void novaLctToggleKillsAllThree_data();
    void novaLctToggleKillsAllThree();
    void novaLctStartsTheThreePrograms_data();
    void novaLctStartsTheThreePrograms();
    void uCenterToggle_data();
    void uCenterToggle();
    void xCenterToggle_data();
    void xCenterToggle();
    void everyCommandHasTheTimeout();
    void runKeyCleanupOnlyWhenElevated_data();
    void runKeyCleanupOnlyWhenElevated();
    void hangingCommandIsKilledAtItsTimeout();
    void hangingCommandDoesNotBlockTheCaller();
};

void tst_VendorServices::novaLctListed_data()
{
    // Each row gives the runner's answer to the single PowerShell status query and whether the
    // services should count as running.
    QTest::addColumn<CommandResult>("answer");
    QTest::addColumn<bool>("running");

    const QByteArray header = "\r\nProcessName\r\n-----------\r\n";
    QTest::newRow("all three") << FakeCommandRunner::output(
        header + "MarsServerProvider\r\nMonitorDaemon\r\nNovaMonitorManager\r\n")
                               << true;
    // One of the three process names is enough to count as running.
    QTest::newRow("only MonitorDaemon")
        << FakeCommandRunner::output(header + "MonitorDaemon\r\n") << true;
    QTest::newRow("none") << FakeCommandRunner::output("") << false;
    // The name match is case-sensitive, so a lower-case name does not count.
    QTest::newRow("other case does not count")
        << FakeCommandRunner::output(header + "monitordaemon\r\n") << false;
    // A time-out or a run that never started reads as not running.
    QTest::newRow("timed out") << FakeCommandRunner::timedOut() << false;
    QTest::newRow("no PowerShell") << FakeCommandRunner::notStarted() << false;
}

void tst_VendorServices::novaLctListed()
{
    QFETCH(CommandResult, answer);
    QFETCH(bool, running);
    FakeWindows machine;
    machine.runner.addRule(FakeCommandRunner::programIs(QStringLiteral("powershell")), { answer });
    VendorServices services(machine.environment());
    LogCapture log;

    QCOMPARE(services.checkNovaLCTStatus(), running);
    // One PowerShell call with the exact Get-Process script, whatever the answer.
    QCOMPARE(machine.runner.calls().size(), 1);
    QCOMPARE(machine.runner.calls().first().arguments,
        psArgs(QStringLiteral("Get-Process MarsServerProvider, NovaMonitorManager, MonitorDaemon "
                              "-ErrorAction SilentlyContinue | Select-Object ProcessName")));
    // The output line is logged in every row, even when the run timed out or never started.
    QVERIFY(log.contains(QStringLiteral("PowerShell Output:")));
    QVERIFY(log.contains(running ? QStringLiteral("NovaLCT Services are running.")
                                 : QStringLiteral("NovaLCT Services are not running.")));
}

void tst_VendorServices::processListed_data()
{
    QTest::addColumn<bool>("xCenter");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("running");

    QTest::newRow("xCenter listed") << true << xCenterTask << true;
    QTest::newRow("xCenter absent") << true << noTasks << false;
    // uCenter uses its own tasklist filter; upper-case image text is not matched, so the check is
    // case-sensitive.
    QTest::newRow("uCenter listed")
        << false << QByteArray("ucenter_win.exe  88 Services\r\n") << true;
    QTest::newRow("uCenter upper case") << false << QByteArray("UCENTER_WIN.EXE  88\r\n") << false;
}

void tst_VendorServices::processListed()
{
    QFETCH(bool, xCenter);
    QFETCH(QByteArray, output);
    QFETCH(bool, running);
    FakeWindows machine;
    machine.runner.setResult(
        tasklist, xCenter ? xCenterQuery : uCenterQuery, FakeCommandRunner::output(output));
    VendorServices services(machine.environment());
    LogCapture log;

    const bool listed = xCenter ? services.checkXCenterStatus() : services.checkuCenterStatus();
    QCOMPARE(listed, running);
    // Only the filter for the chosen program may be used.
    QVERIFY(machine.runner.unmatchedCalls().isEmpty());
    const QString name = xCenter ? QStringLiteral("xCenter") : QStringLiteral("uCenter");
    QVERIFY(log.contains(
        name + (running ? QStringLiteral(" is running.") : QStringLiteral(" is not running."))));
}

void tst_VendorServices::withoutWindowsNothingRuns()
{
#ifdef Q_OS_WIN
    QSKIP("Only outside Windows do the vendor's programs not exist");
#endif
    FakeCommandRunner runner;
    runner.setDefaultResult(
        FakeCommandRunner::output("xcenter_win.exe ucenter_win.exe MonitorDaemon"));
    // The native environment outside Windows has the flag off; the test then installs a runner and
    // a start callback that would report running and success, to prove neither is consulted.
    VendorServices::Environment env = VendorServices::Environment::native();
    QVERIFY(!env.windows);
    env.runner = &runner;
    QStringList started;
    env.startDetached = [&started](const QString& program) {
        started.append(program);
        return true;
    };
    VendorServices services(env);

    QVERIFY(!services.checkXCenterStatus());
    QVERIFY(!services.checkuCenterStatus());
    QVERIFY(!services.checkNovaLCTStatus());
    // Without Windows each toggle returns an empty running value instead of true or false.
    QVERIFY(!services.launchXCenter().running.has_value());
    QVERIFY(!services.launchuCenter().running.has_value());
    QVERIFY(!services.launchNovaLCT().running.has_value());
    QVERIFY(runner.calls().isEmpty());
    QVERIFY(started.isEmpty());
}

void tst_VendorServices::novaLctToggleKillsAllThree_data()
{
    QTest::addColumn<QList<int>>("exitCodes");
    QTest::addColumn<QString>("message");

    // Exit codes for the three kills, in the order of the images list below.
    QTest::newRow("all killed") << QList<int> { 0, 0, 0 }
                                << QStringLiteral("NovaLCT services terminated successfully.");
    // Only MonitorDaemon was running: the other two kills find nothing and exit 128.
    QTest::newRow("only one was running") << QList<int> { 128, 128,
        0 } << QStringLiteral("Failed to terminate one or more NovaLCT services.");
}

void tst_VendorServices::novaLctToggleKillsAllThree()
{
    QFETCH(QList<int>, exitCodes);
    QFETCH(QString, message);
    FakeWindows machine;
    // The status answer lists MonitorDaemon, so the toggle takes the kill path instead of starting
    // anything.
    machine.runner.addRule(FakeCommandRunner::programIs(QStringLiteral("powershell")),
        { FakeCommandRunner::output("ProcessName\r\n-----------\r\nMonitorDaemon\r\n") });
    const QStringList images = { QStringLiteral("MarsServerProvider.exe"),
        QStringLiteral("NovaMonitorManager.exe"), QStringLiteral("MonitorDaemon.exe") };
    for (int i = 0; i < images.size(); ++i)
        machine.runner.setResult(
            taskkill, killArgs(images.at(i)), FakeCommandRunner::output("", exitCodes.at(i)));
    VendorServices services(machine.environment());
    LogCapture log;

    const VendorServices::Toggle toggle = services.launchNovaLCT();

    // After the kill path, running is false even when some kills failed.
    QCOMPARE(toggle.running, std::optional<bool>(false));
    const QList<FakeCommandRunner::Call> kills = machine.runner.callsTo(taskkill);
    // All three programs are killed in this order, whichever of them were listed as running.
    QCOMPARE(kills.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(kills.at(i).arguments, killArgs(images.at(i)));
    QVERIFY(log.contains(
        QStringLiteral("NovaLCT services are already running. Attempting to terminate...")));
    QVERIFY(
        log.contains(QStringLiteral("MarsServerProvider Kill Result: %1").arg(exitCodes.at(0))));
    QVERIFY(log.contains(QStringLiteral("MonitorDaemon Kill Result: %1").arg(exitCodes.at(2))));
    QVERIFY(log.contains(message));
    QVERIFY(machine.started.isEmpty());
}

void tst_VendorServices::novaLctStartsTheThreePrograms_data()
{
    // index into novaLctPrograms removed from the existing paths, or -1 to keep them all.
    QTest::addColumn<int>("missing"); // index of a missing program, -1 for none
    QTest::addColumn<bool>("startSucceeds");
    QTest::addColumn<std::optional<bool>>("running");
    QTest::addColumn<QString>("message");

    QTest::newRow("all present") << -1 << true << std::optional<bool>(true)
                                 << QStringLiteral("NovaLCT services started successfully.");
    QTest::newRow("one missing") << 1 << true << std::optional<bool>()
                                 << QStringLiteral(
                                        "NovaLCT executables not found at the expected paths.");
    QTest::newRow("start fails") << -1 << false << std::optional<bool>()
                                 << QStringLiteral("Failed to start one or more NovaLCT services.");
}

void tst_VendorServices::novaLctStartsTheThreePrograms()
{
    QFETCH(int, missing);
    QFETCH(bool, startSucceeds);
    QFETCH(std::optional<bool>, running);
    QFETCH(QString, message);
    FakeWindows machine;
    // Empty status output means not running, so the toggle takes the start path.
    machine.runner.addRule(FakeCommandRunner::programIs(QStringLiteral("powershell")),
        { FakeCommandRunner::output("") });
    machine.existing = machine.novaLctPrograms();
    if (missing >= 0)
        machine.existing.removeAt(missing);
    machine.startSucceeds = startSucceeds;
    VendorServices services(machine.environment());
    LogCapture log;

    // A missing program or a failed start leaves running empty instead of false.
    QCOMPARE(services.launchNovaLCT().running, running);
    QVERIFY(log.contains(QStringLiteral("Resolved Parent Path: C:/Users/op/AppData/Roaming")));
    QVERIFY(log.contains(QStringLiteral("NovaMonitorManager Path Attempt: ")));
    QVERIFY(log.contains(message));
    // If any program is missing, none is started, so all paths are checked first; when starts
    // fail, all three are still attempted.
    QCOMPARE(machine.started, missing >= 0 ? QStringList() : machine.novaLctPrograms());
    QVERIFY(machine.runner.callsTo(taskkill).isEmpty());
}

void tst_VendorServices::uCenterToggle_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<int>("stopExit");
    QTest::addColumn<int>("killExit");
    QTest::addColumn<int>("startExit");
    QTest::addColumn<std::optional<bool>>("running");
    QTest::addColumn<QString>("message");

    // A service status other than Running starts the service; a start exit code of 1 gives running
    // false, with the stderr text "denied" in the message.
    QTest::newRow("stopped then started")
        << QByteArray("Stopped\r\n") << 0 << 0 << 0 << std::optional<bool>(true)
        << QStringLiteral("uCenter service started successfully.");
    QTest::newRow("start fails") << QByteArray("Stopped\r\n") << 0 << 0 << 1
                                 << std::optional<bool>(false)
                                 << QStringLiteral(
                                        "Failed to start uCenter service. Error: denied");
    // Empty status, as for an absent service, is treated as stopped, so a start is attempted.
    QTest::newRow("no such service")
        << QByteArray("") << 0 << 0 << 1 << std::optional<bool>(false)
        << QStringLiteral("uCenter service is not running. Attempting to start it...");
    QTest::newRow("running then stopped")
        << QByteArray("Running\r\n") << 0 << 0 << 0 << std::optional<bool>(false)
        << QStringLiteral("uCenter service stopped successfully.");
    // When Stop-Service fails, the process is force-killed and the toggle still reports not
    // running.
    QTest::newRow("stop fails, kill works")
        << QByteArray("Running\r\n") << 1 << 0 << 0 << std::optional<bool>(false)
        << QStringLiteral("uCenter process terminated successfully.");
    // When both stop and kill fail, the running state is left empty.
    QTest::newRow("stop and kill fail")
        << QByteArray("Running\r\n") << 1 << 1 << 0 << std::optional<bool>()
        << QStringLiteral("Failed to terminate uCenter process using taskkill. Access Denied.");
}

void tst_VendorServices::uCenterToggle()
{
    QFETCH(QByteArray, status);
    QFETCH(int, stopExit);
    QFETCH(int, killExit);
    QFETCH(int, startExit);
    QFETCH(std::optional<bool>, running);
    QFETCH(QString, message);
    FakeWindows machine;
    machine.runner.setResult(
        powerShellExe, psArgs(serviceStatus), FakeCommandRunner::output(status));
    machine.runner.setResult(
        powerShellExe, psArgs(serviceStop), FakeCommandRunner::output("", stopExit, "denied"));
    // Stop and start share the stderr text "denied", which shows up in the start failure message.
    machine.runner.setResult(
        powerShellExe, psArgs(serviceStart), FakeCommandRunner::output("", startExit, "denied"));
    machine.runner.setResult(taskkill, killArgs(QStringLiteral("ucenter_win.exe")),
        FakeCommandRunner::output("", killExit));
    VendorServices services(machine.environment());
    LogCapture log;

    QCOMPARE(services.launchuCenter().running, running);
    QVERIFY2(log.contains(message), qPrintable(log.text()));
    QVERIFY(machine.runner.unmatchedCalls().isEmpty());
    const bool wasRunning = status.trimmed() == "Running";
    // taskkill is used only when the service was running and Stop-Service failed.
    QCOMPARE(machine.runner.callsTo(taskkill).size(), wasRunning && stopExit != 0 ? 1 : 0);
}

void tst_VendorServices::xCenterToggle_data()
{
    // Each entry answers one tasklist call in turn: the first is the status check, and a second
    // one checks again after the kill.
    QTest::addColumn<QList<QByteArray>>("listings"); // successive tasklist outputs
    QTest::addColumn<bool>("programExists");
    QTest::addColumn<bool>("startSucceeds");
    QTest::addColumn<std::optional<bool>>("running");
    QTest::addColumn<bool>("warning");
    QTest::addColumn<QString>("message");

    QTest::newRow("stopped, started")
        << QList<QByteArray> { noTasks } << true << true << std::optional<bool>(true) << false
        << QStringLiteral("xCenter started successfully.");
    // When the program file is missing, nothing is started and the running state is empty.
    QTest::newRow("not installed")
        << QList<QByteArray> { noTasks } << false << true << std::optional<bool>() << false
        << QStringLiteral("xCenter executable not found at path:");
    QTest::newRow("start fails") << QList<QByteArray> { noTasks } << true << false
                                 << std::optional<bool>() << false
                                 << QStringLiteral("Failed to start xCenter.");
    QTest::newRow("running, killed")
        << QList<QByteArray> { xCenterTask, noTasks } << true << true << std::optional<bool>(false)
        << false << QStringLiteral("xCenter process terminated successfully.");
    // If the second listing still shows the process, running stays true and a warning title and
    // text are returned for the caller to show.
    QTest::newRow("running, survives kill")
        << QList<QByteArray> { xCenterTask, xCenterTask } << true << true
        << std::optional<bool>(true) << true
        << QStringLiteral("Failed to terminate xCenter. Admin privileges may be required.");
}

void tst_VendorServices::xCenterToggle()
{
    QFETCH(QList<QByteArray>, listings);
    QFETCH(bool, programExists);
    QFETCH(bool, startSucceeds);
    QFETCH(std::optional<bool>, running);
    QFETCH(bool, warning);
    QFETCH(QString, message);
    FakeWindows machine;
    QList<CommandResult> answers;
    for (const QByteArray& listing : listings)
        answers.append(FakeCommandRunner::output(listing));
    // setResults hands out the listings in order, one per matching call.
    machine.runner.setResults(tasklist, xCenterQuery, answers);
    machine.runner.setResult(
        taskkill, killArgs(QStringLiteral("xcenter_win.exe")), FakeCommandRunner::output(""));
    if (programExists)
        machine.existing.append(VendorServices::xCenterProgram);
    machine.startSucceeds = startSucceeds;
    VendorServices services(machine.environment());
    LogCapture log;

    const VendorServices::Toggle toggle = services.launchXCenter();
    QCOMPARE(toggle.running, running);
    QVERIFY(log.contains(message));
    QCOMPARE(!toggle.warningText.isEmpty(), warning);
    if (warning) {
        QCOMPARE(toggle.warningTitle, QStringLiteral("Error"));
        QCOMPARE(toggle.warningText,
            QStringLiteral(
                "Failed to terminate xCenter. Please run the program as administrator."));
    }
    // The kill is issued only when the first listing showed the process running.
    QCOMPARE(machine.runner.callsTo(taskkill).size(), listings.size() > 1 ? 1 : 0);
}

void tst_VendorServices::everyCommandHasTheTimeout()
{
    FakeWindows machine;
    // A default answer that names every program, with exit code 1, pushes the toggles down their
    // longer paths so that many commands are issued.
    machine.runner.setDefaultResult(
        FakeCommandRunner::output("Running xcenter_win.exe MonitorDaemon", 1));
    VendorServices services(machine.environment());
    services.launchXCenter();
    services.launchuCenter();
    services.launchNovaLCT();
    services.checkuCenterStatus();

    const QList<FakeCommandRunner::Call> calls = machine.runner.calls();
    // At least eight calls must have been made across the four operations, so the loop below
    // checks a real spread of commands.
    QVERIFY(calls.size() >= 8);
    // Each command must carry the 30000 ms time-out.
    for (const FakeCommandRunner::Call& call : calls)
        QCOMPARE(call.timeoutMs, 30000);
}

void tst_VendorServices::runKeyCleanupOnlyWhenElevated_data()
{
    QTest::addColumn<QByteArray>("adminAnswer");
    QTest::addColumn<int>("cleanups");

    // Only a True answer leads to the two Run-key cleanups; a False or empty answer runs only the
    // admin query.
    QTest::newRow("elevated") << QByteArray("True\r\n") << 2;
    QTest::newRow("not elevated") << QByteArray("False\r\n") << 0;
    QTest::newRow("no answer") << QByteArray() << 0;
}

void tst_VendorServices::runKeyCleanupOnlyWhenElevated()
{
    QFETCH(QByteArray, adminAnswer);
    QFETCH(int, cleanups);
    FakeCommandRunner runner;
    // Rules match on a substring of the PowerShell arguments, so the admin query and both cleanup
    // scripts each get their own answer.
    runner.addRule(FakeCommandRunner::argumentContains(powerShellExe, QStringLiteral("IsInRole")),
        { FakeCommandRunner::output(adminAnswer) });
    runner.addRule(
        FakeCommandRunner::argumentContains(powerShellExe, QStringLiteral("NovaMonitorManager")),
        { FakeCommandRunner::output("NovaMonitorManager not found") });
    SystemInfo system(SystemInfo::Source::PowerShell, &runner);
    LogCapture log;

    QCOMPARE(VendorServices::cleanupRunKeysWhenElevated(system), cleanups > 0);
    QCOMPARE(runner.calls().size(), 1 + cleanups);
    // The message asking for Administrator rights is logged exactly when no cleanup ran.
    QCOMPARE(log.contains(QStringLiteral("must be run as Administrator")), cleanups == 0);
}

void tst_VendorServices::hangingCommandIsKilledAtItsTimeout()
{
    constexpr int TimeoutMs = 300;
    // The real process runner, so this test checks an actual kill and not the fake's reporting.
    ProcessCommandRunner runner;
    QElapsedTimer clock;
    clock.start();
#ifdef Q_OS_WIN
    // Waits for a key on its input, which stays open and silent.
    const CommandResult result = runner.run(
        QStringLiteral("cmd.exe"), { QStringLiteral("/c"), QStringLiteral("pause") }, TimeoutMs);
#else
    // The command would run 100 times as long as its time-out.
    const CommandResult result = runner.run(
        QStringLiteral("sleep"), { QString::number(100 * TimeoutMs / 1000) }, TimeoutMs);
#endif
    // The process started but did not finish, so the runner reports a time-out rather than a
    // normal exit.
    QVERIFY(result.started);
    QVERIFY(!result.finished);
    // The bound is 30 × 300 ms = 9 s, while sleep would run 100 × 300 / 1000 = 30 s, so passing
    // means the runner did not wait for the process to end.
    QVERIFY2(clock.elapsed() < 30 * TimeoutMs, "the process was waited for instead of killed");
}

void tst_VendorServices::hangingCommandDoesNotBlockTheCaller()
{
    BlockingRunner runner;
    VendorServices::Environment env;
    env.windows = true;
    env.runner = &runner;
    // Runs the checks through VendorServiceControl, which reports results by signal instead of a
    // return value.
    VendorServiceControl control(env);
    QSignalSpy running(&control, &VendorServiceControl::xCenterRunning);

    control.checkXCenterStatus();
    // Waits up to 10 s until the blocking command has really begun.
    QVERIFY(runner.entered.tryAcquire(1, 10000));

    // The command hangs on the service thread; this thread's events still run.
    bool timerRan = false;
    QTimer::singleShot(10, this, [&timerRan]() { timerRan = true; });
    QTRY_VERIFY_WITH_TIMEOUT(timerRan, 10000);
    // No result may arrive while the command is still blocked.
    QVERIFY(running.isEmpty());

    // Lets the blocked command return, after which exactly one xCenterRunning signal must arrive,
    // carrying true because the output names the xCenter image.
    runner.release.release();
    QTRY_COMPARE_WITH_TIMEOUT(running.size(), 1, 10000);
    QCOMPARE(running.first().first().toBool(), true);
}

TARN_ISOLATED_TEST_MAIN(tst_VendorServices)
#include "tst_vendorservices.moc"
