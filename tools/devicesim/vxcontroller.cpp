/*
 * Simulates a VX controller's 55AA register set on top of DeviceSimulator. applyProfile turns a
 * profile into state: layer and crop blocks go into m_layerBlocks, keyed by the model's registers,
 * and every other block is handed to the base class through setRegister. handleRequest itself
 * handles the sending-card registers that have behaviour (layers, presets, lock, refused writes,
 * firmware name). It rejects receiving-card requests for absent cards, serves the function-card
 * light sensor and passes everything else to DeviceSimulator::handleRequest. m_stateMutex guards
 * the profile and this intercepted state, which request handling and the accessors share.
 */
#include "vxcontroller.h"

#include "protocols/frame55aa.h"
#include "protocols/modeltables.h"
#include "protocols/vxregisters.h"

#include <QMutexLocker>
#include <QtEndian>

namespace {
using Address = DeviceSimulator::RegisterAddress;

// Byte sizes of one layer block, one crop block and one input record inside the inputs block.
constexpr int LayerSize = 48;
constexpr int CropSize = 16;
constexpr int InputRecord = 32;
// Where each group of four ports keeps its link bitmap: register and byte within its block.
constexpr struct
{
    quint32 reg;
    int offset;
} LinkBitmaps[] = {
    { VxRegisters::PortLinks, 31 },
    { VxRegisters::PortLinks, 159 },
    { VxRegisters::PortLinksHigh, 38 },
};
const QByteArray SensorQuery = QByteArray::fromHex("0000000055AA010280FF81");

Address sendingCard(quint32 reg)
{
    return { Frame55AA::SendingCard, 0, 0, reg };
}

Address receivingCard(quint8 port, quint16 card, quint32 reg)
{
    return { Frame55AA::ReceivingCard, port, card, reg };
}

// The register of byte `offset` of the block read from `base` (whose first wire byte is 00).
quint32 byteRegister(quint32 base, int offset)
{
    // The offset replaces the top byte of the register: base 0x12345678 with offset 31 gives
    // 0x1F345678.
    return (quint32(offset) << 24) | (base & 0x00FFFFFF);
}

quint32 presetRegister(int number)
{
    // Presets are numbered from 1: preset 1 is PresetBlock itself, and each later preset lies
    // PresetBlockStep further on.
    return VxRegisters::PresetBlock + quint32(number - 1) * VxRegisters::PresetBlockStep;
}

QByteArray fitted(QByteArray bytes, int length)
{
    // Cuts bytes, or pads them with zero bytes, to exactly length.
    bytes.resize(length, '\0');
    return bytes;
}

void put16(QByteArray& block, int offset, quint16 value)
{
    // Both writers store little-endian, and the caller must keep offset plus the value's size
    // within the block.
    qToLittleEndian(value, block.data() + offset);
}

void put32(QByteArray& block, int offset, qint32 value)
{
    qToLittleEndian(value, block.data() + offset);
}

QByteArray layerBytes(const VxLayerProfile& layer, int number)
{
    QByteArray block(LayerSize, '\0');
    // Layer block: on flag, 0-based layer number, source, priority and input in bytes 0-4, then x,
    // y, width and height as 32-bit values from byte 5, and opacity in byte 47; bytes 21-46 stay
    // zero.
    block[0] = char(layer.on ? 1 : 0);
    block[1] = char(number);
    block[2] = char(layer.source);
    block[3] = char(layer.priority);
    block[4] = char(layer.input);
    put32(block, 5, layer.x);
    put32(block, 9, layer.y);
    put32(block, 13, layer.width);
    put32(block, 17, layer.height);
    block[47] = char(layer.opacity);
    return block;
}

QByteArray cropBytes(const VxLayerProfile& layer)
{
    QByteArray block(CropSize, '\0');
    // Crop block: input and source in the reverse order of the layer block, then the crop flag,
    // then x, y, width and height as 16-bit values from byte 3.
    block[0] = char(layer.input);
    block[1] = char(layer.source);
    block[2] = char(layer.cropOn ? 1 : 0);
    put16(block, 3, layer.cropX);
    put16(block, 5, layer.cropY);
    put16(block, 7, layer.cropWidth);
    put16(block, 9, layer.cropHeight);
    return block;
}

QByteArray informationBytes(const VxProfile& profile)
{
    QByteArray block(VxRegisters::BlockSize, '\0');
    // Bytes the agent never reads, so a write-back that loses them shows.
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i ^ 0x5A);
    // The model code and the serial overwrite the pattern; the serial is cut or zero-padded to
    // SerialSize.
    put16(block, 2, profile.modelCode);
    block.replace(VxRegisters::SerialOffset, VxRegisters::SerialSize,
        fitted(profile.serial, VxRegisters::SerialSize));
    return block;
}

