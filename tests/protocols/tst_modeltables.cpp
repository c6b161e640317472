/*
 * Checks the ModelTables lookups against tables written out here by hand. These cover model and
 * card names with their hex fallbacks, input and layer-source names per model, port and layer
 * counts, layer, crop and preset register lists, and the isVxFamily range test. Most lookups are
 * tested two ways: data rows built from the expected lists check every listed value, and a sweep
 * over all 65536 16-bit codes checks that every unlisted code gets the default. The helpers in the
 * anonymous namespace only reshape the expected lists into row names and key sets. The concurrency
 * test is declared first so that its threads are the first to touch every table.
 */
#include "protocols/modeltables.h"

#include <QSet>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

using Names = QMap<int, QString>;

// Expected contents, written out independently of the tables under test.

const QList<QPair<int, QString>>& expectedModels()
{
    // Keyed by 16-bit model code; unlistedModelsFallBackToHex relies on these 57 rows having
    // distinct codes.
    static const QList<QPair<int, QString>> models {
        { 0x0000, "Unknown" },
        { 0x0001, "M300" },
        { 0x0101, "MCTRL500" },
        { 0x1000, "MSD EM" },
        { 0x1101, "M600" },
        { 0x1103, "MCTRL4K" },
        { 0x1104, "MCTRLR5" },
        { 0x1105, "MCTRL1600" },
        { 0x1107, "MCTRL660-Pro" },
        { 0x1400, "MX20" },
        { 0x1415, "MX40 Pro!" },
        { 0x2108, "TU20-Pro" },
        { 0x210C, "TU20" },
        { 0x6101, "NovaPro" },
        { 0x6107, "VX4S" },
        { 0x6114, "VD43" },
        { 0x6116, "VX2U" },
        { 0x6117, "VX4U" },
        { 0x6124, "V760" },
        { 0x6126, "V960" },
        { 0x6128, "VX400S" },
        { 0x612A, "VX4S-N" },
        { 0x6203, "VX6S" },
        { 0x6205, "UHD Jr" },
        { 0x6208, "V1260" },
        { 0x620B, "VX16S" },
        { 0x620C, "VX1000" },
        { 0x620D, "V1160" },
        { 0x620E, "VX600" },
        { 0x620F, "V1060n" },
        { 0x6211, "VX400" },
        { 0x6212, "V2460" },
        { 0x6214, "V1260n" },
        { 0x6220, "V8" },
        { 0x6222, "V12" },
        { 0x6229, "VX400 Pro" },
        { 0x622A, "VX600 Pro" },
        { 0x622B, "VX1000 Pro" },
        { 0x622C, "VX2000 Pro" },
        { 0x721E, "Vunit 3000" },
        { 0x750B, "H-Series (H5)" },
        { 0x750D, "H-Series (H2)" },
        { 0x7B46, "H-Series" },
        { 0x9101, "MCTRL700" },
        { 0x9600, "Taurus" },
        { 0x9602, "T3" },
        { 0x9604, "T6" },
        { 0x960A, "T1_4G" },
        { 0x960B, "T2_4G" },
        { 0x9613, "TCC70" },
        { 0x961B, "T40" },
        { 0x961D, "T60" },
        { 0x9620, "T30" },
        { 0x9628, "T10" },
        { 0x9637, "TCC160" },
        { 0x9698, "LCB2K" },
        { 0x9699, "LCB4K" },
    };
    return models;
}

const QList<QPair<int, QString>>& expectedCards()
{
    // 15 card codes with distinct keys; cardModelName is looked up separately from the model codes
    // above.
    static const QList<QPair<int, QString>> cards {
        { 0x0141, "MRV300" },
        { 0x0143, "MRV336" },
        { 0x0241, "MRV560" },
        { 0x0248, "A10s-Pro" },
        { 0x0348, "A8s-Pro" },
        { 0x0645, "A4s" },
        { 0x0845, "A5s" },
        { 0x0945, "A8s" },
        { 0x0A45, "A7s" },
        { 0x0F45, "MRV366" },
        { 0x1E45, "DH418" },
        { 0x2145, "DH426" },
        { 0x2146, "A5s+" },
        { 0x2845, "A8s-N" },
        { 0x5346, "MRV416" },
    };
    return cards;
}

