/*
 * Checks how SystemInfo gathers machine facts such as hardware, DNS servers, default gateway,
 * uptime, admin state and the MAC and IP choice, from two sources. The pure PowerShellParsers
 * functions get canned PowerShell output. The PowerShell source runs through a FakeCommandRunner
 * that records each call's program, arguments and time-out. The local-file source reads a fake
 * root directory that writeTestFile builds inside a QTemporaryDir. Interface choice works on
 * hand-built NetworkInterfaceEntry lists, and many tests also capture the log with LogCapture to
 * check which branch a reader took.
 */
#include "platform/powershellparsers.h"
#include "platform/systeminfo.h"

#include "fakecommandrunner.h"
#include "logcapture.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace PowerShellParsers;

// Lets NetworkInterfaceEntry, and so a QList of it, live in a QVariant, which the interfaceChoice
// data column needs.
Q_DECLARE_METATYPE(NetworkInterfaceEntry)

namespace {

// The exact program name every PowerShell call must use; the fake runner's setResult rules match
// it literally, so any other spelling would leave a call unmatched.
const QString powerShell = QStringLiteral("powershell.exe");

// The uptime table as Windows PowerShell prints it.
const QByteArray uptimeTable
    = "\r\nDays Hours Minutes\r\n---- ----- -------\r\n   3     4       5\r\n\r\n";

// One compressed JSON object of the kind the hardware script prints. Modules is a one-element
// array. The memory figures show the two-decimal formatting: FreeMemoryGB 9.1 is expected back as
// "9.10 GB". The "full" parser row, the time-out test and the decode test all share this object.
const QByteArray hardwareJson
    = R"({"UUID":"4C4C4544-0042-3510-8051-B4C04F4A3732","BaseBoardProduct":"0KM5PX",)"
      R"("BIOSVersion":"2.18.0","ProcessorName":"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz",)"
      R"("TotalMemoryGB":15.86,"FreeMemoryGB":9.1,"UsedMemoryGB":6.76,)"
      R"("Modules":[{"CapacityGB":8,"Manufacturer":"Samsung","PartNumber":"M378A1K43CB2-CTD",)"
      R"("DeviceLocator":"DIMM1","SpeedMHz":2666}],"GPUName":"Intel(R) UHD Graphics 630",)"
      R"("GPUDriver":"26.20.100.7262"})";

// Builds an interface entry from plain values; each address string becomes a QHostAddress, and the
// list order is kept because localIp is expected to pick the first IPv4 address in that order.
NetworkInterfaceEntry adapter(
    const QString& name, bool up, bool loopback, const QString& mac, const QStringList& addresses)
{
    NetworkInterfaceEntry entry;
    entry.humanReadableName = name;
    entry.up = up;
    entry.loopback = loopback;
    entry.hardwareAddress = mac;
    for (const QString& address : addresses)
        entry.addresses.append(QHostAddress(address));
    return entry;
}

} // namespace

// Each private slot is a QtTest case; every slot with a _data partner is run once per row that
// partner adds.
class tst_SystemInfo : public QObject
{
    Q_OBJECT

private slots:
    // Pure readers of PowerShell answers
    void parseUptime_data();
    void parseUptime();
    void parseDnsServers_data();
    void parseDnsServers();
    void parseHardware_data();
    void parseHardware();
    void parseAdminAnswer_data();
    void parseAdminAnswer();
    void parseDefaultGateway();

    // The PowerShell source through the command runner
    void powerShellCommands_data();
    void powerShellCommands();
    void hardwareQueryTimesOut();
    void hardwareQueryDecodesAnswer();
    void uptimeLogsBothOutputs();
    void cleanupRunKeysVisitsBothKeys();
    void notStartedPowerShellFallsBack();

    // The local-file source
    void hardwareFromFiles();
    void hardwareFallsBackToMachineId();
    void hardwareWithoutAnyFiles();
    void dnsFromResolvConf();
    void gatewayFromRouteTable_data();
    void gatewayFromRouteTable();
    void uptimeFromProc_data();
    void uptimeFromProc();
    void localSourceRunsNoCommands();
    void readsTheRealProcFiles();

    // Interface choice
    void interfaceChoice_data();
    void interfaceChoice();
};

// ---------------------------------------------------------------------------------------------

