#include "protocols/edid.h"

#include <QtGlobal>

namespace Edid {
namespace {
struct Timing
{
    int pixelClock10kHz;
    int hActive;
    int hBlank;
    int hFrontPorch;
    int hSync;
    int vActive;
    int vBlank;
    int vFrontPorch;
    int vSync;
};

// CEA-861 1080p timings: both rates share the pixel clock and the vertical timing; 50 Hz has the
// longer line.
constexpr Timing Timing1080p60 { 14850, 1920, 280, 88, 44, 1080, 45, 4, 5 };
constexpr Timing Timing1080p50 { 14850, 1920, 720, 528, 44, 1080, 45, 4, 5 };

// Picture size of a typical wall, in millimetres.
constexpr int ImageWidthMm = 1210;
constexpr int ImageHeightMm = 680;

QByteArray detailedTiming(const Timing& t)
{
    QByteArray d(18, '\0');
    d[0] = char(t.pixelClock10kHz & 0xFF);
    d[1] = char(t.pixelClock10kHz >> 8);
    d[2] = char(t.hActive & 0xFF);
    d[3] = char(t.hBlank & 0xFF);
    d[4] = char(((t.hActive >> 8) << 4) | (t.hBlank >> 8));
    d[5] = char(t.vActive & 0xFF);
    d[6] = char(t.vBlank & 0xFF);
    d[7] = char(((t.vActive >> 8) << 4) | (t.vBlank >> 8));
    d[8] = char(t.hFrontPorch & 0xFF);
    d[9] = char(t.hSync & 0xFF);
    d[10] = char(((t.vFrontPorch & 0x0F) << 4) | (t.vSync & 0x0F));
    d[11] = char(((t.hFrontPorch >> 8) << 6) | ((t.hSync >> 8) << 4) | ((t.vFrontPorch >> 4) << 2)
        | (t.vSync >> 4));
    d[12] = char(ImageWidthMm & 0xFF);
    d[13] = char(ImageHeightMm & 0xFF);
    d[14] = char(((ImageWidthMm >> 8) << 4) | (ImageHeightMm >> 8));
    d[17] = char(0x1E); // digital separate sync, both polarities positive
    return d;
}

QByteArray displayDescriptor(quint8 tag, const QByteArray& body)
{
    QByteArray d(5, '\0');
    d[3] = char(tag);
    d.append(body);
    return d;
}

QByteArray nameDescriptor(const QByteArray& name)
{
    QByteArray body = name.left(13);
    if (body.size() < 13)
        body.append('\n');
    while (body.size() < 13)
        body.append(' ');
    return displayDescriptor(0xFC, body);
}

void fillChecksum(QByteArray& edid, int blockStart)
{
    quint8 sum = 0;
    for (int i = blockStart; i < blockStart + BlockSize - 1; ++i)
        sum = quint8(sum + quint8(edid.at(i)));
    edid[blockStart + BlockSize - 1] = char(quint8(0x100 - sum));
}

QByteArray baseBlock(int refreshHz, const Timing& timing)
{
    QByteArray b = QByteArray::fromHex("00FFFFFFFFFFFF00");
    b.append(QByteArray::fromHex("524E")); // manufacturer "TRN"
    b.append(char(refreshHz)); // product code, little-endian
    b.append('\0');
    b.append(4, '\0'); // serial number
    b.append(char(1)); // week of manufacture
    b.append(char(34)); // year 2024
    b.append(QByteArray::fromHex("0103")); // EDID 1.3
    b.append(char(0x80)); // digital input
    b.append(char(ImageWidthMm / 10));
    b.append(char(ImageHeightMm / 10));
    b.append(char(120)); // gamma 2.2
    b.append(char(0x0A)); // RGB colour, preferred timing in the first descriptor
    b.append(QByteArray::fromHex("EE91A3544C99260F5054")); // sRGB chromaticity
    b.append(QByteArray::fromHex("210800")); // 640x480, 800x600, 1024x768 at 60 Hz
    // Standard timings: 1920 x 1080 16:9 at 60 Hz where that is offered, the rest unused.
    for (int i = 0; i < 8; ++i)
        b.append(
            i == 0 && refreshHz == 60 ? QByteArray::fromHex("D1C0") : QByteArray::fromHex("0101"));
    b.append(detailedTiming(timing));
    // Range limits: 48-62 Hz vertical, 30-83 kHz horizontal, 150 MHz, no secondary timing formula.
    b.append(
        displayDescriptor(0xFD, QByteArray::fromHex("30 3E 1E 53 0F 00 0A 20 20 20 20 20 20")));
    b.append(nameDescriptor("TARN LED " + QByteArray::number(refreshHz)));
    b.append(displayDescriptor(0x10, QByteArray(13, '\0'))); // unused
    b.append(char(1)); // one extension block
    b.append('\0');
    fillChecksum(b, 0);
    return b;
}

QByteArray ceaExtension(int refreshHz, const Timing& timing)
{
    // Video codes, the native one first: 1080p, 720p and SD at the chosen rate.
    const QByteArray videoCodes
        = refreshHz == 50 ? QByteArray::fromHex("9F1311") : QByteArray::fromHex("900403");
    QByteArray blocks;
    blocks.append(char((2 << 5) | videoCodes.size())); // video data block
    blocks.append(videoCodes);
    blocks.append(char((3 << 5) | 5)); // vendor block: HDMI, physical address 1.0.0.0
    blocks.append(QByteArray::fromHex("030C001000"));

    QByteArray e;
    e.append(char(0x02)); // CEA extension
    e.append(char(0x03)); // revision 3
    e.append(char(4 + blocks.size())); // where the detailed timings start
    e.append(char(0x01)); // one native detailed timing
    e.append(blocks);
    e.append(detailedTiming(timing));
    e.append(QByteArray(BlockSize - e.size(), '\0'));
    fillChecksum(e, 0);
    return e;
}
} // namespace

QByteArray fullHd(int refreshHz)
{
    const int rate = refreshHz == 50 ? 50 : 60;
    const Timing& timing = rate == 50 ? Timing1080p50 : Timing1080p60;
    return baseBlock(rate, timing) + ceaExtension(rate, timing);
}

bool blockChecksumValid(const QByteArray& block)
{
    if (block.size() != BlockSize)
        return false;
    quint8 sum = 0;
    for (char byte : block)
        sum = quint8(sum + quint8(byte));
    return sum == 0;
}

bool isValid(const QByteArray& edid)
{
    if (edid.size() % BlockSize != 0 || edid.isEmpty()
        || !edid.startsWith(QByteArray::fromHex("00FFFFFFFFFFFF00")))
        return false;
    for (int start = 0; start < edid.size(); start += BlockSize) {
        if (!blockChecksumValid(edid.mid(start, BlockSize)))
            return false;
    }
    return quint8(edid.at(126)) == edid.size() / BlockSize - 1;
}
} // namespace Edid
