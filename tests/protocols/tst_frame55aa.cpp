/*
 * Checks the Frame55AA helpers against fixed frame vectors. It covers checksums, the builders for
 * read requests, card headers and writes, the shared sequence counter, checksums of hex text,
 * reply payload extraction and byte lookup in a 256-byte block. The builders draw each frame's
 * sequence byte from one counter, so built frames are moved to the vector's sequence with
 * withSequence before comparison. The checksum is a 16-bit sum starting at 0x5555 and stored low
 * byte first, as the lock write row works out; this is why changing one byte shifts it by exactly
 * the difference.
 */
#include "protocols/frame55aa.h"

#include <QtTest>

using namespace Frame55AA;

namespace {
// QByteArray::fromHex skips characters that are not hex digits, so the spaced vectors below parse
// the same as the packed ones.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// The same frame as if it had been built with another sequence byte: the checksum moves by exactly
// the difference, so vectors with a fixed sequence can be compared with freshly built frames.
QByteArray withSequence(QByteArray frame, quint8 sequence)
{
    // The difference can be negative. For example, a sequence of 0x13 moved to 0x00 gives -0x13,
    // and the quint16 cast wraps the sum correctly.
    const int difference = int(sequence) - int(quint8(frame.at(Offset::Sequence)));
    // The checksum occupies the last two bytes, low byte first.
    const int last = int(frame.size()) - 2;
    quint16 sum = quint16(quint8(frame.at(last)) | (quint8(frame.at(last + 1)) << 8));
    sum = quint16(sum + difference);
    frame[Offset::Sequence] = char(sequence);
    frame[last] = char(sum & 0xFF);
    frame[last + 1] = char(sum >> 8);
    return frame;
}

QByteArray brightnessToAllCardsOfPort0()
{
    // AllCards appears in the vector as FF FF at offsets 8 and 9.
    QByteArray frame = makeCardHeader(0x00, 0, AllCards, false);
    appendRegister(frame, 0x01000002, 5);
    frame.append(5, char(0x80));
    appendChecksum(frame);
    return frame;
}

QByteArray lockWrite()
{
    // makeWriteRequest already contains the register, size and data, so only the checksum is added
    // here.
    QByteArray frame = makeWriteRequest(0x00005113, hex("0005"));
    appendChecksum(frame);
    return frame;
}
} // namespace

class tst_Frame55AA : public QObject
{
    Q_OBJECT
private slots:
    void checksumOfKnownFrames_data();
    void checksumOfKnownFrames();
    void builtFramesMatchKnownFrames_data();
    void builtFramesMatchKnownFrames();
    void cardHeaderLayout();
    void sequenceAdvancesByOne();
    void hexFrameChecksumShowsWireOrder_data();
    void hexFrameChecksumShowsWireOrder();
    void replyPayload_data();
    void replyPayload();
    void blockByte_data();
    void blockByte();
};

void tst_Frame55AA::checksumOfKnownFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("model query") << hex("55AA0000FE000000000000000200000002005756");
    QTest::newRow("serial read") << hex(
        "55 AA 00 13 FE 00 00 00 00 00 00 00 16 00 00 00 08 00 84 56");
    QTest::newRow("brightness to every card of port 0")
        << hex("55 AA 00 15 FE 00 01 00 FF FF 01 00 01 00 00 02 05 00 80 80 80 80 80 F0 5A");
}

void tst_Frame55AA::checksumOfKnownFrames()
{
    QFETCH(QByteArray, frame);
    // The checksum is rebuilt from everything but the last two bytes. Comparing spaced hex makes a
    // failure show which byte differs.
    QByteArray rebuilt = frame.left(frame.size() - 2);
    appendChecksum(rebuilt);
    QCOMPARE(rebuilt.toHex(' '), frame.toHex(' '));
}

void tst_Frame55AA::builtFramesMatchKnownFrames_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("model query") << makeReadRequest(0x02000000, 2)
                                 << hex("55AA0000FE000000000000000200000002005756");
    QTest::newRow("serial read") << makeReadRequest(
        0x16000000, 8) << hex("55 AA 00 13 FE 00 00 00 00 00 00 00 16 00 00 00 08 00 84 56");
    QTest::newRow("brightness to every card of port 0")
        << brightnessToAllCardsOfPort0()
        << hex("55 AA 00 15 FE 00 01 00 FF FF 01 00 01 00 00 02 05 00 80 80 80 80 80 F0 5A");
    // 00+FE+01+51+13+02+05 = 016A, + 5555 = 56BF
    QTest::newRow("lock write") << lockWrite()
                                << hex("55 AA 00 00 FE 00 00 00 00 00 01 00 00 00 51 13 02 00 "
                                       "00 05 BF 56");
}

