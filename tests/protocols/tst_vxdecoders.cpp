/*
 * Checks byte-level decoders and encoders: firmware and serial text, the screen configuration
 * file, card information and monitoring blocks, input tables, port link and backup blocks, and
 * preset, layer and crop blocks. It also covers brightness scaling, the light-sensor reading and
 * card write frames. Screen files are built either byte by byte or through DsciFile's grid and
 * build helpers, so offsets can be checked against known sizes. Those sizes are a 315-byte header,
 * then the 4-byte sizes of all screens, then per screen a 10-byte header and 16- or 17-byte cell
 * records. Numbers too large for a field are expected to be held at the field's limits.
 */
#include "devicesim/dscifile.h"
#include "protocols/frame55aa.h"
#include "protocols/vxdecoders.h"

#include "documentpaths.h"

#include <QJsonDocument>
#include <QtEndian>
#include <QtTest>

#include <limits>

using namespace VxDecoders;

namespace {
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Reads one cabinet from the first canvas of a screen; other canvases are never looked at.
QJsonObject cabinetAt(const QJsonArray& screens, int screen, int cabinet)
{
    return screens.at(screen)
        .toObject()
        .value(QStringLiteral("canvases"))
        .toArray()
        .at(0)
        .toObject()
        .value(QStringLiteral("cabinets"))
        .toArray()
        .at(cabinet)
        .toObject();
}

// "port:index" of every cabinet, in order.
QStringList cabinetKeys(const QJsonArray& cabinets)
{
    QStringList keys;
    for (const QJsonValue& value : cabinets) {
        const QJsonObject cabinet = value.toObject();
        keys.append(QStringLiteral("%1:%2")
                        .arg(cabinet.value(QStringLiteral("port")).toInt())
                        .arg(cabinet.value(QStringLiteral("index")).toInt()));
    }
    return keys;
}

// A used cell at the given port and index; every other DsciCabinet field keeps its default.
DsciCabinet cell(quint8 port, qint16 index)
{
    DsciCabinet cabinet;
    cabinet.port = port;
    cabinet.index = index;
    return cabinet;
}

// A cell marked empty, which the parser is expected to skip while its record bytes still count
// toward later offsets.
DsciCabinet emptyCell()
{
    DsciCabinet cabinet;
    cabinet.empty = true;
    return cabinet;
}

// A 256-byte block with the given bytes at the start.
QByteArray block(const QByteArray& head, int size = 256)
{
    QByteArray bytes = head;
    bytes.resize(size, '\0');
    return bytes;
}
} // namespace

class tst_VxDecoders : public QObject
{
    Q_OBJECT
private slots:
    void firmwareFromVersion_data();
    void firmwareFromVersion();
    void discardedFirmware_data();
    void discardedFirmware();
    void firmwareFromNameBlock_data();
    void firmwareFromNameBlock();
    void formatSerial_data();
    void formatSerial();
    void serialBytes_data();
    void serialBytes();

    void defaultScreenWithoutFile();
    void screenFileFieldsAtTheirOffsets();
    void screenFileRecordFormats_data();
    void screenFileRecordFormats();
    void unusableScreenFiles_data();
    void unusableScreenFiles();
    void truncatedScreenFileKeepsWhatFits();

    void cardFirmware_data();
    void cardFirmware();
    void cardInformationAndParameters();
    void cardMonitoring_data();
    void cardMonitoring();
    void cabinetsSortedByPortThenIndex();

    void inputs();
    void portGroupsPerPortCount();
    void portStatus_data();
    void portStatus();
    void backupIndex_data();
    void backupIndex();

    void presetBlockRegisters();
    void presetNames_data();
    void presetNames();
    void presetValidity_data();
    void presetValidity();
    void presetNameBlock();

    void layerBlockRoundTrip();
    void layerBlockLayout();
    void cropBlockLayout();
    void shortBlocksDecodeToNothing();
    void outputSize();

    void deviceBrightness_data();
    void deviceBrightness();
    void brightnessByte_data();
    void brightnessByte();
    void sensorReading_data();
    void sensorReading();
    void cardWriteFrameMatchesTheWireExample();
};

void tst_VxDecoders::firmwareFromVersion_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("firmware");
    // Each of the first four bytes is written in upper-case hex without leading zeros, and the
    // parts are joined with dots. Extra bytes are ignored, and fewer than four give an empty
    // string.
    QTest::newRow("hex parts without leading zeros") << hex("010A00FF") << "1.A.0.FF";
    QTest::newRow("all zero") << hex("00000000") << "0.0.0.0";
    QTest::newRow("two-digit parts") << hex("10000120") << "10.0.1.20";
    QTest::newRow("only the first four bytes") << hex("0102030405") << "1.2.3.4";
    QTest::newRow("too short") << hex("010203") << "";
}

void tst_VxDecoders::firmwareFromVersion()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, firmware);
    QCOMPARE(VxDecoders::firmwareFromVersion(bytes), firmware);
}

