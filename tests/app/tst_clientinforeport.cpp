/*
 * Checks what ClientInfoReport puts in the machine description it sends, with SystemInfo fed
 * either by a FakeCommandRunner that answers PowerShell commands by a fragment of their arguments,
 * or by a temporary root of Linux-style system files. The fake's recorded calls are the main
 * instrument: counting them shows which values the report gathers once and which it asks for on
 * every report. Separate cases cover UUID failures, which are retried while a UUID that is absent
 * from the answer is kept, plus RAM module formatting, a machine with no network adapter, and heap
 * growth over many reports. main starts a QGuiApplication because the report reads the primary
 * screen.
 */
#include "app/clientinforeport.h"
#include "platform/systeminfo.h"

#include "fakecommandrunner.h"
#include "heapusage.h"
#include "logcapture.h"

#include "testenvironment.h"
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScreen>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <QtTest>

namespace {

const QString powerShell = QStringLiteral("powershell.exe");

// A complete hardware answer: UUID, board, BIOS, processor, memory totals, two memory modules (the
// second with a null manufacturer, an empty part number and a fractional size) and the GPU.
const QByteArray hardwareJson
    = R"({"UUID":"4C4C4544-0042-3510-8051-B4C04F4A3732","BaseBoardProduct":"0KM5PX",)"
      R"("BIOSVersion":"2.18.0","ProcessorName":"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz",)"
      R"("TotalMemoryGB":15.86,"FreeMemoryGB":9.1,"UsedMemoryGB":6.76,"Modules":[)"
      R"({"CapacityGB":8,"Manufacturer":"Samsung","PartNumber":"M378A1K43CB2-CTD",)"
      R"("DeviceLocator":"DIMM1","SpeedMHz":2666},)"
      R"({"CapacityGB":7.99,"Manufacturer":null,"PartNumber":"","DeviceLocator":"DIMM2",)"
      R"("SpeedMHz":2666.0}],"GPUName":"Intel(R) UHD Graphics 630","GPUDriver":"26.20.100.7262"})";

// Uptime as a table with a header row, a dashed rule and one row of figures, with CRLF line ends
// and leading spaces, which the report reads as 3 days, 4 hours, 5 minutes.
const QByteArray uptimeTable
    = "\r\nDays Hours Minutes\r\n---- ----- -------\r\n   3     4       5\r\n";

// A Windows machine as PowerShell describes it, answered by a fake runner.
struct FakeWindows
{
    // Holds the rules and records every call, so each test can both script the answers and count
    // the queries.
    FakeCommandRunner runner;

    // Starts with two DNS answers, one of them the link-local fe80::1, which
    // firstReportHasEveryKey expects the report to drop.
    FakeWindows() { answerAll(hardwareJson, "8.8.8.8\r\nfe80::1\r\n", uptimeTable); }

    // Clears the old rules first, so the five new answers replace the previous ones instead of
    // being added beside them.
    void answerAll(const QByteArray& hardware, const QByteArray& dns, const QByteArray& uptime)
    {
        runner.clearRules();
        answer("Win32_ComputerSystemProduct", { FakeCommandRunner::output(hardware) });
        answer("IsInRole", { FakeCommandRunner::output("True\r\n") });
        answer("Get-DnsClientServerAddress", { FakeCommandRunner::output(dns) });
        answer("Get-NetRoute", { FakeCommandRunner::output("192.168.1.254\r\n") });
        answer("LastBootUpTime", { FakeCommandRunner::output(uptime) });
    }
    // The rule matches any powershell.exe call whose arguments contain the fragment; with several
    // results, uuidErrorsAreNotCached expects them to be handed out one per call, in order.
    void answer(const QString& fragment, const QList<CommandResult>& results)
    {
        runner.addRule(FakeCommandRunner::argumentContains(powerShell, fragment), results);
    }
    // Counts hardware queries by looking for the class name in the joined arguments, so it also
    // finds the name when it sits inside a longer script argument.
    int hardwareQueries() const
    {
        int n = 0;
        for (const FakeCommandRunner::Call& call : runner.calls())
            n += call.arguments.join(' ').contains("Win32_ComputerSystemProduct") ? 1 : 0;
        return n;
    }
};

// Used to skip the no-adapter test on machines that have any interface that is up and not
// loopback.
bool hasNetworkAdapter()
{
    const QList<NetworkInterfaceEntry> interfaces = SystemInfo::networkInterfaces();
    for (const NetworkInterfaceEntry& entry : interfaces) {
        if (entry.up && !entry.loopback)
            return true;
    }
    return false;
}

} // namespace

