/*
 * Drives VX devices through 55AA register frames over one TCP socket. init reads the model code
 * and firmware. Each poll reads the serial and registers it, fills the identity fields, then reads
 * every cabinet's receiving card, the output ports, the inputs and the presets, publishing the
 * document along the way. Outside requests for presets, layers, brightness, test mode, command
 * files, serial change and sensor use the same socket. requestPending is checked between reads
 * through pendingAbort, so such a request ends a poll early, and scheduleReloadPending makes the
 * next deviceFetched report 0. Per-model register tables choose the crop, layer and preset
 * addresses read and written.
 */
#include "drivers/vxdeviceinterface.h"

#include "common/logging.h"
#include "common/paths.h"
#include "devices/devicedatastore.h"
#include "devices/deviceregistry.h"
#include "protocols/binfileparser.h"
#include "protocols/frame55aa.h"
#include "protocols/modeltables.h"
#include "protocols/vxdecoders.h"
#include "protocols/vxregisters.h"

#include <QFile>
#include <QJsonArray>
#include <QTcpSocket>
#include <QTimer>

using namespace VxDecoders;

namespace {
// The model query, sent before anything else is known: a read of the 2 bytes of 02000000 with
// sequence 00.
const QByteArray ModelQuery = QByteArray::fromHex("55AA0000FE000000000000000200000002005756");
const QByteArray LockBytes = QByteArray::fromHex("0005");
// The screen layout file looked up in the device's data directory.
const QString ScreenFileName = QStringLiteral("device.scr");

// This model keeps no readable preset blocks: its presets are all taken as valid.
constexpr int FixedPresetModel = 0x612A;
// This model takes no preset names.
constexpr int UnnamedPresetModel = 0x6107;

// The destination byte of every card header built here.
constexpr quint8 DestinationDevice = 0x00;
} // namespace

// A fixed identifier written into each published document as screenID.
const QString VXDeviceInterface::ScreenId
    = QStringLiteral("{89d8f137-3853-47be-b875-dbccea430da7}");

VXDeviceInterface::VXDeviceInterface(DriverTimings driverTimings, QObject* parent)
    : BaseDeviceInterface(parent)
    , timings(driverTimings)
    , socket(new QTcpSocket)
{ }

VXDeviceInterface::~VXDeviceInterface()
{
    // Aborting drops the connection at once, without waiting for pending writes, before the socket
    // is deleted.
    socket->abort();
    delete socket;
}

QByteArray VXDeviceInterface::readPayload(const QByteArray& request, int timeoutMs)
{
    // Callers take an empty payload as no answer from the device.
    return Frame55AA::replyPayload(sendCommand(socket, request, timeoutMs));
}

QByteArray VXDeviceInterface::readRegister(quint32 reg, quint16 length, int timeoutMs)
{
    return readPayload(Frame55AA::makeReadRequest(reg, length), timeoutMs);
}

QByteArray VXDeviceInterface::writeRegister(quint32 reg, const QByteArray& data)
{
    // Returns the whole reply frame rather than its payload, so callers such as changeDeviceSerial
    // can read the status byte.
    return sendCommand(socket, sendingCardWrite(reg, data), ReadTimeoutMs);
}

// Consumes the pending flag: it reports true once per request, and later checks go on reading.
bool VXDeviceInterface::pendingAbort()
{
    if (!requestPending.load())
        return false;
    requestPending.exchange(false);
    return true;
}