void tst_SystemInfo::parseUptime_data()
{
    // Each row gives the raw PowerShell text, the formatted uptime or "Unknown", and a fragment
    // that must appear in the captured log, which shows which branch the parser took.
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("logLine");

    // CRLF endings, a leading blank line and padded columns, as real PowerShell prints them; the
    // parser must find the number row after the header and the dash line.
    QTest::newRow("table") << QString::fromLatin1(uptimeTable) << "3 days, 4 hours, 5 minutes"
                           << "Parsed Days: 3 Hours: 4 Minutes: 5";
    // Bare LF endings and unpadded numbers also parse, and values pass through unchanged, so 120
    // days is not folded into larger units.
    QTest::newRow("plain newlines") << "Days Hours Minutes\n---- ----- -------\n120 23 59"
                                    << "120 days, 23 hours, 59 minutes"
                                    << "Extracted Data Line:";
    // Output that is only whitespace counts as no output at all, not as a malformed table.
    QTest::newRow("empty") << "  \r\n "
                           << "Unknown"
                           << "No output from PowerShell. Returning Unknown.";
    // Without the dash line only two lines remain, which fails the line-count check before any
    // regex is tried.
    QTest::newRow("two lines") << "Days Hours Minutes\r\n   3     4       5"
                               << "Unknown"
                               << "Unexpected output format. Returning Unknown.";
    // Empty lines are dropped before counting, so three raw lines with blank ones between still
    // count as two.
    QTest::newRow("blank lines do not count") << "Days Hours Minutes\n\n\n   3     4       5"
                                              << "Unknown"
                                              << "Unexpected output format. Returning Unknown.";
    // The right number of lines but no digits in the data row reaches the regex and fails there.
    QTest::newRow("no numbers") << "Days Hours Minutes\r\n---- ----- -------\r\n   a     b       c"
                                << "Unknown"
                                << "Regex did not match the expected format. Returning Unknown.";
    // Only two numbers fail the regex, so it needs all three of days, hours and minutes.
    QTest::newRow("two numbers") << "Days Hours\r\n---- -----\r\n   3     4"
                                 << "Unknown"
                                 << "Regex did not match the expected format. Returning Unknown.";
}

void tst_SystemInfo::parseUptime()
{
    QFETCH(QString, output);
    QFETCH(QString, expected);
    QFETCH(QString, logLine);
    LogCapture log;
    QCOMPARE(PowerShellParsers::parseUptime(output), expected);
    // Double quotes are stripped from the captured text first, so the fragment matches whether or
    // not the logger quoted the logged values.
    QVERIFY2(log.text().remove(QLatin1Char('"')).contains(logLine), qPrintable(log.text()));
}

void tst_SystemInfo::parseDnsServers_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("expected");

    // The link-local IPv6 server with its zone suffix is dropped and only the IPv4 one kept.
    QTest::newRow("IPv6 and IPv4") << "fe80::1%12\r\n192.168.1.1\r\n"
                                   << QStringList { "192.168.1.1" };
    // The same server reported by two adapters appears once, and the IPv6 entry among them is
    // dropped.
    QTest::newRow("duplicates over adapters")
        << "8.8.8.8\r\n1.1.1.1\r\n2001:4860:4860::8888\r\n8.8.8.8\r\n"
        << QStringList { "8.8.8.8", "1.1.1.1" };
    QTest::newRow("bare newlines")
        << "10.0.0.1\n10.0.0.2" << QStringList { "10.0.0.1", "10.0.0.2" };
    // When every entry is IPv6, the result is the one-element list {"Unknown"}, not an empty list.
    QTest::newRow("only IPv6") << "fec0:0:0:ffff::1\r\nfec0:0:0:ffff::2"
                               << QStringList { "Unknown" };
    QTest::newRow("empty") << "\r\n" << QStringList { "Unknown" };
}

void tst_SystemInfo::parseDnsServers()
{
    QFETCH(QString, output);
    QFETCH(QStringList, expected);
    QStringList servers = PowerShellParsers::parseDnsServers(output);
    // Both lists are sorted first, so the test pins down which servers come back but not their
    // order.
    servers.sort();
    expected.sort();
    QCOMPARE(servers, expected);
}