class tst_ClientInfoReport : public QObject
{
    Q_OBJECT

private slots:
    void firstReportHasEveryKey();
    void laterReportsRefreshOnlyChangingValues();
    void uuidErrorsAreNotCached();
    void missingUuidIsCached();
    void failedHardwareQueryStillGivesFullReport();
    void ramModulesAppearOnceRead();
    void formatRamModules_data();
    void formatRamModules();
    void machineWithoutNetworkAdapters();
    void reportFromLocalFiles();
    void repeatedReportsStayBounded();
};

void tst_ClientInfoReport::firstReportHasEveryKey()
{
    FakeWindows windows;
    SystemInfo system(SystemInfo::Source::PowerShell, &windows.runner);
    ClientInfoReport report(&system);

    // The date argument only appears inside "firmware", after the fixed version: "V1.0.0
    // (2025/05/13)".
    const QJsonObject info = report.report("Hall A", "2025/05/13");

    const QStringList keys { "deviceName", "firmware", "isAdmin", "mac", "motherboard", "os",
        "processor", "ram", "screenResolution", "serial", "name", "dns", "gateway", "ip",
        "timezone", "uptime", "ramModules" };
    for (const QString& key : keys)
        QVERIFY2(info.contains(key), qPrintable(key));
    // The count rules out any key beyond the seventeen listed.
    QCOMPARE(info.size(), keys.size());

    QCOMPARE(info.value("deviceName").toString(), QSysInfo::machineHostName());
    QCOMPARE(info.value("firmware").toString(), "V1.0.0 (2025/05/13)");
    QCOMPARE(info.value("isAdmin").toBool(), true);
    QCOMPARE(info.value("mac").toString(), SystemInfo::macAddress());
    QCOMPARE(info.value("motherboard").toString(), "0KM5PX (2.18.0)");
    QCOMPARE(info.value("os").toString(), QSysInfo::prettyProductName());
    QCOMPARE(info.value("processor").toString(), "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    // Free memory comes in as 9.1 and is printed with two decimals as 9.10; total and used keep
    // their two decimals.
    QCOMPARE(info.value("ram").toString(), "15.86 GB (Used: 6.76 GB, Free: 9.10 GB)");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCOMPARE(info.value("screenResolution").toString(),
        QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()));
    QCOMPARE(info.value("serial").toString(), "4C4C4544-0042-3510-8051-B4C04F4A3732");
    QCOMPARE(info.value("name").toString(), "Hall A");
    QCOMPARE(info.value("dns").toArray(), QJsonArray { "8.8.8.8" });
    QCOMPARE(info.value("gateway").toString(), "192.168.1.254");
    QCOMPARE(info.value("ip").toString(), SystemInfo::localIp());
    QCOMPARE(info.value("timezone").toString(),
        QDateTime::currentDateTime().timeZone().displayName(
            QTimeZone::StandardTime, QTimeZone::LongName));
    QVERIFY(!info.value("timezone").toString().isEmpty());
    QCOMPARE(info.value("uptime").toString(), "3 days, 4 hours, 5 minutes");
    QCOMPARE(info.value("ramModules").toArray().size(), 2);

    // UUID query, administrator check, DNS, gateway, uptime: the UUID query first.
    const QList<FakeCommandRunner::Call> calls = windows.runner.calls();
    // Five calls means each value was asked for exactly once; unmatchedCalls being empty shows
    // every command hit a rule.
    QCOMPARE(calls.size(), 5);
    QVERIFY(calls.first().arguments.join(' ').contains("Win32_ComputerSystemProduct"));
    QVERIFY(windows.runner.unmatchedCalls().isEmpty());
}

