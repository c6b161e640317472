/*
 * Turns raw register blocks read from VX-family controllers into device-document JSON values, and
 * builds the blocks and frames written back to them. Small anonymous-namespace helpers read and
 * write little-endian fields at fixed offsets without bounds checks. Because of that, each public
 * decoder checks the block's size first and, when the block is short, does nothing or returns an
 * empty or absent result. Values going the other way pass through jsonInteger, which turns
 * booleans, fractions and out-of-range numbers into integers before they are packed. Register
 * numbers and sizes come from VxRegisters, model and input names from ModelTables, and frame
 * building and checksums from Frame55AA. The only state kept between calls is the compiled regular
 * expression in presetName.
 */
#include "protocols/vxdecoders.h"

#include "protocols/frame55aa.h"
#include "protocols/modeltables.h"
#include "protocols/vxregisters.h"

#include <QRegularExpression>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <limits>

namespace VxDecoders {
namespace {

// Reads at a fixed offset without a bounds check; every caller checks the block's size first, and
// the same precondition holds for the three readers below.
quint8 byteAt(const QByteArray& block, int offset)
{
    return quint8(block.at(offset));
}

qint16 signed16At(const QByteArray& block, int offset)
{
    return qFromLittleEndian<qint16>(block.constData() + offset);
}

quint16 unsigned16At(const QByteArray& block, int offset)
{
    return qFromLittleEndian<quint16>(block.constData() + offset);
}

qint32 signed32At(const QByteArray& block, int offset)
{
    return qFromLittleEndian<qint32>(block.constData() + offset);
}

// Writes over bytes that already exist, so the block must be sized before the call, as encodeLayer
// and encodeCrop do by creating it full of zeros.
void putLittleEndian16(QByteArray& block, int offset, quint16 value)
{
    qToLittleEndian(value, block.data() + offset);
}

void putLittleEndian32(QByteArray& block, int offset, qint32 value)
{
    qToLittleEndian(value, block.data() + offset);
}

// Layer objects come from dialogs and servers: flags may be booleans or numbers, numbers may carry
// fractions.
qint64 jsonInteger(const QJsonValue& value)
{
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return 0;
    // A number beyond the 64-bit range (1e300 from a server) has no integer form, and
    // converting it would be undefined: it is held at the end of the range.
    constexpr double TwoPow63 = 9223372036854775808.0;
    if (number >= TwoPow63)
        return std::numeric_limits<qint64>::max();
    if (number <= -TwoPow63)
        return std::numeric_limits<qint64>::min();
    // Truncation is toward zero: 2.9 gives 2 and -2.9 gives -2.
    return qint64(std::trunc(number));
}

// A coordinate or size for a 32-bit field, held within that field's range.
qint32 jsonInt32(const QJsonValue& value)
{
    constexpr qint64 Lowest = std::numeric_limits<qint32>::min();
    constexpr qint64 Highest = std::numeric_limits<qint32>::max();
    // Example: 5e9 gives 2147483647 and -1.5 gives -1, so a coordinate never wraps into the other
    // sign.
    return qint32(qBound(Lowest, jsonInteger(value), Highest));
}

// Any non-zero integer counts, so 0.5 is false (it truncates to 0) while true, 1 and -3 are true.
bool jsonFlag(const QJsonValue& value)
{
    return jsonInteger(value) != 0;
}

// Text up to the first zero byte.
QByteArray zeroTerminated(const QByteArray& bytes)
{
    const int end = int(bytes.indexOf('\0'));
    return end < 0 ? bytes : bytes.left(end);
}

// Screen configuration file layout.
namespace Dsci {
constexpr char Magic[] = "DSCI";
// A file shorter than MinimumSize has no byte at FormatOffset; the screen count and the size table
// follow the fixed part at ScreenCountOffset and SizeTableOffset.
constexpr int MinimumSize = 183;
constexpr int FormatOffset = 182;
constexpr int LongRecordFormat = 235; // format bytes from here on mean 17-byte cabinet records
constexpr int ScreenCountOffset = 314;
constexpr int SizeTableOffset = 315;
constexpr int ScreenHeaderSize = 10;
constexpr int CabinetFieldsSize = 16;
// First byte of a cell that holds no cabinet.
constexpr int EmptyCell = 0xFF;
// The id given to the single canvas of every parsed screen.
constexpr int CanvasId = 2048;
} // namespace Dsci

// Only the first 16 bytes of a cell are read: byte 0 is the empty-cell marker the caller checks,
// byte 1 the port, then seven signed little-endian 16-bit fields, so 16- and 17-byte cells decode
// alike.
QJsonObject parseCabinet(const QByteArray& file, int offset, int id)
{
    QJsonObject cabinet;
    cabinet.insert(QStringLiteral("id"), id);
    cabinet.insert(QStringLiteral("port"), byteAt(file, offset + 1));
    cabinet.insert(QStringLiteral("index"), signed16At(file, offset + 2));
    cabinet.insert(QStringLiteral("x"), signed16At(file, offset + 4));
    cabinet.insert(QStringLiteral("y"), signed16At(file, offset + 6));
    cabinet.insert(QStringLiteral("out_x"), signed16At(file, offset + 8));
    cabinet.insert(QStringLiteral("out_y"), signed16At(file, offset + 10));
    cabinet.insert(QStringLiteral("width"), signed16At(file, offset + 12));
    cabinet.insert(QStringLiteral("height"), signed16At(file, offset + 14));
    return cabinet;
}

// Where the link bitmap of one group of four ports lives; the table's order is the group number.
struct PortGroupEntry
{
    quint32 reg;
    int offset;
};
constexpr PortGroupEntry PortGroupTable[] = {
    { VxRegisters::PortLinks, 31 },
    { VxRegisters::PortLinks, 159 },
    { VxRegisters::PortLinksHigh, 38 },
};
constexpr int PortsPerGroup = 4;
// The table has three entries, so at most 12 ports ever get a link status.
constexpr int MaxPortGroups = int(sizeof(PortGroupTable) / sizeof(PortGroupTable[0]));

// Names longer than PresetNameLimit characters are cut to PresetNameHead, "..." and PresetNameTail
// characters, 22 in all; PresetNameFlag is the first byte of every name block written.
constexpr int PresetNameLimit = 20;
constexpr int PresetNameHead = 16;
constexpr int PresetNameTail = 3;
constexpr char PresetNameFlag = 0x09;

} // namespace

QString firmwareFromVersion(const QByteArray& bytes)
{
    // Only the first four bytes are used and any more are ignored: 0B 3E 00 01 gives "B.3E.0.1".
    if (bytes.size() < VxRegisters::FirmwareVersionSize)
        return {};
    QStringList parts;
    for (int i = 0; i < VxRegisters::FirmwareVersionSize; ++i)
        parts.append(QString::number(byteAt(bytes, i), 16).toUpper());
    return parts.join(QLatin1Char('.'));
}

bool isDiscardedFirmware(const QString& firmware)
{
    return firmware == QLatin1String("0.0.0.0") || firmware == QLatin1String("B.62.0.0")
        || firmware == QLatin1String("8.62.0.0");
}

QString firmwareFromNameBlock(const QByteArray& block)
{
    constexpr int NameOffset = 8;
    const QString fileName = QString::fromUtf8(zeroTerminated(block.mid(NameOffset)));
    // Example: "FW_X1.2.bin" splits at "." into "FW_X1", "2" and "bin"; dropping the last and
    // rejoining gives "FW_X1.2", whose "_" pieces "FW" and "X1.2" give "X1.2". Pieces after the
    // third are dropped.
    QStringList dotted = fileName.split(QLatin1Char('.'));
    // split always yields at least one element, so removeLast has something to remove; a name
    // without a dot, or a block of 8 bytes or fewer, ends as an empty firmware text.
    dotted.removeLast(); // the extension
    const QStringList pieces = dotted.join(QLatin1Char('.')).split(QLatin1Char('_'));
    QString firmware = pieces.size() == 1 ? pieces.at(0) : pieces.at(1);
    if (pieces.size() > 2)
        firmware += QLatin1Char(' ') + pieces.at(2);
    return firmware;
}

QString formatSerial(const QByteArray& bytes)
{
    const QString hex = QString::fromLatin1(bytes.toHex().toUpper());
    QString serial;
    serial.reserve(hex.size() + hex.size() / 4);
    for (int i = 0; i < hex.size(); ++i) {
        // A dash goes before each position whose remaining digit count is a multiple of four, so
        // groups are counted from the end: 01 23 45 gives "01-2345". No bytes give an empty text.
        if (i > 0 && (hex.size() - i) % 4 == 0)
            serial += QLatin1Char('-');
        serial += hex.at(i);
    }
    return serial;
}

QByteArray serialBytes(const QString& text)
{
    QString digits = text;
    // Example: "0123-4567" becomes "01234567", four bytes; "ABC" (odd length) and "12G4" both give
    // empty, as does an empty text.
    digits.remove(QLatin1Char('-')).remove(QLatin1Char('.'));
    digits = digits.toUpper();
    if (digits.size() % 2 != 0)
        return {};
    for (const QChar c : qAsConst(digits)) {
        const bool hexDigit = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hexDigit)
            return {};
    }
    return QByteArray::fromHex(digits.toLatin1());
}

