#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include <optional>

// The blocks a VX-family controller answers with, turned into device-document values, and the
// blocks written to it. No I/O here: the driver reads and writes, these functions only decode and
// encode, so every layout rule can be checked without a device.
namespace VxDecoders {

// ---- Identity ----

// Four version bytes as upper-case hex pairs without leading zeros, joined by "." (01 0A 00 FF
// gives "1.A.0.FF"). Empty when fewer than four bytes came.
QString firmwareFromVersion(const QByteArray& bytes);
// Version texts that devices report when they have no usable version ("0.0.0.0", "B.62.0.0",
// "8.62.0.0"); the image name block is asked instead.
bool isDiscardedFirmware(const QString& firmware);
// The firmware named by the image name block: after its first 8 bytes, the file name up to the
// first zero byte, without its extension, split at "_": the second piece (the first when there
// is only one), plus a blank and the third piece when there are more than two.
// "XX_VX600_V2.1.3.bin" gives "VX600 V2.1.3".
QString firmwareFromNameBlock(const QByteArray& block);

// Serial bytes as upper-case hex, "-" every four digits counted from the end
// (0123-4567-89AB-CDEF).
QString formatSerial(const QByteArray& bytes);
// A serial typed by a user or a server: "-" and "." removed, the rest read as hex. Empty unless
// every remaining character is a hex digit and there is an even number of them.
QByteArray serialBytes(const QString& text);

// ---- Screens and receiving cards ----

// The one screen used when the device has no screen configuration file.
QJsonArray defaultScreens();
// The screens of a "DSCI" screen configuration file; nothing when the file is too short or lacks
// the magic. Records cut short by the end of the file are dropped.
std::optional<QJsonArray> parseScreenConfiguration(const QByteArray& file);

// Receiving-card firmware from its 16-byte information block: bytes 6-9 in decimal joined by
// ".", or bytes 2-5 when 6-9 are all zero. Empty when the block is too short.
QString cardFirmware(const QByteArray& information);
// Adds "modelId", "name" and (when known) "firmware" from the card's information block.
void applyCardInformation(QJsonObject& cabinet, const QByteArray& information);
// Adds "brightness" from the card's parameter block (nothing when it is too short).
void applyCardParameters(QJsonObject& cabinet, const QByteArray& parameters);
// Adds "temp_value", and "voltage_value" when the card flags the reading valid (bit 7 of byte 3).
void applyCardMonitoring(QJsonObject& cabinet, const QByteArray& monitoring);
// Cabinets ordered by port, then index (stable for equal keys).
QJsonArray sortCabinets(const QJsonArray& cabinets);

// ---- Inputs and output ports ----

// The input records of the input table (records whose type byte is FF are empty slots).
QJsonArray decodeInputs(int model, const QByteArray& block);

struct PortGroup
{
    quint32 reg = 0; // register of the block holding the group's link bitmap
    int offset = 0; // byte of the bitmap within that block
};
// The link bitmaps to read for a model with this many ports (none below four ports).
QList<PortGroup> portGroups(int portCount);
// Link status per port (1 = up) from the blocks of portGroups(), one block per group.
QJsonArray portStatus(int portCount, const QList<QByteArray>& groupBlocks);
// {"0": backup index} from the port backup block, or {} when it holds none. Models with fewer
// than four ports have no link groups and report no backup index either.
QJsonObject backupIndex(int portCount, const QByteArray& portBlock);

// ---- Presets ----

// The 0-based preset index a server's "num" names, when it is a whole number within the
// device's presets; nothing otherwise.
std::optional<int> presetIndex(const QJsonValue& number);
// Register of the block of preset `number` (1-based).
quint32 presetBlockRegister(int number);
// The name held by a preset block: its text up to the first zero byte, control characters
// removed, names over 20 characters shortened to the first 16, "..." and the last 3.
QString presetName(const QByteArray& block);
// {"name", "valid"} of preset `number` (1-based) from its block; an empty block is a preset that
// did not answer: "Preset <number>", not valid.
QJsonObject decodePreset(int number, const QByteArray& block);
// {"name": "Preset <number>", "valid": valid}.
QJsonObject defaultPreset(int number, bool valid);
// The block written to name a preset: 09, the UTF-8 name, zeros up to 256 bytes.
QByteArray presetNameBlock(const QString& name);

// ---- Layers ----

// "on", "prio", "src", "x", "y", "w", "h", "opacity" of a 48-byte layer block; empty when the
// block is too short.
QJsonObject decodeLayer(const QByteArray& block);
// The 48-byte block of a layer object ("on", "src", "prio", "input", "x", "y", "w", "h",
// "opacity") as layer number `number`.
QByteArray encodeLayer(const QJsonObject& layer, int number);
// "crop_on", "crop_x", "crop_y", "crop_w", "crop_h" of a crop block; empty when too short.
QJsonObject decodeCrop(const QByteArray& block);
// The 11-byte crop block of a layer object ("input", "src", "crop_on", "crop_x" ... "crop_h").
QByteArray encodeCrop(const QJsonObject& layer);
// Output width and height from the output block; nothing when it is too short.
std::optional<QSize> decodeOutputSize(const QByteArray& block);

// ---- Brightness and sensor ----

// A schedule percentage on the device's 0-255 scale, truncated (100 gives 255).
int percentToDeviceBrightness(double percent);
// A brightness value as the one byte the cards take: truncated and kept within 0-255.
quint8 brightnessByte(double value);
// The query written to the light sensor through the function card.
QByteArray sensorQuery();
// Lux and validity from the sensor's 5-byte answer; false when the answer is too short.
bool decodeSensorReading(const QByteArray& payload, int* value, bool* valid);

// ---- Frames ----

// A complete request to a receiving card from a header made by Frame55AA::makeCardHeader (the
// header is reused for several requests to one card, so they share its sequence byte).
QByteArray cardRequest(
    const QByteArray& header, quint32 reg, quint16 length, const QByteArray& data = QByteArray());
// A complete write of `data` to a sending-card register.
QByteArray sendingCardWrite(quint32 reg, const QByteArray& data);

} // namespace VxDecoders