// One lookup table shared by several models: label only names the test rows, entries maps code to
// name, and models lists each model that must return exactly these entries.
struct SharedTable
{
    const char* label;
    Names entries;
    QList<int> models;
};

const QList<SharedTable>& expectedInputTables()
{
    // 12 tables covering 17 distinct models; the size check on modelsOf relies on no model
    // appearing in two tables.
    static const QList<SharedTable> tables {
        { "IN-A",
            { { 16, "DVI" }, { 160, "HDMI" }, { 1, "VGA-1" }, { 2, "VGA-2" }, { 113, "CVBS-1" },
                { 114, "CVBS-2" }, { 64, "SDI" }, { 144, "DP" } },
            { 0x6107 } },
        { "IN-B",
            { { 16, "DVI" }, { 160, "HDMI" }, { 1, "VGA-1" }, { 2, "VGA-2" }, { 113, "CVBS-1" },
                { 114, "CVBS-2" }, { 176, "USB" }, { 144, "DP" } },
            { 0x6116, 0x6117 } },
        { "IN-C",
            { { 160, "HDMI" }, { 16, "DVI" }, { 0, "VGA" }, { 112, "CVBS" }, { 144, "DP" },
                { 64, "SDI" } },
            { 0x612A } },
        { "IN-D",
            { { 17, "HDMI-1" }, { 18, "HDMI-2" }, { 49, "SDI-1" }, { 50, "SDI-2" }, { 1, "DVI-1" },
                { 2, "DVI-2" }, { 160, "USB" } },
            { 0x6203 } },
        { "IN-E",
            { { 128, "DP" }, { 144, "HDMI" }, { 209, "SDI-1" }, { 210, "SDI-2" }, { 1, "DVI-1" },
                { 2, "DVI-2" }, { 3, "DVI-3" }, { 4, "DVI-4" }, { 224, "MOSAIC" } },
            { 0x6205 } },
        { "IN-F",
            { { 144, "HDMI2.0" }, { 1, "DVI-1" }, { 2, "DVI-2" }, { 3, "DVI-3" }, { 4, "DVI-4" },
                { 48, "SDI" } },
            { 0x6208 } },
        { "IN-G",
            { { 1, "DVI-1" }, { 2, "DVI-2" }, { 3, "DVI-3" }, { 4, "DVI-4" }, { 49, "SDI-1" },
                { 50, "SDI-2" }, { 144, "HDMI2.0" }, { 224, "MOSAIC" } },
            { 0x620B } },
        { "IN-H",
            { { 97, "HDMI-1" }, { 98, "HDMI-2" }, { 105, "DVI-1" }, { 106, "DVI-2" }, { 48, "SDI" },
                { 233, "OPT-1" }, { 234, "OPT-2" }, { 224, "MOSAIC" } },
            { 0x620C, 0x750D } },
        { "IN-I", { { 97, "HDMI-1" }, { 98, "HDMI-2" }, { 104, "DVI" }, { 48, "SDI" } },
            { 0x620D } },
        { "IN-J",
            { { 17, "HDMI-1" }, { 18, "HDMI-2" }, { 0, "DVI" }, { 48, "SDI" }, { 233, "OPT-1" },
                { 234, "OPT-2" }, { 224, "MOSAIC" } },
            { 0x620E, 0x620F, 0x6211 } },
        { "IN-K",
            { { 144, "HDMI" }, { 128, "DP" }, { 17, "HDMI-1" }, { 18, "HDMI-2" }, { 19, "HDMI-3" },
                { 20, "HDMI-4" }, { 48, "SDI" } },
            { 0x6212, 0x6214 } },
        { "IN-L", { { 95, "DP" }, { 5, "HDMI" }, { 97, "DVI" } }, { 0x1103 } },
    };
    return tables;
}