QJsonArray defaultScreens()
{
    // One cabinet on port 0 with index 0, in one canvas of one screen; unlike parsed screens it
    // carries no position, size or canvas id.
    const QJsonObject cabinet { { QStringLiteral("index"), 0 }, { QStringLiteral("port"), 0 } };
    const QJsonObject canvas { { QStringLiteral("cabinets"), QJsonArray { cabinet } } };
    const QJsonObject screen { { QStringLiteral("name"), QStringLiteral("Screen") },
        { QStringLiteral("canvases"), QJsonArray { canvas } } };
    return QJsonArray { screen };
}

std::optional<QJsonArray> parseScreenConfiguration(const QByteArray& file)
{
    using namespace Dsci;
    // Too short or wrong magic gives no value, which differs from an empty array: a file with the
    // magic but no screens gives [].
    if (file.size() < MinimumSize || !file.startsWith(Magic))
        return std::nullopt;
    // Example: format byte 234 gives 16-byte cells, while 235 and above give 17.
    const int cabinetSize = byteAt(file, FormatOffset) < LongRecordFormat ? 16 : 17;

    QJsonArray screens;
    // A file that ends before the screen count holds no screens.
    if (file.size() <= ScreenCountOffset)
        return screens;
    const int screenCount = byteAt(file, ScreenCountOffset);
    // One size per screen, four little-endian bytes each; a table cut off by the end of the file
    // stops early, and only screens with a size entry are read.
    QList<quint32> recordSizes;
    for (int i = 0; i < screenCount; ++i) {
        const int at = SizeTableOffset + 4 * i;
        if (at + 4 > file.size())
            break;
        recordSizes.append(qFromLittleEndian<quint32>(file.constData() + at));
    }

    // Records follow the table, so with two screens the first starts at byte 323; the offset is
    // 64-bit so that adding large sizes from the table cannot overflow before the end-of-file
    // check.
    qint64 record = SizeTableOffset + 4 * qint64(screenCount);
    for (int i = 0; i < recordSizes.size(); ++i) {
        if (record + ScreenHeaderSize > file.size())
            break;
        const int start = int(record);
        // Header fields are type at 0, virt at 1, x at 2, y at 4, cols at 6 and rows at 8;
        // negative cols or rows count as zero cells.
        const int cols = signed16At(file, start + 6);
        const int rows = signed16At(file, start + 8);
        const int cabinetArea = start + ScreenHeaderSize;

        QJsonArray cabinets;
        // cols times rows cells follow the header; 64-bit counts and offsets keep large products
        // from overflowing, and the first cell that would run past the end of the file ends that
        // screen's cabinets.
        const qint64 cells = qint64(qMax(0, cols)) * qMax(0, rows);
        for (qint64 cell = 0; cell < cells; ++cell) {
            const qint64 offset = cabinetArea + cell * cabinetSize;
            if (offset + CabinetFieldsSize > file.size())
                break;
            // Empty cells are skipped but still take their place, so later cells keep their
            // offsets.
            if (byteAt(file, int(offset)) == EmptyCell)
                continue;
            cabinets.append(parseCabinet(file, int(offset), cabinetArea));
        }

        QJsonObject canvas;
        canvas.insert(QStringLiteral("id"), CanvasId);
        canvas.insert(QStringLiteral("cabinets"), cabinets);

        QJsonObject screen;
        // Names count from 1 and screen IDs from 0: the first screen is "Screen 1" with "ID 0".
        screen.insert(QStringLiteral("name"), QStringLiteral("Screen %1").arg(i + 1));
        screen.insert(QStringLiteral("screenID"), QStringLiteral("ID %1").arg(i));
        screen.insert(QStringLiteral("scr_type"), byteAt(file, start));
        screen.insert(QStringLiteral("virt"), byteAt(file, start + 1));
        screen.insert(QStringLiteral("x"), signed16At(file, start + 2));
        screen.insert(QStringLiteral("y"), signed16At(file, start + 4));
        screen.insert(QStringLiteral("cols"), cols);
        screen.insert(QStringLiteral("rows"), rows);
        screen.insert(QStringLiteral("canvases"), QJsonArray { canvas });
        screens.append(screen);

        // The next record starts where the table's size says, not after the last cell read, so any
        // bytes of a record beyond its cells are skipped.
        record += recordSizes.at(i);
    }
    return screens;
}