QByteArray inputBytes(const QList<VxInputProfile>& inputs)
{
    QByteArray block(VxRegisters::BlockSize, '\0');
    // Always writes MaxInputs records. Slots past the profile's list get default inputs, and
    // profile inputs beyond MaxInputs are dropped.
    for (int i = 0; i < VxRegisters::MaxInputs; ++i) {
        const VxInputProfile input = i < inputs.size() ? inputs.at(i) : VxInputProfile();
        const int at = i * InputRecord;
        block[at] = char(input.code);
        block[at + 1] = char(input.interlaced);
        block[at + 2] = char(input.status);
        put16(block, at + 3, input.width);
        put16(block, at + 5, input.height);
        put16(block, at + 7, input.framePeriod);
    }
    return block;
}

QByteArray portBackupBytes(const std::optional<quint8>& backupIndex)
{
    QByteArray block(VxRegisters::BlockSize, '\0');
    if (!backupIndex)
        return block;
    // Two 16-byte entries from offset 8: one in use (first byte non-zero), then the one that
    // names the backup.
    block[2] = char(8 + 2 * 16);
    block[8] = char(1);
    block[8 + 8] = char(7);
    block[24] = char(0);
    block[24 + 8] = char(*backupIndex);
    return block;
}

QByteArray cardInformation(const VxCardProfile& card)
{
    QByteArray block(VxRegisters::CardInformationSize, '\0');
    // The card model id is stored big-endian, unlike the little-endian fields elsewhere; both
    // version strings are cut or padded to four bytes.
    block[0] = char(card.modelId >> 8);
    block[1] = char(card.modelId & 0xFF);
    block.replace(2, 4, fitted(card.bootVersion, 4));
    block.replace(6, 4, fitted(card.version, 4));
    return block;
}
} // namespace

VxController::VxController(const VxProfile& profile, QObject* parent)
    : DeviceSimulator(parent)
{
    applyProfile(profile);
}

VxController::~VxController()
{
    stop();
}

void VxController::applyProfile(const VxProfile& profile)
{
    // Replacing the profile also drops saved presets, absent cards, refused writes and the lock
    // and sensor state, so the new state comes from the profile alone.
    QMutexLocker locker(&m_stateMutex);
    m_profile = profile;
    m_savedLayers.clear();
    m_absentCards.clear();
    m_refusedWrites.clear();
    m_currentPreset = profile.currentPreset;
    m_locked = false;
    m_lockWrites = 0;
    m_sensorQueried = false;
    const QPair<quint32, quint32> presetRegisters = ModelTables::presetRegisters(profile.modelCode);
    m_currentPresetRegister = presetRegisters.first;
    m_savePresetRegister = presetRegisters.second;

    m_layerBlocks.clear();
    const QList<quint32> layers = ModelTables::layerRegisters(profile.modelCode);
    const QList<quint32> crops = ModelTables::cropRegisters(profile.modelCode);
    // There is one layer block for each register the model table lists. Profile layers beyond that
    // count are ignored, and missing ones become default layers. A crop block is added only while
    // crop registers remain.
    for (int i = 0; i < layers.size(); ++i) {
        const VxLayerProfile layer
            = i < profile.layers.size() ? profile.layers.at(i) : VxLayerProfile();
        m_layerBlocks.insert(layers.at(i), layerBytes(layer, i));
        if (i < crops.size())
            m_layerBlocks.insert(crops.at(i), cropBytes(layer));
    }
    loadRegisters(profile);
}