void tst_SystemInfo::parseHardware_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QString>("motherboard");
    QTest::addColumn<QString>("processor");
    QTest::addColumn<QString>("ram");
    QTest::addColumn<int>("modules");
    QTest::addColumn<QString>("logLine");

    // The motherboard string is the board product followed by the BIOS version in parentheses, and
    // RAM reads total, then used, then free, all with two decimals.
    QTest::newRow("full") << QString::fromLatin1(hardwareJson) << true
                          << "4C4C4544-0042-3510-8051-B4C04F4A3732"
                          << "0KM5PX (2.18.0)"
                          << "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"
                          << "15.86 GB (Used: 6.76 GB, Free: 9.10 GB)" << 1
                          << "Extracted Client UUID:";
    // JSON nulls become "Unknown", an integer total of 8 is still printed as "8.00 GB", and an
    // empty Modules array gives no modules.
    QTest::newRow("nulls from CIM")
        << R"({"UUID":"U-1","BaseBoardProduct":null,"BIOSVersion":"F.10","ProcessorName":null,)"
           R"("TotalMemoryGB":8,"FreeMemoryGB":2.5,"UsedMemoryGB":5.5,"Modules":[]})"
        << true << "U-1"
        << "Unknown (F.10)"
        << "Unknown"
        << "8.00 GB (Used: 5.50 GB, Free: 2.50 GB)" << 0 << "Extracted Client UUID:";
    // PowerShell prints a one-element array as a bare object, so a Modules object must still count
    // as one module; the absent memory fields become 0.00.
    QTest::newRow("one module unwrapped")
        << R"({"UUID":"U-2","Modules":{"CapacityGB":16,"SpeedMHz":3200}})" << true << "U-2"
        << "Unknown (Unknown)"
        << "Unknown"
        << "0.00 GB (Used: 0.00 GB, Free: 0.00 GB)" << 1 << "Extracted Client UUID:";
    // A missing UUID is reported in the uuid text while the result stays valid, so valid only
    // tracks whether usable JSON arrived.
    QTest::newRow("no UUID") << R"({"BaseBoardProduct":"X570"})" << true << "UUID Error: Not Found"
                             << "X570 (Unknown)"
                             << "Unknown"
                             << "0.00 GB (Used: 0.00 GB, Free: 0.00 GB)" << 0
                             << "Extracted Client UUID:";
    // Blank output is invalid with the "No Data" uuid text, and the other text fields stay empty
    // instead of "Unknown".
    QTest::newRow("empty") << "\r\n  " << false << "UUID Error: No Data"
                           << ""
                           << ""
                           << "" << 0 << "No output. Possibly invalid command or permissions.";
    // Error text that is not JSON gives the "Invalid JSON" uuid text.
    QTest::newRow("error text") << "Get-CimInstance : Access denied" << false
                                << "UUID Error: Invalid JSON"
                                << ""
                                << ""
                                << "" << 0 << "Failed to parse JSON from PowerShell output.";
    // A top-level JSON array is rejected the same way, since the reader needs a single object.
    QTest::newRow("array") << R"([{"UUID":"U-3"}])" << false << "UUID Error: Invalid JSON"
                           << ""
                           << ""
                           << "" << 0 << "Failed to parse JSON from PowerShell output.";
}

void tst_SystemInfo::parseHardware()
{
    QFETCH(QString, output);
    QFETCH(bool, valid);
    QFETCH(QString, uuid);
    QFETCH(QString, motherboard);
    QFETCH(QString, processor);
    QFETCH(QString, ram);
    QFETCH(int, modules);
    QFETCH(QString, logLine);

    LogCapture log;
    const HardwareInfo info = PowerShellParsers::parseHardware(output);
    QCOMPARE(info.valid, valid);
    QCOMPARE(info.uuid, uuid);
    QCOMPARE(info.motherboard, motherboard);
    QCOMPARE(info.processor, processor);
    QCOMPARE(info.ram, ram);
    QCOMPARE(info.modules.size(), modules);
    QVERIFY2(log.contains(logLine), qPrintable(log.text()));
}

void tst_SystemInfo::parseAdminAnswer_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("admin");
    // Only the exact word True after trimming counts as elevated; the next rows show that lower
    // case is refused and that True inside other text is not searched for.
    QTest::newRow("elevated") << "True\r\n" << true;
    QTest::newRow("not elevated") << "False\r\n" << false;
    QTest::newRow("lower case") << "true" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("error text") << "The term 'x' is not recognized ... True" << false;
}

