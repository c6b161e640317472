#pragma once

#include "dscifile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// What a simulated VX-family controller holds: identity, inputs, ports, presets, layers, output
// size, receiving cards and the light sensor, plus the screen layout its configuration file
// describes. VxController serves a profile over the 55AA frame.

struct VxCardProfile
{
    quint8 port = 0;
    quint16 index = 0;
    quint16 modelId = 0;
    QByteArray version; // 4 bytes: information bytes 6-9
    QByteArray bootVersion; // 4 bytes: information bytes 2-5 (used when 6-9 are all zero)
    quint8 brightness = 255;
    quint8 temperature = 0; // half degrees Celsius
    quint8 voltage = 0; // bit 7: reading valid; bits 0-6: tenths of a volt times ten
};

struct VxInputProfile
{
    quint8 code = 0xFF; // FF: empty slot
    quint8 interlaced = 0;
    quint8 status = 0;
    quint16 width = 0;
    quint16 height = 0;
    quint16 framePeriod = 0; // microseconds
};

struct VxLayerProfile
{
    bool on = false;
    qint8 source = 0;
    qint8 priority = 0;
    quint8 input = 0;
    qint32 x = 0;
    qint32 y = 0;
    qint32 width = 0;
    qint32 height = 0;
    quint8 opacity = 255;
    bool cropOn = false;
    quint16 cropX = 0;
    quint16 cropY = 0;
    quint16 cropWidth = 0;
    quint16 cropHeight = 0;
};

struct VxPresetProfile
{
    qint8 flag = 0; // 1 or more: valid
    QByteArray name; // raw bytes as stored after the flag
};

struct VxProfile
{
    QString name;
    quint16 modelCode = 0;
    QByteArray firmwareVersion; // 4 bytes at 04001004
    QString firmwareImage; // file name in the image name block (00102018)
    bool firmwareImageReadable = true; // false: reads of the name block fail
    QByteArray serial; // 8 bytes
    QList<VxInputProfile> inputs; // up to eight
    QList<bool> portLinks; // one per output port: link up
    std::optional<quint8> backupIndex;
    QList<VxPresetProfile> presets; // ten
    int currentPreset = 0; // 0-based
    QList<VxLayerProfile> layers;
    quint16 outputWidth = 0;
    quint16 outputHeight = 0;
    QList<VxCardProfile> cards;
    QList<DsciScreen> layout;
    bool hasSensor = false;
    quint8 sensorPort = 0;
    quint16 sensorCard = 0;
    int sensorLux = 0; // even values (the sensor reports half the lux)
    bool sensorValid = true;
};

namespace VxProfiles {
// A VX600 (0x620E) with two receiving cards on port 0, a light sensor, crops and named presets.
VxProfile vx600();
// The VX4S-N (0x612A): firmware only in the image name block, fixed presets, two layers.
VxProfile vx4sN();
// A VX1000 (0x620C) driving 4 screens of 10 × 10 cabinets: 400 receiving cards on 10 ports.
VxProfile wall400();

QStringList names();
std::optional<VxProfile> byName(const QString& name);
} // namespace VxProfiles