void VxController::loadRegisters(const VxProfile& profile)
{
    // Clearing first keeps registers of a previous profile from surviving.
    clearRegisters();
    QList<CardAddress> cards;
    for (const VxCardProfile& card : profile.cards)
        cards.append({ card.port, card.index });
    setCards(cards);

    setRegister(sendingCard(VxRegisters::Information), informationBytes(profile));
    setRegister(sendingCard(VxRegisters::FirmwareVersion), fitted(profile.firmwareVersion, 4));
    QByteArray nameBlock = QByteArray::fromHex("4E53494D47000100") + profile.firmwareImage.toUtf8();
    setRegister(sendingCard(VxRegisters::FirmwareName), fitted(nameBlock, VxRegisters::BlockSize));
    setRegister(sendingCard(VxRegisters::Inputs), inputBytes(profile.inputs));
    setRegister(sendingCard(VxRegisters::PortBackup), portBackupBytes(profile.backupIndex));

    quint8 bitmaps[3] = { 0, 0, 0 };
    // Port links fill three 4-bit groups, so at most 12 ports count. If port 5 is linked, it sets
    // bit 1 of group 1, which is written to PortLinks byte 159.
    for (int port = 0; port < profile.portLinks.size() && port < 12; ++port) {
        if (profile.portLinks.at(port))
            bitmaps[port / 4] |= quint8(1 << (port % 4));
    }
    for (int group = 0; group < 3; ++group) {
        setRegister(sendingCard(byteRegister(LinkBitmaps[group].reg, LinkBitmaps[group].offset)),
            QByteArray(1, char(bitmaps[group])));
    }

    // Every preset register from 1 to PresetCount is written, empty ones as all zeros; a defined
    // preset starts with its flag byte followed by its name.
    for (int number = 1; number <= VxRegisters::PresetCount; ++number) {
        QByteArray block;
        if (number <= profile.presets.size()) {
            const VxPresetProfile& preset = profile.presets.at(number - 1);
            block = QByteArray(1, char(preset.flag)) + preset.name;
        }
        setRegister(sendingCard(presetRegister(number)), fitted(block, VxRegisters::BlockSize));
    }

    QByteArray output(VxRegisters::OutputSize, '\0');
    put16(output, 24, profile.outputWidth);
    put16(output, 26, profile.outputHeight);
    setRegister(sendingCard(VxRegisters::Output), output);

    // Each card gets an information block, a parameters block with brightness at byte 1, and a
    // monitoring block with temperature at byte 1 and voltage at byte 3; the char casts keep only
    // the low 8 bits.
    for (const VxCardProfile& card : profile.cards) {
        setRegister(receivingCard(card.port, card.index, VxRegisters::CardInformation),
            cardInformation(card));
        QByteArray parameters(VxRegisters::BlockSize, '\0');
        parameters[1] = char(card.brightness);
        setRegister(receivingCard(card.port, card.index, VxRegisters::CardParameters), parameters);
        QByteArray monitoring(VxRegisters::BlockSize, '\0');
        monitoring[1] = char(card.temperature);
        monitoring[3] = char(card.voltage);
        setRegister(receivingCard(card.port, card.index, VxRegisters::CardMonitoring), monitoring);
    }
}

VxProfile VxController::profile() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_profile;
}

QByteArray VxController::serial() const
{
    return registerBytes(sendingCard(VxRegisters::Serial), VxRegisters::SerialSize);
}

QByteArray VxController::informationBlock() const
{
    return registerBytes(sendingCard(VxRegisters::Information), VxRegisters::BlockSize);
}

bool VxController::isLocked() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_locked;
}

int VxController::lockWrites() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_lockWrites;
}

