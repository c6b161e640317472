#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The register read/write frame of the 55AA controller family.
//
// Requests start with 55 AA, replies with AA 55; both carry an 18-byte header, the data of a write
// or of a read reply, and a two-byte checksum. A register is held as a 32-bit number whose most
// significant byte is the first byte on the wire (register 16000000 is 0x16000000).
namespace Frame55AA {
constexpr int HeaderSize = 18; // bytes before the data
constexpr int ChecksumSize = 2;
constexpr int MinimumFrameSize
    = HeaderSize + ChecksumSize; // a read request, a write acknowledgement

// Field offsets within a frame.
namespace Offset {
constexpr int Status = 2;
constexpr int Sequence = 3;
constexpr int Source = 4;
constexpr int Destination = 5;
constexpr int DeviceType = 6;
constexpr int Port = 7;
constexpr int Card = 8; // two bytes, little-endian
constexpr int CommandType = 10;
constexpr int Reserved = 11;
constexpr int Register = 12; // four bytes, wire order
constexpr int Length = 16; // two bytes, little-endian
} // namespace Offset

constexpr char RequestHead[] = "\x55\xAA";
constexpr char ReplyHead[] = "\xAA\x55";
constexpr quint8 HostAddress = 0xFE;
constexpr quint8 AllPorts = 0xFF;
constexpr quint16 AllCards = 0xFFFF;
constexpr quint8 CommandRead = 0x00;
constexpr quint8 CommandWrite = 0x01;
constexpr quint16 ChecksumBase = 0x5555;

enum DeviceType : quint8 {
    SendingCard = 0x00,
    ReceivingCard = 0x01,
    FunctionCard = 0x02,
};

// A complete read request to the sending card itself.
QByteArray makeReadRequest(quint32 reg, quint16 length);
// A write request to the sending card, without checksum (append it with appendChecksum).
QByteArray makeWriteRequest(quint32 reg, const QByteArray& data);
// The first 12 bytes of a request to a receiving card (device type 01).
QByteArray makeCardHeader(quint8 destination, quint8 port, quint16 card, bool isRead);
// Appends the register in wire order and the length little-endian.
void appendRegister(QByteArray& frame, quint32 reg, quint16 length);
// Appends the checksum of everything the frame holds so far.
void appendChecksum(QByteArray& frame);
// Sum of the bytes from offset 2 on, plus 0x5555, low 16 bits.
quint16 checksum(const QByteArray& frameWithoutChecksum);
// The data of a successful reply; empty for a short reply or a non-zero status.
QByteArray replyPayload(const QByteArray& reply);
// The byte of a register within a block read from the register with first wire byte 00.
quint8 blockByte(const QByteArray& block, quint32 reg);
// Checksum of a frame written as hex text, bytes swapped so that "%04X" shows wire order.
quint16 hexFrameChecksum(const QString& hexText);
// Low byte of the process-wide sequence counter, advanced by one on every call.
quint8 nextSequence();
} // namespace Frame55AA