QString cardFirmware(const QByteArray& information)
{
    constexpr int VersionOffset = 6;
    constexpr int FallbackOffset = 2;
    constexpr int Parts = 4;
    if (information.size() < VersionOffset + Parts)
        return {};
    int offset = VersionOffset;
    if (information.mid(VersionOffset, Parts) == QByteArray(Parts, '\0'))
        offset = FallbackOffset;
    QStringList parts;
    for (int i = 0; i < Parts; ++i)
        parts.append(QString::number(byteAt(information, offset + i)));
    return parts.join(QLatin1Char('.'));
}

void applyCardInformation(QJsonObject& cabinet, const QByteArray& information)
{
    if (information.size() < 2)
        return;
    // The model id is big-endian: bytes 01 23 give 291. Firmware is added only when the block
    // reaches byte 9, so a block of 2 to 9 bytes sets model and name alone.
    const int modelId = byteAt(information, 0) * 256 + byteAt(information, 1);
    cabinet.insert(QStringLiteral("modelId"), modelId);
    cabinet.insert(QStringLiteral("name"), ModelTables::cardModelName(modelId));
    const QString firmware = cardFirmware(information);
    if (!firmware.isEmpty())
        cabinet.insert(QStringLiteral("firmware"), firmware);
}

void applyCardParameters(QJsonObject& cabinet, const QByteArray& parameters)
{
    // The top byte of CardBrightness is 1, which is used as the brightness byte's offset within
    // the parameter block.
    const int offset = int(VxRegisters::CardBrightness >> 24);
    if (parameters.size() > offset)
        cabinet.insert(QStringLiteral("brightness"), byteAt(parameters, offset));
}