void tst_VxDecoders::discardedFirmware_data()
{
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<bool>("discarded");
    // The three listed values are discarded. The lower-case b variant and the empty string are
    // kept, so the comparison is case-sensitive.
    QTest::newRow("zero") << "0.0.0.0" << true;
    QTest::newRow("B.62") << "B.62.0.0" << true;
    QTest::newRow("8.62") << "8.62.0.0" << true;
    QTest::newRow("real") << "1.A.0.FF" << false;
    QTest::newRow("case matters") << "b.62.0.0" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_VxDecoders::discardedFirmware()
{
    QFETCH(QString, firmware);
    QFETCH(bool, discarded);
    QCOMPARE(isDiscardedFirmware(firmware), discarded);
}

void tst_VxDecoders::firmwareFromNameBlock_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("firmware");
    // The name ends at the first zero byte and needs a dot, and the text from the last dot on is
    // dropped. When there are several underscore pieces the first is dropped, and at most the next
    // two are joined with a space.
    QTest::newRow("two pieces") << QByteArray("XX_VX600.bin") << "VX600";
    QTest::newRow("three pieces") << QByteArray("XX_VX600_V2.1.3.bin") << "VX600 V2.1.3";
    QTest::newRow("four pieces") << QByteArray("XX_VX600_V2.1.3_beta.bin") << "VX600 V2.1.3";
    QTest::newRow("one piece") << QByteArray("VX600.bin") << "VX600";
    // The zero byte cuts the text to XX_A_B.bin, so the pieces after it are never seen and the
    // result is A B.
    QTest::newRow("text ends at zero") << QByteArray("XX_A_B.bin\0_C_D.x", 17) << "A B";
    QTest::newRow("no extension") << QByteArray("XX_VX600") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void tst_VxDecoders::firmwareFromNameBlock()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, firmware);
    // The first eight bytes are not part of the name, whatever they hold.
    const QByteArray nameBlock = block(QByteArray("AB_C.D_E") + name);
    QCOMPARE(VxDecoders::firmwareFromNameBlock(nameBlock), firmware);
}

void tst_VxDecoders::formatSerial_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("serial");
    // Bytes become upper-case hex split into four-digit groups counted from the end, so three
    // bytes ABCDEF give AB-CDEF.
    QTest::newRow("eight bytes") << hex("0123456789ABCDEF") << "0123-4567-89AB-CDEF";
    QTest::newRow("lower bytes upper-cased") << hex("00000000000000ab") << "0000-0000-0000-00AB";
    QTest::newRow("groups counted from the end") << hex("ABCDEF") << "AB-CDEF";
}

void tst_VxDecoders::formatSerial()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, serial);
    QCOMPARE(VxDecoders::formatSerial(bytes), serial);
}

void tst_VxDecoders::serialBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // Dashes and dots are removed before hex decoding. Any whole length is returned as is, while a
    // non-hex digit, an odd digit count or a blank gives empty bytes.
    QTest::newRow("lower case with dashes") << "0123-4567-89ab-cdef" << hex("0123456789ABCDEF");
    QTest::newRow("dots") << "0123.4567.89AB.CDEF" << hex("0123456789ABCDEF");
    QTest::newRow("short, left to the caller") << "0123-4567" << hex("01234567");
    QTest::newRow("not hex") << "0123-4567-89ab-cdeg" << QByteArray();
    QTest::newRow("odd digit count") << "0123-4567-89ab-cde" << QByteArray();
    QTest::newRow("blank inside") << "0123 4567 89ab cdef" << QByteArray();
}

void tst_VxDecoders::serialBytes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(VxDecoders::serialBytes(text), bytes);
}

void tst_VxDecoders::defaultScreenWithoutFile()
{
    // With no screen file there is one screen named Screen whose only cabinet is at port 0, index
    // 0.
    const QJsonArray expected = QJsonDocument::fromJson(R"([{"name": "Screen",
        "canvases": [{"cabinets": [{"index": 0, "port": 0}]}]}])")
                                    .array();
    QCOMPARE(defaultScreens(), expected);
}