int VxController::currentPreset() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_currentPreset;
}

quint8 VxController::cardBrightness(quint8 port, quint16 card) const
{
    return quint8(registerBytes(receivingCard(port, card, VxRegisters::CardBrightness), 1).at(0));
}

quint8 VxController::cardTestMode(quint8 port, quint16 card) const
{
    return quint8(registerBytes(receivingCard(port, card, VxRegisters::CardTestMode), 1).at(0));
}

QByteArray VxController::presetBlock(int number) const
{
    return registerBytes(sendingCard(presetRegister(number)), VxRegisters::BlockSize);
}

QByteArray VxController::layerBlock(int layer) const
{
    QMutexLocker locker(&m_stateMutex);
    const QList<quint32> registers = ModelTables::layerRegisters(m_profile.modelCode);
    // The layer is a 0-based index into the model's register list; an index out of range gives an
    // empty array.
    return layer >= 0 && layer < registers.size() ? m_layerBlocks.value(registers.at(layer))
                                                  : QByteArray();
}

QByteArray VxController::cropBlock(int layer) const
{
    QMutexLocker locker(&m_stateMutex);
    const QList<quint32> registers = ModelTables::cropRegisters(m_profile.modelCode);
    return layer >= 0 && layer < registers.size() ? m_layerBlocks.value(registers.at(layer))
                                                  : QByteArray();
}

void VxController::setSensorReading(int lux, bool valid)
{
    QMutexLocker locker(&m_stateMutex);
    m_profile.hasSensor = true;
    m_profile.sensorLux = lux;
    m_profile.sensorValid = valid;
}

void VxController::setCardPresent(quint8 port, quint16 card, bool present)
{
    QMutexLocker locker(&m_stateMutex);
    const QPair<quint8, quint16> key(port, card);
    // Removing first keeps at most one entry per card, whatever the order of calls.
    m_absentCards.removeAll(key);
    if (!present)
        m_absentCards.append(key);
}

void VxController::refuseWrites(quint32 reg, bool refuse)
{
    QMutexLocker locker(&m_stateMutex);
    m_refusedWrites.removeAll(reg);
    if (refuse)
        m_refusedWrites.append(reg);
}

bool VxController::hasCard(quint8 port, quint16 card) const
{
    {
        QMutexLocker locker(&m_stateMutex);
        // An absent card fails even when it is in the card list; otherwise presence follows the
        // base class's cards().
        if (m_absentCards.contains(qMakePair(port, card)))
            return false;
    }
    for (const CardAddress& address : cards()) {
        if (address.port == port && address.card == card)
            return true;
    }
    return false;
}

DeviceSimulator::Reply VxController::handleRequest(const Request& request)
{
    switch (request.deviceType) {
    case Frame55AA::SendingCard:
        if (std::optional<Reply> reply = handleSendingCard(request))
            return *reply;
        break;
    case Frame55AA::ReceivingCard: {
        // Broadcasts to all ports or all cards skip the presence check.
        const bool broadcast
            = request.port == Frame55AA::AllPorts || request.card == Frame55AA::AllCards;
        if (!broadcast && !hasCard(request.port, request.card)) {
            Reply reply;
            reply.status = NoSuchCard;
            return reply;
        }
        break;
    }
    case Frame55AA::FunctionCard:
        return handleFunctionCard(request);
    default: {
        Reply reply;
        reply.status = Refused;
        return reply;
    }
    }
    // Sending-card requests that were not handled above, and receiving-card requests that passed
    // the check, go to the base class.
    return DeviceSimulator::handleRequest(request);
}