void tst_Frame55AA::builtFramesMatchKnownFrames()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, expected);
    // The sequence is taken from the vector, so the counter's current value does not matter.
    const quint8 sequence = quint8(expected.at(Offset::Sequence));
    QCOMPARE(withSequence(built, sequence).toHex(' '), expected.toHex(' '));
}

void tst_Frame55AA::cardHeaderLayout()
{
    QByteArray read = makeCardHeader(0xFF, 2, 0x0103, true);
    // The sequence byte is zeroed because it comes from the shared counter. The comparison also
    // shows that the header is 12 bytes, with card 0x0103 stored as 03 01.
    read[Offset::Sequence] = 0;
    QCOMPARE(read.toHex(' '), QByteArray("55 aa 00 00 fe ff 01 02 03 01 00 00"));
    QCOMPARE(quint8(makeCardHeader(0, 0, 0, false).at(Offset::CommandType)), CommandWrite);
}

// Every builder and nextSequence take the next counter value. The quint8 casts keep the comparison
// right when the counter wraps from FF to 00.
void tst_Frame55AA::sequenceAdvancesByOne()
{
    const quint8 first = quint8(makeReadRequest(0x16000000, 8).at(Offset::Sequence));
    const quint8 second = quint8(makeCardHeader(0, 0, 0, true).at(Offset::Sequence));
    const quint8 third = nextSequence();
    QCOMPARE(second, quint8(first + 1));
    QCOMPARE(third, quint8(first + 2));
}

void tst_Frame55AA::hexFrameChecksumShowsWireOrder_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint16>("expected");
    // The model query frame ends 57 56 on the wire, which stores the sum 0x5657 low byte first.
    // hexFrameChecksum returns 0x5756, so its hex reads in wire order.
    QTest::newRow("model query") << "55AA0000FE00000000000000020000000200" << quint16(0x5756);
    QTest::newRow("spaced write")
        << "55 AA 00 15 FE 00 01 00 FF FF 01 00 01 00 00 02 05 00 80 80 80 80 80"
        << quint16(0xF05A);
    // With no bytes, only the starting value 0x5555 remains, which reads the same either way.
    QTest::newRow("empty") << "" << quint16(0x5555);
}

void tst_Frame55AA::hexFrameChecksumShowsWireOrder()
{
    QFETCH(QString, text);
    QFETCH(quint16, expected);
    QCOMPARE(hexFrameChecksum(text), expected);
}

void tst_Frame55AA::replyPayload_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("payload");
    // A reply head is AA 55, and the data starts after 18 header bytes. The reply checksum here is
    // 0000, yet the full row still yields its payload.
    const QByteArray header = hex("AA 55 00 13 00 FE 00 00 00 00 00 00 16 00 00 00 08 00");
    const QByteArray data = hex("0123456789ABCDEF");
    const QByteArray full = header + data + hex("0000");
    QTest::newRow("read reply") << full << data;
    // 17 bytes are shorter than the header, so there is no payload.
    QTest::newRow("17 bytes") << full.left(17) << QByteArray();
    QByteArray failed = full;
    failed[Offset::Status] = 0x01;
    QTest::newRow("status 01") << failed << QByteArray();
    // 21 bytes are the header plus three data bytes, and exactly those three are returned.
    QTest::newRow("partial data") << full.left(21) << data.left(3);
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void tst_Frame55AA::replyPayload()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, payload);
    QCOMPARE(Frame55AA::replyPayload(reply), payload);
}

void tst_Frame55AA::blockByte_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<quint32>("reg");
    QTest::addColumn<int>("expected");
    // The top byte of the register selects the offset in the block: 0x01000002 reads offset 1 and
    // 0xFF000002 reads offset 255. When that offset lies past the end of the block, 0 is returned.
    QByteArray block(256, '\0');
    block[0] = 0x11;
    block[1] = 0x42;
    block[255] = char(0xEE);
    QTest::newRow("offset 1") << block << quint32(0x01000002) << 0x42;
    QTest::newRow("offset 0") << block << quint32(0x00000002) << 0x11;
    QTest::newRow("offset 255") << block << quint32(0xFF000002) << 0xEE;
    QTest::newRow("block too short") << block.left(1) << quint32(0x01000002) << 0;
}

void tst_Frame55AA::blockByte()
{
    QFETCH(QByteArray, block);
    QFETCH(quint32, reg);
    QFETCH(int, expected);
    QCOMPARE(int(Frame55AA::blockByte(block, reg)), expected);
}

QTEST_GUILESS_MAIN(tst_Frame55AA)
#include "tst_frame55aa.moc"