void tst_VxDecoders::screenFileFieldsAtTheirOffsets()
{
    // Built byte by byte: one screen of 2 × 1 cells, the second one empty.
    QByteArray file(315, '\0');
    // Only the magic and the bytes at 182 and 314 are set; the rest of the 315-byte header stays
    // zero.
    file.replace(0, 4, "DSCI");
    file[182] = char(100);
    file[314] = char(1);
    QByteArray record;
    record.append(char(3)).append(char(1)); // screen type, virtual-pixel mode
    const qint16 header[] = { -20, 40, 2, 1 }; // x, y, cols, rows
    for (const qint16 value : header) {
        char raw[2];
        qToLittleEndian(value, raw);
        record.append(raw, 2);
    }
    record.append(char(0)).append(char(7)); // in use, port 7
    // Index, x, y, out_x, out_y, width and height of the first cell, each little-endian 16-bit,
    // make a 16-byte record with the two leading bytes.
    const qint16 fields[] = { 300, -5, 6, 100, 200, 128, 64 };
    for (const qint16 value : fields) {
        char raw[2];
        qToLittleEndian(value, raw);
        record.append(raw, 2);
    }
    // The second cell starts with 0xFF, which marks it empty; its other 15 bytes are filler that
    // must not turn into a cabinet.
    record.append(char(0xFF)).append(QByteArray(15, char(0x11)));
    char size[4];
    // The record's byte count follows the header as a little-endian 32-bit value, and the record
    // comes after it.
    qToLittleEndian(quint32(record.size()), size);
    file.append(size, 4).append(record);

    // The file has the magic and is longer than 182 bytes, so a screen list comes back.
    const std::optional<QJsonArray> screens = parseScreenConfiguration(file);
    QVERIFY(screens);
    QCOMPARE(screens->size(), 1);
    const QJsonObject screen = screens->at(0).toObject();
    // Name and screenID come from the screen's position: Screen 1 and ID 0.
    QCOMPARE(screen.value("name").toString(), "Screen 1");
    QCOMPARE(screen.value("screenID").toString(), "ID 0");
    QCOMPARE(screen.value("scr_type").toInt(), 3);
    QCOMPARE(screen.value("virt").toInt(), 1);
    QCOMPARE(screen.value("x").toInt(), -20);
    QCOMPARE(screen.value("y").toInt(), 40);
    QCOMPARE(screen.value("cols").toInt(), 2);
    QCOMPARE(screen.value("rows").toInt(), 1);
    const QJsonArray canvases = screen.value("canvases").toArray();
    QCOMPARE(canvases.size(), 1);
    QCOMPARE(canvases.at(0).toObject().value("id").toInt(), 2048);

    const QJsonArray cabinets = cabinetsOf(*screens, 0);
    QCOMPARE(cabinets.size(), 1); // the empty cell is skipped
    // id is the file offset of the screen's cabinet area: 315 header bytes, 4 size bytes and the
    // 10-byte screen header give 329.
    const QJsonObject expected { { "id", 315 + 4 + 10 }, { "port", 7 }, { "index", 300 },
        { "x", -5 }, { "y", 6 }, { "out_x", 100 }, { "out_y", 200 }, { "width", 128 },
        { "height", 64 } };
    QCOMPARE(cabinets.at(0).toObject(), expected);
}

void tst_VxDecoders::screenFileRecordFormats_data()
{
    QTest::addColumn<bool>("longRecords");
    QTest::newRow("16-byte records") << false;
    QTest::newRow("17-byte records") << true;
}

void tst_VxDecoders::screenFileRecordFormats()
{
    QFETCH(bool, longRecords);
    // Two by two cells of 100 × 50, with the cell at column 0, row 1 left empty; each used cell
    // takes its column as port and its row as index.
    DsciScreen first = DsciFile::grid(2, 2, 100, 50, [](int col, int row) {
        return row == 1 && col == 0 ? emptyCell() : cell(quint8(col), qint16(row));
    });
    DsciScreen second = DsciFile::grid(1, 1, 64, 64, [](int, int) { return cell(3, 9); });
    second.x = 500;
    // longRecords selects 17-byte cell records instead of 16, and the parser has to read both.
    const QByteArray file = DsciFile::build({ first, second }, longRecords);

    const std::optional<QJsonArray> screens = parseScreenConfiguration(file);
    QVERIFY(screens);
    QCOMPARE(screens->size(), 2);
    // The empty cell is dropped, leaving 0:0, 1:0 and 1:1. The third cabinet sits at column 1, row
    // 1, so the cell size gives it x 100 and y 50.
    QCOMPARE(cabinetKeys(cabinetsOf(*screens, 0)), QStringList({ "0:0", "1:0", "1:1" }));
    QCOMPARE(cabinetKeys(cabinetsOf(*screens, 1)), QStringList({ "3:9" }));
    QCOMPARE(cabinetAt(*screens, 0, 2).value("x").toInt(), 100);
    QCOMPARE(cabinetAt(*screens, 0, 2).value("y").toInt(), 50);
    // The second screen is named and numbered by its position: Screen 2 and ID 1.
    QCOMPARE(screens->at(1).toObject().value("name").toString(), "Screen 2");
    QCOMPARE(screens->at(1).toObject().value("screenID").toString(), "ID 1");
    QCOMPARE(screens->at(1).toObject().value("x").toInt(), 500);
    // Every cabinet of a screen carries the offset of that screen's cabinet area.
    const int firstArea = 315 + 2 * 4 + 10;
    const int recordSize = longRecords ? 17 : 16;
    QCOMPARE(cabinetAt(*screens, 0, 0).value("id").toInt(), firstArea);
    QCOMPARE(cabinetAt(*screens, 0, 2).value("id").toInt(), firstArea);
    // The second area follows the first screen's four records, the empty one included, and its own
    // 10-byte header. That gives 333 + 64 + 10 = 407 with 16-byte records and 411 with 17-byte
    // ones.
    QCOMPARE(cabinetAt(*screens, 1, 0).value("id").toInt(), firstArea + 4 * recordSize + 10);
}

void tst_VxDecoders::unusableScreenFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    const QByteArray good
        = DsciFile::build({ DsciFile::grid(1, 1, 8, 8, [](int, int) { return cell(0, 0); }) });
    // Lower-case magic, a file cut to 182 bytes, an empty file and a command frame are all refused
    // outright.
    QTest::newRow("wrong magic") << QByteArray("dsci" + good.mid(4));
    QTest::newRow("182 bytes") << good.left(182);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("a command file") << hex("55AA0013FE000000000000001600000008008456");
}

void tst_VxDecoders::unusableScreenFiles()
{
    QFETCH(QByteArray, file);
    QVERIFY(!parseScreenConfiguration(file));
}