const QList<SharedTable>& expectedSourceTables()
{
    // 10 tables covering 13 models. SRC-H repeats IN-L's entries and SRC-J repeats IN-C's, so for
    // those two models the source keys are input codes rather than indexes counted from 0.
    static const QList<SharedTable> tables {
        { "SRC-A",
            { { 0, "HDMI-1" }, { 1, "HDMI-2" }, { 2, "DVI-1" }, { 3, "DVI-2" }, { 4, "SDI" },
                { 5, "OPT-1" }, { 6, "OPT-2" }, { 7, "MOSAIC" } },
            { 0x620C } },
        { "SRC-B",
            { { 0, "HDMI-1" }, { 1, "HDMI-2" }, { 2, "DVI" }, { 3, "SDI" }, { 4, "OPT-1" },
                { 5, "OPT-2" }, { 6, "MOSAIC" } },
            { 0x620E, 0x6211 } },
        { "SRC-C",
            { { 0, "HDMI-1" }, { 1, "HDMI-2" }, { 2, "SDI-1" }, { 3, "SDI-2" }, { 5, "DVI-1" },
                { 6, "DVI-2" }, { 7, "USB" } },
            { 0x6203 } },
        { "SRC-D",
            { { 0, "HDMI" }, { 1, "SDI-1" }, { 2, "SDI-2" }, { 3, "DVI-1" }, { 4, "DVI-2" },
                { 5, "DVI-3" }, { 6, "DVI-4" }, { 7, "MOSAIC" } },
            { 0x620B } },
        { "SRC-E", { { 0, "HDMI-1" }, { 1, "HDMI-2" }, { 2, "DVI" }, { 3, "SDI" } },
            { 0x620F, 0x620D } },
        { "SRC-F",
            { { 0, "HDMI" }, { 1, "DP" }, { 2, "HDMI-1" }, { 3, "HDMI-2" }, { 4, "HDMI-3" },
                { 5, "HDMI-4" }, { 6, "SDI" } },
            { 0x6212, 0x6214 } },
        { "SRC-G",
            { { 0, "HDMI" }, { 1, "DVI-1" }, { 2, "DVI-2" }, { 3, "DVI-3" }, { 4, "DVI-4" },
                { 5, "SDI" } },
            { 0x6208 } },
        { "SRC-H", { { 95, "DP" }, { 5, "HDMI" }, { 97, "DVI" } }, { 0x1103 } },
        { "SRC-I",
            { { 0, "DP" }, { 1, "HDMI" }, { 2, "SDI-1" }, { 3, "SDI-2" }, { 4, "DVI-1" },
                { 5, "DVI-2" }, { 6, "DVI-3" }, { 7, "DVI-4" }, { 8, "MOSAIC" } },
            { 0x6205 } },
        { "SRC-J",
            { { 160, "HDMI" }, { 16, "DVI" }, { 0, "VGA" }, { 112, "CVBS" }, { 144, "DP" },
                { 64, "SDI" } },
            { 0x612A } },
    };
    return tables;
}

// model -> (ports, layers)
const QList<QPair<int, QPair<int, int>>>& expectedPortsAndLayers()
{
    // 24 rows. Some codes here, such as 0x9608 and 0x210B, have no row in expectedModels. Some
    // models with input tables, such as 0x6211, have no row here and so fall back to (1, 1).
    static const QList<QPair<int, QPair<int, int>>> rows {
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
    return rows;
}

const QList<QPair<int, QList<quint32>>>& expectedCropRegisters()
{
    // Seven models with lists of two, three or six registers; 0x620D and 0x620C expect identical
    // lists.
    static const QList<QPair<int, QList<quint32>>> rows {
        { 0x6212, { 0x54400213, 0xD8400213, 0x5C410213, 0xE0410213, 0x64420213, 0xE8420213 } },
        { 0x6214, { 0x54400213, 0xD8400213, 0x5C410213, 0xE0410213, 0x64420213, 0xE8420213 } },
        { 0x620E, { 0x44400213, 0xC8400213, 0x4C410213 } },
        { 0x6211, { 0x24400213, 0x98400213 } },
        { 0x620D, { 0x14400213, 0x98400213, 0x1C410213 } },
        { 0x620C, { 0x14400213, 0x98400213, 0x1C410213 } },
        { 0x620F, { 0x14400213, 0xA8400213, 0x2C410213 } },
    };
    return rows;
}

// The list that every model outside the four with their own layer lists is expected to get, as
// checked over all codes in defaultLayerBlocksAreContiguous.
const QList<quint32> sixLayerDefault { 0x10000213, 0x40000213, 0x70000213, 0xA0000213, 0xD0000213,
    0x00010213 };

// Every 16-bit model code, for checking that nothing beyond the expected rows is listed.
constexpr int allCodes = 0x10000;

// Collects the first member of each row; comparing the set's size with the list's size catches a
// code written twice.
template <typename Row> QSet<int> keysOf(const QList<Row>& rows)
{
    QSet<int> keys;
    for (const auto& row : rows)
        keys.insert(row.first);
    return keys;
}

// Union of the models of all tables; a size below the summed model counts would mean a model is
// listed in two tables.
QSet<int> modelsOf(const QList<SharedTable>& tables)
{
    QSet<int> models;
    for (const auto& table : tables)
        for (int model : table.models)
            models.insert(model);
    return models;
}

// Used only for row names: upper-case and four digits, so 0x612A gives 0x612A, unlike the
// lower-case fallback the library returns.
QString hexName(int code)
{
    return QString::asprintf("0x%04X", static_cast<unsigned>(code));
}

quint32 littleEndianValue(quint32 reg)
{
    // Reverses the byte order: 0x10000213 becomes 0x13020010 and 0x40000213 becomes 0x13020040.
    return ((reg & 0xFF) << 24) | ((reg & 0xFF00) << 8) | ((reg >> 8) & 0xFF00) | (reg >> 24);
}

} // namespace