void tst_SystemInfo::parseAdminAnswer()
{
    QFETCH(QString, output);
    QFETCH(bool, admin);
    QCOMPARE(PowerShellParsers::parseAdminAnswer(output), admin);
}

void tst_SystemInfo::parseDefaultGateway()
{
    // The next hop is trimmed of its line ending, and blank output becomes "Unknown".
    QCOMPARE(PowerShellParsers::parseDefaultGateway("192.168.1.254\r\n"), "192.168.1.254");
    QCOMPARE(PowerShellParsers::parseDefaultGateway(" \r\n"), "Unknown");
}

// ---------------------------------------------------------------------------------------------

void tst_SystemInfo::powerShellCommands_data()
{
    // fact picks which SystemInfo accessor to call, script is the exact -Command argument the fake
    // expects, answer is the fake stdout and expected is the accessor's value wrapped in a
    // QVariant.
    QTest::addColumn<QString>("fact");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QVariant>("expected");

    // Every script here must match byte for byte, because the fake answers only on the exact
    // argument list, and an unmatched call would fail the later unmatchedCalls check.
    QTest::newRow("dns") << "dns"
                         << "Get-DnsClientServerAddress | Select-Object -ExpandProperty "
                            "ServerAddresses"
                         << QByteArray("fe80::1\r\n192.168.1.1\r\n")
                         << QVariant(QStringList { "192.168.1.1" });
    QTest::newRow("gateway") << "gateway"
                             << "Get-NetRoute -DestinationPrefix '0.0.0.0/0' | Select-Object "
                                "-ExpandProperty NextHop"
                             << QByteArray("192.168.1.254\r\n") << QVariant("192.168.1.254");
    QTest::newRow("uptime") << "uptime"
                            << "(get-date) - (gcim Win32_OperatingSystem).LastBootUpTime | "
                               "Select-Object Days, Hours, Minutes"
                            << uptimeTable << QVariant("3 days, 4 hours, 5 minutes");
    // The admin query writes True or False, which parseAdminAnswer then reads.
    QTest::newRow("admin")
        << "admin"
        << "([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::"
           "GetCurrent()).IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)"
        << QByteArray("True\r\n") << QVariant(true);
}

void tst_SystemInfo::powerShellCommands()
{
    QFETCH(QString, fact);
    QFETCH(QString, script);
    QFETCH(QByteArray, answer);
    QFETCH(QVariant, expected);

    FakeCommandRunner runner;
    // Registers the answer for this one program and argument pair; any other call gets the fake's
    // default result.
    runner.setResult(powerShell, { "-Command", script }, FakeCommandRunner::output(answer));
    SystemInfo system(SystemInfo::Source::PowerShell, &runner);

    QVariant value;
    if (fact == "dns")
        value = system.dnsServers();
    else if (fact == "gateway")
        value = system.defaultGateway();
    else if (fact == "uptime")
        value = system.uptime();
    else
        value = system.isRunningAsAdmin();
    // QVariant equality also compares types, so each accessor must return exactly the wrapped
    // type: a QStringList, a QString or a bool.
    QCOMPARE(value, expected);

    const QList<FakeCommandRunner::Call> calls = runner.calls();
    // Each fact must cost exactly one PowerShell run with a 30000 ms time-out, and no call may
    // fall outside the registered rule.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().timeoutMs, 30000);
    QVERIFY(runner.unmatchedCalls().isEmpty());
}

// A run that times out must fail even though its partial output here is the complete, valid JSON,
// so a time-out is never parsed.
void tst_SystemInfo::hardwareQueryTimesOut()
{
    FakeCommandRunner runner;
    runner.setDefaultResult(FakeCommandRunner::timedOut(hardwareJson));
    SystemInfo system(SystemInfo::Source::PowerShell, &runner);

    LogCapture log;
    const HardwareInfo info = system.queryHardware();
    QVERIFY(!info.valid);
    QCOMPARE(info.uuid, "UUID Error: Process Failed");
    QVERIFY(log.contains("Attempting to get system information using PowerShell..."));
    QVERIFY(log.contains("Process failed to finish. Exit code:"));

    const QList<FakeCommandRunner::Call> calls = runner.calls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().program, powerShell);
    QCOMPARE(calls.first().arguments.size(), 2);
    QCOMPARE(calls.first().arguments.first(), "-Command");
    // The hardware query uses its own 5000 ms time-out, shorter than the 30000 ms that the other
    // facts use.
    QCOMPARE(calls.first().timeoutMs, 5000);
}

