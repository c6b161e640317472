// .scr command files: finding the frames, checking them, re-addressing them.
#include "protocols/binfileparser.h"
#include "protocols/frame55aa.h"
#include "testenvironment.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
// A read of 2 bytes of 02000000, with the file's own checksum.
const QByteArray ReadFrame = QByteArray::fromHex("55AA0000FE000000000000000200000002005756");
// A write of five bytes to 01000002 of a receiving card; the checksum bytes are the file's.
const QByteArray WriteFrame
    = QByteArray::fromHex("55AA0007FE000100000001000100000205001122334455ABCD");

// What the parser should make of a raw frame (without its checksum) for dest/port/card.
QByteArray expected(QByteArray frame, quint8 dest, quint8 port, quint16 card)
{
    // The card number is stored low byte first: card 0x0102 puts 02 at offset 8 and 01 at offset
    // 9.
    frame[5] = char(dest);
    frame[7] = char(port);
    frame[8] = char(card & 0xFF);
    frame[9] = char(card >> 8);
    // The checksum has to be recomputed after patching because it covers the addressing bytes just
    // changed, so the file's own checksum would no longer match.
    Frame55AA::appendChecksum(frame);
    return frame;
}
} // namespace

// Data-driven tests of BinFileParser: finding frames in file content, the size limit of
// patchCommand, delayAfter by register, and load() from disk.
class tst_BinFileParser : public QObject
{
    Q_OBJECT

private slots:
    // Every row is parsed with the same dest 0x12, port 3 and card 0x0102 that parsesCommandFiles
    // passes, so the expected frames are built with those values too.
    void parsesCommandFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QList<QByteArray>>("commands");
        QTest::addColumn<QString>("error");

        const quint8 dest = 0x12;
        const quint8 port = 3;
        const quint16 card = 0x0102;
        // left(18) and left(23) drop the two checksum bytes of the 20- and 25-byte frames before
        // expected() appends fresh ones.
        const QByteArray read = expected(ReadFrame.left(18), dest, port, card);
        const QByteArray write = expected(WriteFrame.left(23), dest, port, card);