void tst_VxDecoders::truncatedScreenFileKeepsWhatFits()
{
    // Three used cells in the first screen and one in the second, all 8 × 8.
    const QByteArray file = DsciFile::build(
        { DsciFile::grid(3, 1, 8, 8, [](int col, int) { return cell(0, qint16(col)); }),
            DsciFile::grid(1, 1, 8, 8, [](int, int) { return cell(1, 0); }) });
    // Cut inside the second cabinet of the first screen.
    const QByteArray cut = file.left(315 + 8 + 10 + 16 + 10);
    const std::optional<QJsonArray> screens = parseScreenConfiguration(cut);
    QVERIFY(screens);
    // Only whole cells are kept, and the second screen, lying wholly past the cut, is left out.
    QCOMPARE(screens->size(), 1);
    QCOMPARE(cabinetKeys(cabinetsOf(*screens, 0)), QStringList({ "0:0" }));

    // 183 bytes with the magic: used, but it holds no screen.
    const std::optional<QJsonArray> headerOnly = parseScreenConfiguration(file.left(183));
    // At 183 bytes the file is accepted, while 182 bytes are refused above.
    QVERIFY(headerOnly);
    QVERIFY(headerOnly->isEmpty());
}

void tst_VxDecoders::cardFirmware_data()
{
    QTest::addColumn<QByteArray>("information");
    QTest::addColumn<QString>("firmware");
    // Bytes 6–9 are shown in decimal when any of them is non-zero, and bytes 2–5 otherwise. Fewer
    // than ten bytes give an empty string.
    QTest::newRow("bytes 6-9 in decimal") << block(hex("0945010000000406010A"), 16) << "4.6.1.10";
    QTest::newRow("bytes 2-5 when 6-9 are zero")
        << block(hex("09450102030400000000"), 16) << "1.2.3.4";
    QTest::newRow("one non-zero byte in 6-9 wins")
        << block(hex("09450102030400000001"), 16) << "0.0.0.1";
    QTest::newRow("too short") << hex("094501020304000000") << "";
}

void tst_VxDecoders::cardFirmware()
{
    QFETCH(QByteArray, information);
    QFETCH(QString, firmware);
    QCOMPARE(VxDecoders::cardFirmware(information), firmware);
}

void tst_VxDecoders::cardInformationAndParameters()
{
    QJsonObject cabinet { { "port", 0 }, { "index", 1 } };
    // The first two bytes, 02 48, form the model id that is looked up for a name. Bytes 6–9, 03 01
    // FF 02, give firmware 3.1.255.2.
    applyCardInformation(cabinet, block(hex("0248000000000301FF02"), 16));
    QCOMPARE(cabinet.value("modelId").toInt(), 0x0248);
    QCOMPARE(cabinet.value("name").toString(), "A10s-Pro");
    QCOMPARE(cabinet.value("firmware").toString(), "3.1.255.2");

    QJsonObject unknown;
    // An id absent from the name table is shown as its four hex digits, and with every firmware
    // byte zero the text is 0.0.0.0.
    applyCardInformation(unknown, block(hex("1234"), 16));
    QCOMPARE(unknown.value("name").toString(), "1234");
    QCOMPARE(unknown.value("firmware").toString(), "0.0.0.0");

    // The first two bytes of the parameter block, 00 C8, give brightness 200.
    applyCardParameters(cabinet, block(hex("00C8")));
    QCOMPARE(cabinet.value("brightness").toInt(), 200);
}

void tst_VxDecoders::cardMonitoring_data()
{
    QTest::addColumn<QByteArray>("monitoring");
    QTest::addColumn<int>("temperature");
    QTest::addColumn<int>("voltage"); // -1: absent
    // Temperature comes from byte 1: 51 and 50 both give 40, and FF gives 127. Byte 3 gives a
    // voltage only with bit 7 set: B2 gives 5, FF gives 12 and 80 gives 0. Without bit 7,
    // voltage_value is not written.
    QTest::newRow("valid voltage") << block(hex("00510032")) << 40 << -1;
    QTest::newRow("bit 7 set") << block(hex("005000B2")) << 40 << 5;
    QTest::newRow("zero volts, flagged valid") << block(hex("00000080")) << 0 << 0;
    QTest::newRow("highest reading") << block(hex("00FF00FF")) << 127 << 12;
}

void tst_VxDecoders::cardMonitoring()
{
    QFETCH(QByteArray, monitoring);
    QFETCH(int, temperature);
    QFETCH(int, voltage);
    QJsonObject cabinet;
    applyCardMonitoring(cabinet, monitoring);
    QCOMPARE(cabinet.value("temp_value").toInt(), temperature);
    QCOMPARE(cabinet.contains("voltage_value"), voltage >= 0);
    if (voltage >= 0)
        QCOMPARE(cabinet.value("voltage_value").toInt(), voltage);
}

void tst_VxDecoders::cabinetsSortedByPortThenIndex()
{
    // Two cabinets share port 1, index 0 and differ only in x, so the order they come out in shows
    // whether the sort is stable.
    const QJsonArray cabinets { QJsonObject { { "port", 1 }, { "index", 0 }, { "x", 1 } },
        QJsonObject { { "port", 0 }, { "index", 2 } },
        QJsonObject { { "port", 0 }, { "index", 1 } },
        QJsonObject { { "port", 1 }, { "index", 0 }, { "x", 2 } } };
    const QJsonArray sorted = sortCabinets(cabinets);
    QCOMPARE(cabinetKeys(sorted), QStringList({ "0:1", "0:2", "1:0", "1:0" }));
    // Equal keys keep their order.
    QCOMPARE(sorted.at(2).toObject().value("x").toInt(), 1);
    QCOMPARE(sorted.at(3).toObject().value("x").toInt(), 2);
}

