/*
 * Checks RawFrameText, which reads and writes hex frames as text. analyzeFrame splits a 55AA frame
 * into its fields and checks its checksum, composeFrame builds a frame from fields, and
 * replyStatus reads the status of an AA55 reply. Text helpers normalize, group and convert hex.
 * hexDumpHtml and markUpFrame render bytes as HTML, and payloadFromDump reads the rendered dump
 * back, so a payload survives a round trip. The three constant frames are checked in both
 * directions, and samples() and Edid::fullHd must produce frames and EDID blocks that pass the
 * same checks.
 */
#include "protocols/edid.h"
#include "protocols/frame55aa.h"
#include "protocols/rawframetext.h"

#include <QTextDocument>
#include <QtTest>

using namespace RawFrameText;

namespace {
// A read frame: head 55AA, status, sequence, source FE, destination, card, port, two-byte board,
// command type, reserved, four-byte register, two-byte length and two-byte checksum, with no
// payload.
const QString ModelQuery = QStringLiteral("55AA0000FE000000000000000200000002005756");
// Spaced the way a user may type it; analyzeFrame and compact both ignore the blanks.
const QString SerialRead
    = QStringLiteral("55 AA 00 13 FE 00 00 00 00 00 00 00 16 00 00 00 08 00 84 56");
// A write: command type 01, and its length field 0500 counts the five payload bytes of 80 that sit
// before the checksum.
const QString BrightnessWrite
    = QStringLiteral("55 AA 00 15 FE 00 01 00 FF FF 01 00 01 00 00 02 05 00 80 80 80 80 80 F0 5A");

QString compact(const QString& text)
{
    // Lets frames be compared regardless of spacing and case, by reducing them to bare upper-case
    // hex.
    return normalizeHex(text).toUpper();
}

QString plainText(const QString& html)
{
    // Renders the HTML through QTextDocument to get the text a user would see and copy, which is
    // what payloadFromDump and splitPairs are compared against.
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}
} // namespace

// Fields are compared as hex text in frame order, so a wrong offset shows up as a shifted field
// list.
class tst_RawFrameText : public QObject
{
    Q_OBJECT
private slots:
    void analyzeSplitsTheFields_data();
    void analyzeSplitsTheFields();
    void composeBuildsTheFramesWithTheirChecksum_data();
    void composeBuildsTheFramesWithTheirChecksum();
    void replyStatus_data();
    void replyStatus();
    void lengthFields_data();
    void lengthFields();
    void textTools();
    void hexDumpRowsAndTheirPayloadReadBack();
    void markUpHighlightsThePayloadOnly();
    void samplesAreValidFrames();
    void edidBlocks_data();
    void edidBlocks();
    void damagedEdidFailsItsChecksum();
};

void tst_RawFrameText::analyzeSplitsTheFields_data()
{
    // Every row parses to head 55AA and status 00. Reads carry no payload even though their length
    // field is nonzero.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("fields"); // seq src dst card port board cmd reg len chk
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("valid");

    const QStringList query { "00", "FE", "00", "00", "00", "0000", "00", "02000000", "0200",
        "5756" };
    QTest::newRow("model query") << ModelQuery << query << QByteArray() << true;
    // The 0x prefixes, commas, brackets, blanks and lower case are all set aside, giving the same
    // fields as ModelQuery.
    QTest::newRow("lower case with blanks and 0x")
        << "[0x55, 0xaa, 0x00, 0x00, 0xfe, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, "
           "0x00, 0x00, 0x02, 0x00, 0x57, 0x56]"
        << query << QByteArray() << true;
    QTest::newRow("serial read") << SerialRead
                                 << QStringList { "13", "FE", "00", "00", "00", "0000", "00",
                                        "16000000", "0800", "8456" }
                                 << QByteArray() << true;
    QTest::newRow("brightness write")
        << BrightnessWrite
        << QStringList { "15", "FE", "00", "01", "00", "FFFF", "01", "01000002", "0500", "F05A" }
        << QByteArray::fromHex("8080808080") << true;
    // Only the last checksum byte changes, so every field still reads back and checksumValid alone
    // turns false.
    QTest::newRow("wrong checksum")
        << QString(SerialRead).replace("84 56", "84 57")
        << QStringList { "13", "FE", "00", "00", "00", "0000", "00", "16000000", "0800", "8457" }
        << QByteArray() << false;
}

