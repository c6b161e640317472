/*
 * Converts 55AA frame hex text into its fields and back, and renders payloads for display.
 * analyzeFrame cleans the text with normalizeHex, slices it at the Chars offsets, decodes the
 * payload and recomputes the checksum through checksumText, which formats
 * Frame55AA::hexFrameChecksum. composeFrame and the samples build text in the same field order and
 * append that checksum. hexDumpHtml and asciiColumn share one row width so their lines match, and
 * payloadFromDump reads bytes back from the "|" that hexDumpHtml writes after each row offset. No
 * state is kept between calls.
 */
#include "protocols/rawframetext.h"

#include "protocols/edid.h"
#include "protocols/frame55aa.h"

#include <algorithm>

namespace RawFrameText {
namespace {
// Bytes per row in both the hex dump and the ASCII column; the two must agree so that line n of
// each shows the same 16 bytes.
constexpr int DumpRowBytes = 16;

// Two upper-case hex digits, zero-padded: 10 gives "0A" and 255 gives "FF".
QString hexByte(quint8 byte)
{
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

// One sample frame from its fields; the checksum is computed.
Sample sample(const QString& label, const char* seq, const char* card, const char* port,
    const char* board, bool write, const char* reg, int length, const QByteArray& data = {},
    const char* destination = "00")
{
    // Fields follow the Chars order: head 55AA, status 00, sequence, source FE, destination, card,
    // port, board, command type (01 for a write, 00 for a read), reserved 00, register, length,
    // payload. For reads `data` stays empty and `length` is the byte count asked for, so a read of
    // 256 carries "0001" and no payload bytes.
    QString text = QStringLiteral("55AA00") + seq + "FE" + destination + card + port + board
        + (write ? "01" : "00") + "00" + reg + littleEndianLength(length)
        + QString::fromLatin1(data.toHex().toUpper());
    // The checksum covers all the text built before it and is appended last.
    return { label, text + checksumText(text) };
}
} // namespace

// Substrings are removed in list order, so "\\x" goes before the lone backslash: "\x55" loses both
// characters instead of leaving "x55".
QString normalizeHex(const QString& text)
{
    QString clean = text;
    for (const char* noise : { " ", "\n", "\r", "[", "]", "0x", ",", "\\x", "\"", "\\", "\t" })
        clean.remove(QLatin1String(noise));
    return clean;
}

// Padding to four digits keeps a checksum below 0x1000 the full width of the checksum field.
QString checksumText(const QString& hexTextWithoutChecksum)
{
    return QStringLiteral("%1")
        .arg(Frame55AA::hexFrameChecksum(hexTextWithoutChecksum), 4, 16, QLatin1Char('0'))
        .toUpper();
}

// Every field is cut at a fixed offset, and mid() past the end gives short or empty text, so
// truncated input yields empty fields rather than failing. The checksum is always the last four
// characters, whatever the length.
Fields analyzeFrame(const QString& hexText)
{
    QString h = normalizeHex(hexText).toUpper();
    Fields f;
    f.head = h.mid(Chars::Head, 4);
    f.status = h.mid(Chars::Status, 2);
    f.sequence = h.mid(Chars::Sequence, 2);
    f.source = h.mid(Chars::Source, 2);
    f.destination = h.mid(Chars::Destination, 2);
    f.card = h.mid(Chars::Card, 2);
    f.port = h.mid(Chars::Port, 2);
    f.board = h.mid(Chars::Board, 4);
    f.commandType = h.mid(Chars::CommandType, 2);
    f.reserved = h.mid(Chars::Reserved, 2);
    f.reg = h.mid(Chars::Register, 8);
    f.length = h.mid(Chars::Length, 4);
    f.checksum = h.right(Chars::Checksum);
    h.chop(Chars::Checksum);
    // Only text longer than the header carries a payload; a header-only frame leaves it empty.
    if (h.size() > Chars::Payload)
        f.payload = QByteArray::fromHex(h.mid(Chars::Payload).toLatin1());
    // Taken over the chopped text, so checksumValid compares the carried and computed values over
    // the same characters.
    f.computedChecksum = checksumText(h);
    return f;
}

// The status sits at characters 4 and 5; text shorter than six returns the default (Empty, code
// 0). Code 0 is success and any other value an error carrying it: "55AA01..." gives Error with
// code 1.
ReplyStatus replyStatus(const QString& hexText)
{
    if (hexText.size() < Chars::Status + 2)
        return {};
    bool ok = false;
    const int code = hexText.mid(Chars::Status, 2).toInt(&ok, 16);
    // Text that does not read as a status is no success either.
    if (!ok)
        return { ReplyKind::Error, -1 };
    return { code == 0 ? ReplyKind::Success : ReplyKind::Error, code };
}

// Empty and Success return fixed text; Error falls through to print its code, so an unreadable
// status shows "ERROR: -1".
QString replyStatusText(const ReplyStatus& status)
{
    switch (status.kind) {
    case ReplyKind::Empty:
        return QStringLiteral("EMPTY REPLY");
    case ReplyKind::Success:
        return QStringLiteral("SUCCESS");
    case ReplyKind::Error:
        break;
    }
    return QStringLiteral("ERROR: %1").arg(status.code);
}

// The value is cut to 16 bits first: 260 is 0x0104, giving "04" then "01", so "0401"; 65536 gives
// "0000" and -1 gives "FFFF".
QString littleEndianLength(int length)
{
    const quint16 value = quint16(length);
    return hexByte(quint8(value & 0xFF)) + hexByte(quint8(value >> 8));
}

// The two byte pairs are swapped back before reading: "0401" becomes "0104", which is 260. Empty
// or non-hex text fails to parse and gives -1.
int lengthFieldValue(const QString& text)
{
    bool ok = false;
    const int value = (text.mid(2, 2) + text.left(2)).toInt(&ok, 16);
    return ok ? value : -1;
}

// A read sends the typed length and no payload; a write derives the length from the payload, so a
// 3-byte payload adds "0300" and six hex digits. The checksum is taken over the text as built,
// blanks included.
QString composeFrame(const Composition& c)
{
    const QString space = QStringLiteral(" ");
    QString text = QStringLiteral("55AA00") + c.sequence + c.source + c.destination + space + c.card
        + space + c.port + space + c.board + space + c.commandType + space + c.reserved + space
        + c.reg + space;
    if (c.read)
        text += c.length;
    else
        text += littleEndianLength(int(c.payload.size()))
            + QString::fromLatin1(c.payload.toHex().toUpper());
    return text + checksumText(text);
}

// Part 0, the header and first offset, is skipped. Each later part holds one row's bytes up to the
// line break, after which the next row's offset follows; only that first line is kept.
QByteArray payloadFromDump(const QString& dumpText)
{
    const QStringList parts = dumpText.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    QString hex;
    for (int i = 1; i < parts.size(); ++i)
        hex += parts.at(i).section(QLatin1Char('\n'), 0, 0);
    hex.remove(QLatin1Char(' '));
    return QByteArray::fromHex(hex.toLatin1());
}

// Each row opens with its offset, five upper-case hex digits and a "|": byte 16 starts row 1 as
// "00010". Even rows (0, 2, ...) put every byte on grey; odd rows stay plain. An empty payload
// yields the header line alone.
QString hexDumpHtml(const QByteArray& payload)
{
    QString html = QStringLiteral("<a style=\"color:#FFFFFF;\">Offset&nbsp;&nbsp;00 01 02 03 04 05 "
                                  "06 07 08 09 0A 0B 0C 0D 0E 0F</a><br>");
    for (int i = 0; i < payload.size(); ++i) {
        const int row = i / DumpRowBytes;
        if (i % DumpRowBytes == 0) {
            // A break only between rows, so no empty line follows the header.
            if (row > 0)
                html += QStringLiteral("<br>");
            html += QStringLiteral("<a style=\"color:#FFFFFF;\">%1&nbsp;&nbsp;|</a>")
                        .arg(QString::number(i, 16).toUpper().rightJustified(5, QLatin1Char('0')));
        }
        const QString byte = hexByte(quint8(payload.at(i))) + QLatin1Char(' ');
        if (row % 2 == 0)
            html += QStringLiteral("<a style=\"background-color:#A9A9A9;\">") + byte
                + QStringLiteral("</a>");
        else
            html += byte;
    }
    return html;
}

// Bytes 0x20 to 0x7F show as themselves and all others as "."; the leading line feed stands beside
// the dump's header line.
QString asciiColumn(const QByteArray& payload)
{
    QString text = QStringLiteral("\n");
    for (int i = 0; i < payload.size(); ++i) {
        if (i > 0 && i % DumpRowBytes == 0)
            text += QLatin1Char('\n');
        const quint8 byte = quint8(payload.at(i));
        text += byte >= 0x20 && byte <= 0x7F ? QChar(ushort(byte)) : QChar(u'.');
    }
    return text;
}

// The span is added only when the spaced text reaches at least one byte past the header; shorter
// text comes back spaced but unmarked. A frame with no payload, header plus checksum, gets an
// empty span.
QString markUpFrame(const QString& upperHex)
{
    // With a blank after every byte, the payload starts after the 18 header bytes; the last five
    // characters are the checksum.
    constexpr int PayloadStart = Frame55AA::HeaderSize * 3;
    constexpr int ChecksumChars = 5;
    QString spaced = splitPairs(upperHex);
    // The closing tag sits five characters from the end, before the two checksum bytes "XX XX", so
    // only the payload is coloured.
    if (spaced.size() >= PayloadStart + 3) {
        spaced.insert(spaced.size() - ChecksumChars, QStringLiteral("</a>"));
        spaced.insert(PayloadStart, QStringLiteral("<a style=\"color:#FFFF00;\">"));
    }
    return spaced;
}

// Walking from the end keeps inserts from shifting the positions still to visit, and stopping at 2
// adds no leading blank: "55AA00" becomes "55AA 00", then "55 AA 00". Odd-length text leaves three
// characters in the first group ("ABCDE" gives "ABC DE").
QString splitPairs(const QString& text)
{
    QString result = text;
    for (int i = int(result.size()) - 2; i >= 2; i -= 2)
        result.insert(i, QLatin1Char(' '));
    return result;
}

// Same backward walk as splitPairs, inserting ",0x": "55AA" becomes "55,0xAA", then the brackets
// and first "0x" wrap it.
QString toArrayText(const QString& hexText)
{
    QString result = normalizeHex(hexText);
    for (int i = int(result.size()) - 2; i >= 2; i -= 2)
        result.insert(i, QStringLiteral(",0x"));
    return QStringLiteral("[0x") + result + QLatin1Char(']');
}

// Each byte becomes the character with the same code value, so bytes above 0x7F map to Latin-1
// characters.
QString toCharacterText(const QString& hexText)
{
    const QByteArray bytes = QByteArray::fromHex(normalizeHex(hexText).toLatin1());
    QString text;
    text.reserve(bytes.size());
    for (char byte : bytes) {
        const QChar c { ushort(quint8(byte)) };
        text += c == QLatin1Char('\n') || c == QLatin1Char('\t') ? QChar(0x05) : c;
    }
    return text;
}

// Built anew on each call. Read samples pass a length and no data; write samples pass a payload
// whose size matches the length given, the EDID ones Edid::Size bytes from Edid::fullHd.
QList<Sample> samples()
{
    QList<Sample> list {
        sample("[READ] Function Card Firmware", "32", "02", "00", "0000", false, "04000001", 4),
        sample(
            "[READ] Function Card Temp/Humidity", "17", "02", "00", "0000", false, "00000004", 4),
        sample("[READ] Receive Card 0000000A", "32", "01", "00", "0000", false, "0000000A", 256),
        sample("[READ] Receive Card FPGA", "A4", "01", "00", "0000", false, "00000008", 256),
        sample(
            "[READ] Receive Card Golden Version", "6D", "01", "00", "0000", false, "02000000", 4),
        sample("[READ] Receive Card MCU", "A5", "01", "00", "0000", false, "00000009", 256),
        sample("[READ] Receive Card RGB Max", "5B", "00", "00", "0000", false, "01000002", 4),
        sample("[READ] Send Card EDID", "B0", "00", "00", "0000", false, "00000008", 256),
        sample("[READ] Send Card Firmware in 04001004", "15", "00", "00", "0000", false, "04001004",
            4),
        sample("[READ] Send Card Information in 00000000", "5D", "00", "00", "0000", false,
            "00000000", 256),
        sample("[READ] Send Card MCTRL4K: Input Source", "32", "00", "00", "0000", false,
            "23000002", 1),
        sample("[READ] Send Card MSD300: Input Source", "32", "00", "00", "0000", false, "4D000002",
            1),
        sample(
            "[READ] Send Card Model in 02000000", "32", "00", "00", "0000", false, "02000000", 2),
        sample("[READ] Send Card Operating Mode in DF010002", "00", "00", "00", "0000", false,
            "DF010002", 1),
        sample(
            "[READ] Send Card Screen Width/Height", "32", "00", "00", "0000", false, "06001002", 4),
        sample(
            "[READ] Send Card Serial in 16000000", "13", "00", "00", "0000", false, "16000000", 8),
        sample("[READ] Send Card VX400/600/1000: Input Sources", "00", "00", "00", "0000", false,
            "01000113", 256),
        sample(
            "[READ] Send Card Volume in 9F000013", "00", "00", "00", "0000", false, "9F000013", 1),
        sample("[WRITE] Function Card Relay 1: OFF", "5D", "02", "00", "0000", true, "10000005", 1,
            QByteArray::fromHex("01")),
        sample("[WRITE] Function Card Relay 1: ON", "5D", "02", "00", "0000", true, "10000005", 1,
            QByteArray::fromHex("00")),
        sample("[WRITE] Receive Card Brightness 128", "15", "01", "00", "FFFF", true, "01000002", 5,
            QByteArray::fromHex("8080808080")),
        sample("[WRITE] Receive Card Golden Version", "80", "01", "FF", "FFFF", true, "0A000001", 1,
            QByteArray::fromHex("00")),
        sample("[WRITE] Receive Card RGB Max 255", "15", "01", "00", "FFFF", true, "02000002", 3,
            QByteArray::fromHex("FFFFFF")),
        sample("[WRITE] Receive Card Test: Blue", "80", "01", "00", "0000", true, "01010002", 1,
            QByteArray::fromHex("04")),
        sample("[WRITE] Receive Card Test: Normal", "80", "01", "00", "0000", true, "01010002", 1,
            QByteArray::fromHex("00")),
        sample("[WRITE] Send Card EDID (1920x1080p50)", "F7", "00", "00", "0000", true, "00000008",
            Edid::Size, Edid::fullHd(50)),
        sample("[WRITE] Send Card EDID (1920x1080p60)", "F7", "00", "00", "0000", true, "00000008",
            Edid::Size, Edid::fullHd(60)),
        sample("[WRITE] Send Card MCTRL4K: DP Input", "9D", "00", "00", "0000", true, "23000002", 1,
            QByteArray::fromHex("5F"), "FF"),
        sample("[WRITE] Send Card VX400/600/1000 Preset: 1", "00", "00", "00", "0000", true,
            "00015113", 1, QByteArray::fromHex("00")),
        sample("[WRITE] Send Card VX600 Layer 1: HDMI1 Input", "00", "00", "00", "0000", true,
            "12000213", 3, QByteArray::fromHex("000000")),
        sample("[WRITE] Send Card VX600 Layer 1: HDMI2 Input", "00", "00", "00", "0000", true,
            "12000213", 3, QByteArray::fromHex("010000")),
        sample("[WRITE] Send Card VX600 Layer 2: HDMI1 Input", "00", "00", "00", "0000", true,
            "42000213", 3, QByteArray::fromHex("000000")),
    };
    // Ordering by label makes the list independent of declaration order; QString comparison puts
    // every "[READ]" entry before every "[WRITE]".
    std::sort(list.begin(), list.end(),
        [](const Sample& a, const Sample& b) { return a.label < b.label; });
    return list;
}
} // namespace RawFrameText