void tst_SystemInfo::hardwareQueryDecodesAnswer()
{
    FakeCommandRunner runner;
    // The answer carries a trailing CRLF like real output, and the arguments are built from
    // hardwareScript itself, so this test follows any change to the script.
    runner.setResult(powerShell, { "-Command", SystemInfo::hardwareScript() },
        FakeCommandRunner::output(hardwareJson + "\r\n"));
    SystemInfo system(SystemInfo::Source::PowerShell, &runner);

    const HardwareInfo info = system.queryHardware();
    QVERIFY(info.valid);
    QCOMPARE(info.uuid, "4C4C4544-0042-3510-8051-B4C04F4A3732");
    QCOMPARE(info.motherboard, "0KM5PX (2.18.0)");
    // Module entries are kept as JSON values, so each module's fields such as DeviceLocator stay
    // readable by the caller.
    QCOMPARE(info.modules.first().toObject().value("DeviceLocator").toString(), "DIMM1");

    // The script asks every class the report describes and prints one compressed object.
    const QString script = SystemInfo::hardwareScript();
    // QVERIFY2 reports the missing class or property name when the script lacks it.
    for (const char* part : { "Win32_ComputerSystemProduct", "Win32_BaseBoard", "Win32_BIOS",
             "SMBIOSBIOSVersion", "Win32_Processor", "Win32_OperatingSystem",
             "TotalVisibleMemorySize", "FreePhysicalMemory", "Win32_PhysicalMemory",
             "Win32_VideoController", "UsedMemoryGB", "ConvertTo-Json -Compress" })
        QVERIFY2(script.contains(QLatin1String(part)), part);
    // Double quotes would not survive the trip through the Windows command line.
    QVERIFY(!script.contains(QLatin1Char('"')));
}

// Exit code 1 with only stderr text: the error text must be logged, the stdout line must be
// skipped because stdout is empty, and parseUptime then reports no output.
void tst_SystemInfo::uptimeLogsBothOutputs()
{
    FakeCommandRunner runner;
    runner.setDefaultResult(FakeCommandRunner::output("", 1, "gcim : Access denied\r\n"));
    SystemInfo system(SystemInfo::Source::PowerShell, &runner);

    LogCapture log;
    QCOMPARE(system.uptime(), "Unknown");
    QVERIFY(log.contains("PowerShell Error Output:"));
    QVERIFY(log.contains("Access denied"));
    // "PowerShell Output:" is not a substring of "PowerShell Error Output:", so this check really
    // tells the two log lines apart.
    QVERIFY(!log.contains("PowerShell Output:"));
    QVERIFY(log.contains("No output from PowerShell. Returning Unknown."));
}

void tst_SystemInfo::cleanupRunKeysVisitsBothKeys()
{
    // The 64-bit Run key and, next, its WOW6432Node copy for 32-bit programs; both must be visited
    // in this order.
    const QString first
        = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
    const QString second = QStringLiteral(
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run");
    // Builds the exact expected removal script for one key; QString::arg fills every %1, so the
    // path appears in the test, the remove and both messages.
    const auto script = [](const QString& key) {
        return QStringLiteral("if (Get-ItemProperty -Path 'Registry::%1' -Name "
                              "'NovaMonitorManager' -ErrorAction SilentlyContinue) { "
                              "Remove-ItemProperty -Path 'Registry::%1' -Name 'NovaMonitorManager' "
                              "-Force; Write-Output 'Successfully removed NovaMonitorManager from "
                              "%1' } else { Write-Output 'NovaMonitorManager not found in %1' }")
            .arg(key);
    };

    FakeCommandRunner runner;
    runner.setResult(powerShell, { "-Command", script(first) },
        FakeCommandRunner::output("Successfully removed NovaMonitorManager from x"));
    // The second key fails with exit 1 and stderr, so exactly one "Error removing from path:" line
    // is expected, while the first key's success message is still logged.
    runner.setResult(powerShell, { "-Command", script(second) },
        FakeCommandRunner::output("", 1, "Requested registry access is not allowed."));
    SystemInfo system(SystemInfo::Source::PowerShell, &runner);

    LogCapture log;
    system.cleanupRunKeys();

    const QList<FakeCommandRunner::Call> calls = runner.calls();
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.at(0).arguments.at(1), script(first));
    QCOMPARE(calls.at(1).arguments.at(1), script(second));
    QVERIFY(runner.unmatchedCalls().isEmpty());
    QVERIFY(log.contains("Successfully removed NovaMonitorManager from x"));
    QCOMPARE(log.count("Error removing from path:"), 1);
    QVERIFY(log.contains("Requested registry access is not allowed."));
}