class tst_ModelTables : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs private slots in declaration order, so this one has to stay first.
    void concurrentFirstUseGivesSameAnswers();

    void modelName_data();
    void modelName();
    void modelNameFallback_data();
    void modelNameFallback();
    void unlistedModelsFallBackToHex();

    void cardModelName_data();
    void cardModelName();
    void cardModelNameFallback_data();
    void cardModelNameFallback();
    void unlistedCardsFallBackToBareHex();

    void inputName_data();
    void inputName();
    void inputTablesAreExact();
    void inputDisplayName_data();
    void inputDisplayName();

    void layerSourceName_data();
    void layerSourceName();
    void sourceTablesAreExact();

    void portsAndLayers_data();
    void portsAndLayers();
    void unlistedModelsHaveOnePortAndOneLayer();

    void layerRegisters_data();
    void layerRegisters();
    void defaultLayerBlocksAreContiguous();

    void cropRegisters_data();
    void cropRegisters();
    void unlistedModelsHaveNoCropRegisters();

    void presetRegisters_data();
    void presetRegisters();

    void isVxFamily_data();
    void isVxFamily();
    void vxFamilyHoldsExactlyItsRange();
};

void tst_ModelTables::concurrentFirstUseGivesSameAnswers()
{
    // Runs first, so these threads are the first users of every table.
    auto sample = [](QStringList* out) {
        // Each thread walks the 512 codes from 0x6100 to 0x62FF and records eight answers per
        // code, so a table built twice or only partly built under a race would show up as a
        // differing string.
        for (int code = 0x6100; code < 0x6300; ++code) {
            out->append(ModelTables::modelName(code));
            // Subtracting 0x5FBF maps the loop onto card codes 0x0141 to 0x0340, starting at the
            // first listed card.
            out->append(ModelTables::cardModelName(code - 0x5FBF));
            out->append(ModelTables::inputDisplayName(code, 160));
            out->append(ModelTables::layerSourceName(code, 1));
            out->append(QString::number(ModelTables::layerCount(code)));
            // QList::value returns 0 for a missing index, so short and empty register lists, as
            // many crop lists are, still produce a comparable string.
            out->append(QString::number(ModelTables::layerRegisters(code).value(1), 16));
            out->append(QString::number(ModelTables::cropRegisters(code).value(1), 16));
            out->append(QString::number(ModelTables::presetRegisters(code).first, 16));
        }
    };
    constexpr int threadCount = 4;
    // Sized up front so the pointers handed to the threads stay valid while the threads run.
    std::vector<QStringList> results(threadCount);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < threadCount; ++i)
        threads.emplace_back(QThread::create(sample, &results[i]));
    for (auto& thread : threads)
        thread->start();
    for (auto& thread : threads)
        QVERIFY(thread->wait(20000));

    QStringList reference;
    // The reference is taken on this thread after the others have finished, when every table
    // already exists. Checking it for a listed name shows that the sweep reached real entries.
    sample(&reference);
    QVERIFY(reference.contains("VX4S-N"));
    for (const auto& result : results)
        QCOMPARE(result, reference);
}

void tst_ModelTables::modelName_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    // One row per expected model, named by its code in hex.
    for (const auto& [code, name] : expectedModels())
        QTest::addRow("%s", qPrintable(hexName(code))) << code << name;
}

