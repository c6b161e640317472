#pragma once

#include <QtGlobal>

// The registers of the VX controller family, as 32-bit numbers whose most significant byte is the
// first byte on the wire. Per-model layer, crop and preset registers are in ModelTables.
namespace VxRegisters {

// Sending card (device type 00).
constexpr quint32 ModelCode = 0x02000000; // 2 bytes, little-endian
constexpr quint32 FirmwareVersion = 0x04001004; // 4 bytes, one per version part
constexpr quint32 FirmwareName = 0x00102018; // 256 bytes: 8 bytes, then the image file name
constexpr quint32 Serial = 0x16000000; // 8 bytes (bytes 22-29 of the information block)
constexpr quint32 Information = 0x00000000; // 256 bytes
constexpr quint32 Inputs = 0x01000113; // 256 bytes: eight 32-byte input records
constexpr quint32 PortBackup = 0x06500605; // 256 bytes
constexpr quint32 PortLinks = 0x00000002; // 256 bytes: link bitmaps of port groups 0 and 1
constexpr quint32 PortLinksHigh = 0x00010002; // 256 bytes: link bitmap of port group 2
constexpr quint32 PresetBlock = 0x00102013; // 256 bytes, preset 1; preset n is n - 1 steps on
constexpr quint32 PresetBlockStep = 0x00100000;
constexpr quint32 Output = 0x00000313; // 30 bytes: width at 24, height at 26
constexpr quint32 Lock = 0x00005113; // written with 00 05

// Receiving card (device type 01).
constexpr quint32 CardInformation = 0x00000000; // 16 bytes
constexpr quint32 CardParameters = 0x00000002; // 256 bytes; byte 1 is the brightness
constexpr quint32 CardBrightness = 0x01000002; // 1 byte, 0-255
constexpr quint32 CardTestMode = 0x01010002; // 1 byte, 0 = normal picture
constexpr quint32 CardMonitoring = 0x0000000A; // 256 bytes: temperature at 1, voltage at 3

// Function card (device type 02).
constexpr quint32 Sensor = 0x00000006; // light-sensor pass-through

// Sizes of the blocks read and written.
constexpr int BlockSize = 256;
constexpr int SerialSize = 8;
constexpr int SerialOffset = 22; // of the serial within the information block
constexpr int FirmwareVersionSize = 4;
constexpr int InputRecordSize = 32;
constexpr int MaxInputs = 8;
constexpr int PresetCount = 10;
constexpr int LayerBlockSize = 48;
constexpr int CropReadSize = 16;
constexpr int CropWriteSize = 11;
constexpr int OutputSize = 30;
constexpr int CardInformationSize = 16;
constexpr int SensorQuerySize = 11;
constexpr int SensorReplySize = 5;

} // namespace VxRegisters