void tst_SystemInfo::notStartedPowerShellFallsBack()
{
    // With no rules and no default result, each fake call reports a program that never started,
    // and every accessor below must fall back instead of failing.
    FakeCommandRunner runner; // every call: the program could not be started
    SystemInfo system(SystemInfo::Source::PowerShell, &runner);
    QCOMPARE(system.queryHardware().uuid, "UUID Error: Process Failed");
    QCOMPARE(system.dnsServers(), QStringList { "Unknown" });
    QCOMPARE(system.defaultGateway(), "Unknown");
    QCOMPARE(system.uptime(), "Unknown");
    QCOMPARE(system.isRunningAsAdmin(), false);
}

// ---------------------------------------------------------------------------------------------

void tst_SystemInfo::hardwareFromFiles()
{
    // The temporary directory acts as a filesystem root; writeTestFile creates each relative path
    // below it, so no real system file is read.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    writeTestFile(root, "sys/class/dmi/id/product_uuid", "4c4c4544-0042-3510-8051-b4c04f4a3732\n");
    writeTestFile(root, "etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    writeTestFile(root, "sys/class/dmi/id/board_name", "PRIME B450M-A\n");
    writeTestFile(root, "sys/class/dmi/id/bios_version", "3211\n");
    // Two processor blocks share the same model name; only one copy must come back, not a joined
    // list.
    writeTestFile(root, "proc/cpuinfo",
        "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD Ryzen 5 3600 "
        "6-Core Processor\n\nprocessor\t: 1\nmodel name\t: AMD Ryzen 5 3600 6-Core "
        "Processor\n");
    // MemFree is present but ignored: used is MemTotal minus MemAvailable, and free is
    // MemAvailable.
    writeTestFile(root, "proc/meminfo",
        "MemTotal:       16318480 kB\nMemFree:         1000000 kB\n"
        "MemAvailable:    8159240 kB\nBuffers:          100000 kB\n");

    // The third argument is the root that all file paths are resolved under; no runner is needed
    // for the local-file source.
    SystemInfo system(SystemInfo::Source::LocalFiles, nullptr, root.path());
    const HardwareInfo info = system.queryHardware();
    QVERIFY(info.valid);
    QCOMPARE(info.uuid, "4c4c4544-0042-3510-8051-b4c04f4a3732");
    QCOMPARE(info.motherboard, "PRIME B450M-A (3211)");
    QCOMPARE(info.processor, "AMD Ryzen 5 3600 6-Core Processor");
    // 16318480 kB = 15.56 GB, 8159240 kB available = 7.78 GB.
    QCOMPARE(info.ram, "15.56 GB (Used: 7.78 GB, Free: 7.78 GB)");
    // The local files give no per-module details, so the module list stays empty.
    QVERIFY(info.modules.isEmpty());
}

void tst_SystemInfo::hardwareFallsBackToMachineId()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // An empty product_uuid must count as absent, so the trimmed machine-id is used instead.
    writeTestFile(
        root, "sys/class/dmi/id/product_uuid", ""); // unreadable for non-root reads as empty
    writeTestFile(root, "etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    // 16777216 kB / 1024 / 1024 = 16.00 GB total and 4194304 kB = 4.00 GB available, so used is
    // 16.00 - 4.00 = 12.00 GB.
    writeTestFile(root, "proc/meminfo", "MemTotal: 16777216 kB\nMemAvailable: 4194304 kB\n");

    SystemInfo system(SystemInfo::Source::LocalFiles, nullptr, root.path());
    const HardwareInfo info = system.queryHardware();
    QCOMPARE(info.uuid, "0123456789abcdef0123456789abcdef");
    QCOMPARE(info.ram, "16.00 GB (Used: 12.00 GB, Free: 4.00 GB)");
}

void tst_SystemInfo::hardwareWithoutAnyFiles()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // An empty root still gives a valid result, with default texts for every field and "Unknown"
    // for the network and uptime facts.
    SystemInfo system(SystemInfo::Source::LocalFiles, nullptr, root.path());
    const HardwareInfo info = system.queryHardware();
    QVERIFY(info.valid);
    QCOMPARE(info.uuid, "UUID Error: Not Found");
    QCOMPARE(info.motherboard, "Unknown (Unknown)");
    QCOMPARE(info.processor, "Unknown");
    QCOMPARE(info.ram, "0.00 GB (Used: 0.00 GB, Free: 0.00 GB)");
    QCOMPARE(system.dnsServers(), QStringList { "Unknown" });
    QCOMPARE(system.defaultGateway(), "Unknown");
    QCOMPARE(system.uptime(), "Unknown");
}

