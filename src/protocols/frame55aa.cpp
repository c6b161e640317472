/*
 * Builds and reads 55AA frames. Every request begins through startRequest, which takes its
 * sequence byte from one shared atomic counter. makeReadRequest returns a finished frame, while
 * makeWriteRequest and makeCardHeader return partial ones. The caller completes those with
 * appendRegister and data, then appendChecksum last, since the checksum covers everything before
 * it.
 */
#include "protocols/frame55aa.h"

#include <QtEndian>

#include <atomic>

namespace Frame55AA {
namespace {
// Only pairs a reply with its request, so wrapping and the relaxed order are harmless.
std::atomic<quint32> g_sequenceCounter { 0 };

void appendLittleEndian16(QByteArray& frame, quint16 value)
{
    frame.append(char(value & 0xFF));
    frame.append(char(value >> 8));
}

// 55 AA, status 00, a fresh sequence byte and the host as source.
QByteArray startRequest()
{
    QByteArray frame;
    frame.reserve(MinimumFrameSize);
    // Passing the length 2 appends only the two head bytes, not the literal's terminating zero.
    frame.append(RequestHead, 2);
    frame.append('\0');
    frame.append(char(nextSequence()));
    frame.append(char(HostAddress));
    return frame;
}
} // namespace

quint8 nextSequence()
{
    // fetch_add returns the old value, so the first call gives 1 and the 256th call gives 0.
    return quint8(g_sequenceCounter.fetch_add(1, std::memory_order_relaxed) + 1);
}

QByteArray makeReadRequest(quint32 reg, quint16 length)
{
    QByteArray frame = startRequest();
    // destination, device type, port, card (2), command type, reserved
    frame.append(7, '\0');
    // 5 start bytes plus 7 zeros make 12; the register and length bring this to 18, and the
    // checksum to 20, which is MinimumFrameSize.
    appendRegister(frame, reg, length);
    appendChecksum(frame);
    return frame;
}

QByteArray makeWriteRequest(quint32 reg, const QByteArray& data)
{
    QByteArray frame = startRequest();
    frame.append(5, '\0'); // destination, device type, port, card (2)
    frame.append(char(CommandWrite));
    frame.append('\0');
    appendRegister(frame, reg, quint16(data.size()));
    frame.append(data);
    return frame;
}

QByteArray makeCardHeader(quint8 destination, quint8 port, quint16 card, bool isRead)
{
    QByteArray frame = startRequest();
    frame.append(char(destination));
    frame.append(char(ReceivingCard));
    frame.append(char(port));
    appendLittleEndian16(frame, card);
    frame.append(char(isRead ? CommandRead : CommandWrite));
    frame.append('\0');
    return frame;
}

void appendRegister(QByteArray& frame, quint32 reg, quint16 length)
{
    char bytes[4];
    qToBigEndian(reg, bytes);
    frame.append(bytes, 4);
    appendLittleEndian16(frame, length);
}

quint16 checksum(const QByteArray& frameWithoutChecksum)
{
    quint32 sum = ChecksumBase;
    // The sum starts at index 2, so the head is not included. Bytes after the head that sum to
    // 0x0123 give 0x5678.
    for (int i = 2; i < frameWithoutChecksum.size(); ++i)
        sum += quint8(frameWithoutChecksum.at(i));
    return quint16(sum & 0xFFFF);
}

void appendChecksum(QByteArray& frame)
{
    appendLittleEndian16(frame, checksum(frame));
}

QByteArray replyPayload(const QByteArray& reply)
{
    if (reply.size() < HeaderSize || reply.at(Offset::Status) != 0)
        return {};
    const quint16 length = qFromLittleEndian<quint16>(reply.constData() + Offset::Length);
    return reply.mid(HeaderSize, length);
}

quint8 blockByte(const QByteArray& block, quint32 reg)
{
    // The register's top byte is the offset into the block: 0x16000000 reads byte 22, and an
    // offset past the block's end reads as 0.
    const int offset = int(reg >> 24);
    return offset < block.size() ? quint8(block.at(offset)) : 0;
}

quint16 hexFrameChecksum(const QString& hexText)
{
    const quint16 sum = checksum(QByteArray::fromHex(hexText.toLatin1()));
    // A sum of 0x1234 comes back as 0x3412, so "%04X" prints the low byte first, as it goes on the
    // wire.
    return quint16((sum << 8) | (sum >> 8));
}
} // namespace Frame55AA