bool VXDeviceInterface::init(QString address)
{
    BaseDeviceInterface::init(address);
    // The refresh interval is set before any read, so restartRefreshTimer uses it.
    refreshTimer->setInterval(RefreshIntervalMs);
    socket->moveToThread(thread());
    if (socket->thread() != thread())
        qCDebug(lcVx) << "VXDeviceInterface: Failed to move socket's thread";

    const QByteArray model = readPayload(ModelQuery);
    if (model.size() < 2) {
        socket->abort();
        return false;
    }
    // The code is little-endian: bytes 0x34 and 0x12 give 0x34 + 256 × 0x12 = 0x1234.
    const int code = quint8(model.at(0)) + 256 * quint8(model.at(1));
    // A device of another family makes init fail; each failed path aborts the socket before
    // returning.
    if (!ModelTables::isVxFamily(code)) {
        socket->abort();
        return false;
    }
    modelCode = code;
    cropRegisters = ModelTables::cropRegisters(modelCode);
    layerRegisters = ModelTables::layerRegisters(modelCode);

    firmware = firmwareFromVersion(
        readRegister(VxRegisters::FirmwareVersion, VxRegisters::FirmwareVersionSize));
    // A firmware version that is discarded, or that cannot be read, falls back to the name block;
    // a short name block makes init fail.
    if (isDiscardedFirmware(firmware))
        firmware.clear();
    if (firmware.isEmpty()) {
        const QByteArray nameBlock
            = readRegister(VxRegisters::FirmwareName, VxRegisters::BlockSize);
        if (nameBlock.size() < VxRegisters::BlockSize) {
            socket->abort();
            return false;
        }
        firmware = firmwareFromNameBlock(nameBlock);
    }

    document.insert(QStringLiteral("firmware"), firmware);
    document.insert(QStringLiteral("ip"), ip);
    document.insert(QStringLiteral("devtype"), modelCode);
    return true;
}

void VXDeviceInterface::fetchDevice()
{
    if (!isMonitored())
        return;

    const QByteArray serialData = readRegister(VxRegisters::Serial, VxRegisters::SerialSize);
    // A read that is not exactly SerialSize bytes means no answer: a device never identified is
    // skipped quietly, and a known one is reported offline.
    if (serialData.size() != VxRegisters::SerialSize) {
        if (serial.isEmpty())
            return;
        // Nothing to report for an address removed while the device stayed silent.
        if (reportOffline())
            emit deviceFetched(ip, -1);
        return;
    }

    const QString deviceSerial = formatSerial(serialData);
    const DeviceRegistry::Identification identity = registerSerial(deviceSerial);
    // A refused serial ends the poll without touching the document or the stored serial.
    if (identity.outcome == DeviceRegistry::Identification::Refused)
        return;
    serial = deviceSerial;

    DeviceDataStore& store = DeviceDataStore::instance();
    const QString customName = store.value(serial, QStringLiteral("customName")).toString();
    document.insert(QStringLiteral("customName"), customName.isEmpty() ? modelName() : customName);
    // The MAC is looked up again only when the device is new or has moved.
    const QString storedMac = store.value(serial, QStringLiteral("mac")).toString();
    if (storedMac.isEmpty() || identity.outcome != DeviceRegistry::Identification::Unchanged)
        document.insert(QStringLiteral("mac"), getMacAddress(ip));
    document.insert(QStringLiteral("name"), modelName());
    document.insert(QStringLiteral("screenID"), ScreenId);
    document.insert(QStringLiteral("serial"), serial);
    document.insert(QStringLiteral("offline"), -1);

    // With a request waiting, only the identity is published and the flag is cleared, so the
    // request need not wait for the slower card, port and preset reads.
    if (requestPending.load()) {
        publishDocument();
        emit deviceFetched(ip, 1);
        requestPending.exchange(false);
        return;
    }

    if (!readScreens() || pendingAbort())
        return;
    // Ports and inputs are a few quick reads: they are published together, and a waiting request
    // is honoured at the first preset.
    readPorts();
    readInputs();
    publishDocument();
    // readPresets publishes on success; false means a request cut it short, and then no
    // deviceFetched is sent.
    if (!readPresets())
        return;
    emit deviceFetched(ip, scheduleReloadPending.load() ? 0 : 1);
    scheduleReloadPending.exchange(false);
}

QString VXDeviceInterface::screenConfigurationPath() const
{
    // The registry's value for the address names the data directory; with none there is no file,
    // and the default screens are used.
    const QString dataDirectory = DeviceRegistry::instance().serialForIp(ip);
    if (dataDirectory.isEmpty())
        return {};
    return Paths::deviceFile(dataDirectory, ScreenFileName);
}

