/*
 * Turns the bytes of a command file into ready-to-send frames. load reads the file and hands its
 * content to parse, which keeps calling nextCommand to cut the next 55AA frame from m_pos on, then
 * patchCommand to re-address it and give it a new checksum. m_data, m_pos, m_commands and m_error
 * are per-object state that each parse resets, so nextCommand only makes sense after parse has set
 * the data. delayAfter stands apart: it looks up a sent command's register in a fixed table.
 */
#include "protocols/binfileparser.h"

#include "common/logging.h"
#include "protocols/frame55aa.h"

#include <QFile>
#include <QtEndian>

namespace {
// The smallest command that still carries the fields a run rewrites (destination to card).
constexpr int MinimumCommandSize = 10;

// Registers whose effect the controller needs time for before it takes the next command.
struct CommandDelay
{
    quint32 reg;
    int delayMs;
};
// delayAfter searches this table in order, so if a register were listed twice, only its first
// entry would ever count.
constexpr CommandDelay CommandDelays[] = {
    { 0x82000001, 7000 },
    { 0x00000008, 1000 },
    { 0x0C000001, 16000 },
    { 0x80000001, 12000 },
    { 0x16000000, 13000 },
    { 0x0B000001, 1000 },
    { 0x3918EA19, 2000 },
    { 0x01281343, 2000 },
    { 0x89000001, 10000 },
    { 0xA2000001, 8000 },
    { 0x20020002, 3000 },
    { 0xA0000001, 3000 },
};
} // namespace

QList<QByteArray> BinFileParser::load(const QString& path, quint8 dest, quint8 port, quint16 card)
{
    // load resets everything itself so that a failed open leaves no results from an earlier load;
    // parse does not touch m_openFailed.
    m_error.clear();
    m_commands.clear();
    m_openFailed = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(lcProtocol) << "BinFileParser can not open" << path << file.errorString();
        m_openFailed = true;
        return {};
    }
    const QByteArray content = file.readAll();
    file.close();
    return parse(content, dest, port, card);
}

QList<QByteArray> BinFileParser::parse(
    const QByteArray& content, quint8 dest, quint8 port, quint16 card)
{
    m_error.clear();
    m_commands.clear();
    m_data = content;
    m_pos = 0;

    // The count includes commands that patchCommand rejects. If one of five is too short, the
    // summary reads "Total loaded commands: 4 of 5".
    int counted = 0;
    for (;;) {
        const QByteArray raw = nextCommand();
        if (raw.isEmpty())
            break;
        ++counted;
        const QByteArray command = patchCommand(raw, counted, dest, port, card, &m_error);
        if (!command.isEmpty())
            m_commands.append(command);
    }
    if (!m_error.isEmpty())
        m_error += QStringLiteral("\nTotal loaded commands: %1 of %2")
                       .arg(m_commands.size())
                       .arg(counted);
    return m_commands;
}

QByteArray BinFileParser::nextCommand()
{
    // Searching from m_pos skips any bytes between frames, including the checksum the previous
    // frame left behind. When no head is left, m_pos moves to the end so that later calls also
    // return empty.
    const int start = m_data.indexOf(Frame55AA::RequestHead, m_pos);
    if (start < 0) {
        m_pos = int(m_data.size());
        return {};
    }
    const int remaining = int(m_data.size()) - start;
    if (remaining < Frame55AA::HeaderSize) {
        const QString text = QStringLiteral(
            "BinFileParser: File ends with malformed command. Size byte is missing");
        m_error += text;
        qCWarning(lcProtocol).noquote() << text;
        m_pos = int(m_data.size());
        return {};
    }
    int size = Frame55AA::HeaderSize;
    // A command type of zero is a read, which is only the header. Any other type adds the
    // little-endian length. For example, a frame at 0 with length 4 gives size 22, and the next
    // search starts at 22.
    if (m_data.at(start + Frame55AA::Offset::CommandType) != 0) {
        const int length
            = qFromLittleEndian<quint16>(m_data.constData() + start + Frame55AA::Offset::Length);
        if (remaining < Frame55AA::HeaderSize + length) {
            const QString text = QStringLiteral(
                "BinFileParser: File ends with malformed WRITE command. Data is missing");
            m_error += text;
            qCWarning(lcProtocol).noquote() << text;
            m_pos = int(m_data.size());
            return {};
        }
        size += length;
    }
    m_pos = start + size;
    return m_data.mid(start, size);
}

QByteArray BinFileParser::patchCommand(
    const QByteArray& raw, int number, quint8 dest, quint8 port, quint16 card, QString* error)
{
    // Writing the card's second byte at offset 9 needs at least 10 bytes. A shorter command is
    // reported under its 1-based number and dropped.
    if (raw.size() < MinimumCommandSize) {
        if (error)
            *error += QStringLiteral("Malformed command %1. Command size is %2\n")
                          .arg(number)
                          .arg(raw.size());
        return {};
    }
    QByteArray command = raw;
    command[Frame55AA::Offset::Destination] = char(dest);
    command[Frame55AA::Offset::Port] = char(port);
    // The card is stored little-endian: card 0x0102 puts 0x02 at offset 8 and 0x01 at offset 9.
    command[Frame55AA::Offset::Card] = char(card & 0xFF);
    command[Frame55AA::Offset::Card + 1] = char(card >> 8);
    // This must come after the rewrites, because the checksum sums every byte from offset 2 on,
    // including the new address.
    Frame55AA::appendChecksum(command);
    return command;
}

int BinFileParser::delayAfter(const QByteArray& command)
{
    // A command shorter than 16 bytes has no complete register, so no wait follows it.
    if (command.size() < Frame55AA::Offset::Register + 4)
        return 0;
    // The register is read in wire order, matching how the table values are written.
    const quint32 reg = qFromBigEndian<quint32>(command.constData() + Frame55AA::Offset::Register);
    for (const CommandDelay& delay : CommandDelays) {
        if (delay.reg == reg)
            return delay.delayMs;
    }
    return 0;
}