void tst_ClientInfoReport::laterReportsRefreshOnlyChangingValues()
{
    FakeWindows windows;
    SystemInfo system(SystemInfo::Source::PowerShell, &windows.runner);
    ClientInfoReport report(&system);
    const QJsonObject first = report.report("Hall A", "2025/05/13");

    // The machine changes under the agent: other memory figures, DNS and uptime; a rename.
    windows.answerAll(R"({"UUID":"OTHER","TotalMemoryGB":32,"FreeMemoryGB":1,"UsedMemoryGB":31})",
        "1.1.1.1\r\n9.9.9.9\r\n", "Days Hours Minutes\r\n---- ----- -------\r\n   3     4       6");
    // Clears the calls recorded by the first report, so the counts below cover the second report
    // only.
    windows.runner.clearCalls();
    const QJsonObject second = report.report("Hall B", "2030/01/01");

    // These ten values are gathered once, so they must match the first report even though the fake
    // now answers differently.
    for (const char* key : { "deviceName", "firmware", "isAdmin", "mac", "motherboard", "os",
             "processor", "ram", "screenResolution", "serial" })
        QCOMPARE(second.value(key), first.value(key));
    QCOMPARE(second.value("deviceName").toString(), QSysInfo::machineHostName());
    QCOMPARE(second.value("name").toString(), "Hall B");
    QCOMPARE(second.value("uptime").toString(), "3 days, 4 hours, 6 minutes");
    QStringList dns;
    for (const QJsonValue& server : second.value("dns").toArray())
        dns.append(server.toString());
    // Sorted before comparing, because the test does not fix the order of the DNS servers.
    dns.sort();
    QCOMPARE(dns, (QStringList { "1.1.1.1", "9.9.9.9" }));
    QCOMPARE(second.value("ramModules"), first.value("ramModules"));

    // Only DNS, gateway and uptime are asked again.
    QCOMPARE(windows.runner.calls().size(), 3);
    QCOMPARE(windows.hardwareQueries(), 0);
    // Still the first UUID, not "OTHER": the cached value is kept.
    QCOMPARE(report.clientUuid(), "4C4C4544-0042-3510-8051-B4C04F4A3732");
}