QJsonArray VXDeviceInterface::loadScreenConfiguration()
{
    const QString path = screenConfigurationPath();
    if (path.isEmpty())
        return defaultScreens();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return defaultScreens();
    const QByteArray content = file.readAll();
    // The file is parsed again only when its bytes differ from the last read, or when it is empty;
    // an unparseable file gives the default screens.
    if (content.isEmpty() || content != lastScreenFile) {
        const std::optional<QJsonArray> parsed = parseScreenConfiguration(content);
        lastScreenFile = content;
        lastScreenLayout = parsed ? *parsed : defaultScreens();
    }
    return lastScreenLayout;
}

bool VXDeviceInterface::readScreens()
{
    QJsonArray layout = loadScreenConfiguration();
    // Each cabinet is read, then written back into its canvas, its canvas into its screen and its
    // screen into the layout, because QJsonArray and QJsonObject hold values, not references.
    for (qsizetype s = layout.size() - 1; s >= 0; --s) {
        QJsonObject screen = layout.at(s).toObject();
        QJsonArray canvases = screen.value(QStringLiteral("canvases")).toArray();
        for (qsizetype c = canvases.size() - 1; c >= 0; --c) {
            QJsonObject canvas = canvases.at(c).toObject();
            QJsonArray cabinets = canvas.value(QStringLiteral("cabinets")).toArray();
            for (qsizetype k = cabinets.size() - 1; k >= 0; --k) {
                // A pending request is checked before every card, so a large wall stops between
                // cards.
                if (pendingAbort())
                    return false;
                QJsonObject cabinet = cabinets.at(k).toObject();
                if (!readCard(cabinet))
                    return false;
                cabinets.replace(k, cabinet);
            }
            // Cabinets are sorted once all their readings are in.
            canvas.insert(QStringLiteral("cabinets"), sortCabinets(cabinets));
            canvases.replace(c, canvas);
        }
        screen.insert(QStringLiteral("canvases"), canvases);
        layout.replace(s, screen);
    }
    // Only a complete walk replaces the layout: a partial one would publish cabinets stripped of
    // their card readings.
    screens = layout;
    document.insert(QStringLiteral("screens"), screens);
    return true;
}

bool VXDeviceInterface::readCard(QJsonObject& cabinet)
{
    const quint8 port = quint8(cabinet.value(QStringLiteral("port")).toInt());
    // Port and index come from the layout file; values out of range are truncated to the frame's
    // field widths.
    const quint16 card = quint16(cabinet.value(QStringLiteral("index")).toInt());
    // One header for the card's three reads, so they share one sequence byte.
    const QByteArray header = Frame55AA::makeCardHeader(DestinationDevice, port, card, true);

    const QByteArray information = readPayload(
        cardRequest(header, VxRegisters::CardInformation, VxRegisters::CardInformationSize));
    // A card that does not answer is marked disconnected, and the walk goes on to the next one.
    if (information.isEmpty()) {
        cabinet.insert(QStringLiteral("connect"), 0);
        return true;
    }
    cabinet.insert(QStringLiteral("connect"), 1);
    applyCardInformation(cabinet, information);

    if (pendingAbort())
        return false;
    // Parameters are applied even when their read came back empty; monitoring below is applied
    // only when present.
    applyCardParameters(cabinet,
        readPayload(cardRequest(header, VxRegisters::CardParameters, VxRegisters::BlockSize)));

    if (pendingAbort())
        return false;
    const QByteArray monitoring
        = readPayload(cardRequest(header, VxRegisters::CardMonitoring, VxRegisters::BlockSize));
    if (!monitoring.isEmpty())
        applyCardMonitoring(cabinet, monitoring);
    return true;
}

void VXDeviceInterface::readPorts()
{
    // The backup block is kept in portBlock as well as being decoded below.
    portBlock = readRegister(VxRegisters::PortBackup, VxRegisters::BlockSize);
    const int portCount = ModelTables::portCount(modelCode);

    QList<QByteArray> groupBlocks;
    std::optional<quint32> lastRegister;
    QByteArray lastBlock;
    for (const PortGroup& group : portGroups(portCount)) {
        // Neighbouring groups often share a block; it is read once.
        if (!lastRegister || *lastRegister != group.reg) {
            lastBlock = readRegister(group.reg, VxRegisters::BlockSize);
            lastRegister = group.reg;
        }
        groupBlocks.append(lastBlock);
    }

    QJsonObject ports;
    ports.insert(QStringLiteral("status"), portStatus(portCount, groupBlocks));
    ports.insert(QStringLiteral("backupIndex"), backupIndex(portCount, portBlock));
    document.insert(QStringLiteral("ports"), ports);
}