void tst_ModelTables::modelName()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(ModelTables::modelName(code), name);
    // For a listed code, knownModelName must give the same name as modelName; for unlisted codes
    // it is empty (see modelNameFallback).
    QCOMPARE(ModelTables::knownModelName(code), name);
}

void tst_ModelTables::modelNameFallback_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    // The fallback is lower-case hex with a 0x prefix, padded to two digits up to 0xFF and to four
    // up to 0xFFFF (0x123 gives 0x0123); the row for 0x12345 expects six digits.
    QTest::newRow("four digits kept") << 0x61AB << "0x61ab";
    QTest::newRow("one digit padded") << 0xA << "0x0a";
    QTest::newRow("decimal 5") << 5 << "0x05";
    QTest::newRow("three digits padded") << 0x123 << "0x0123";
    QTest::newRow("leading zero digit kept") << 0x0ABC << "0x0abc";
    QTest::newRow("TB without product name") << 0x9605 << "0x9605";
    QTest::newRow("two digits") << 0x10 << "0x10";
    QTest::newRow("five digits padded") << 0x12345 << "0x012345";
    QTest::newRow("excluded VX range") << 0x621F << "0x621f";
}

void tst_ModelTables::modelNameFallback()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(ModelTables::modelName(code), name);
    // For an unlisted code, modelName is exactly hexModelCode.
    QCOMPARE(ModelTables::hexModelCode(code), name);
    QVERIFY(ModelTables::knownModelName(code).isEmpty());
}

void tst_ModelTables::unlistedModelsFallBackToHex()
{
    QCOMPARE(expectedModels().size(), 57);
    const QSet<int> listed = keysOf(expectedModels());
    // 57 distinct keys in 57 rows, so no code is listed twice.
    QCOMPARE(listed.size(), 57);

    // The hex form exists for listed codes too (4355 is 0x1103), but the name wins.
    QCOMPARE(ModelTables::hexModelCode(4355), QStringLiteral("0x1103"));
    QCOMPARE(ModelTables::modelName(4355), QStringLiteral("MCTRL4K"));

    int named = 0;
    // Sweeps every 16-bit code inside the loop rather than as data rows.
    for (int code = 0; code < allCodes; ++code) {
        if (listed.contains(code)) {
            ++named;
            continue;
        }
        // Restates the fallback rule independently: 0xA gives 0x0a and 0x1ABC gives 0x1abc.
        const QString expected = QString::asprintf(code > 0xFF ? "0x%04x" : "0x%02x", code);
        // QFAIL carries the code in its message, so the first code that shows wrongly is reported
        // by number.
        if (ModelTables::modelName(code) != expected)
            QFAIL(qPrintable(
                QStringLiteral("code %1 shows as %2").arg(code).arg(ModelTables::modelName(code))));
        QVERIFY(ModelTables::knownModelName(code).isEmpty());
    }
    // All 57 listed codes fall inside the sweep, so none lies above 0xFFFF.
    QCOMPARE(named, 57);
}

void tst_ModelTables::cardModelName_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    for (const auto& [code, name] : expectedCards())
        QTest::addRow("%s", qPrintable(hexName(code))) << code << name;
}

void tst_ModelTables::cardModelName()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(ModelTables::cardModelName(code), name);
}

void tst_ModelTables::cardModelNameFallback_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    // The card fallback is bare lower-case hex with no prefix and no padding, so 0x0045 gives 45
    // and 0 gives 0.
    QTest::newRow("digits only") << 0x1234 << "1234";
    QTest::newRow("no leading zeros") << 0x0045 << "45";
    QTest::newRow("lower case") << 0x0ABC << "abc";
    QTest::newRow("zero") << 0 << "0";
    // A model code gets no name here, since the card table is looked up on its own.
    QTest::newRow("model-table code is not a card") << 0x6107 << "6107";
}

void tst_ModelTables::cardModelNameFallback()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(ModelTables::cardModelName(code), name);
}

void tst_ModelTables::unlistedCardsFallBackToBareHex()
{
    QCOMPARE(expectedCards().size(), 15);
    const QSet<int> listed = keysOf(expectedCards());
    QCOMPARE(listed.size(), 15);
    for (int code = 0; code < allCodes; ++code) {
        if (listed.contains(code))
            continue;
        // %x gives the same bare form as the fallback rows, checked for every unlisted code up to
        // 0xFFFF.
        if (ModelTables::cardModelName(code) != QString::asprintf("%x", code))
            QFAIL(qPrintable(QStringLiteral("card %1 shows as %2")
                                 .arg(code)
                                 .arg(ModelTables::cardModelName(code))));
    }
}