void tst_RawFrameText::analyzeSplitsTheFields()
{
    QFETCH(QString, text);
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, payload);
    QFETCH(bool, valid);

    const Fields f = analyzeFrame(text);
    QCOMPARE(f.head, "55AA");
    QCOMPARE(f.status, "00");
    QCOMPARE(QStringList({ f.sequence, f.source, f.destination, f.card, f.port, f.board,
                 f.commandType, f.reg, f.length, f.checksum }),
        fields);
    QCOMPARE(f.reserved, "00");
    QCOMPARE(f.payload, payload);
    QCOMPARE(f.checksumValid(), valid);
    // The computed checksum is always the right one for the frame's content.
    QCOMPARE(f.computedChecksum, compact(valid ? text : SerialRead).right(4));
}

void tst_RawFrameText::composeBuildsTheFramesWithTheirChecksum_data()
{
    QTest::addColumn<QStringList>("fields"); // seq src dst card port board cmd rsv reg len
    QTest::addColumn<bool>("read");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("expected");

    // The field list here includes reserved, which analyzeFrame reports apart from the other
    // fields.
    QTest::newRow("model query") << QStringList { "00", "FE", "00", "00", "00", "0000", "00", "00",
        "02000000", "0200" } << true
                                 << QByteArray() << ModelQuery;
    QTest::newRow("serial read") << QStringList { "13", "FE", "00", "00", "00", "0000", "00", "00",
        "16000000", "0800" } << true
                                 << QByteArray() << SerialRead;
    // A write's length comes from its payload, whatever the length field says.
    QTest::newRow("brightness write")
        << QStringList { "15", "FE", "00", "01", "00", "FFFF", "01", "00", "01000002", "0000" }
        << false << QByteArray::fromHex("8080808080") << BrightnessWrite;
}

void tst_RawFrameText::composeBuildsTheFramesWithTheirChecksum()
{
    QFETCH(QStringList, fields);
    QFETCH(bool, read);
    QFETCH(QByteArray, payload);
    QFETCH(QString, expected);

    Composition c;
    c.sequence = fields.at(0);
    c.source = fields.at(1);
    c.destination = fields.at(2);
    c.card = fields.at(3);
    c.port = fields.at(4);
    c.board = fields.at(5);
    c.commandType = fields.at(6);
    c.reserved = fields.at(7);
    c.reg = fields.at(8);
    c.length = fields.at(9);
    c.read = read;
    c.payload = payload;
    const QString frame = composeFrame(c);
    QCOMPARE(compact(frame), compact(expected));
    // chopped(4) drops the four checksum digits, so checksumText is given exactly the bytes in
    // front of the checksum, head included.
    QCOMPARE(checksumText(compact(frame).chopped(4)), compact(expected).right(4));
}

void tst_RawFrameText::replyStatus_data()
{
    // Replies start with AA55 and carry their status right after it. 00 is SUCCESS, and status 12
    // in hex prints as ERROR: 18 in decimal. Nothing past the head is an EMPTY REPLY, and a status
    // that is not hex gives -1.
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << ""
                           << "EMPTY REPLY";
    QTest::newRow("head only") << "AA55"
                               << "EMPTY REPLY";
    QTest::newRow("write acknowledgement") << "AA550015FE000100FFFF01000100000205000000"
                                           << "SUCCESS";
    QTest::newRow("read reply") << "AA550013FE000000000000001600000008001122334455667788AAAA"
                                << "SUCCESS";
    QTest::newRow("device error 0x12") << "AA551213FE00000000000000160000000000ABCD"
                                       << "ERROR: 18";
    QTest::newRow("not a status") << "AA55ZZ"
                                  << "ERROR: -1";
}

void tst_RawFrameText::replyStatus()
{
    QFETCH(QString, reply);
    QFETCH(QString, text);
    // The namespace is spelled out because the test slot of the same name hides the free function
    // inside this class.
    QCOMPARE(replyStatusText(RawFrameText::replyStatus(reply)), text);
}

void tst_RawFrameText::lengthFields_data()
{
    // Length fields are little-endian: 0001 is 0x0100, or 256, and 0401 is 0x0104, or 260; text
    // that is not hex gives -1.
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("value");
    QTest::newRow("0001 is 256") << "0001" << 256;
    QTest::newRow("0800") << "0800" << 8;
    QTest::newRow("0401") << "0401" << 260;
    QTest::newRow("not hex") << "ZZ00" << -1;
}

void tst_RawFrameText::lengthFields()
{
    QFETCH(QString, field);
    QFETCH(int, value);
    QCOMPARE(lengthFieldValue(field), value);
    // The reverse is checked only for valid values, so -1 never needs a text form.
    if (value >= 0)
        QCOMPARE(littleEndianLength(value), field);
}