std::optional<DeviceSimulator::Reply> VxController::handleSendingCard(const Request& request)
{
    QMutexLocker locker(&m_stateMutex);
    const quint32 reg = request.reg;
    Reply reply;
    // Refused writes are set per register and checked before anything else, layer blocks included.
    if (request.isWrite() && m_refusedWrites.contains(reg)) {
        reply.status = Refused;
        return reply;
    }

    const auto layer = m_layerBlocks.find(reg);
    if (layer != m_layerBlocks.end()) {
        if (request.isWrite()) {
            // A layer write overwrites from byte 0 and never grows the block: extra bytes are
            // dropped and a shorter write keeps the rest. Reads are padded or cut to the requested
            // length.
            const QByteArray data = request.data.left(layer->size());
            layer->replace(0, data.size(), data);
        } else
            reply.data = fitted(*layer, request.length);
        return reply;
    }

    if (reg == m_currentPresetRegister) {
        if (!request.isWrite()) {
            reply.data = fitted(QByteArray(1, char(m_currentPreset)), request.length);
            return reply;
        }
        if (!request.data.isEmpty()) {
            // Selecting a preset restores the layer blocks saved for it, if any; an unsaved preset
            // only changes the number. An empty write is acknowledged with no change.
            m_currentPreset = qint8(request.data.at(0));
            const auto saved = m_savedLayers.constFind(m_currentPreset);
            if (saved != m_savedLayers.constEnd()) {
                for (auto it = saved->constBegin(); it != saved->constEnd(); ++it)
                    m_layerBlocks.insert(it.key(), it.value());
            }
        }
        return reply;
    }

    if (reg == m_savePresetRegister && request.isWrite()) {
        if (!request.data.isEmpty()) {
            // The save register takes the preset 0-based while preset registers count from 1.
            // Saving 0 therefore raises the flag of preset register 1 to 1 when it is below 1.
            const int preset = qint8(request.data.at(0));
            m_savedLayers.insert(preset, m_layerBlocks);
            const Address flag = sendingCard(presetRegister(preset + 1));
            if (qint8(registerBytes(flag, 1).at(0)) < 1)
                setRegister(flag, QByteArray(1, char(1)));
        }
        return reply;
    }

    if (reg == VxRegisters::Lock && request.isWrite()) {
        ++m_lockWrites;
        // Every write is counted, and the lock state follows whether the last write's data equals
        // exactly those two bytes.
        m_locked = request.data == QByteArray::fromHex("0005");
        return reply;
    }

    // Reading the firmware name is refused when the profile marks it unreadable; writes to it fall
    // through.
    if (reg == VxRegisters::FirmwareName && !request.isWrite()
        && !m_profile.firmwareImageReadable) {
        reply.status = Refused;
        return reply;
    }
    return std::nullopt;
}

DeviceSimulator::Reply VxController::handleFunctionCard(const Request& request)
{
    QMutexLocker locker(&m_stateMutex);
    Reply reply;
    // Only the Sensor register is served, and only when the profile has a sensor.
    if (request.reg != VxRegisters::Sensor || !m_profile.hasSensor) {
        reply.status = Refused;
        return reply;
    }
    if (request.isWrite()) {
        const bool atSensor
            = request.port == m_profile.sensorPort && request.card == m_profile.sensorCard;
        // A write must go to the profile's sensor port and card and carry exactly SensorQuery; it
        // only arms the answer.
        if (!atSensor || request.data != SensorQuery) {
            reply.status = Refused;
            return reply;
        }
        m_sensorQueried = true;
        return reply;
    }
    // The answer of the last query is read back from the first function card.
    if (request.port != 0 || request.card != 0 || !m_sensorQueried) {
        reply.status = Refused;
        return reply;
    }
    // m_sensorQueried is never cleared here, so later reads keep answering. The reading holds the
    // valid flag in bit 15 and half the lux in the low 15 bits, big-endian at bytes 2-3; 500 lux,
    // valid, gives 0x80FA.
    const quint16 reading
        = quint16((m_profile.sensorValid ? 0x8000 : 0) | ((m_profile.sensorLux / 2) & 0x7FFF));
    QByteArray data(VxRegisters::SensorReplySize, '\0');
    data[2] = char(reading >> 8);
    data[3] = char(reading & 0xFF);
    reply.data = fitted(data, request.length);
    return reply;
}
