#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// 55AA frames as an operator types and reads them: hex text split into the frame's fields, frames
// built back from fields, the checksum computed on text, and the display forms (hex dump, ASCII
// column, highlighted payload). Pure text work; the raw command sender only shows the results.
namespace RawFrameText {

// Hex text as pasted from anywhere (C arrays, Python byte strings, dumps): spaces, line breaks,
// tabs, "[", "]", ",", quotes, backslashes, "0x" and "\x" are removed. Whatever remains is read as
// hex digits.
QString normalizeHex(const QString& text);

// Characters of the fields in a frame's hex text (two per byte).
namespace Chars {
constexpr int Head = 0;
constexpr int Status = 4;
constexpr int Sequence = 6;
constexpr int Source = 8;
constexpr int Destination = 10;
constexpr int Card = 12;
constexpr int Port = 14;
constexpr int Board = 16;
constexpr int CommandType = 20;
constexpr int Reserved = 22;
constexpr int Register = 24;
constexpr int Length = 32;
constexpr int Payload = 36;
constexpr int Checksum = 4; // the last four characters
} // namespace Chars

// The fields of one frame, as text (upper-case hex), plus the decoded payload.
struct Fields
{
    QString head;
    QString status;
    QString sequence;
    QString source;
    QString destination;
    QString card;
    QString port;
    QString board;
    QString commandType;
    QString reserved;
    QString reg;
    QString length; // little-endian, as on the wire
    QString checksum; // as the frame carries it, wire order
    QByteArray payload;
    QString computedChecksum; // over the frame without its checksum, wire order
    bool checksumValid() const { return !checksum.isEmpty() && checksum == computedChecksum; }
};

// The fields of a frame's hex text (cleaned and upper-cased first). Short text gives short or
// empty fields rather than failing.
Fields analyzeFrame(const QString& hexText);

// The checksum of a frame's hex text (without its checksum), four upper-case hex digits in wire
// order (low byte first).
QString checksumText(const QString& hexTextWithoutChecksum);

// The status byte of a reply's hex text: nothing when the text is shorter than 6 characters
// (no reply), -1 when the status characters are not hex.
enum class ReplyKind { Empty, Success, Error };
struct ReplyStatus
{
    ReplyKind kind = ReplyKind::Empty;
    int code = 0;
};
ReplyStatus replyStatus(const QString& hexText);
// "EMPTY REPLY", "SUCCESS" or "ERROR: <code in decimal>".
QString replyStatusText(const ReplyStatus& status);

// The fields an operator composes a frame from. For a read the length is taken as typed; for a
// write it follows from the payload.
struct Composition
{
    QString sequence;
    QString source;
    QString destination;
    QString card; // device type, two hex digits
    QString port;
    QString board;
    QString commandType;
    bool read = true; // a read sends the length as typed; a write the payload's length
    QString reserved;
    QString reg;
    QString length; // reads only, four hex digits little-endian
    QByteArray payload; // writes only
};
// The frame's hex text with its checksum appended; the groups are separated by blanks the way the
// sender shows them ("55AA00<seq><src><dst> <card> <port> <board> <cmd> <rsv> <reg> <len...>").
QString composeFrame(const Composition& composition);
// A length as four hex digits, low byte first (260 gives "0401").
QString littleEndianLength(int length);
// The value of a four-digit little-endian length field ("0001" is 256); -1 when not hex.
int lengthFieldValue(const QString& text);

// The payload bytes of the hex dump text the sender shows: the text after each "|" (one per dump
// row), first line only, spaces removed, read as hex.
QByteArray payloadFromDump(const QString& dumpText);

// The hex dump of a payload as HTML: an offset header, rows of 16 bytes led by their offset,
// every other row on a grey background.
QString hexDumpHtml(const QByteArray& payload);
// The printable characters of a payload, "." for the rest, a line per 16 bytes, led by a line
// feed so the rows line up with the dump.
QString asciiColumn(const QByteArray& payload);

// A frame's hex text with a blank between every two characters and, for frames that carry data,
// the payload marked in yellow (HTML).
QString markUpFrame(const QString& upperHex);

// Text tools of the sender.
// A blank before every second character counted from the end ("55AA00" gives "55 AA 00").
QString splitPairs(const QString& text);
// "[0x55,0xAA]" from "55AA".
QString toArrayText(const QString& hexText);
// The bytes of the hex text as characters; line feeds and tabs become 0x05 so the text stays on
// one line.
QString toCharacterText(const QString& hexText);

// A ready-made frame an operator can pick.
struct Sample
{
    QString label;
    QString frame; // upper-case hex, checksum included
};
// The samples, in display (label) order.
QList<Sample> samples();

} // namespace RawFrameText
