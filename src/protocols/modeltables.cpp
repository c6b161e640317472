/*
 * Answers per-model questions about controllers and receiving cards from constant lookup tables
 * keyed by the 16-bit model code. Each table is a function-local static inside an accessor in the
 * anonymous namespace, so it is built on the first call and shared by every later one. The public
 * functions only look up and fall back. Name queries return the listed text or a formatted code.
 * Table queries return a copy of the inner map or list, or an empty one. Port, layer, register and
 * preset queries supply a fixed default for unlisted codes.
 */
#include "protocols/modeltables.h"

namespace ModelTables {
namespace {

using NameTable = QMap<int, QString>;

// QMap keeps its keys sorted, so the order of this listing does not affect lookups, and a key
// listed twice would leave only one entry. Codes here need not appear in the other tables, and the
// other tables list codes that are not here.
const NameTable& modelNames()
{
    static const NameTable table {
        { 0x0000, QStringLiteral("Unknown") },
        { 0x0001, QStringLiteral("M300") },
        { 0x0101, QStringLiteral("MCTRL500") },
        { 0x1000, QStringLiteral("MSD EM") },
        { 0x1101, QStringLiteral("M600") },
        { 0x1103, QStringLiteral("MCTRL4K") },
        { 0x1104, QStringLiteral("MCTRLR5") },
        { 0x1105, QStringLiteral("MCTRL1600") },
        { 0x1107, QStringLiteral("MCTRL660-Pro") },
        { 0x1400, QStringLiteral("MX20") },
        { 0x1415, QStringLiteral("MX40 Pro!") },
        { 0x2108, QStringLiteral("TU20-Pro") },
        { 0x210C, QStringLiteral("TU20") },
        { 0x6101, QStringLiteral("NovaPro") },
        { 0x6107, QStringLiteral("VX4S") },
        { 0x6114, QStringLiteral("VD43") },
        { 0x6116, QStringLiteral("VX2U") },
        { 0x6117, QStringLiteral("VX4U") },
        { 0x6124, QStringLiteral("V760") },
        { 0x6126, QStringLiteral("V960") },
        { 0x6128, QStringLiteral("VX400S") },
        { 0x612A, QStringLiteral("VX4S-N") },
        { 0x6203, QStringLiteral("VX6S") },
        { 0x6205, QStringLiteral("UHD Jr") },
        { 0x6208, QStringLiteral("V1260") },
        { 0x620B, QStringLiteral("VX16S") },
        { 0x620C, QStringLiteral("VX1000") },
        { 0x620D, QStringLiteral("V1160") },
        { 0x620E, QStringLiteral("VX600") },
        { 0x620F, QStringLiteral("V1060n") },
        { 0x6211, QStringLiteral("VX400") },
        { 0x6212, QStringLiteral("V2460") },
        { 0x6214, QStringLiteral("V1260n") },
        { 0x6220, QStringLiteral("V8") },
        { 0x6222, QStringLiteral("V12") },
        { 0x6229, QStringLiteral("VX400 Pro") },
        { 0x622A, QStringLiteral("VX600 Pro") },
        { 0x622B, QStringLiteral("VX1000 Pro") },
        { 0x622C, QStringLiteral("VX2000 Pro") },
        { 0x721E, QStringLiteral("Vunit 3000") },
        { 0x750B, QStringLiteral("H-Series (H5)") },
        { 0x750D, QStringLiteral("H-Series (H2)") },
        { 0x7B46, QStringLiteral("H-Series") },
        { 0x9101, QStringLiteral("MCTRL700") },
        { 0x9600, QStringLiteral("Taurus") },
        { 0x9602, QStringLiteral("T3") },
        { 0x9604, QStringLiteral("T6") },
        { 0x960A, QStringLiteral("T1_4G") },
        { 0x960B, QStringLiteral("T2_4G") },
        { 0x9613, QStringLiteral("TCC70") },
        { 0x961B, QStringLiteral("T40") },
        { 0x961D, QStringLiteral("T60") },
        { 0x9620, QStringLiteral("T30") },
        { 0x9628, QStringLiteral("T10") },
        { 0x9637, QStringLiteral("TCC160") },
        { 0x9698, QStringLiteral("LCB2K") },
        { 0x9699, QStringLiteral("LCB4K") },
    };
    // Returning a reference to the static avoids a copy per lookup; the static lives until program
    // exit, so the reference never dangles.
    return table;
}

// Only cardModelName() reads this table. Card codes are a separate key space from the controller
// codes above.
const NameTable& cardNames()
{
    static const NameTable table {
        { 0x0141, QStringLiteral("MRV300") },
        { 0x0143, QStringLiteral("MRV336") },
        { 0x0241, QStringLiteral("MRV560") },
        { 0x0248, QStringLiteral("A10s-Pro") },
        { 0x0348, QStringLiteral("A8s-Pro") },
        { 0x0645, QStringLiteral("A4s") },
        { 0x0845, QStringLiteral("A5s") },
        { 0x0945, QStringLiteral("A8s") },
        { 0x0A45, QStringLiteral("A7s") },
        { 0x0F45, QStringLiteral("MRV366") },
        { 0x1E45, QStringLiteral("DH418") },
        { 0x2145, QStringLiteral("DH426") },
        { 0x2146, QStringLiteral("A5s+") },
        { 0x2845, QStringLiteral("A8s-N") },
        { 0x5346, QStringLiteral("MRV416") },
    };
    return table;
}

// Several models share one table; the shared tables are built once and referenced per model.
const QMap<int, NameTable>& inputTables()
{
    // The lambda runs exactly once, inside the static's initialisation. Its local tables are
    // copied into the result map and destroyed with the lambda. QMap is implicitly shared, so the
    // copies made for models that reuse a table share one body.
    static const QMap<int, NameTable> tables = [] {
        // Keys are the input-type codes the device reports, not positions. They need not start at
        // zero or be contiguous, and the QMap returns them in ascending order whatever order they
        // are written in.
        const NameTable vx4s {
            { 16, QStringLiteral("DVI") },
            { 160, QStringLiteral("HDMI") },
            { 1, QStringLiteral("VGA-1") },
            { 2, QStringLiteral("VGA-2") },
            { 113, QStringLiteral("CVBS-1") },
            { 114, QStringLiteral("CVBS-2") },
            { 64, QStringLiteral("SDI") },
            { 144, QStringLiteral("DP") },
        };
        const NameTable vxU {
            { 16, QStringLiteral("DVI") },
            { 160, QStringLiteral("HDMI") },
            { 1, QStringLiteral("VGA-1") },
            { 2, QStringLiteral("VGA-2") },
            { 113, QStringLiteral("CVBS-1") },
            { 114, QStringLiteral("CVBS-2") },
            { 176, QStringLiteral("USB") },
            { 144, QStringLiteral("DP") },
        };
        // The same entries appear again as vx4sN in sourceTables(), where they serve as source
        // keys.
        const NameTable vx4sN {
            { 160, QStringLiteral("HDMI") },
            { 16, QStringLiteral("DVI") },
            { 0, QStringLiteral("VGA") },
            { 112, QStringLiteral("CVBS") },
            { 144, QStringLiteral("DP") },
            { 64, QStringLiteral("SDI") },
        };
        const NameTable vx6s {
            { 17, QStringLiteral("HDMI-1") },
            { 18, QStringLiteral("HDMI-2") },
            { 49, QStringLiteral("SDI-1") },
            { 50, QStringLiteral("SDI-2") },
            { 1, QStringLiteral("DVI-1") },
            { 2, QStringLiteral("DVI-2") },
            { 160, QStringLiteral("USB") },
        };
        const NameTable uhdJr {
            { 128, QStringLiteral("DP") },
            { 144, QStringLiteral("HDMI") },
            { 209, QStringLiteral("SDI-1") },
            { 210, QStringLiteral("SDI-2") },
            { 1, QStringLiteral("DVI-1") },
            { 2, QStringLiteral("DVI-2") },
            { 3, QStringLiteral("DVI-3") },
            { 4, QStringLiteral("DVI-4") },
            { 224, QStringLiteral("MOSAIC") },
        };
        const NameTable v1260 {
            { 144, QStringLiteral("HDMI2.0") },
            { 1, QStringLiteral("DVI-1") },
            { 2, QStringLiteral("DVI-2") },
            { 3, QStringLiteral("DVI-3") },
            { 4, QStringLiteral("DVI-4") },
            { 48, QStringLiteral("SDI") },
        };
        const NameTable vx16s {
            { 1, QStringLiteral("DVI-1") },
            { 2, QStringLiteral("DVI-2") },
            { 3, QStringLiteral("DVI-3") },
            { 4, QStringLiteral("DVI-4") },
            { 49, QStringLiteral("SDI-1") },
            { 50, QStringLiteral("SDI-2") },
            { 144, QStringLiteral("HDMI2.0") },
            { 224, QStringLiteral("MOSAIC") },
        };
        const NameTable vx1000 {
            { 97, QStringLiteral("HDMI-1") },
            { 98, QStringLiteral("HDMI-2") },
            { 105, QStringLiteral("DVI-1") },
            { 106, QStringLiteral("DVI-2") },
            { 48, QStringLiteral("SDI") },
            { 233, QStringLiteral("OPT-1") },
            { 234, QStringLiteral("OPT-2") },
            { 224, QStringLiteral("MOSAIC") },
        };
        const NameTable v1160 {
            { 97, QStringLiteral("HDMI-1") },
            { 98, QStringLiteral("HDMI-2") },
            { 104, QStringLiteral("DVI") },
            { 48, QStringLiteral("SDI") },
        };
        const NameTable vx600 {
            { 17, QStringLiteral("HDMI-1") },
            { 18, QStringLiteral("HDMI-2") },
            { 0, QStringLiteral("DVI") },
            { 48, QStringLiteral("SDI") },
            { 233, QStringLiteral("OPT-1") },
            { 234, QStringLiteral("OPT-2") },
            { 224, QStringLiteral("MOSAIC") },
        };
        const NameTable v2460 {
            { 144, QStringLiteral("HDMI") },
            { 128, QStringLiteral("DP") },
            { 17, QStringLiteral("HDMI-1") },
            { 18, QStringLiteral("HDMI-2") },
            { 19, QStringLiteral("HDMI-3") },
            { 20, QStringLiteral("HDMI-4") },
            { 48, QStringLiteral("SDI") },
        };
        const NameTable mctrl4k {
            { 95, QStringLiteral("DP") },
            { 5, QStringLiteral("HDMI") },
            { 97, QStringLiteral("DVI") },
        };
        // Each model code appears once here, while a table may serve several codes. For example,
        // 0x620E, 0x620F and 0x6211 all resolve to vx600, and 0x620C and 0x750D both resolve to
        // vx1000.
        return QMap<int, NameTable> {
            { 0x6107, vx4s },
            { 0x6116, vxU },
            { 0x6117, vxU },
            { 0x612A, vx4sN },
            { 0x6203, vx6s },
            { 0x6205, uhdJr },
            { 0x6208, v1260 },
            { 0x620B, vx16s },
            { 0x620C, vx1000 },
            { 0x750D, vx1000 },
            { 0x620D, v1160 },
            { 0x620E, vx600 },
            { 0x620F, vx600 },
            { 0x6211, vx600 },
            { 0x6212, v2460 },
            { 0x6214, v2460 },
            { 0x1103, mctrl4k },
        };
    }();
    return tables;
}

const QMap<int, NameTable>& sourceTables()
{
    // Source keys are positions in a layer's source list and mostly run 0, 1, 2 and so on. vx6s
    // skips 4. The mctrl4k and vx4sN tables reuse the input-type codes of their input tables
    // instead.
    static const QMap<int, NameTable> tables = [] {
        const NameTable vx1000 {
            { 0, QStringLiteral("HDMI-1") },
            { 1, QStringLiteral("HDMI-2") },
            { 2, QStringLiteral("DVI-1") },
            { 3, QStringLiteral("DVI-2") },
            { 4, QStringLiteral("SDI") },
            { 5, QStringLiteral("OPT-1") },
            { 6, QStringLiteral("OPT-2") },
            { 7, QStringLiteral("MOSAIC") },
        };
        const NameTable vx600 {
            { 0, QStringLiteral("HDMI-1") },
            { 1, QStringLiteral("HDMI-2") },
            { 2, QStringLiteral("DVI") },
            { 3, QStringLiteral("SDI") },
            { 4, QStringLiteral("OPT-1") },
            { 5, QStringLiteral("OPT-2") },
            { 6, QStringLiteral("MOSAIC") },
        };
        const NameTable vx6s {
            { 0, QStringLiteral("HDMI-1") },
            { 1, QStringLiteral("HDMI-2") },
            { 2, QStringLiteral("SDI-1") },
            { 3, QStringLiteral("SDI-2") },
            { 5, QStringLiteral("DVI-1") },
            { 6, QStringLiteral("DVI-2") },
            { 7, QStringLiteral("USB") },
        };
        const NameTable vx16s {
            { 0, QStringLiteral("HDMI") },
            { 1, QStringLiteral("SDI-1") },
            { 2, QStringLiteral("SDI-2") },
            { 3, QStringLiteral("DVI-1") },
            { 4, QStringLiteral("DVI-2") },
            { 5, QStringLiteral("DVI-3") },
            { 6, QStringLiteral("DVI-4") },
            { 7, QStringLiteral("MOSAIC") },
        };
        const NameTable v1060n {
            { 0, QStringLiteral("HDMI-1") },
            { 1, QStringLiteral("HDMI-2") },
            { 2, QStringLiteral("DVI") },
            { 3, QStringLiteral("SDI") },
        };
        const NameTable v2460 {
            { 0, QStringLiteral("HDMI") },
            { 1, QStringLiteral("DP") },
            { 2, QStringLiteral("HDMI-1") },
            { 3, QStringLiteral("HDMI-2") },
            { 4, QStringLiteral("HDMI-3") },
            { 5, QStringLiteral("HDMI-4") },
            { 6, QStringLiteral("SDI") },
        };
        const NameTable v1260 {
            { 0, QStringLiteral("HDMI") },
            { 1, QStringLiteral("DVI-1") },
            { 2, QStringLiteral("DVI-2") },
            { 3, QStringLiteral("DVI-3") },
            { 4, QStringLiteral("DVI-4") },
            { 5, QStringLiteral("SDI") },
        };
        const NameTable mctrl4k {
            { 95, QStringLiteral("DP") },
            { 5, QStringLiteral("HDMI") },
            { 97, QStringLiteral("DVI") },
        };
        const NameTable uhdJr {
            { 0, QStringLiteral("DP") },
            { 1, QStringLiteral("HDMI") },
            { 2, QStringLiteral("SDI-1") },
            { 3, QStringLiteral("SDI-2") },
            { 4, QStringLiteral("DVI-1") },
            { 5, QStringLiteral("DVI-2") },
            { 6, QStringLiteral("DVI-3") },
            { 7, QStringLiteral("DVI-4") },
            { 8, QStringLiteral("MOSAIC") },
        };
        const NameTable vx4sN {
            { 160, QStringLiteral("HDMI") },
            { 16, QStringLiteral("DVI") },
            { 0, QStringLiteral("VGA") },
            { 112, QStringLiteral("CVBS") },
            { 144, QStringLiteral("DP") },
            { 64, QStringLiteral("SDI") },
        };
        // This map is not a copy of inputTables(). 0x620D and 0x620F map to v1060n here. 0x6107,
        // 0x6116, 0x6117 and 0x750D have input tables but no source table, so layerSourceName()
        // returns an empty string for them.
        return QMap<int, NameTable> {
            { 0x620C, vx1000 },
            { 0x620E, vx600 },
            { 0x6211, vx600 },
            { 0x6203, vx6s },
            { 0x620B, vx16s },
            { 0x620F, v1060n },
            { 0x620D, v1060n },
            { 0x6212, v2460 },
            { 0x6214, v2460 },
            { 0x6208, v1260 },
            { 0x1103, mctrl4k },
            { 0x6205, uhdJr },
            { 0x612A, vx4sN },
        };
    }();
    return tables;
}

const QMap<int, QPair<int, int>>& portLayerTable()
{
    // Each pair is (output ports, layers). For example, 0x6205 has 16 ports and 3 layers, and an
    // unlisted code such as 0x9600 falls back to (1, 1).
    static const QMap<int, QPair<int, int>> table {
        { 0x960B, { 1, 1 } },
        { 0x960A, { 1, 1 } },
        { 0x9628, { 1, 1 } },
        { 0x9602, { 2, 1 } },
        { 0x9620, { 2, 1 } },
        { 0x961B, { 2, 1 } },
        { 0x961D, { 4, 1 } },
        { 0x9604, { 4, 1 } },
        { 0x9608, { 4, 1 } },
        { 0x210B, { 4, 1 } },
        { 0x620D, { 10, 3 } },
        { 0x6107, { 4, 2 } },
        { 0x2108, { 6, 1 } },
        { 0x210C, { 6, 1 } },
        { 0x0001, { 2, 1 } },
        { 0x0101, { 4, 1 } },
        { 0x1101, { 4, 1 } },
        { 0x9101, { 6, 1 } },
        { 0x1107, { 6, 1 } },
        { 0x6205, { 16, 3 } },
        { 0x1103, { 16, 1 } },
        { 0x620C, { 10, 3 } },
        { 0x612A, { 4, 2 } },
        { 0x6117, { 4, 2 } },
    };
    return table;
}

const QMap<int, QList<quint32>>& layerRegisterTable()
{
    // For the four models listed here, the list length equals their layerCount(): 0x1103 has one
    // register and the other three have two. Code that loops over layers can take the count from
    // the returned list.
    static const QMap<int, QList<quint32>> table = [] {
        const QList<quint32> twoLayers { 0x2D002002, 0x30002002 };
        return QMap<int, QList<quint32>> {
            { 0x612A, twoLayers },
            { 0x6107, twoLayers },
            { 0x6117, twoLayers },
            { 0x1103, { 0x23000002 } },
        };
    }();
    return table;
}

// Six layer blocks of 0x30 bytes each: read as little-endian addresses they step by 0x30.
const QList<quint32>& defaultLayerRegisters()
{
    // Every model missing from layerRegisterTable() receives all six of these, whatever its layer
    // count.
    static const QList<quint32> registers {
        0x10000213,
        0x40000213,
        0x70000213,
        0xA0000213,
        0xD0000213,
        0x00010213,
    };
    return registers;
}

const QMap<int, QList<quint32>>& cropRegisterTable()
{
    // Lists hold two, three or six registers depending on the model. Models absent from this map
    // get an empty list from cropRegisters().
    static const QMap<int, QList<quint32>> table = [] {
        const QList<quint32> sixLayers {
            0x54400213,
            0xD8400213,
            0x5C410213,
            0xE0410213,
            0x64420213,
            0xE8420213,
        };
        // 0x620D and 0x620C share this list. 0x620F has its own list, which starts with the same
        // first register.
        const QList<quint32> vx1000 { 0x14400213, 0x98400213, 0x1C410213 };
        return QMap<int, QList<quint32>> {
            { 0x6212, sixLayers },
            { 0x6214, sixLayers },
            { 0x620E, { 0x44400213, 0xC8400213, 0x4C410213 } },
            { 0x6211, { 0x24400213, 0x98400213 } },
            { 0x620D, vx1000 },
            { 0x620C, vx1000 },
            { 0x620F, { 0x14400213, 0xA8400213, 0x2C410213 } },
        };
    }();
    return table;
}

// Only an exact match on this code switches presetRegisters() to the two registers below it. Every
// other code, listed or not, gets the general pair.
constexpr int vx4sNModel = 0x612A;
constexpr quint32 vx4sNCurrentPreset = 0x70002002;
constexpr quint32 vx4sNSavePreset = 0x71002002;
constexpr quint32 currentPresetRegister = 0x00015113;
constexpr quint32 savePresetRegister = 0x02015113;

// The fallback for codes missing from portLayerTable(): one output port and one layer.
constexpr QPair<int, int> defaultPortsAndLayers { 1, 1 };

} // namespace

QString hexModelCode(int code)
{
    // The cast to unsigned makes a negative code print as its 32-bit two's-complement hex instead
    // of with a minus sign, so -1 gives "ffffffff".
    QString digits = QString::number(static_cast<quint32>(code), 16);
    // At most one zero is ever added: "101" becomes "0101", while "6107" and "ffffffff" already
    // have an even digit count.
    if (digits.size() % 2 != 0)
        digits.prepend(QLatin1Char('0'));
    return QStringLiteral("0x") + digits;
}

QString knownModelName(int code)
{
    // QMap::value returns an empty QString for a missing key, and that empty result is what
    // callers test for.
    return modelNames().value(code);
}

QString modelName(int code)
{
    // One constFind serves both the presence test and the value. An unlisted code such as 0xA
    // becomes "0x0a".
    const auto it = modelNames().constFind(code);
    return it != modelNames().constEnd() ? *it : hexModelCode(code);
}

QString cardModelName(int code)
{
    const auto it = cardNames().constFind(code);
    // The unsigned cast makes a negative code print as 32-bit hex rather than with a minus sign.
    // No padding is applied, unlike hexModelCode().
    return it != cardNames().constEnd() ? *it : QString::number(static_cast<quint32>(code), 16);
}

QMap<int, QString> inputNames(int model)
{
    // The result is a copy of the inner map, which is cheap because QMap is implicitly shared, or
    // an empty map for an unlisted model.
    return inputTables().value(model);
}

QString inputName(int model, int code)
{
    const auto it = inputTables().constFind(model);
    // This is a two-level lookup. A missing model and a missing code both yield an empty string,
    // so a caller cannot tell the two cases apart.
    return it != inputTables().constEnd() ? it->value(code) : QString();
}

QString inputDisplayName(int model, int code)
{
    const QString name = inputName(model, code);
    // For example, input code 7 on model 0x6107 is not in that model's table, so it shows as "7".
    return name.isEmpty() ? QString::number(code) : name;
}

QMap<int, QString> layerSources(int model)
{
    return sourceTables().value(model);
}

QString layerSourceName(int model, int index)
{
    const auto it = sourceTables().constFind(model);
    // Same two-level lookup as inputName(), but over the source tables. Those cover a different
    // set of models, and most key by position.
    return it != sourceTables().constEnd() ? it->value(index) : QString();
}

QPair<int, int> portsAndLayers(int model)
{
    // portCount() and layerCount() both read this pair, so for an unlisted model both return 1.
    return portLayerTable().value(model, defaultPortsAndLayers);
}

int portCount(int model)
{
    return portsAndLayers(model).first;
}

int layerCount(int model)
{
    return portsAndLayers(model).second;
}

QList<quint32> layerRegisters(int model)
{
    // QMap::value hands back its second argument for an absent model. So 0x620C, which has no list
    // of its own, receives the six default registers.
    return layerRegisterTable().value(model, defaultLayerRegisters());
}

QList<quint32> cropRegisters(int model)
{
    // Models without crop registers get an empty list, so a loop over the result does nothing for
    // them.
    return cropRegisterTable().value(model);
}

QPair<quint32, quint32> presetRegisters(int model)
{
    // Only 0x612A selects the alternate pair. The general pair is returned even for codes unknown
    // to every other table.
    if (model == vx4sNModel)
        return { vx4sNCurrentPreset, vx4sNSavePreset };
    return { currentPresetRegister, savePresetRegister };
}

bool isVxFamily(int code)
{
    constexpr int firstVx = 0x6100;
    constexpr int lastVx = 0x62FF;
    constexpr int firstOther = 0x621F;
    constexpr int lastOther = 0x622C;
    // The outer range test runs first and then the excluded sub-range. For example, 0x6107 and
    // 0x620C pass. 0x6229 lies inside 0x621F-0x622C and fails. 0x6300 and 0x1103 fail the outer
    // test. Both ends of each range are inclusive.
    if (code < firstVx || code > lastVx)
        return false;
    return code < firstOther || code > lastOther;
}

} // namespace ModelTables