void tst_RawFrameText::textTools()
{
    // toArrayText keeps the input's case and drops blanks and newlines.
    QCOMPARE(toArrayText("55AA"), "[0x55,0xAA]");
    QCOMPARE(toArrayText("55 aa\n00"), "[0x55,0xaa,0x00]");
    QCOMPARE(splitPairs("55AA00"), "55 AA 00");
    // With an odd digit count the extra digit joins the first group: 5AA00 becomes 5AA 00.
    QCOMPARE(splitPairs("5AA00"), "5AA 00");
    // Quotes, \x and 0x prefixes, commas, brackets and whitespace go, but the leading b stays
    // because it is itself a hex digit.
    QCOMPARE(normalizeHex("b\"\\x55\\xAA\",\t[0x01]\r\n"), "b55AA01");
    // Newline (0A) and tab (09) both show as QChar(5), so each control byte still takes exactly
    // one character.
    QCOMPARE(toCharacterText("41420A0943"), QString("AB") + QChar(5) + QChar(5) + "C");
}

void tst_RawFrameText::hexDumpRowsAndTheirPayloadReadBack()
{
    QByteArray payload;
    // Twenty bytes from 0x30 give one full row of 16 bytes and a second row of 4 (0x40 to 0x43).
    for (int i = 0; i < 20; ++i)
        payload.append(char(0x30 + i));
    const QString html = hexDumpHtml(payload);
    // Each row opens with a five-digit hex offset in white: 00000, then 00010 for byte 16.
    QVERIFY(html.contains("<a style=\"color:#FFFFFF;\">00000&nbsp;&nbsp;|</a>"));
    QVERIFY(html.contains("<br><a style=\"color:#FFFFFF;\">00010&nbsp;&nbsp;|</a>"));
    // The first row (even) is grey byte by byte, the second is not.
    QCOMPARE(html.count("background-color:#A9A9A9"), 16);
    // The dump ends on byte 0x43 and its trailing blank, with no markup after it.
    QVERIFY(html.endsWith("42 43 "));

    // asciiColumn puts a newline before each 16-byte row; all 20 bytes here are printable.
    QCOMPARE(asciiColumn(payload), "\n0123456789:;<=>?\n@ABC");
    // 00, 1F and 80 show as dots, while 7F passes through as is.
    QCOMPARE(asciiColumn(QByteArray::fromHex("001F7F80")), "\n..\x7f.");
    // What the dump shows is what a frame is built from.
    QCOMPARE(payloadFromDump(plainText(html)), payload);
    // An empty payload renders to a dump that reads back empty.
    QCOMPARE(payloadFromDump(plainText(hexDumpHtml(QByteArray()))), QByteArray());
}

void tst_RawFrameText::markUpHighlightsThePayloadOnly()
{
    const QString write = compact(BrightnessWrite);
    // Colour wraps only the bytes between the length field and the checksum.
    QCOMPARE(markUpFrame(write),
        "55 AA 00 15 FE 00 01 00 FF FF 01 00 01 00 00 02 05 00 "
        "<a style=\"color:#FFFF00;\">80 80 80 80 80 </a>F0 5A");
    // Without data nothing is coloured.
    QCOMPARE(plainText(markUpFrame(ModelQuery)), splitPairs(ModelQuery));
}

void tst_RawFrameText::samplesAreValidFrames()
{
    // samples() must give 32 frames in strictly ascending label order, each with a valid checksum.
    // A [WRITE] label means command type 01 and a length equal to the payload size, and only
    // labels naming DP Input use destination FF.
    const QList<Sample> list = samples();
    QCOMPARE(list.size(), 32);
    for (int i = 0; i < list.size(); ++i) {
        const Sample& sample = list.at(i);
        if (i > 0)
            QVERIFY2(list.at(i - 1).label < sample.label, qPrintable(sample.label));
        const Fields f = analyzeFrame(sample.frame);
        QVERIFY2(f.checksumValid(), qPrintable(sample.label));
        QCOMPARE(f.head, "55AA");
        QCOMPARE(f.status, "00");
        QCOMPARE(f.source, "FE");
        const bool write = sample.label.startsWith("[WRITE]");
        QCOMPARE(f.commandType, write ? "01" : "00");
        if (write)
            QCOMPARE(lengthFieldValue(f.length), f.payload.size());
        QCOMPARE(f.destination, sample.label.contains("DP Input") ? "FF" : "00");
    }
    // Returns an empty string for an unknown label, so a missing sample fails the comparisons
    // below instead of crashing.
    const auto find = [&](const QString& label) {
        for (const Sample& sample : list) {
            if (sample.label == label)
                return sample.frame;
        }
        return QString();
    };
    // The fixed frames the protocol documents come out the same.
    QCOMPARE(find("[READ] Send Card Serial in 16000000"), compact(SerialRead));
    QCOMPARE(find("[WRITE] Receive Card Brightness 128"), compact(BrightnessWrite));
    // Each EDID write sample targets register 00000008 with length 0001 (256 bytes) and carries
    // exactly Edid::fullHd for its rate.
    for (const int rate : { 50, 60 }) {
        const Fields edid
            = analyzeFrame(find(QString("[WRITE] Send Card EDID (1920x1080p%1)").arg(rate)));
        QCOMPARE(edid.reg, "00000008");
        QCOMPARE(edid.length, "0001");
        QCOMPARE(edid.payload, Edid::fullHd(rate));
    }
}