void tst_VxDecoders::inputs()
{
    auto record = [](const char* hexBytes) { return block(hex(hexBytes), 32); };
    // Each 32-byte record holds the code, interlaced and status bytes, then width, height and
    // frame period as little-endian 16-bit values.
    const QByteArray table = record("11 01 01 8007 3804 1B41") // HDMI-1 1920x1080, 16667 us
        + record("FF") // empty slot
        + record("07 00 00 0000 0000 0000") // unknown code, no frame period
        + record("00 00 01 0005 D002 204E"); // DVI 1280x720, 20000 us
    // Code FF marks an empty slot and is skipped, so four records give three inputs, while code 00
    // is a real input.
    const QJsonArray inputs = decodeInputs(0x620E, table);
    QCOMPARE(inputs.size(), 3);
    // The refresh rate is 1000000 divided by the frame period in microseconds, kept to two
    // decimals without rounding up. So 16667 gives 59.99, 20000 gives 50, and a zero period gives
    // 0.
    const QJsonObject expected { { "name", "HDMI-1" }, { "interlaced", 1 }, { "status", 1 },
        { "width", 1920 }, { "height", 1080 }, { "refreshRate", 59.99 } };
    QCOMPARE(inputs.at(0).toObject(), expected);
    // Code 07 has no name for this model, so its decimal value is used.
    QCOMPARE(inputs.at(1).toObject().value("name").toString(), "7");
    QCOMPARE(inputs.at(1).toObject().value("refreshRate").toDouble(), 0.0);
    QCOMPARE(inputs.at(2).toObject().value("name").toString(), "DVI");
    QCOMPARE(inputs.at(2).toObject().value("refreshRate").toDouble(), 50.0);

    // A model without an input table shows codes; only whole records count, eight at most.
    QCOMPARE(decodeInputs(0x6101, table.left(40)).at(0).toObject().value("name").toString(), "17");
    // 40 bytes hold one whole record. 320 zero bytes hold ten code-00 records, of which eight are
    // kept.
    QCOMPARE(decodeInputs(0x620E, table.left(40)).size(), 1);
    QCOMPARE(decodeInputs(0x620E, QByteArray(320, '\0')).size(), 8);
}

void tst_VxDecoders::portGroupsPerPortCount()
{
    // Fewer than four ports need no group; 4 ports need one, 10 need two and 16 need three.
    QCOMPARE(portGroups(1).size(), 0);
    QCOMPARE(portGroups(3).size(), 0);
    QCOMPARE(portGroups(4).size(), 1);
    QCOMPARE(portGroups(10).size(), 2);
    const QList<PortGroup> groups = portGroups(16);
    QCOMPARE(groups.size(), 3);
    // For 16 ports the first two groups read the same register at offsets 31 and 159, and the
    // third reads another register at offset 38.
    QCOMPARE(groups.at(0).reg, 0x00000002u);
    QCOMPARE(groups.at(0).offset, 31);
    QCOMPARE(groups.at(1).reg, 0x00000002u);
    QCOMPARE(groups.at(1).offset, 159);
    QCOMPARE(groups.at(2).reg, 0x00010002u);
    QCOMPARE(groups.at(2).offset, 38);
}

void tst_VxDecoders::portStatus_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<QString>("status");

    QByteArray links(256, '\0');
    links[31] = char(0xFA); // group 0: ports 1 and 3 (upper bits beyond four ports ignored)
    links[159] = char(0x01); // group 1: port 4
    QByteArray high(256, '\0');
    high[38] = char(0x0C); // group 2: ports 10 and 11

    // Below four ports no block is read, and each port is reported as 0.
    QTest::newRow("below four ports") << 2 << QList<QByteArray>() << "0,0";
    QTest::newRow("four ports") << 4 << QList<QByteArray> { links } << "0,1,0,1";
    QTest::newRow("ten ports, two groups")
        << 10 << QList<QByteArray> { links, links } << "0,1,0,1,1,0,0,0,0,0";
    // Bits 1 and 3 of FA give ports 1 and 3, bit 0 of byte 159 gives port 4, and bits 2 and 3 of
    // 0C in the third block give ports 10 and 11.
    QTest::newRow("sixteen ports, three groups")
        << 16 << QList<QByteArray> { links, links, high } << "0,1,0,1,1,0,0,0,0,0,1,1,0,0,0,0";
    // A block too short to reach offset 31 gives 0 for each port.
    QTest::newRow("short block") << 4 << QList<QByteArray> { QByteArray(10, char(0xFF)) }
                                 << "0,0,0,0";
}

void tst_VxDecoders::portStatus()
{
    QFETCH(int, ports);
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(QString, status);
    QStringList got;
    for (const QJsonValue& value : VxDecoders::portStatus(ports, blocks))
        got.append(QString::number(value.toInt()));
    QCOMPARE(got.join(','), status);
}

