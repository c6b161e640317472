// tarn-device-sim: a simulated controller on a loopback address, for trying the agent by hand.
//
//   tarn-device-sim --address 127.0.0.6 --family mx [--profile mx40|wall100]
//   tarn-device-sim --address 127.0.0.7 --family unico
//   tarn-device-sim --address 127.0.0.8 --family tb
//   tarn-device-sim --address 127.0.0.5 [--port 5200] [--ports 2 --cards 4]
//                   [--register 00:00:0000:02000000=2A61 ...] [faults] [--verbose]
//   tarn-device-sim --address 127.0.0.5 --profile vx600 [--write-dsci PATH [--long-records]]
//
// With a profile, standard input takes console commands, one per line:
//     sensor <lux> [invalid]    the light sensor's next readings
//     frames                    prints the frames received since the last "frames"
// and every brightness written to the receiving cards is printed.
#include "devicesimulator.h"
#include "dscifile.h"
#include "mxcontroller.h"
#include "protocols/frame55aa.h"
#include "protocols/vxregisters.h"
#include "tbcontroller.h"
#include "unicocontroller.h"
#include "vxcontroller.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {
// "TT:PP:CCCC:RRRRRRRR=HEX": device type, port, card and register in hex, then the bytes.
// One console command for a VX controller; false when the line is not one.
bool runConsoleCommand(VxController& controller, const QString& line)
{
    QTextStream out(stdout);
    // Runs of spaces are skipped; an empty or blank line is accepted as a no-op so it prints no
    // usage text.
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return true;
    // A bare "sensor" with no value falls through to false and the usage line.
    if (words.first() == QLatin1String("sensor") && words.size() >= 2) {
        bool ok = false;
        const int lux = words.at(1).toInt(&ok);
        // Non-numeric and negative values are refused; 0 lux is accepted.
        if (!ok || lux < 0)
            return false;
        // Only the exact third word "invalid" marks the reading invalid; "sensor 120 foo" is a
        // valid reading of 120.
        const bool valid = words.size() < 3 || words.at(2) != QLatin1String("invalid");
        controller.setSensorReading(lux, valid);
        out << "sensor " << lux << " lux" << (valid ? "" : " (invalid)") << Qt::endl;
        return true;
    }
    if (words.first() == QLatin1String("frames")) {
        // Copying and then clearing makes each "frames" show only what arrived since the previous
        // one.
        const QList<DeviceSimulator::Request> requests = controller.requests();
        controller.clearRequests();
        for (const DeviceSimulator::Request& request : requests)
            out << "frame " << request.frame.toHex(' ').toUpper() << Qt::endl;
        out << requests.size() << " frames" << Qt::endl;
        return true;
    }
    return false;
}