void tst_ModelTables::inputName_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    for (const auto& table : expectedInputTables())
        for (int model : table.models)
            for (auto it = table.entries.cbegin(); it != table.entries.cend(); ++it)
                QTest::addRow("%s %s %d", table.label, qPrintable(hexName(model)), it.key())
                    << model << it.key() << it.value();
}

void tst_ModelTables::inputName()
{
    QFETCH(int, model);
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(ModelTables::inputName(model, code), name);
    // For a named code, inputDisplayName shows the same name as inputName.
    QCOMPARE(ModelTables::inputDisplayName(model, code), name);
}

void tst_ModelTables::inputTablesAreExact()
{
    const QSet<int> withTable = modelsOf(expectedInputTables());
    // 17 distinct models across the 12 tables, so no model belongs to two tables.
    QCOMPARE(withTable.size(), 17);
    int entryCount = 0;
    for (const auto& table : expectedInputTables()) {
        entryCount += table.entries.size();
        for (int model : table.models) {
            // The whole map must match, so an extra or missing entry in the library fails even
            // when every listed name matches.
            QCOMPARE(ModelTables::inputNames(model), table.entries);
            // Codes outside the table have no name (input codes are one byte).
            for (int code = 0; code < 256; ++code)
                if (!table.entries.contains(code))
                    QVERIFY2(ModelTables::inputName(model, code).isEmpty(),
                        qPrintable(QStringLiteral("model %1 code %2").arg(model).arg(code)));
        }
    }
    // 81 entries. QMap keeps a single value for a key repeated in its initializer, so a code typed
    // twice in a table would lower this count.
    QCOMPARE(entryCount, 8 + 8 + 6 + 7 + 9 + 6 + 8 + 8 + 4 + 7 + 7 + 3);
    // Models outside every table must return an empty map and no name for code 160.
    for (int model = 0; model < allCodes; ++model)
        if (!withTable.contains(model))
            QVERIFY2(ModelTables::inputNames(model).isEmpty()
                    && ModelTables::inputName(model, 160).isEmpty(),
                qPrintable(QString::number(model, 16)));
}

void tst_ModelTables::inputDisplayName_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("shown");
    QTest::newRow("named") << 0x6107 << 160 << "HDMI";
    // An unnamed code falls back to its decimal number as text, so code 7 shows as 7.
    QTest::newRow("code missing from table") << 0x6107 << 7 << "7";
    QTest::newRow("model without table") << 0x6101 << 16 << "16";
    // Code 0 is a real key in some tables, so a named 0 shows its name and an unnamed 0 shows as
    // 0.
    QTest::newRow("zero named") << 0x612A << 0 << "VGA";
    QTest::newRow("zero unnamed") << 0x6107 << 0 << "0";
    // A model listed second on a shared table gets the same names as the first.
    QTest::newRow("shared table second model") << 0x750D << 233 << "OPT-1";
}

void tst_ModelTables::inputDisplayName()
{
    QFETCH(int, model);
    QFETCH(int, code);
    QFETCH(QString, shown);
    QCOMPARE(ModelTables::inputDisplayName(model, code), shown);
}

void tst_ModelTables::layerSourceName_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    for (const auto& table : expectedSourceTables())
        for (int model : table.models)
            for (auto it = table.entries.cbegin(); it != table.entries.cend(); ++it)
                QTest::addRow("%s %s %d", table.label, qPrintable(hexName(model)), it.key())
                    << model << it.key() << it.value();
}

void tst_ModelTables::layerSourceName()
{
    QFETCH(int, model);
    QFETCH(int, index);
    QFETCH(QString, name);
    QCOMPARE(ModelTables::layerSourceName(model, index), name);
}