void tst_RawFrameText::edidBlocks_data()
{
    // Both modes are 1920x1080 at 148.5 MHz, so the rate follows from the line length alone: 2640
    // pixels gives 50 and 2200 gives 60.
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("lineLength"); // pixels per line, blanking included
    QTest::addColumn<QByteArray>("videoCodes");
    QTest::newRow("1080p50") << 50 << 2640 << QByteArray::fromHex("9F1311");
    QTest::newRow("1080p60") << 60 << 2200 << QByteArray::fromHex("900403");
}

void tst_RawFrameText::edidBlocks()
{
    QFETCH(int, rate);
    QFETCH(int, lineLength);
    QFETCH(QByteArray, videoCodes);

    const QByteArray edid = Edid::fullHd(rate);
    QCOMPARE(edid.size(), 256);
    QVERIFY(Edid::isValid(edid));
    QVERIFY(Edid::blockChecksumValid(edid.left(128)));
    QVERIFY(Edid::blockChecksumValid(edid.mid(128)));

    // The preferred timing: 148.5 MHz, 1920 x 1080, and a frame rate of the asked value.
    const QByteArray dtd = edid.mid(54, 18);
    // The first detailed timing descriptor sits at byte 54 of the base block, as the EDID standard
    // places it. Its clock is little-endian in 10 kHz units, so 14850 means 148.5 MHz.
    const int clock = quint8(dtd[0]) | quint8(dtd[1]) << 8;
    // Active and blanking counts are 12 bits: a low byte plus the high or low nibble of a shared
    // byte.
    const int hActive = quint8(dtd[2]) | (quint8(dtd[4]) >> 4) << 8;
    const int hBlank = quint8(dtd[3]) | (quint8(dtd[4]) & 0x0F) << 8;
    const int vActive = quint8(dtd[5]) | (quint8(dtd[7]) >> 4) << 8;
    const int vBlank = quint8(dtd[6]) | (quint8(dtd[7]) & 0x0F) << 8;
    QCOMPARE(clock, 14850);
    QCOMPARE(hActive, 1920);
    QCOMPARE(vActive, 1080);
    QCOMPARE(hActive + hBlank, lineLength);
    // clock × 10000 turns 10 kHz units into Hz. For 60: 148 500 000 / (2200 × 1125) = 60, where
    // 1125 is the total of vActive plus vBlank that the check requires.
    QCOMPARE(qRound(clock * 10000.0 / ((hActive + hBlank) * (vActive + vBlank))), rate);
    // The extension names the same mode as its native video code.
    QCOMPARE(edid.at(128), char(0x02));
    QCOMPARE(edid.mid(133, 3), videoCodes);
    // Byte 130 of the extension gives the offset where its detailed timings start, and the first
    // of them must repeat the base block's descriptor.
    QCOMPARE(edid.mid(128 + quint8(edid.at(130)), 18), dtd);
}

void tst_RawFrameText::damagedEdidFailsItsChecksum()
{
    QByteArray edid = Edid::fullHd(60);
    // Byte 200 lies in the extension block, so flipping one bit breaks only that block's checksum,
    // and with it the whole EDID.
    edid[200] = char(edid.at(200) ^ 0x01);
    QVERIFY(!Edid::isValid(edid));
    QVERIFY(Edid::blockChecksumValid(edid.left(128)));
    QVERIFY(!Edid::blockChecksumValid(edid.mid(128)));
    QVERIFY(!Edid::isValid(edid.left(128))); // the base block announces an extension
    QVERIFY(!Edid::isValid(QByteArray(256, '\0')));
}

// Unlike the parser test, this creates an application object, for the QTextDocument that plainText
// uses.
QTEST_MAIN(tst_RawFrameText)
#include "tst_rawframetext.moc"