void VXDeviceInterface::readInputs()
{
    document.insert(QStringLiteral("inputs"),
        decodeInputs(modelCode, readRegister(VxRegisters::Inputs, VxRegisters::BlockSize)));
}

bool VXDeviceInterface::readPresets()
{
    QJsonArray presets;
    // Presets are numbered from 1; the array index is one less, which is what the active-preset
    // byte below indexes.
    for (int number = 1; number <= VxRegisters::PresetCount; ++number) {
        if (pendingAbort())
            return false;
        // No register is read for this model, so it takes no timeout per preset.
        if (modelCode == FixedPresetModel) {
            presets.append(defaultPreset(number, true));
            continue;
        }
        presets.append(decodePreset(number,
            readRegister(
                presetBlockRegister(number), VxRegisters::BlockSize, PresetReadTimeoutMs)));
    }

    const QByteArray current = readRegister(ModelTables::presetRegisters(modelCode).first, 1);
    if (!current.isEmpty()) {
        // A signed byte: a negative value or one past the list marks no preset as on; a byte of 2
        // marks the third entry.
        const int active = qint8(current.at(0));
        if (active >= 0 && active < presets.size()) {
            QJsonObject preset = presets.at(active).toObject();
            preset.insert(QStringLiteral("on"), true);
            presets.replace(active, preset);
        }
    }
    document.insert(QStringLiteral("presets"), presets);
    // Published here as well, so the presets appear without waiting for the caller.
    publishDocument();
    return true;
}

void VXDeviceInterface::rawRequest(QByteArray cmd, void* custom)
{
    // A socket of its own, so that a raw exchange never disturbs the poll's connection.
    QTcpSocket rawSocket;
    const QByteArray reply = sendCommand(&rawSocket, cmd, RawTimeoutMs);
    emit rawReply(ip, reply, custom);
    rawSocket.abort();
}

void VXDeviceInterface::lockDevice(bool on)
{
    if (on) {
        // Locking writes the lock bytes; unlocking writes nothing and drops the poll's connection
        // instead.
        writeRegister(VxRegisters::Lock, LockBytes);
    } else {
        socket->abort();
        socket->close();
    }
    document.insert(QStringLiteral("devlocked"), on);
    publishDocument();
    emit deviceFetched(ip, 1);
}

void VXDeviceInterface::setBrightness(double val)
{
    // Broadcast header to all ports and cards, so one frame sets the brightness of the whole wall.
    const QByteArray header = Frame55AA::makeCardHeader(
        DestinationDevice, Frame55AA::AllPorts, Frame55AA::AllCards, false);
    sendCommand(socket,
        cardRequest(
            header, VxRegisters::CardBrightness, 1, QByteArray(1, char(brightnessByte(val)))),
        ReadTimeoutMs);
    // The cards are read back once they have taken the new value.
    restartRefreshTimer();
}

void VXDeviceInterface::setTestMode(quint8 port, int card, quint8 mode)
{
    const QByteArray header
        = Frame55AA::makeCardHeader(DestinationDevice, port, quint16(card), false);
    sendCommand(socket,
        cardRequest(header, VxRegisters::CardTestMode, 1, QByteArray(1, char(mode))),
        ReadTimeoutMs);
}

double VXDeviceInterface::toDeviceBrightness(double percent)
{
    return percentToDeviceBrightness(percent);
}