void applyCardMonitoring(QJsonObject& cabinet, const QByteArray& monitoring)
{
    constexpr int TemperatureOffset = 1;
    constexpr int VoltageOffset = 3;
    constexpr quint8 VoltageValid = 0x80;
    if (monitoring.size() <= VoltageOffset)
        return;
    const quint8 voltage = byteAt(monitoring, VoltageOffset);
    // Bit 7 flags the voltage as valid; the low seven bits are scaled by 10 / 100 in integer
    // arithmetic, so 0xB2 gives 50 * 10 / 100 = 5, while 0x32 adds nothing.
    if (voltage & VoltageValid)
        cabinet.insert(QStringLiteral("voltage_value"), (voltage & 0x7F) * 10 / 100);
    // Half the byte, truncated: 71 gives 35. It is inserted whenever the block reaches byte 3,
    // whatever the voltage flag.
    cabinet.insert(QStringLiteral("temp_value"), int(byteAt(monitoring, TemperatureOffset) * 0.5));
}

QJsonArray sortCabinets(const QJsonArray& cabinets)
{
    // Keys are looked up once per cabinet, not once per comparison.
    QList<QPair<qint64, qsizetype>> order;
    order.reserve(cabinets.size());
    for (qsizetype i = 0; i < cabinets.size(); ++i) {
        const QJsonObject cabinet = cabinets.at(i).toObject();
        // Port is placed above index: port 2 with index 5 gives key 131077. Missing or non-numeric
        // values count as 0.
        const qint64 key = qint64(cabinet.value(QLatin1String("port")).toInt()) * 65536
            + cabinet.value(QLatin1String("index")).toInt();
        order.append({ key, i });
    }
    // A stable sort keeps the input order of cabinets with equal keys.
    std::stable_sort(order.begin(), order.end(),
        [](const QPair<qint64, qsizetype>& a, const QPair<qint64, qsizetype>& b) {
            return a.first < b.first;
        });
    QJsonArray sorted;
    for (const QPair<qint64, qsizetype>& entry : qAsConst(order))
        sorted.append(cabinets.at(entry.second));
    return sorted;
}