void tst_SystemInfo::dnsFromResolvConf()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    writeTestFile(root, "etc/resolv.conf",
        "# Generated by NetworkManager\nsearch lan\nnameserver 192.168.1.1\n"
        "nameserver fe80::1%eth0\nnameserver\t10.0.0.53\nnameserver 192.168.1.1\n"
        "options edns0\n");
    SystemInfo system(SystemInfo::Source::LocalFiles, nullptr, root.path());
    QStringList servers = system.dnsServers();
    servers.sort();
    QCOMPARE(servers, (QStringList { "10.0.0.53", "192.168.1.1" }));
}

void tst_SystemInfo::gatewayFromRouteTable_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("gateway");

    // The header of the kernel route table format, with its padding kept; the reader must skip it
    // and parse only the data rows.
    const QByteArray header
        = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU"
          "\tWindow\tIRTT                                                    \n";
    // Only the row whose destination is 00000000 is a default route. Its gateway 0101A8C0 is
    // stored low byte first, so reading the bytes C0 A8 01 01 in reverse gives 192.168.1.1.
    QTest::newRow("default route second") << header
            + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0   \n"
              "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0   \n"
                                          << "192.168.1.1";
    QTest::newRow("byte order") << header
            + "wlan0\t00000000\tFE02000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                                << "10.0.2.254";
    // The first default row has a zero gateway and flags 0001, and it must be passed over for the
    // later default row with a real next hop.
    QTest::newRow("on-link default skipped") << header
            + "ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
              "eth0\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                                             << "192.168.0.1";
    QTest::newRow("no default route")
        << header + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
        << "Unknown";
}

void tst_SystemInfo::gatewayFromRouteTable()
{
    QFETCH(QByteArray, table);
    QFETCH(QString, gateway);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The table goes to proc/net/route under the fake root.
    writeTestFile(root, "proc/net/route", table);
    SystemInfo system(SystemInfo::Source::LocalFiles, nullptr, root.path());
    QCOMPARE(system.defaultGateway(), gateway);
}

void tst_SystemInfo::uptimeFromProc_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("uptime");
    // 3 days + 4 hours + 5 minutes + 6.52 seconds
    QTest::newRow("days") << QByteArray("273906.52 1000000.00\n") << "3 days, 4 hours, 5 minutes";
    // 59.99 seconds is less than a minute, so the minutes are cut down to 0 rather than rounded
    // up.
    QTest::newRow("just booted") << QByteArray("59.99 10.00\n") << "0 days, 0 hours, 0 minutes";
    // A first field that is not a number gives "Unknown".
    QTest::newRow("garbage") << QByteArray("up\n") << "Unknown";
}

void tst_SystemInfo::uptimeFromProc()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, uptime);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    writeTestFile(root, "proc/uptime", content);
    SystemInfo system(SystemInfo::Source::LocalFiles, nullptr, root.path());
    QCOMPARE(system.uptime(), uptime);
}

// Even with a runner supplied, the local-file source must not start any command, including for
// cleanupRunKeys, which here does nothing that the runner can see.
void tst_SystemInfo::localSourceRunsNoCommands()
{
    FakeCommandRunner runner;
    QTemporaryDir root;
    QVERIFY(root.isValid());
    SystemInfo system(SystemInfo::Source::LocalFiles, &runner, root.path());
    system.cleanupRunKeys();
#ifdef Q_OS_UNIX
    // On Unix the admin check is the effective user id being 0.
    QCOMPARE(system.isRunningAsAdmin(), geteuid() == 0);
#endif
    system.queryHardware();
    system.dnsServers();
    system.defaultGateway();
    system.uptime();
    QVERIFY(runner.calls().isEmpty());
#ifndef Q_OS_WIN
    // The one-argument constructor picks LocalFiles as its source outside Windows.
    QCOMPARE(SystemInfo(&runner).source(), SystemInfo::Source::LocalFiles);
#endif
}