void VXDeviceInterface::loadBinFile(QJsonObject data, void* custom)
{
    const QString name = data.value(QStringLiteral("name")).toString();
    QJsonObject result;
    // The lambda captures result by reference, so keys added before it is called, such as
    // "stopped", appear in the final result.
    auto finish = [&](const QJsonArray& replies, const QString& error) {
        result.insert(QStringLiteral("commands"), replies);
        if (!error.isEmpty())
            result.insert(QStringLiteral("error"), error);
        emit loadStatus(ip, QStringLiteral("result"), result, custom);
    };

    // Only a plain file name inside this device's own data directory may be run.
    const QString path = Paths::deviceFile(DeviceRegistry::instance().serialForIp(ip), name);
    if (path.isEmpty()) {
        qCWarning(lcVx) << "Command file name refused for" << ip << ":" << name;
        finish({}, QStringLiteral("Invalid command file name %1").arg(name));
        return;
    }

    BinFileParser parser;
    const QList<QByteArray> commands
        = parser.load(path, quint8(data.value(QStringLiteral("dest")).toInt()),
            quint8(data.value(QStringLiteral("port")).toInt()),
            quint16(data.value(QStringLiteral("card")).toInt()));
    if (commands.isEmpty())
        qCDebug(lcVx) << "Parsed 0 commands";
    // A file that is not there has run nothing: that is no success.
    if (parser.openFailed()) {
        finish({}, QStringLiteral("Can not open command file %1").arg(name));
        return;
    }
    // A parse error stops the run before any command is sent.
    if (!parser.error().isEmpty()) {
        finish({}, parser.error());
        return;
    }

    QJsonArray replies;
    const int total = int(commands.size());
    const QString ofTotal = QStringLiteral(" of ") + QString::number(total);
    const QString messageKey = QStringLiteral("message");
    const QString currentKey = QStringLiteral("current");
    // The keys that stay the same are set once; each step only replaces the two that change.
    QJsonObject status { { QStringLiteral("serial"), serial }, { messageKey, QString() },
        { currentKey, 0 }, { QStringLiteral("total"), total } };
    int unanswered = 0;
    int run = 0;
    bool stopped = false;
    // Commands run in order on the poll's socket, and one reply is recorded for each command sent.
    for (int i = 0; i < total; ++i) {
        // The worker quits (the agent ends, or the device was removed): the rest is not sent.
        if (isStopRequested()) {
            stopped = true;
            break;
        }
        const QByteArray& command = commands.at(i);
        const QByteArray reply = sendCommand(socket, command, ReadTimeoutMs);
        ++run;
        // A command without a complete reply still counts as run; the sequence goes on, but the
        // result says the device did not take everything.
        if (reply.size() < Frame55AA::MinimumFrameSize)
            ++unanswered;
        replies.append(QString::fromLatin1(reply.toHex().toUpper()));
        status.insert(messageKey, QStringLiteral("Executing ") + QString::number(i + 1) + ofTotal);
        // current is zero-based while the message counts from one: the first of 5 commands gives
        // "Executing 1 of 5" with current 0.
        status.insert(currentKey, i);
        emit loadStatus(ip, QStringLiteral("status"), status, custom);
        // The pauses (up to 16 s each) end early when the worker quits.
        const int delay = qMin(BinFileParser::delayAfter(command), timings.commandDelayLimitMs);
        // An interrupted pause counts as a stop, so the remaining commands are not sent.
        if (delay > 0 && !pauseUnlessStopped(delay)) {
            stopped = true;
            break;
        }
    }
    if (stopped) {
        qCDebug(lcVx).noquote() << "Command file" << name << "stopped for" << ip << "after" << run
                                << "of" << total << "commands";
        result.insert(QStringLiteral("stopped"), true);
        finish(replies, QStringLiteral("Stopped after %1 of %2 commands").arg(run).arg(total));
        return;
    }
    // The result carries an error only when some command got less than a full frame back.
    finish(replies,
        unanswered > 0
            ? QStringLiteral("Device did not answer %1 of %2 commands").arg(unanswered).arg(total)
            : QString());
}

