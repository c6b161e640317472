// A .scr command file as a server sends it: any bytes. The first four bytes choose the
// destination, port and card the commands are re-addressed to; the rest is the file.
#include "fuzzsupport.h"
#include "protocols/binfileparser.h"
#include "protocols/frame55aa.h"

#include <QtEndian>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::application();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const quint8 dest = data[0];
    const quint8 port = data[1];
    const quint16 card = qFromLittleEndian<quint16>(data + 2);
    const QByteArray content = FuzzSupport::bytes(data + 4, size - 4);

    BinFileParser parser;
    const QList<QByteArray> commands = parser.parse(content, dest, port, card);
    FUZZ_EXPECT(commands == parser.commands());
    // Every frame was cut from the file and carries at least its header and a checksum.
    FUZZ_EXPECT(commands.size() <= content.count(Frame55AA::RequestHead));
    for (const QByteArray& command : commands) {
        FUZZ_EXPECT(command.size() >= Frame55AA::HeaderSize + Frame55AA::ChecksumSize);
        FUZZ_EXPECT(command.startsWith(Frame55AA::RequestHead));
        FUZZ_EXPECT(quint8(command.at(Frame55AA::Offset::Destination)) == dest);
        FUZZ_EXPECT(quint8(command.at(Frame55AA::Offset::Port)) == port);
        FUZZ_EXPECT(
            qFromLittleEndian<quint16>(command.constData() + Frame55AA::Offset::Card) == card);
        const QByteArray body = command.left(command.size() - Frame55AA::ChecksumSize);
        FUZZ_EXPECT(qFromLittleEndian<quint16>(command.constData() + body.size())
            == Frame55AA::checksum(body));
        FUZZ_EXPECT(BinFileParser::delayAfter(command) >= 0);
    }
    // Parsing the same content again gives the same commands: no state leaks between runs.
    FUZZ_EXPECT(parser.parse(content, dest, port, card) == commands);
    return 0;
}
