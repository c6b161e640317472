#pragma once

#include <QByteArray>

// Display identification blocks (EDID 1.3 with one CEA-861 extension) that a sending card can be
// given so that the source offers it a 1920 x 1080 picture. 256 bytes: the base block with a
// preferred detailed timing of 1920 x 1080 progressive at the chosen rate, range limits and the
// name "TARN LED", then an HDMI extension listing the matching CEA video codes.
namespace Edid {
constexpr int BlockSize = 128;
constexpr int Size = 2 * BlockSize;

// 1920 x 1080 progressive at 50 or 60 Hz (any other rate gives 60 Hz), 148.5 MHz pixel clock.
QByteArray fullHd(int refreshHz);

// The eight-byte header, and every 128-byte block summing to 0 modulo 256.
bool isValid(const QByteArray& edid);
// One 128-byte block sums to 0 modulo 256.
bool blockChecksumValid(const QByteArray& block);
} // namespace Edid