bool applyRegisterOption(DeviceSimulator& simulator, const QString& text)
{
    // Compiled once. Field widths are fixed: two hex digits for type and port, four for card and
    // eight for register; the data may contain spaces and may be empty.
    static const QRegularExpression pattern(QStringLiteral(
        "^([0-9A-Fa-f]{2}):([0-9A-Fa-f]{2}):([0-9A-Fa-f]{4}):([0-9A-Fa-f]{8})=([0-9A-Fa-f ]*)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    DeviceSimulator::RegisterAddress address;
    address.deviceType = quint8(match.captured(1).toUInt(nullptr, 16));
    address.port = quint8(match.captured(2).toUInt(nullptr, 16));
    address.card = quint16(match.captured(3).toUInt(nullptr, 16));
    address.reg = match.captured(4).toUInt(nullptr, 16);
    // fromHex skips the spaces, so "2A 61" and "2A61" give the same two bytes;
    // "00:00:0000:02000000=2A61" yields type 0, port 0, card 0 and register 0x02000000 with those
    // bytes.
    simulator.setRegister(address, QByteArray::fromHex(match.captured(5).toLatin1()));
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarn-device-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Simulated 55AA controller on a loopback address (127.0.0.x)."));
    parser.addHelpOption();
    const QCommandLineOption addressOption(QStringLiteral("address"),
        QStringLiteral("Loopback address to listen on."), QStringLiteral("ip"));
    // Defaults to the 55AA port constant; the HTTP and TB families never read it.
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("TCP port."),
        QStringLiteral("port"), QString::number(Ports::Frame55AA));
    const QCommandLineOption portsOption(QStringLiteral("ports"),
        QStringLiteral("Output ports with receiving cards."), QStringLiteral("n"),
        QStringLiteral("1"));
    const QCommandLineOption cardsOption(QStringLiteral("cards"),
        QStringLiteral("Receiving cards per output port."), QStringLiteral("n"),
        QStringLiteral("1"));
    const QCommandLineOption registerOption(QStringLiteral("register"),
        QStringLiteral("Initial register contents, TT:PP:CCCC:RRRRRRRR=HEX (repeatable)."),
        QStringLiteral("register=bytes"));
    const QCommandLineOption delayOption(QStringLiteral("delay"),
        QStringLiteral("Delay before every reply, ms."), QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption splitOption(QStringLiteral("split"),
        QStringLiteral("Send replies in chunks of this size."), QStringLiteral("bytes"),
        QStringLiteral("0"));
    const QCommandLineOption splitDelayOption(QStringLiteral("split-delay"),
        QStringLiteral("Pause between reply chunks, ms."), QStringLiteral("ms"),
        QStringLiteral("0"));
    const QCommandLineOption staleOption(
        QStringLiteral("stale"), QStringLiteral("Send a stale reply before each reply."));
    const QCommandLineOption garbageOption(QStringLiteral("garbage"),
        QStringLiteral("Bytes sent before each reply head."), QStringLiteral("hex"));
    const QCommandLineOption silentOption(
        QStringLiteral("silent"), QStringLiteral("Never answer."));
    const QCommandLineOption statusOption(QStringLiteral("status"),
        QStringLiteral("Status byte of every reply (hex)."), QStringLiteral("hex"),
        QStringLiteral("00"));
    const QCommandLineOption verboseOption(
        QStringLiteral("verbose"), QStringLiteral("Print every request."));
    const QCommandLineOption profileOption(QStringLiteral("profile"),
        QStringLiteral("Serve a whole VX controller: %1 (--ports and --cards then do not apply).")
            .arg(VxProfiles::names().join(QStringLiteral(", "))),
        QStringLiteral("name"));
    const QCommandLineOption dsciOption(QStringLiteral("write-dsci"),
        QStringLiteral("Write the profile's screen configuration file (device.scr) to this path."),
        QStringLiteral("path"));
    const QCommandLineOption longRecordsOption(QStringLiteral("long-records"),
        QStringLiteral("Write the screen configuration with 17-byte cabinet records."));
    const QCommandLineOption familyOption(QStringLiteral("family"),
        QStringLiteral("Controller family: vx (55AA, the default), mx (HTTP on 8001), unico "
                       "(HTTP on 8088 and 19999) or tb (UDP identity and 55AA)."),
        QStringLiteral("family"), QStringLiteral("vx"));
    parser.addOptions({ familyOption, addressOption, portOption, portsOption, cardsOption,
        registerOption, delayOption, splitOption, splitDelayOption, staleOption, garbageOption,
        silentOption, statusOption, verboseOption, profileOption, dsciOption, longRecordsOption });
    // For --help and for unknown options, process() prints the help or the error and exits the
    // program.
    parser.process(app);

    QTextStream err(stderr);
    // A missing --address gives an empty string, which parses to a null address and is refused.
    // Exit code 2 marks bad arguments and code 1 a server that could not start.
    const QHostAddress address(parser.value(addressOption));
    if (address.isNull() || !address.isLoopback()) {
        err << "A loopback --address such as 127.0.0.5 is required.\n";
        return 2;
    }

    // The HTTP families and TB run their servers on threads of their own; this one only waits.
    const QString family = parser.value(familyOption);
    // These families return here, so --port, --register and the reply options below are ignored
    // for them.
    if (family == QLatin1String("mx")) {
        // Without --profile the mx40 profile is used.
        const std::optional<MxProfile> profile = parser.isSet(profileOption)
            ? MxProfiles::byName(parser.value(profileOption))
            : MxProfiles::mx40();
        if (!profile) {
            err << "Unknown --profile; one of: " << MxProfiles::names().join(QStringLiteral(", "))
                << "\n";
            return 2;
        }
        // The controller lives in this stack frame until exec() returns, and its destructor stops
        // the server thread.
        MxController mx(*profile);
        if (!mx.start(address))
            return 1;
        return app.exec();
    }
    if (family == QLatin1String("unico")) {
        UnicoController unico;
        if (!unico.start(address))
            return 1;
        return app.exec();
    }
    if (family == QLatin1String("tb")) {
        TbController tb;
        if (!tb.start(address))
            return 1;
        return app.exec();
    }
    if (family != QLatin1String("vx")) {
        err << "Unknown --family; one of: vx, mx, unico, tb\n";
        return 2;
    }

    std::unique_ptr<DeviceSimulator> device;
    if (parser.isSet(profileOption)) {
        const std::optional<VxProfile> profile = VxProfiles::byName(parser.value(profileOption));
        if (!profile) {
            err << "Unknown --profile; one of: " << VxProfiles::names().join(QStringLiteral(", "))
                << "\n";
            return 2;
        }
        // The screen file is written before anything is served, and a write failure ends the run
        // with 1; --write-dsci without --profile is ignored.
        if (parser.isSet(dsciOption)
            && !DsciFile::write(
                parser.value(dsciOption), profile->layout, parser.isSet(longRecordsOption))) {
            return 1;
        }
        // With a profile, --ports and --cards are not applied.
        device = std::make_unique<VxController>(*profile);
        // What a schedule or a command file sets is seen at once.
        QObject::connect(
            device.get(), &DeviceSimulator::requestReceived, &app, [](const QByteArray& frame) {
                // Only writes to a receiving card's brightness register that carry data are
                // printed, as the first data byte read unsigned, for example "brightness 128 (port
                // 0, card 3)".
                const std::optional<DeviceSimulator::Request> request
                    = DeviceSimulator::parseRequest(frame);
                if (!request || !request->isWrite()
                    || request->deviceType != Frame55AA::ReceivingCard
                    || request->reg != VxRegisters::CardBrightness || request->data.isEmpty())
                    return;
                QTextStream out(stdout);
                out << "brightness " << quint8(request->data.at(0)) << " (port " << request->port
                    << ", card " << request->card << ")" << Qt::endl;
            });
    } else {
        device = std::make_unique<DeviceSimulator>();
        // A non-numeric --ports or --cards becomes 0 through toInt().
        device->setTopology(parser.value(portsOption).toInt(), parser.value(cardsOption).toInt());
    }
    DeviceSimulator& simulator = *device;
    // Register values are applied after the device is built, on top of a profile's contents or the
    // plain topology; the first bad value ends the run with 2.
    for (const QString& value : parser.values(registerOption)) {
        if (!applyRegisterOption(simulator, value)) {
            err << "Bad --register value: " << value << "\n";
            return 2;
        }
    }
    // Numeric options that do not parse become 0, which leaves that behaviour off; --status is
    // read as hex and cut to its low byte, so "1FF" gives FF.
    DeviceSimulator::Faults faults;
    faults.replyDelayMs = parser.value(delayOption).toInt();
    faults.splitChunkSize = parser.value(splitOption).toInt();
    faults.splitDelayMs = parser.value(splitDelayOption).toInt();
    faults.staleReplyFirst = parser.isSet(staleOption);
    // fromHex skips characters that are not hex digits, and an unset option gives no garbage
    // bytes.
    faults.garbageBeforeHead = QByteArray::fromHex(parser.value(garbageOption).toLatin1());
    faults.silent = parser.isSet(silentOption);
    faults.status = quint8(parser.value(statusOption).toUInt(nullptr, 16));
    simulator.setFaults(faults);

    // This printer sees every frame, so a brightness write appears both as a request line and as a
    // brightness line.
    if (parser.isSet(verboseOption)) {
        QObject::connect(
            &simulator, &DeviceSimulator::requestReceived, &app, [](const QByteArray& frame) {
                QTextStream out(stdout);
                out << "request " << frame.toHex(' ').toUpper() << Qt::endl;
            });
    }

    // Listening starts after the faults and printers are set up, so the first request already sees
    // them.
    if (!simulator.listen(address, quint16(parser.value(portOption).toUInt())))
        return 1;

    // The console is built only for a profile, since only VxController takes the sensor and frames
    // commands.
    std::unique_ptr<QSocketNotifier> console;
    if (auto* controller = dynamic_cast<VxController*>(device.get())) {
        // The notifier watches standard input's file descriptor and fires on the event loop when
        // input can be read.
        console = std::make_unique<QSocketNotifier>(fileno(stdin), QSocketNotifier::Read);
        // console is captured by reference; this holds because it is destroyed only when main
        // returns after exec().
        QObject::connect(console.get(), &QSocketNotifier::activated, [&console, controller]() {
            char buffer[1024];
            // fgets reads at most 1023 characters, so the rest of a longer line comes in as a
            // further line. At end of input the descriptor stays readable, so the notifier is
            // disabled to stop it from firing again.
            if (!std::fgets(buffer, sizeof buffer, stdin)) {
                console->setEnabled(false); // end of input: keep serving
                return;
            }
            const QString line = QString::fromUtf8(buffer).trimmed();
            // Anything not recognised prints the command summary to standard error.
            if (!runConsoleCommand(*controller, line))
                QTextStream(stderr) << "Commands: sensor <lux> [invalid] | frames" << Qt::endl;
        });
    }
    return app.exec();
}