void tst_ModelTables::sourceTablesAreExact()
{
    const QSet<int> withTable = modelsOf(expectedSourceTables());
    // 13 distinct models across the 10 tables.
    QCOMPARE(withTable.size(), 13);
    int entryCount = 0;
    for (const auto& table : expectedSourceTables()) {
        entryCount += table.entries.size();
        for (int model : table.models) {
            const Names sources = ModelTables::layerSources(model);
            QCOMPARE(sources, table.entries);
            // The layer dialog lists sources in ascending code order.
            QCOMPARE(sources.keys(), table.entries.keys());
            for (int index = 0; index < 256; ++index)
                if (!table.entries.contains(index))
                    QVERIFY(ModelTables::layerSourceName(model, index).isEmpty());
        }
    }
    // 65 entries, cross-checking the tables above against repeated keys in the same way as for
    // inputs.
    QCOMPARE(entryCount, 8 + 7 + 7 + 8 + 4 + 7 + 6 + 3 + 9 + 6);
    for (int model = 0; model < allCodes; ++model)
        if (!withTable.contains(model))
            QVERIFY2(ModelTables::layerSources(model).isEmpty()
                    && ModelTables::layerSourceName(model, 0).isEmpty(),
                qPrintable(QString::number(model, 16)));
}

void tst_ModelTables::portsAndLayers_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("layers");
    for (const auto& [model, counts] : expectedPortsAndLayers())
        QTest::addRow("%s", qPrintable(hexName(model))) << model << counts.first << counts.second;
}

void tst_ModelTables::portsAndLayers()
{
    QFETCH(int, model);
    QFETCH(int, ports);
    QFETCH(int, layers);
    // The pair and the two single accessors must agree.
    QCOMPARE(ModelTables::portsAndLayers(model), qMakePair(ports, layers));
    QCOMPARE(ModelTables::portCount(model), ports);
    QCOMPARE(ModelTables::layerCount(model), layers);
}

void tst_ModelTables::unlistedModelsHaveOnePortAndOneLayer()
{
    QCOMPARE(expectedPortsAndLayers().size(), 24);
    const QSet<int> listed = keysOf(expectedPortsAndLayers());
    QCOMPARE(listed.size(), 24);
    // 0x6211 has input, source and crop tables but no row here, so it takes the default (1, 1).
    QCOMPARE(ModelTables::portsAndLayers(0x6211), qMakePair(1, 1));
    for (int model = 0; model < allCodes; ++model)
        if (!listed.contains(model))
            QVERIFY2(ModelTables::portsAndLayers(model) == qMakePair(1, 1),
                qPrintable(QString::number(model, 16)));
    // A negative code, outside the swept range, also gets the default.
    QCOMPARE(ModelTables::portsAndLayers(-1), qMakePair(1, 1));
}

void tst_ModelTables::layerRegisters_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QList<quint32>>("registers");
    // Two layer registers for three of the models with their own list; 0x1103 has a single one.
    const QList<quint32> twoLayers { 0x2D002002, 0x30002002 };
    QTest::newRow("VX4S-N") << 0x612A << twoLayers;
    QTest::newRow("VX4S") << 0x6107 << twoLayers;
    QTest::newRow("VX4U") << 0x6117 << twoLayers;
    QTest::newRow("MCTRL4K") << 0x1103 << QList<quint32> { 0x23000002 };
    QTest::newRow("UHD Jr") << 0x6205 << sixLayerDefault;
    QTest::newRow("VX1000") << 0x620C << sixLayerDefault;
    // 0x6116 shares its input table with 0x6117 but not its layer registers.
    QTest::newRow("VX2U has no list of its own") << 0x6116 << sixLayerDefault;
    QTest::newRow("unknown") << 0x61AB << sixLayerDefault;
}

void tst_ModelTables::layerRegisters()
{
    QFETCH(int, model);
    QFETCH(QList<quint32>, registers);
    QCOMPARE(ModelTables::layerRegisters(model), registers);
}

void tst_ModelTables::defaultLayerBlocksAreContiguous()
{
    // Read as little-endian addresses, the six default layer blocks are 0x30 apart.
    const QList<quint32> registers = ModelTables::layerRegisters(0x620E);
    // 0x620E has no list of its own, so this reads sixLayerDefault, which must hold six entries.
    QCOMPARE(registers.size(), 6);
    for (int i = 1; i < registers.size(); ++i)
        QCOMPARE(littleEndianValue(registers[i]) - littleEndianValue(registers[i - 1]), 0x30u);

    // The four models from layerRegisters_data that have lists of their own; every other code must
    // get the default.
    const QSet<int> ownList { 0x612A, 0x6107, 0x6117, 0x1103 };
    for (int model = 0; model < allCodes; ++model)
        if (!ownList.contains(model))
            QVERIFY2(ModelTables::layerRegisters(model) == sixLayerDefault,
                qPrintable(QString::number(model, 16)));
}