QJsonArray decodeInputs(int model, const QByteArray& block)
{
    constexpr quint8 EmptySlot = 0xFF;
    // Only whole 32-byte records count, at most eight: a 100-byte block yields three.
    const int count
        = qMin(int(block.size()) / VxRegisters::InputRecordSize, VxRegisters::MaxInputs);
    QJsonArray inputs;
    for (int i = 0; i < count; ++i) {
        const QByteArray record = block.mid(i * VxRegisters::InputRecordSize);
        const quint8 code = byteAt(record, 0);
        if (code == EmptySlot)
            continue;
        // The frame period is little-endian in bytes 7-8. Example: 16667 gives 1000000 / 16667 =
        // 59.9988, truncated to two decimals as 59.99.
        const int period = byteAt(record, 7) + 256 * byteAt(record, 8);
        // A zero frame period means no signal; there is no rate to compute.
        const double refreshRate
            = period == 0 ? 0.0 : std::trunc(1000000.0 / period * 100.0) / 100.0;
        QJsonObject input;
        // The slot number is not stored, so a skipped empty slot leaves no gap in the array.
        input.insert(QStringLiteral("name"), ModelTables::inputDisplayName(model, code));
        input.insert(QStringLiteral("interlaced"), byteAt(record, 1));
        input.insert(QStringLiteral("status"), byteAt(record, 2));
        // Width and height are little-endian: bytes 80 07 give 1920.
        input.insert(QStringLiteral("width"), byteAt(record, 3) + 256 * byteAt(record, 4));
        input.insert(QStringLiteral("height"), byteAt(record, 5) + 256 * byteAt(record, 6));
        input.insert(QStringLiteral("refreshRate"), refreshRate);
        inputs.append(input);
    }
    return inputs;
}

