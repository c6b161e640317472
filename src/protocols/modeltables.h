#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QtGlobal>

// Per-model facts of the controllers and receiving cards, keyed by the 16-bit model code.
//
// The tables are constant: each is built on first use (function-local statics, so the first
// use is thread-safe) and only read afterwards, so every function here may be called from any
// thread. Lookups are by exact key; a missing key falls back to the default documented on the
// function.
//
// Registers are held as unsigned 32-bit numbers whose most significant byte is the first byte
// sent on the wire (register 10000213 is 0x10000213).
namespace ModelTables {

// Display name of a controller model. A code that is not listed is shown as "0x" and the code
// in lower-case hex, padded with a leading zero to an even number of digits (0xA gives "0x0a",
// 0x61AB gives "0x61ab").
QString modelName(int code);

// Display name of a controller model, or an empty string when the code is not listed (for
// drivers that have a name of their own to fall back to before the hex form).
QString knownModelName(int code);

// The hex form modelName() falls back to: "0x" and lower-case hex with an even digit count.
QString hexModelCode(int code);

// Receiving-card model name. A code that is not listed is shown as bare lower-case hex with no
// prefix and no leading zeros (0x1234 gives "1234").
QString cardModelName(int code);

// Name of input type `code` of a controller model; empty when the model has no input table or
// the code is missing from it (callers then show the code).
QString inputName(int model, int code);

// inputName(), or the code in decimal when there is no name.
QString inputDisplayName(int model, int code);

// The whole input table of a model (input type code -> name, ascending code order); empty when
// the model has none.
QMap<int, QString> inputNames(int model);

// Name of the 0-based layer source `index` of a controller model; empty when the model has no
// source table or the index is missing from it.
QString layerSourceName(int model, int index);

// The whole layer source table of a model (source code -> name, ascending code order); empty
// when the model has none.
QMap<int, QString> layerSources(int model);

// Output port count (first) and layer count (second) of a model; (1, 1) when not listed.
QPair<int, int> portsAndLayers(int model);
int portCount(int model);
int layerCount(int model);

// Layer block registers of a model; register i belongs to layer i. Models without a list of
// their own get the six-layer default.
QList<quint32> layerRegisters(int model);

// Layer crop registers of a model; crop register i belongs to layer i. Empty for models that
// have no crop registers.
QList<quint32> cropRegisters(int model);

// Current-preset register (first: read to get, write to apply, 0-based) and save register
// (second: write the preset number to save the current state) of a model.
QPair<quint32, quint32> presetRegisters(int model);

// True for a controller of the VX family: the high byte of the 16-bit code is 0x61 or 0x62,
// except 0x621F to 0x622C inclusive, which belong to another family.
bool isVxFamily(int code);

} // namespace ModelTables