void tst_ModelTables::cropRegisters_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QList<quint32>>("registers");
    for (const auto& [model, registers] : expectedCropRegisters())
        QTest::addRow("%s", qPrintable(hexName(model))) << model << registers;
}

void tst_ModelTables::cropRegisters()
{
    QFETCH(int, model);
    QFETCH(QList<quint32>, registers);
    QCOMPARE(ModelTables::cropRegisters(model), registers);
}

void tst_ModelTables::unlistedModelsHaveNoCropRegisters()
{
    const QSet<int> listed = keysOf(expectedCropRegisters());
    // Seven distinct models, so no row repeats a model.
    QCOMPARE(listed.size(), 7);
    for (int model = 0; model < allCodes; ++model)
        if (!listed.contains(model))
            QVERIFY2(ModelTables::cropRegisters(model).isEmpty(),
                qPrintable(QString::number(model, 16)));
}

void tst_ModelTables::presetRegisters_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<quint32>("current");
    QTest::addColumn<quint32>("save");
    QTest::newRow("VX4S-N") << 0x612A << quint32(0x70002002) << quint32(0x71002002);
    // Among these rows only 0x612A has a pair of its own; every other row, including code 0,
    // expects the same default pair.
    QTest::newRow("VX4S") << 0x6107 << quint32(0x00015113) << quint32(0x02015113);
    QTest::newRow("VX1000") << 0x620C << quint32(0x00015113) << quint32(0x02015113);
    QTest::newRow("unknown") << 0x1234 << quint32(0x00015113) << quint32(0x02015113);
    QTest::newRow("zero") << 0 << quint32(0x00015113) << quint32(0x02015113);
}

void tst_ModelTables::presetRegisters()
{
    QFETCH(int, model);
    QFETCH(quint32, current);
    QFETCH(quint32, save);
    QCOMPARE(ModelTables::presetRegisters(model), qMakePair(current, save));
}

void tst_ModelTables::isVxFamily_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("vx");
    // The family is the codes whose high byte is 0x61 or 0x62, minus 0x621F to 0x622C inclusive;
    // these rows probe each boundary.
    QTest::newRow("below range") << 0x60FF << false;
    QTest::newRow("first 0x61") << 0x6100 << true;
    QTest::newRow("VX4S-N") << 0x612A << true;
    QTest::newRow("last 0x61") << 0x61FF << true;
    QTest::newRow("first 0x62") << 0x6200 << true;
    QTest::newRow("just before excluded") << 0x621E << true;
    QTest::newRow("first excluded") << 0x621F << false;
    QTest::newRow("V8 excluded") << 0x6220 << false;
    QTest::newRow("last excluded") << 0x622C << false;
    QTest::newRow("just after excluded") << 0x622D << true;
    QTest::newRow("last 0x62") << 0x62FF << true;
    QTest::newRow("high byte 0x63") << 0x6310 << false;
    QTest::newRow("zero") << 0 << false;
    QTest::newRow("negative") << -1 << false;
    // Its low 16 bits are 0x6107, which is in the family, so this row requires the whole value to
    // be checked rather than a truncated 16-bit code.
    QTest::newRow("beyond 16 bits") << 0x16107 << false;
    QTest::newRow("TB") << 0x9604 << false;
}

void tst_ModelTables::isVxFamily()
{
    QFETCH(int, code);
    QFETCH(bool, vx);
    QCOMPARE(ModelTables::isVxFamily(code), vx);
}

void tst_ModelTables::vxFamilyHoldsExactlyItsRange()
{
    int accepted = 0;
    for (int code = 0; code < allCodes; ++code) {
        // Independent restatement of the rule, checked for all 65536 codes.
        const bool inHighBytes = (code >> 8) == 0x61 || (code >> 8) == 0x62;
        const bool excluded = code >= 0x621F && code <= 0x622C;
        QCOMPARE(ModelTables::isVxFamily(code), inHighBytes && !excluded);
        accepted += ModelTables::isVxFamily(code) ? 1 : 0;
    }
    // The two high bytes give 512 codes; the excluded run from 0x621F to 0x622C holds 14 of them,
    // leaving 498.
    QCOMPARE(accepted, 512 - 14);
}

// Runs the slots without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_GUILESS_MAIN(tst_ModelTables)
#include "tst_modeltables.moc"