QList<PortGroup> portGroups(int portCount)
{
    // Example: 10 ports give two groups, 3 ports none, and 20 ports three (the table's length).
    const int groups = qMin(portCount / PortsPerGroup, MaxPortGroups);
    QList<PortGroup> list;
    for (int g = 0; g < groups; ++g)
        list.append({ PortGroupTable[g].reg, PortGroupTable[g].offset });
    return list;
}

QJsonArray portStatus(int portCount, const QList<QByteArray>& groupBlocks)
{
    // Every port starts at 0 and only set bits raise it; a negative count gives an empty array.
    QList<int> status(qMax(0, portCount), 0);
    const QList<PortGroup> groups = portGroups(portCount);
    const int bits = qMin(portCount, PortsPerGroup);
    for (int g = 0; g < groups.size() && g < groupBlocks.size(); ++g) {
        const QByteArray& block = groupBlocks.at(g);
        const int offset = groups.at(g).offset;
        // A missing block (fewer blocks than groups) leaves its ports at 0, and an offset past a
        // short block reads as bitmap 0.
        const quint8 bitmap = offset < block.size() ? byteAt(block, offset) : 0;
        for (int b = 0; b < bits; ++b) {
            // Example: group 1 with bitmap 0x05 marks ports 4 and 6 up.
            const int port = PortsPerGroup * g + b;
            if ((bitmap >> b) & 1 && port < status.size())
                status[port] = 1;
        }
    }
    QJsonArray array;
    for (const int value : qAsConst(status))
        array.append(value);
    return array;
}

QJsonObject backupIndex(int portCount, const QByteArray& portBlock)
{
    constexpr int LengthOffset = 2;
    constexpr int FirstEntry = 8;
    constexpr int EntrySize = 16;
    constexpr int IndexOffset = 8;
    if (portGroups(portCount).isEmpty() || portBlock.size() <= LengthOffset)
        return {};
    // The length is a signed byte, so values 128-255 read as negative and no entry is scanned.
    const int length = qint8(portBlock.at(LengthOffset));
    // Entries are 16 bytes from byte 8 while below the length, so length 40 scans entries at 8 and
    // 24. The first entry whose byte 0 is zero gives the index at its byte 8; an entry whose index
    // byte lies past the block stops the scan.
    for (int entry = FirstEntry; entry < length; entry += EntrySize) {
        if (entry + IndexOffset >= portBlock.size())
            break;
        if (portBlock.at(entry) == 0)
            return { { QStringLiteral("0"), byteAt(portBlock, entry + IndexOffset) } };
    }
    return {};
}

std::optional<int> presetIndex(const QJsonValue& number)
{
    // Booleans, strings and missing values are rejected; only JSON numbers pass.
    if (!number.isDouble())
        return std::nullopt;
    const double value = number.toDouble();
    // Example: 3 gives 3, while 3.5, -1 and 10 (PresetCount) give nothing.
    if (value != std::floor(value) || value < 0 || value >= VxRegisters::PresetCount)
        return std::nullopt;
    return int(value);
}

quint32 presetBlockRegister(int number)
{
    // Example: preset 3 is two steps on, 0x00102013 + 2 * 0x00100000 = 0x00302013.
    return VxRegisters::PresetBlock + quint32(number - 1) * VxRegisters::PresetBlockStep;
}

QString presetName(const QByteArray& block)
{
    // Built once and shared by every call; it matches runs of C0 control characters and DEL.
    static const QRegularExpression controls(QStringLiteral("[\\x00-\\x1F\\x7F]+"));
    QString name = QString::fromUtf8(zeroTerminated(block));
    name.remove(controls);
    // Length is counted in UTF-16 units after control characters are gone; a 25-character name
    // becomes 16 + 3 + 3 = 22.
    if (name.size() > PresetNameLimit)
        name = name.left(PresetNameHead) + QStringLiteral("...") + name.right(PresetNameTail);
    return name;
}