void tst_VxDecoders::backupIndex_data()
{
    QTest::addColumn<int>("ports");
    QTest::addColumn<QByteArray>("portBlock");
    QTest::addColumn<int>("index"); // -1: none

    // Byte 2 marks where the entries end. The entry flagged in use at byte 8 is passed over with
    // its value 9 at byte 16, and the next entry is free, so its value at byte 32 gives 3.
    QByteArray twoEntries(256, '\0');
    twoEntries[2] = char(40);
    twoEntries[8] = char(1);
    twoEntries[16] = char(9); // index of an entry in use: not taken
    twoEntries[24 + 8] = char(3);
    QTest::newRow("first free entry") << 4 << twoEntries << 3;
    QTest::newRow("sixteen ports") << 16 << twoEntries << 3;
    // Fewer than four ports give no index, whatever the block holds.
    QTest::newRow("fewer than four ports: none") << 3 << twoEntries << -1;
    QTest::newRow("one port: none") << 1 << twoEntries << -1;

    QByteArray lengthStopsEarly = twoEntries;
    // An end of 24 leaves only the used entry, so nothing is found.
    lengthStopsEarly[2] = char(24);
    QTest::newRow("length ends the entries") << 4 << lengthStopsEarly << -1;

    QByteArray negative = twoEntries;
    // 0x80 is read as a negative length and yields nothing.
    negative[2] = char(0x80);
    QTest::newRow("negative length") << 4 << negative << -1;

    QTest::newRow("two bytes") << 4 << hex("0000") << -1;
    // The length 0x28 reaches past a 20-byte block, so the free entry is never read.
    QTest::newRow("entry cut by the block end") << 4 << block(hex("000028000000000001"), 20) << -1;
}

void tst_VxDecoders::backupIndex()
{
    QFETCH(int, ports);
    QFETCH(QByteArray, portBlock);
    QFETCH(int, index);
    const QJsonObject result = VxDecoders::backupIndex(ports, portBlock);
    if (index < 0) {
        QVERIFY(result.isEmpty());
        return;
    }
    // A found index comes back keyed by the string 0.
    QCOMPARE(result, QJsonObject({ { "0", index } }));
}

void tst_VxDecoders::presetBlockRegisters()
{
    // The preset number lands in bits 20 and up above 0x2013, so 10 gives 0x00A02013.
    QCOMPARE(presetBlockRegister(1), 0x00102013u);
    QCOMPARE(presetBlockRegister(2), 0x00202013u);
    QCOMPARE(presetBlockRegister(10), 0x00A02013u);
}

void tst_VxDecoders::presetNames_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("name");
    // The first byte is the validity flag and is not part of the name. The name ends at the first
    // zero, control characters including 0x7F are dropped, and the rest is read as UTF-8. A name
    // over 20 characters keeps its first 16 and last 3 around three dots.
    QTest::newRow("valid flag is a control character") << QByteArray("\x01Opening") << "Opening";
    QTest::newRow("tab flag of a named preset") << QByteArray("\x09Show") << "Show";
    QTest::newRow("25 characters shortened") << QByteArray("\x01"
                                                           "ABCDEFGHIJKLMNOPQRSTUVWXY")
                                             << "ABCDEFGHIJKLMNOP...WXY";
    QTest::newRow("20 characters kept") << QByteArray("\x01"
                                                      "ABCDEFGHIJKLMNOPQRST")
                                        << "ABCDEFGHIJKLMNOPQRST";
    QTest::newRow("21 characters shortened") << QByteArray("\x01"
                                                           "ABCDEFGHIJKLMNOPQRSTU")
                                             << "ABCDEFGHIJKLMNOP...STU";
    QTest::newRow("controls inside removed") << QByteArray("\x01"
                                                           "A\x02\x03"
                                                           "B\x7F"
                                                           "C\x1F")
                                             << "ABC";
    QTest::newRow("controls removed before shortening") << QByteArray(
        "\x01"
        "ABCDEFGHIJ\x01\x01\x01\x01\x01KLMNOPQRST") << "ABCDEFGHIJKLMNOPQRST";
    QTest::newRow("ends at the first zero") << QByteArray("\x01"
                                                          "Day\0Night",
        10) << "Day";
    // A zero flag gives an empty name even when text follows it.
    QTest::newRow("invalid preset without name") << QByteArray("\0Old", 4) << "";
    QTest::newRow("UTF-8") << QByteArray("\x09"
                                         "Caf\xC3\xA9")
                           << QString::fromUtf8("Café");
}

void tst_VxDecoders::presetNames()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, name);
    QCOMPARE(presetName(block(stored)), name);
}

void tst_VxDecoders::presetValidity_data()
{
    QTest::addColumn<int>("flag");
    QTest::addColumn<bool>("valid");
    // The flag is read as a signed byte: these positive values mark a valid preset, while 0x00,
    // 0xFF (−1) and 0x80 (−128) do not.
    QTest::newRow("1") << 0x01 << true;
    QTest::newRow("9") << 0x09 << true;
    QTest::newRow("127") << 0x7F << true;
    QTest::newRow("0") << 0x00 << false;
    QTest::newRow("FF is -1") << 0xFF << false;
    QTest::newRow("80 is -128") << 0x80 << false;
}