void VXDeviceInterface::presetsInformation(QString msgType, QJsonObject data, void* custom)
{
    const bool appliesPreset = msgType == QLatin1String("setPreset")
        || msgType == QLatin1String("applyPreset") || msgType == QLatin1String("presetName");
    const QJsonValue numberValue = data.value(QStringLiteral("num"));
    // Only setPreset, applyPreset and presetName need a valid number; other types go on with 0
    // when it is missing or invalid.
    const std::optional<int> checked = presetIndex(numberValue);
    if (appliesPreset && !checked) {
        // The number picks the registers written: anything outside the device's presets would
        // write preset blocks over other registers.
        qCWarning(lcVx) << "Preset number refused for" << ip << msgType << ":" << numberValue;
        // A refused applyPreset gets no answer; the other two types receive the current state
        // unchanged.
        if (msgType != QLatin1String("applyPreset"))
            emit presetsInformationReady(presetsAndLayers(), msgType, custom);
        return;
    }
    const int number = checked.value_or(0);
    if (msgType == QLatin1String("request")) {
        emit presetsInformationReady(presetsAndLayers(), msgType, custom);
    } else if (msgType == QLatin1String("setPreset")) {
        applyPreset(number);
        // setPreset is answered as a "request", with the presets read back after the switch.
        emit presetsInformationReady(presetsAndLayers(), QStringLiteral("request"), custom);
    } else if (msgType == QLatin1String("applyPreset")) {
        applyPreset(number);
    } else if (msgType == QLatin1String("presetName")) {
        writeRegister(ModelTables::presetRegisters(modelCode).second, QByteArray(1, char(number)));
        if (modelCode != UnnamedPresetModel) {
            writeRegister(presetBlockRegister(number + 1),
                presetNameBlock(data.value(QStringLiteral("name")).toString()));
        }
        applyPreset(number);
        emit presetsInformationReady(presetsAndLayers(), msgType, custom);
    } else if (msgType == QLatin1String("configure")) {
        writeLayers(data.value(QStringLiteral("layers")).toArray());
        // The device is given time to take the layers before they are read back for the answer.
        pauseUnlessStopped(timings.settleDelayMs);
        emit presetsInformationReady(presetsAndLayers(), msgType, custom);
    } else {
        // An unknown message type is answered with an empty object.
        emit presetsInformationReady(QJsonObject(), msgType, custom);
    }
}

QJsonObject VXDeviceInterface::presetsAndLayers()
{
    QJsonObject answer;
    answer.insert(QStringLiteral("presets"), document.value(QStringLiteral("presets")));

    QJsonArray layers;
    const int layerCount = ModelTables::layerCount(modelCode);
    // Layers are read live each time, up to the smaller of the model's layer count and its
    // register table; a layer that decodes empty is left out.
    for (int i = 0; i < layerCount && i < layerRegisters.size(); ++i) {
        QJsonObject layer
            = decodeLayer(readRegister(layerRegisters.at(i), VxRegisters::LayerBlockSize));
        if (layer.isEmpty())
            continue;
        if (i < cropRegisters.size()) {
            const QJsonObject crop
                = decodeCrop(readRegister(cropRegisters.at(i), VxRegisters::CropReadSize));
            // Crop fields are merged into the layer object and overwrite any keys they share with
            // it.
            for (auto it = crop.constBegin(); it != crop.constEnd(); ++it)
                layer.insert(it.key(), it.value());
        }
        layers.append(layer);
    }
    answer.insert(QStringLiteral("layers"), layers);

    // Output width and height are added only when the output size decodes.
    if (const std::optional<QSize> output
        = decodeOutputSize(readRegister(outputRegister, VxRegisters::OutputSize))) {
        answer.insert(QStringLiteral("out_w"), output->width());
        answer.insert(QStringLiteral("out_h"), output->height());
    }
    return answer;
}

void VXDeviceInterface::applyPreset(int number)
{
    writeRegister(ModelTables::presetRegisters(modelCode).first, QByteArray(1, char(number)));
    pauseUnlessStopped(timings.settleDelayMs);
    // readPresets stops on a pending request, so the flag is cleared first and the read-back runs
    // to the end.
    requestPending.exchange(false);
    readPresets();
    emit deviceFetched(ip, 1);
}