QJsonObject decodePreset(int number, const QByteArray& block)
{
    if (block.isEmpty())
        return defaultPreset(number, false);
    // Valid when byte 0, read as signed, is 1 or more: 09, the flag presetNameBlock writes,
    // counts, while 00 and 80-FF do not.
    return { { QStringLiteral("name"), presetName(block) },
        { QStringLiteral("valid"), qint8(block.at(0)) >= 1 } };
}

QJsonObject defaultPreset(int number, bool valid)
{
    return { { QStringLiteral("name"), QStringLiteral("Preset %1").arg(number) },
        { QStringLiteral("valid"), valid } };
}

QByteArray presetNameBlock(const QString& name)
{
    // Flag byte first, then at most 255 name bytes, so the block is exactly BlockSize bytes; the
    // zero padding ends the text for zeroTerminated on read, and presetName removes the 09 again
    // as a control character.
    QByteArray block(1, PresetNameFlag);
    block.append(name.toUtf8().left(VxRegisters::BlockSize - 1));
    block.resize(VxRegisters::BlockSize, '\0');
    return block;
}

QJsonObject decodeLayer(const QByteArray& block)
{
    if (block.size() < VxRegisters::LayerBlockSize)
        return {};
    // Byte 1 (layer number) and byte 4 (input) are written by encodeLayer but not read here;
    // coordinates are signed 32-bit little-endian at 5, 9, 13 and 17.
    return {
        { QStringLiteral("on"), block.at(0) != 0 },
        { QStringLiteral("src"), qint8(block.at(2)) },
        { QStringLiteral("prio"), qint8(block.at(3)) },
        { QStringLiteral("x"), signed32At(block, 5) },
        { QStringLiteral("y"), signed32At(block, 9) },
        { QStringLiteral("w"), signed32At(block, 13) },
        { QStringLiteral("h"), signed32At(block, 17) },
        { QStringLiteral("opacity"), byteAt(block, 47) },
    };
}

QByteArray encodeLayer(const QJsonObject& layer, int number)
{
    QByteArray block(VxRegisters::LayerBlockSize, '\0');
    // Bytes not set stay zero, so bytes 21-46 are always written as zeros; coordinates go through
    // jsonInt32, so out-of-range values are held at the 32-bit limits rather than wrapped.
    block[0] = char(jsonFlag(layer.value(QStringLiteral("on"))) ? 1 : 0);
    block[1] = char(number);
    block[2] = char(jsonInteger(layer.value(QStringLiteral("src"))));
    block[3] = char(jsonInteger(layer.value(QStringLiteral("prio"))));
    block[4] = char(jsonInteger(layer.value(QStringLiteral("input"))));
    putLittleEndian32(block, 5, jsonInt32(layer.value(QStringLiteral("x"))));
    putLittleEndian32(block, 9, jsonInt32(layer.value(QStringLiteral("y"))));
    putLittleEndian32(block, 13, jsonInt32(layer.value(QStringLiteral("w"))));
    putLittleEndian32(block, 17, jsonInt32(layer.value(QStringLiteral("h"))));
    block[47] = char(jsonInteger(layer.value(QStringLiteral("opacity"))));
    return block;
}

QJsonObject decodeCrop(const QByteArray& block)
{
    // The 11-byte CropWriteSize is enough, so both written blocks and the longer blocks read back
    // decode; the fields are unsigned 16-bit little-endian.
    if (block.size() < VxRegisters::CropWriteSize)
        return {};
    return {
        { QStringLiteral("crop_on"), block.at(2) != 0 },
        { QStringLiteral("crop_x"), unsigned16At(block, 3) },
        { QStringLiteral("crop_y"), unsigned16At(block, 5) },
        { QStringLiteral("crop_w"), unsigned16At(block, 7) },
        { QStringLiteral("crop_h"), unsigned16At(block, 9) },
    };
}