void tst_VxDecoders::presetValidity()
{
    QFETCH(int, flag);
    QFETCH(bool, valid);
    // valid follows the flag byte, and the decoded preset carries no on key.
    const QJsonObject preset = decodePreset(4, block(QByteArray(1, char(flag)) + "Name"));
    QCOMPARE(preset.value("valid").toBool(), valid);
    QVERIFY(!preset.contains("on"));

    // An empty block still gives a named preset, marked invalid.
    QCOMPARE(
        decodePreset(4, QByteArray()), QJsonObject({ { "name", "Preset 4" }, { "valid", false } }));
    QCOMPARE(defaultPreset(10, true), QJsonObject({ { "name", "Preset 10" }, { "valid", true } }));
}

void tst_VxDecoders::presetNameBlock()
{
    // The 256-byte block holds flag 0x09, the UTF-8 name, a zero and zero fill, so presetName
    // reads it back unchanged.
    const QByteArray named = VxDecoders::presetNameBlock(QString::fromUtf8("Café"));
    QCOMPARE(named.size(), 256);
    QCOMPARE(named.left(7), hex("09436166C3A900"));
    QCOMPARE(named.mid(6), QByteArray(250, '\0'));
    // What is written reads back as the same name.
    QCOMPARE(presetName(named), QString::fromUtf8("Café"));

    // A name longer than the space after the flag is cut to 255 bytes, leaving no closing zero.
    const QByteArray longName = VxDecoders::presetNameBlock(QString(300, QLatin1Char('x')));
    QCOMPARE(longName.size(), 256);
    QCOMPARE(longName.mid(1), QByteArray(255, 'x'));
}

void tst_VxDecoders::layerBlockRoundTrip()
{
    const QJsonObject layer { { "on", true }, { "src", -96 }, { "prio", 3 }, { "input", 160 },
        { "x", -10 }, { "y", 20 }, { "w", 640 }, { "h", 360 }, { "opacity", 128 } };
    // input is written but decodeLayer does not read it back, so it is absent from the expected
    // object.
    const QJsonObject expected { { "on", true }, { "src", -96 }, { "prio", 3 }, { "x", -10 },
        { "y", 20 }, { "w", 640 }, { "h", 360 }, { "opacity", 128 } };
    QCOMPARE(decodeLayer(encodeLayer(layer, 2)), expected);
}

void tst_VxDecoders::layerBlockLayout()
{
    const QJsonObject layer { { "on", 1 }, { "src", 5 }, { "prio", -1 }, { "input", 17 },
        { "x", 1 }, { "y", 0x0102 }, { "w", 1920 }, { "h", 1080.7 }, { "opacity", 255 } };
    const QByteArray encoded = encodeLayer(layer, 1);
    QCOMPARE(encoded.size(), 48);
    // Byte 0 is on and byte 1 holds 01 here. Then src, prio (−1 as FF) and input follow as single
    // bytes, and x, y, w and h as little-endian 32-bit values, with h 1080.7 cut to 1080. Bytes
    // 21–46 stay zero, and byte 47 is opacity.
    QCOMPARE(encoded.left(21), hex("01 01 05 FF 11 01000000 02010000 80070000 38040000"));
    QCOMPARE(encoded.mid(21, 26), QByteArray(26, '\0'));
    QCOMPARE(quint8(encoded.at(47)), quint8(255));

    QCOMPARE(encodeLayer(QJsonObject { { "on", false } }, 0).at(0), '\0');

    // Numbers a server may send that no field can hold: 32-bit fields take the end of their
    // range, and nothing is converted out of range on the way.
    const QJsonObject huge { { "on", 1e300 }, { "src", -1e300 }, { "x", 1e300 }, { "y", -1e300 },
        { "w", 3e9 }, { "h", 9.3e18 }, { "opacity", 1e19 } };
    const QByteArray held = encodeLayer(huge, 1);
    QCOMPARE(held.size(), 48);
    // x, w and h are held at 0x7FFFFFFF and y at 0x80000000, written little-endian, while an on of
    // 1e300 is written as 1.
    QCOMPARE(held.mid(5, 16), hex("FFFFFF7F 00000080 FFFFFF7F FFFFFF7F"));
    QCOMPARE(held.at(0), '\1');
}

void tst_VxDecoders::cropBlockLayout()
{
    const QJsonObject layer { { "input", 160 }, { "src", -96 }, { "crop_on", true },
        { "crop_x", 10 }, { "crop_y", 0x0120 }, { "crop_w", 1900 }, { "crop_h", 65535 } };
    const QByteArray encoded = encodeCrop(layer);
    // Eleven bytes: input and src as single bytes (160 and −96 both as A0), then crop_on, then
    // crop x, y, w and h as little-endian 16-bit values, with h 65535 as FFFF.
    QCOMPARE(encoded, hex("A0 A0 01 0A00 2001 6C07 FFFF"));

    const QJsonObject expected { { "crop_on", true }, { "crop_x", 10 }, { "crop_y", 0x0120 },
        { "crop_w", 1900 }, { "crop_h", 65535 } };
    QCOMPARE(decodeCrop(block(encoded, 16)), expected);
    // A zero crop_on byte reads back as false.
    QCOMPARE(decodeCrop(block(hex("00 00 00"), 16)).value("crop_on").toBool(), false);

    // Out-of-range numbers are held, never converted with undefined results.
    const QByteArray held = encodeCrop(
        QJsonObject { { "crop_on", 1e300 }, { "crop_x", 1e300 }, { "crop_y", -1e300 } });
    // The block stays 11 bytes, and a huge crop_on still writes 1.
    QCOMPARE(held.size(), 11);
    QCOMPARE(held.at(2), '\1');
}