void VXDeviceInterface::writeLayers(const QJsonArray& layers)
{
    for (const QJsonValue& value : layers) {
        const QJsonObject layer = value.toObject();
        const int number = layer.value(QStringLiteral("num")).toInt();
        // Numbers outside the layer table are skipped with a log entry rather than written to an
        // unknown register.
        if (number < 0 || number >= layerRegisters.size()) {
            qCDebug(lcVx) << "No layer register for layer" << number << "of" << ip;
            continue;
        }
        writeRegister(layerRegisters.at(number), encodeLayer(layer, number));
        if (number < cropRegisters.size())
            writeRegister(cropRegisters.at(number), encodeCrop(layer));
    }
}

void VXDeviceInterface::changeDeviceSerial(QString strSerial)
{
    // A read-modify-write: only the serial bytes inside the information block change, and the rest
    // is written back as it was read.
    const QByteArray information = readRegister(VxRegisters::Information, VxRegisters::BlockSize);
    if (information.size() != VxRegisters::BlockSize)
        return;
    const QByteArray newSerial = serialBytes(strSerial);
    if (newSerial.size() != VxRegisters::SerialSize) {
        qCDebug(lcVx).noquote() << "VXDeviceInterface: Failed to change device" << serial
                                << ". Invalid serial:" << strSerial;
        return;
    }

    QByteArray updated = information;
    updated.replace(VxRegisters::SerialOffset, VxRegisters::SerialSize, newSerial);
    const QByteArray reply = writeRegister(VxRegisters::Information, updated);
    // No acknowledgement at all is a failure too: nothing says the device took the serial.
    const bool acknowledged
        = reply.size() >= Frame55AA::MinimumFrameSize && reply.at(Frame55AA::Offset::Status) == 0;
    if (!acknowledged) {
        // The logged code is -1 when the reply is too short to hold a status byte.
        const int code = reply.size() > Frame55AA::Offset::Status
            ? quint8(reply.at(Frame55AA::Offset::Status))
            : -1;
        qCDebug(lcVx).noquote() << "VXDeviceInterface: Failed to change device" << serial
                                << "to:" << strSerial << "Code:" << code;
        return;
    }

    // The old identity is gone: its record goes offline, and the next poll rebuilds the
    // document under the new serial.
    reportOffline();
    const QString oldSerial = serial;
    serial.clear();
    // The reload flag makes the next poll's deviceFetched report 0, and fetchNow starts that poll
    // before the old serial is announced as removed.
    scheduleReloadPending.exchange(true);
    fetchNow();
    emit deviceRmoved(ip, oldSerial);
}

void VXDeviceInterface::readSensor(int, quint8 port, quint16 card, int* value, bool* valid)
{
    *value = -1;
    *valid = false;

    QByteArray query = Frame55AA::makeCardHeader(DestinationDevice, port, card, false);
    query[Frame55AA::Offset::DeviceType] = char(Frame55AA::FunctionCard);
    const QByteArray reply = sendCommand(socket,
        cardRequest(query, VxRegisters::Sensor, VxRegisters::SensorQuerySize, sensorQuery()),
        ReadTimeoutMs);
    // The query must be acknowledged with a zero status before the reading is fetched.
    if (reply.size() <= Frame55AA::Offset::Status || reply.at(Frame55AA::Offset::Status) != 0)
        return;

    QByteArray read = Frame55AA::makeCardHeader(DestinationDevice, 0, 0, true);
    read[Frame55AA::Offset::DeviceType] = char(Frame55AA::FunctionCard);
    const QByteArray payload
        = readPayload(cardRequest(read, VxRegisters::Sensor, VxRegisters::SensorReplySize));
    int lux = -1;
    bool luxValid = false;
    // The reading counts only at exactly SensorReplySize bytes and when it decodes.
    if (payload.size() == VxRegisters::SensorReplySize
        && decodeSensorReading(payload, &lux, &luxValid)) {
        *value = lux;
        *valid = luxValid;
    }
}

void VXDeviceInterface::refreshCards()
{
    // The flag is cleared so that readScreens is not stopped by a request that is already being
    // served.
    requestPending.exchange(false);
    resendCards();
}

void VXDeviceInterface::resendCards()
{
    // Publishes whatever readScreens left in the document; after an interrupted walk that is the
    // previous screens.
    readScreens();
    publishDocument();
    emit deviceFetched(ip, 1);
}