void tst_ClientInfoReport::uuidErrorsAreNotCached()
{
    FakeWindows windows;
    windows.runner.clearRules();
    // Four answers in turn: the process times out, then output that is only a line break, then
    // text that is not JSON, then the real JSON.
    windows.answer("Win32_ComputerSystemProduct",
        { FakeCommandRunner::timedOut(), FakeCommandRunner::output("\r\n"),
            FakeCommandRunner::output("Get-CimInstance : Invalid class"),
            FakeCommandRunner::output(hardwareJson) });
    SystemInfo system(SystemInfo::Source::PowerShell, &windows.runner);
    ClientInfoReport report(&system);

    QCOMPARE(report.clientUuid(), "UUID Error: Process Failed");
    // Each failure shows up as a different error text, and the next call runs the query again
    // instead of keeping the error.
    QCOMPARE(report.clientUuid(), "UUID Error: No Data");
    QCOMPARE(report.clientUuid(), "UUID Error: Invalid JSON");
    // motherboard() starts no query of its own; it stays empty until a clientUuid call succeeds,
    // otherwise it would have used the fourth answer here.
    QVERIFY(report.motherboard().isEmpty());
    QCOMPARE(report.clientUuid(), "4C4C4544-0042-3510-8051-B4C04F4A3732");
    QCOMPARE(report.motherboard(), "0KM5PX (2.18.0)");
    QCOMPARE(report.processor(), "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
    QCOMPARE(report.ram(), "15.86 GB (Used: 6.76 GB, Free: 9.10 GB)");

    // Once read, building a message envelope starts no process.
    QCOMPARE(report.clientUuid(), "4C4C4544-0042-3510-8051-B4C04F4A3732");
    // Four queries in all: three failures and one success. The clientUuid and motherboard calls
    // made after the success were served from the cache.
    QCOMPARE(windows.hardwareQueries(), 4);
}

void tst_ClientInfoReport::missingUuidIsCached()
{
    FakeWindows windows;
    // Valid JSON that lacks "UUID", and empty DNS and uptime answers.
    windows.answerAll(R"({"BaseBoardProduct":"X570","BIOSVersion":"F20"})", "", "");
    SystemInfo system(SystemInfo::Source::PowerShell, &windows.runner);
    ClientInfoReport report(&system);

    LogCapture log;
    QCOMPARE(report.clientUuid(), "UUID Error: Not Found");
    QCOMPARE(report.clientUuid(), "UUID Error: Not Found");
    // Unlike a failed query, a missing UUID is remembered: the second call does not query again.
    QCOMPARE(windows.hardwareQueries(), 1);
    // The board and BIOS are still taken from the same answer that had no UUID.
    QCOMPARE(report.motherboard(), "X570 (F20)");
    QVERIFY(log.contains("Extracted Client UUID:"));
}

void tst_ClientInfoReport::failedHardwareQueryStillGivesFullReport()
{
    FakeWindows windows;
    // With no rules, every command goes unmatched; the report must still build all its other keys.
    windows.runner.clearRules(); // PowerShell cannot be started at all
    SystemInfo system(SystemInfo::Source::PowerShell, &windows.runner);
    ClientInfoReport report(&system);

    const QJsonObject info = report.report("Hall A", "");
    // 16 because "ramModules" only appears once a hardware answer has been read.
    QCOMPARE(info.size(), 16); // every key but "ramModules"
    QVERIFY(!info.contains("ramModules"));
    QCOMPARE(info.value("serial").toString(), "UUID Error: Process Failed");
    // An empty date still leaves the parentheses.
    QCOMPARE(info.value("firmware").toString(), "V1.0.0 ()");
    QCOMPARE(info.value("isAdmin").toBool(), false);
    // DNS falls back to a one-element array, not an empty one.
    QCOMPARE(info.value("dns").toArray(), QJsonArray { "Unknown" });
    QCOMPARE(info.value("gateway").toString(), "Unknown");
    QCOMPARE(info.value("uptime").toString(), "Unknown");
}

void tst_ClientInfoReport::ramModulesAppearOnceRead()
{
    // The first report's UUID query fails; a later envelope reads it, and the next report then
    // lists the modules although the values gathered once stay as they were.
    FakeWindows windows;
    windows.runner.clearRules();
    windows.answer("Win32_ComputerSystemProduct",
        { FakeCommandRunner::output(""), FakeCommandRunner::output(hardwareJson) });
    SystemInfo system(SystemInfo::Source::PowerShell, &windows.runner);
    ClientInfoReport report(&system);

    // The first hardware answer is empty, so this report has no modules and its serial becomes
    // "UUID Error: No Data".
    QVERIFY(!report.report("Hall A", "2025/05/13").contains("ramModules"));
    QCOMPARE(report.clientUuid(), "4C4C4544-0042-3510-8051-B4C04F4A3732");
    // The modules now appear, but the serial keeps the error text from the first report.
    const QJsonObject info = report.report("Hall A", "2025/05/13");
    QCOMPARE(info.value("ramModules").toArray().size(), 2);
    QCOMPARE(info.value("serial").toString(), "UUID Error: No Data");
}

void tst_ClientInfoReport::formatRamModules_data()
{
    QTest::addColumn<QByteArray>("module");
    QTest::addColumn<QString>("text");

    // Manufacturer, part number and locator come first, then size and speed: 8 and 2666 become "8
    // GB @ 2666 MHz".
    QTest::newRow("complete") << QByteArray(R"({"CapacityGB":8,"Manufacturer":"Samsung",)"
                                            R"("PartNumber":"M378A1K43CB2-CTD",)"
                                            R"("DeviceLocator":"DIMM1","SpeedMHz":2666})")
                              << "Samsung M378A1K43CB2-CTD (DIMM1) - 8 GB @ 2666 MHz";
    // A null manufacturer, an empty part number and a missing locator each become "Unknown"; 15.99
    // GB is rounded to 16 and 3200.0 MHz is printed without decimals.
    QTest::newRow("missing texts, fractional size") << QByteArray(
        R"({"CapacityGB":15.99,"Manufacturer":null,"PartNumber":"",)"
        R"("SpeedMHz":3200.0})") << "Unknown Unknown (Unknown) - 16 GB @ 3200 MHz";
}

void tst_ClientInfoReport::formatRamModules()
{
    QFETCH(QByteArray, module);
    QFETCH(QString, text);
    // Each row holds a single module, parsed into a one-element array, so exactly one formatted
    // line is expected back.
    const QJsonArray modules { QJsonDocument::fromJson(module).object() };
    QCOMPARE(ClientInfoReport::formatRamModules(modules), QJsonArray { text });
}

void tst_ClientInfoReport::machineWithoutNetworkAdapters()
{
    // This case can only run where no interface is up apart from loopback, for example inside a
    // separate network namespace.
    if (hasNetworkAdapter())
        QSKIP("this machine has a network adapter; run the test through scripts/netns.sh");
    FakeWindows windows;
    // The empty DNS answer yields "Unknown", as below.
    windows.answerAll(hardwareJson, "", uptimeTable);
    SystemInfo system(SystemInfo::Source::PowerShell, &windows.runner);
    ClientInfoReport report(&system);

    const QJsonObject info = report.report("Hall A", "2025/05/13");
    // With no adapter the MAC falls back to this fixed address.
    QCOMPARE(info.value("mac").toString(), "02:00:00:00:00:00");
    // The "ip" key must still be present, with an empty string.
    QVERIFY(info.contains("ip"));
    QCOMPARE(info.value("ip").toString(), "");
    QCOMPARE(info.value("dns").toArray(), QJsonArray { "Unknown" });
}

void tst_ClientInfoReport::reportFromLocalFiles()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // Each file sits at its usual path under the temporary root, which SystemInfo is given in
    // place of the real root.
    writeTestFile(root, "etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    writeTestFile(root, "sys/class/dmi/id/board_name", "PRIME B450M-A\n");
    writeTestFile(root, "sys/class/dmi/id/bios_version", "3211\n");
    writeTestFile(root, "proc/cpuinfo", "processor\t: 0\nmodel name\t: AMD Ryzen 5 3600\n");
    // 16777216 kB / 1048576 = 16 GB total, 4194304 kB = 4 GB available, so used is 16 − 4 = 12 GB,
    // as checked below.
    writeTestFile(root, "proc/meminfo", "MemTotal: 16777216 kB\nMemAvailable: 4194304 kB\n");
    writeTestFile(root, "etc/resolv.conf", "nameserver 10.0.0.53\nnameserver ::1\n");
    writeTestFile(root, "proc/net/route",
        "Iface\tDestination\tGateway\tFlags\nenp3s0\t00000000\t0100000A\t0003\n");
    // 90061 s = 86400 + 3600 + 60 + 1, that is 1 day, 1 hour and 1 minute (the leftover second is
    // dropped), reported as "1 days, 1 hours, 1 minutes".
    writeTestFile(root, "proc/uptime", "90061.00 12.00\n");

    FakeCommandRunner runner;
    SystemInfo system(SystemInfo::Source::LocalFiles, &runner, root.path());
    ClientInfoReport report(&system);
    const QJsonObject info = report.report("Hall A", "2025/05/13");

    QCOMPARE(info.value("serial").toString(), "0123456789abcdef0123456789abcdef");
    QCOMPARE(info.value("motherboard").toString(), "PRIME B450M-A (3211)");
    QCOMPARE(info.value("processor").toString(), "AMD Ryzen 5 3600");
    QCOMPARE(info.value("ram").toString(), "16.00 GB (Used: 12.00 GB, Free: 4.00 GB)");
    QCOMPARE(info.value("dns").toArray(), QJsonArray { "10.0.0.53" });
    QCOMPARE(info.value("gateway").toString(), "10.0.0.1");
    QCOMPARE(info.value("uptime").toString(), "1 days, 1 hours, 1 minutes");
    QVERIFY(!info.contains("ramModules"));
    // Reading files runs no command at all.
    QVERIFY(runner.calls().isEmpty());
}

// The report is asked for again and again over months, with the uptime changing each time.
void tst_ClientInfoReport::repeatedReportsStayBounded()
{
    FakeWindows windows;
    SystemInfo system(SystemInfo::Source::PowerShell, &windows.runner);
    ClientInfoReport report(&system);
    QJsonObject last = report.report("Hall A", "2025/05/13");
    // Each report asks the fake PowerShell three times, so fewer rounds keep the test quick;
    // the replaced strings would still take over a megabyte.
    const int rounds = heapRewriteRounds / 5;

    const qint64 growth = heapGrowthOf([&] {
        for (int i = 0; i < rounds; ++i) {
            // Clearing the recorded calls and the rules each round stops the fake itself from
            // growing, so only the report's own memory is measured.
            windows.runner.clearCalls();
            windows.runner.clearRules();
            // Only the uptime is answered, and its minutes cycle through i % 60; DNS and gateway
            // calls go unmatched.
            windows.answer("LastBootUpTime",
                { FakeCommandRunner::output(
                    QStringLiteral("Days Hours Minutes\r\n---- ----- -------\r\n 3 4 %1\r\n")
                        .arg(i % 60)
                        .toLatin1()) });
            last = report.report("Hall A", "2025/05/13");
        }
        // Clears the last round's calls before the measurement ends, so they are not counted as
        // growth.
        windows.runner.clearCalls();
    });
    // Shows the last round's uptime really replaced the earlier ones: minutes = (rounds − 1) % 60.
    QCOMPARE(last.value("uptime").toString(),
        QStringLiteral("3 days, 4 hours, %1 minutes").arg((rounds - 1) % 60));
    // heapGrowthOf reports a negative value when the heap in use cannot be measured.
    if (growth < 0)
        QSKIP("The allocator cannot tell how much heap is in use");
    QVERIFY2(growth < heapRewriteAllowance, qPrintable(QString::number(growth)));
}

// The report reads the primary screen, so the test runs a GUI application on the offscreen
// platform.
int main(int argc, char** argv)
{
    // An offscreen platform the caller already chose is kept; the variable is only set when it is
    // empty.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    tst_ClientInfoReport test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_clientinforeport.moc"