void tst_VxDecoders::shortBlocksDecodeToNothing()
{
    // Layer blocks need 48 bytes, crop blocks 11 and the output block 28; one byte less gives an
    // empty result.
    QVERIFY(decodeLayer(QByteArray(47, '\1')).isEmpty());
    QVERIFY(decodeCrop(QByteArray(10, '\1')).isEmpty());
    QVERIFY(!decodeOutputSize(QByteArray(27, '\1')));
}

void tst_VxDecoders::outputSize()
{
    QByteArray output(30, '\0');
    // Bytes 24–27 hold width and height as little-endian 16-bit values: 00 0F is 3840 and 70 08 is
    // 2160.
    output.replace(24, 4, hex("000F7008"));
    QCOMPARE(decodeOutputSize(output), std::optional<QSize>(QSize(3840, 2160)));
}

void tst_VxDecoders::deviceBrightness_data()
{
    QTest::addColumn<double>("percent");
    QTest::addColumn<int>("value");
    // The value is percent × 255 / 100 cut toward zero: 1 gives 2.55 → 2, 50 gives 127.5 → 127 and
    // 99.9 gives 254.745 → 254.
    QTest::newRow("100 is full scale") << 100.0 << 255;
    QTest::newRow("0") << 0.0 << 0;
    QTest::newRow("1") << 1.0 << 2;
    QTest::newRow("20") << 20.0 << 51;
    QTest::newRow("50 truncated") << 50.0 << 127;
    QTest::newRow("99.9") << 99.9 << 254;
    // A corrupt schedule: beyond int, held at its ends instead of an undefined conversion.
    QTest::newRow("far above") << 1e12 << std::numeric_limits<int>::max();
    QTest::newRow("far below") << -1e300 << std::numeric_limits<int>::min();
}

void tst_VxDecoders::deviceBrightness()
{
    QFETCH(double, percent);
    QFETCH(int, value);
    QCOMPARE(percentToDeviceBrightness(percent), value);
}

void tst_VxDecoders::brightnessByte_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("byte");
    // Values are cut toward zero and held within 0–255, and NaN becomes 0.
    QTest::newRow("truncated") << 127.9 << 127;
    QTest::newRow("full") << 255.0 << 255;
    QTest::newRow("above the scale") << 300.0 << 255;
    QTest::newRow("below the scale") << -5.0 << 0;
    QTest::newRow("not a number") << qQNaN() << 0;
}

void tst_VxDecoders::brightnessByte()
{
    QFETCH(double, value);
    QFETCH(int, byte);
    QCOMPARE(int(VxDecoders::brightnessByte(value)), byte);
}

void tst_VxDecoders::sensorReading_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("decoded");
    QTest::addColumn<int>("lux");
    QTest::addColumn<bool>("valid");
    // Bytes 2–3 are read high byte first. Bit 15 is the valid flag and the other 15 bits are
    // doubled, so 80 96 gives 0x96 × 2 = 300 and FF FF gives 0x7FFF × 2 = 65534.
    QTest::newRow("valid") << hex("0000809600") << true << 300 << true;
    QTest::newRow("not valid") << hex("0000001000") << true << 32 << false;
    QTest::newRow("largest") << hex("0000FFFF00") << true << 65534 << true;
    // A four-byte payload is refused, and both outputs keep the values they had before the call.
    QTest::newRow("short") << hex("00008096") << false << -1 << false;
}

void tst_VxDecoders::sensorReading()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, decoded);
    QFETCH(int, lux);
    QFETCH(bool, valid);
    int value = -1;
    bool isValid = false;
    QCOMPARE(decodeSensorReading(payload, &value, &isValid), decoded);
    QCOMPARE(value, lux);
    QCOMPARE(isValid, valid);
    QCOMPARE(sensorQuery(), hex("0000000055AA010280FF81"));
}

void tst_VxDecoders::cardWriteFrameMatchesTheWireExample()
{
    // A write of 5 bytes to register 01000002 of every card on port 0, sequence 15.
    QByteArray header = Frame55AA::makeCardHeader(0x00, 0, 0xFFFF, false);
    // The sequence byte is overwritten after the header is made, so the frame can match the fixed
    // example.
    header[Frame55AA::Offset::Sequence] = char(0x15);
    // The register is written high byte first at bytes 12–15, and the data length as 05 00 at
    // 16–17. The data and two closing bytes follow, giving 18 + 5 + 2 = 25 bytes.
    QCOMPARE(cardRequest(header, 0x01000002, 5, QByteArray(5, char(0x80))),
        hex("55 AA 00 15 FE 00 01 00 FF FF 01 00 01 00 00 02 05 00 80 80 80 80 80 F0 5A"));

    QByteArray lock = sendingCardWrite(0x00005113, hex("0005"));
    // sendingCardWrite uses the same layout: register 00 00 51 13 at 12–15, length 02 00, then the
    // two data bytes, 22 bytes in all.
    QCOMPARE(lock.mid(4, 16), hex("FE 00 00 00 00 00 01 00 00 00 51 13 02 00 00 05"));
    QCOMPARE(lock.size(), 22);
}

QTEST_APPLESS_MAIN(tst_VxDecoders)
#include "tst_vxdecoders.moc"