void tst_SystemInfo::readsTheRealProcFiles()
{
    // Files below /proc report a size of 0; they must still be read to the end.
    if (!QFile::exists("/proc/uptime") || !QFile::exists("/proc/meminfo"))
        QSKIP("no /proc on this machine");
    SystemInfo system(SystemInfo::Source::LocalFiles, nullptr, "/");
    // The real uptime file must give the full days, hours and minutes form, never "Unknown".
    QVERIFY(QRegularExpression("^\\d+ days, \\d+ hours, \\d+ minutes$")
                .match(system.uptime())
                .hasMatch());
    const QString ram = system.queryHardware().ram;
    // A nonzero total shows that /proc/meminfo was read even though the file reports a size of
    // zero.
    QVERIFY2(!ram.startsWith("0.00 GB"), qPrintable(ram));
}

// ---------------------------------------------------------------------------------------------

void tst_SystemInfo::interfaceChoice_data()
{
    QTest::addColumn<QList<NetworkInterfaceEntry>>("interfaces");
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("ip");

    // The loopback adapter must never be chosen for the MAC or the IP.
    const NetworkInterfaceEntry loopback
        = adapter("lo", true, true, "00:00:00:00:00:00", { "127.0.0.1", "::1" });
    const NetworkInterfaceEntry ethernet
        = adapter("Ethernet", true, false, "3C:52:82:11:22:33", { "fe80::1", "192.168.1.20" });

    // With no usable adapter, the MAC falls back to 02:00:00:00:00:00 and the IP is empty.
    QTest::newRow("no adapters") << QList<NetworkInterfaceEntry> {} << "02:00:00:00:00:00"
                                 << "";
    QTest::newRow("loopback only")
        << QList<NetworkInterfaceEntry> { loopback } << "02:00:00:00:00:00"
        << "";
    // An adapter that is down is skipped even though it has both an address and a MAC.
    QTest::newRow("adapter down") << QList<NetworkInterfaceEntry> { loopback,
        adapter("Wi-Fi", false, false, "AA:BB:CC:00:00:01", { "10.0.0.5" }) }
                                  << "02:00:00:00:00:00"
                                  << "";
    QTest::newRow("first IPv4 of the adapter")
        << QList<NetworkInterfaceEntry> { loopback, ethernet } << "3C:52:82:11:22:33"
        << "192.168.1.20";
    // The MAC and the IP are chosen on their own: the tunnel has no hardware address, so the MAC
    // comes from Ethernet, while its IPv4 address is still taken as the IP.
    QTest::newRow("tunnel without hardware address")
        << QList<NetworkInterfaceEntry> { adapter("VPN", true, false, "", { "10.8.0.2" }),
               ethernet }
        << "3C:52:82:11:22:33"
        << "10.8.0.2";
    // The first adapter that is up and not loopback gives the MAC even when that value is all
    // zeros, while the IP skips this IPv6-only adapter and moves on to Ethernet.
    QTest::newRow("IPv6-only adapter first")
        << QList<NetworkInterfaceEntry> { adapter("Teredo", true, false, "00:00:00:00:00:00:00:E0",
                                              { "2001:0:1::5" }),
               ethernet }
        << "00:00:00:00:00:00:00:E0"
        << "192.168.1.20";
}

void tst_SystemInfo::interfaceChoice()
{
    QFETCH(QList<NetworkInterfaceEntry>, interfaces);
    QFETCH(QString, mac);
    QFETCH(QString, ip);
    LogCapture log;
    QCOMPARE(SystemInfo::macAddress(interfaces), mac);
    QCOMPARE(SystemInfo::localIp(interfaces), ip);
    // The fallback MAC is recognised by its value here, and it must come with the not-found log
    // line; any other MAC must be logged with its interface.
    if (mac == "02:00:00:00:00:00")
        QVERIFY(log.contains("No valid MAC address found using QNetworkInterface."));
    else
        QVERIFY(log.contains("Found MAC Address:") && log.contains("on Interface:"));
}

// Runs the tests under a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(tst_SystemInfo)
#include "tst_systeminfo.moc"