        QTest::newRow("one write of five bytes")
            << WriteFrame << QList<QByteArray> { write } << QString();
        // The parser skips leading 0102, the FFEE55 between frames (a 55 not followed by AA) and
        // the trailing 00, and still returns both frames in file order.
        QTest::newRow("junk between and around frames")
            << QByteArray::fromHex("0102") + ReadFrame + QByteArray::fromHex("FFEE55") + WriteFrame
                + QByteArray::fromHex("00")
            << QList<QByteArray> { read, write } << QString();
        // AA followed by 55 is the wrong order for a head, so nothing is found and no error is
        // set.
        QTest::newRow("no 55 AA at all")
            << QByteArray::fromHex("00112233AA55") << QList<QByteArray> {} << QString();
        QTest::newRow("empty file") << QByteArray() << QList<QByteArray> {} << QString();
        // Compared with WriteFrame, the size field holds 08 instead of 05, but only six data bytes
        // follow and there is no checksum. The broken frame counts in neither number of the total
        // line.
        QTest::newRow("write whose data is cut short")
            << QByteArray::fromHex("55AA0007FE00010000000100010000020800112233445566")
            << QList<QByteArray> {}
            << "BinFileParser: File ends with malformed WRITE command. Data is missing"
               "\nTotal loaded commands: 0 of 0";
        // The second head stops just before its size field. The good frame before it is still
        // returned and counted as 1 of 1.
        QTest::newRow("size bytes missing after a good frame")
            << ReadFrame + QByteArray::fromHex("55AA0000FE0000000000000002")
            << QList<QByteArray> { read }
            << "BinFileParser: File ends with malformed command. Size byte is missing"
               "\nTotal loaded commands: 1 of 1";
    }

    // The error is compared as well as the list, so clean input must leave error() empty.
    void parsesCommandFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(QList<QByteArray>, commands);
        QFETCH(QString, error);

        BinFileParser parser;
        const QList<QByteArray> parsed = parser.parse(content, 0x12, 3, 0x0102);
        QCOMPARE(parsed, commands);
        QCOMPARE(parser.error(), error);
    }

    // Different dest, port and card from the data rows, chosen so each byte is distinct; this
    // shows each one lands at its own offset: 0xABCD gives CD at 8 and AB at 9.
    void writeOfFiveBytesIsRewritten()
    {
        BinFileParser parser;
        const QList<QByteArray> parsed = parser.parse(WriteFrame, 0x7F, 0x09, 0xABCD);
        QCOMPARE(parsed.size(), 1);
        const QByteArray command = parsed.first();
        QCOMPARE(command.size(), 25);
        QCOMPARE(quint8(command.at(5)), quint8(0x7F));
        QCOMPARE(quint8(command.at(7)), quint8(0x09));
        QCOMPARE(quint8(command.at(8)), quint8(0xCD));
        QCOMPARE(quint8(command.at(9)), quint8(0xAB));
        // Everything else is the file's, and the checksum is that of the new bytes.
        QCOMPARE(command.mid(10, 13), WriteFrame.mid(10, 13));
        // The checksum covers the first 23 bytes and is stored low byte first at offsets 23 and
        // 24.
        const quint16 sum = Frame55AA::checksum(command.left(23));
        QCOMPARE(quint8(command.at(23)), quint8(sum & 0xFF));
        QCOMPARE(quint8(command.at(24)), quint8(sum >> 8));
        // This shows that the file's ABCD was replaced, not carried over.
        QVERIFY(command.right(2) != WriteFrame.right(2));
    }

    // Nine bytes or fewer give an empty result and an error naming the command number and size.
    // Ten bytes are accepted with no error.
    void commandsOfNineBytesOrFewerAreRefused_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("9 bytes") << QByteArray(9, '\x55') << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("10 bytes") << QByteArray(10, '\x55') << true;
    }

    void commandsOfNineBytesOrFewerAreRefused()
    {
        QFETCH(QByteArray, raw);
        QFETCH(bool, loaded);
        QString error;
        // The 4 is the command number that appears in the error text.
        const QByteArray command = BinFileParser::patchCommand(raw, 4, 1, 2, 3, &error);
        QCOMPARE(!command.isEmpty(), loaded);
        QCOMPARE(error,
            loaded ? QString()
                   : QStringLiteral("Malformed command 4. Command size is %1\n").arg(raw.size()));
    }

    // Each listed register maps to a fixed delay. Any other register, here the one from
    // WriteFrame, gives 0.
    void delaysByRegister_data()
    {
        QTest::addColumn<QString>("reg");
        QTest::addColumn<int>("delay");
        QTest::newRow("0C000001") << "0C000001" << 16000;
        QTest::newRow("82000001") << "82000001" << 7000;
        QTest::newRow("16000000") << "16000000" << 13000;
        QTest::newRow("3918EA19") << "3918EA19" << 2000;
        QTest::newRow("A0000001") << "A0000001" << 3000;
        QTest::newRow("any other") << "01000002" << 0;
    }

    void delaysByRegister()
    {
        QFETCH(QString, reg);
        QFETCH(int, delay);
        QByteArray frame = ReadFrame.left(18);
        // The register sits in bytes 12 to 15 of a read frame in the order written, so ReadFrame's
        // 02000000 is replaced by the row's four bytes.
        frame.replace(12, 4, QByteArray::fromHex(reg.toLatin1()));
        QCOMPARE(BinFileParser::delayAfter(frame), delay);
    }

    // A missing file gives an empty list with an empty error() and openFailed() set, so open
    // failure is reported apart from parse errors.
    void loadsFromAFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeTestFile(dir, "device.scr", ReadFrame + WriteFrame);
        BinFileParser parser;
        QCOMPARE(parser.load(dir.filePath("device.scr"), 0, 0, 0).size(), 2);
        QVERIFY(parser.error().isEmpty());
        QVERIFY(!parser.openFailed());

        QVERIFY(parser.load(dir.filePath("missing.scr"), 0, 0, 0).isEmpty());
        QVERIFY(parser.error().isEmpty());
        QVERIFY(parser.openFailed());
    }
};

QTEST_GUILESS_MAIN(tst_BinFileParser)
#include "tst_binfileparser.moc"