QByteArray encodeCrop(const QJsonObject& layer)
{
    QByteArray block(VxRegisters::CropWriteSize, '\0');
    // The order differs from encodeLayer: input comes first, then src. Crop fields wrap into 16
    // bits, so -1 becomes 65535 and 70000 becomes 4464.
    block[0] = char(jsonInteger(layer.value(QStringLiteral("input"))));
    block[1] = char(jsonInteger(layer.value(QStringLiteral("src"))));
    block[2] = char(jsonFlag(layer.value(QStringLiteral("crop_on"))) ? 1 : 0);
    putLittleEndian16(block, 3, quint16(jsonInteger(layer.value(QStringLiteral("crop_x")))));
    putLittleEndian16(block, 5, quint16(jsonInteger(layer.value(QStringLiteral("crop_y")))));
    putLittleEndian16(block, 7, quint16(jsonInteger(layer.value(QStringLiteral("crop_w")))));
    putLittleEndian16(block, 9, quint16(jsonInteger(layer.value(QStringLiteral("crop_h")))));
    return block;
}

std::optional<QSize> decodeOutputSize(const QByteArray& block)
{
    constexpr int WidthOffset = 24;
    constexpr int HeightOffset = 26;
    // The height needs 28 bytes, which the 30-byte output block has.
    if (block.size() < HeightOffset + 2)
        return std::nullopt;
    return QSize(unsigned16At(block, WidthOffset), unsigned16At(block, HeightOffset));
}

// Example: 50 gives 50 * 255 / 100 = 127.5, truncated to 127, and NaN gives 0; results are held
// only to the int range here, not to 0-255.
int percentToDeviceBrightness(double percent)
{
    // percent * 2.55 in binary floating point misses whole values (100 * 2.55 is just below
    // 255), so scale by 255 first: the division then lands exactly on them.
    if (!std::isfinite(percent))
        return 0;
    // Held within int: converting a value beyond it (a corrupt schedule) would be undefined.
    return int(qBound(double(std::numeric_limits<int>::min()), std::trunc(percent * 255.0 / 100.0),
        double(std::numeric_limits<int>::max())));
}

quint8 brightnessByte(double value)
{
    if (!std::isfinite(value))
        return 0;
    // Examples: -5 gives 0, 127.9 gives 127, 300 gives 255.
    return quint8(qBound(0.0, std::trunc(value), 255.0));
}

QByteArray sensorQuery()
{
    // A fixed 11-byte frame, the size SensorQuerySize names; nothing in it varies per call.
    return QByteArray::fromHex("0000000055AA010280FF81");
}

bool decodeSensorReading(const QByteArray& payload, int* value, bool* valid)
{
    if (payload.size() < VxRegisters::SensorReplySize)
        return false;
    // The reading is big-endian in bytes 2-3: bit 15 is the validity flag and the low 15 bits are
    // doubled, so 80 64 gives valid and 200. When the payload is too short neither output is
    // written, so callers must not read them after false.
    const int reading = byteAt(payload, 2) * 256 + byteAt(payload, 3);
    *valid = (reading & 0x8000) != 0;
    *value = (reading & 0x7FFF) * 2;
    return true;
}

QByteArray cardRequest(
    const QByteArray& header, quint32 reg, quint16 length, const QByteArray& data)
{
    QByteArray frame = header;
    // The checksum is appended only once the frame holds the header, register, length and data, so
    // it comes last.
    Frame55AA::appendRegister(frame, reg, length);
    frame.append(data);
    Frame55AA::appendChecksum(frame);
    return frame;
}

QByteArray sendingCardWrite(quint32 reg, const QByteArray& data)
{
    // As in cardRequest, the checksum is appended after the rest of the frame is complete.
    QByteArray frame = Frame55AA::makeWriteRequest(reg, data);
    Frame55AA::appendChecksum(frame);
    return frame;
}

} // namespace VxDecoders
