/*
 * Builds the three VxProfile values the simulator can serve, and looks them up by name. The
 * anonymous helpers fill card, input, preset and layer records with the fields each profile
 * shares. Each profile function then overrides single fields to set up a case: a card known only
 * by its boot version, a preset flag above 1, an interlaced input, an empty input slot, and
 * cabinets listed out of order. names() and byName() hold the same three names, so a new profile
 * must be added to both.
 */
#include "vxprofiles.h"

namespace {

// Every card built here gets the same boot version; a profile that needs another one overwrites
// the field afterwards, as vx600 does for card 1.
VxCardProfile card(quint8 port, quint16 index, quint16 modelId, const QByteArray& version,
    quint8 brightness, quint8 temperature, quint8 voltage)
{
    VxCardProfile profile;
    profile.port = port;
    profile.index = index;
    profile.modelId = modelId;
    profile.version = version;
    profile.bootVersion = QByteArray::fromHex("01000000");
    profile.brightness = brightness;
    profile.temperature = temperature;
    profile.voltage = voltage;
    return profile;
}

VxInputProfile input(quint8 code, quint8 status, quint16 width, quint16 height, quint16 period)
{
    VxInputProfile profile;
    profile.code = code;
    profile.status = status;
    profile.width = width;
    profile.height = height;
    profile.framePeriod = period;
    return profile;
}

VxPresetProfile preset(qint8 flag, const QByteArray& name)
{
    return { flag, name };
}

// Always ten presets named "Scene 1" to "Scene 10", with the first validCount flagged 1 and the
// rest 0. For example, numberedPresets(0) gives ten invalid presets and numberedPresets(10) gives
// ten valid ones.
QList<VxPresetProfile> numberedPresets(int validCount)
{
    QList<VxPresetProfile> presets;
    for (int n = 1; n <= 10; ++n)
        presets.append(preset(n <= validCount ? 1 : 0, "Scene " + QByteArray::number(n)));
    return presets;
}

// A layer that is on, at position 0,0, with the given input and size; priority, source, opacity
// and crop keep their struct defaults.
VxLayerProfile fullLayer(quint8 input, qint32 width, qint32 height)
{
    VxLayerProfile layer;
    layer.on = true;
    layer.input = input;
    layer.width = width;
    layer.height = height;
    return layer;
}

} // namespace

namespace VxProfiles {

VxProfile vx600()
{
    VxProfile p;
    p.name = QStringLiteral("vx600");
    p.modelCode = 0x620E;
    p.firmwareVersion = QByteArray::fromHex("010A00FF");
    p.firmwareImage = QStringLiteral("NS_VX600_V1.10.0.bin");
    p.serial = QByteArray::fromHex("1122334455667788");
    p.inputs = {
        input(17, 1, 1920, 1080, 16667), // HDMI-1, 59.99 Hz
        input(18, 0, 0, 0, 0), // HDMI-2, no signal
        input(0, 1, 1280, 720, 20000), // DVI, 50 Hz
        VxInputProfile(), // empty slot
        input(48, 1, 3840, 2160, 33333), // SDI, 30 Hz
    };
    // Index 2 is the third entry, the 1280 × 720 input.
    p.inputs[2].interlaced = 1;
    // A single output port, and its link is up.
    p.portLinks = { true };
    p.backupIndex = 2;
    p.presets = {
        preset(1, "Opening"),
        preset(9, "Evening show with all lights"), // 28 characters: shortened
        preset(0, "Unused"),
        preset(1,
            "Tab\tand\x01"
            "controls"),
        preset(0, "Erased"),
        preset(1, "Sixth"),
        preset(0, ""),
        preset(0, ""),
        preset(0, ""),
        preset(1, "Tenth"),
    };
    p.currentPreset = 1;
    VxLayerProfile main = fullLayer(17, 1920, 1080);
    main.priority = 1;
    main.opacity = 200;
    main.cropOn = true;
    main.cropX = 10;
    main.cropY = 20;
    main.cropWidth = 1900;
    main.cropHeight = 1060;
    VxLayerProfile pip = fullLayer(18, 640, 360);
    pip.x = 1200;
    pip.y = 600;
    pip.source = -96; // a code of 160 as the signed byte the device keeps
    pip.priority = 2;
    p.layers = { main, pip };
    p.outputWidth = 1920;
    p.outputHeight = 1080;
    // Card 0 reports its version in bytes 6-9; card 1 only in bytes 2-5 and has no valid
    // voltage reading.
    p.cards = {
        card(0, 0, 0x0945, QByteArray::fromHex("04060100"), 200, 80, 0xB2),
        card(0, 1, 0x0143, QByteArray(4, '\0'), 200, 91, 0x32),
    };
    // Replaces the boot version that card() set, so this card's version can only come from these
    // bytes.
    p.cards[1].bootVersion = QByteArray::fromHex("01020304");
    // Listed right to left, so the cabinets come out of the file in an order that sorting fixes.
    DsciScreen screen = DsciFile::grid(2, 1, 256, 128, [](int col, int) {
        DsciCabinet cell;
        cell.port = 0;
        cell.index = qint16(1 - col);
        return cell;
    });
    p.layout = { screen };
    p.hasSensor = true;
    p.sensorPort = 0;
    p.sensorCard = 0;
    p.sensorLux = 300;
    return p;
}

VxProfile vx4sN()
{
    VxProfile p;
    p.name = QStringLiteral("vx4s-n");
    p.modelCode = 0x612A;
    p.firmwareVersion = QByteArray(4, '\0'); // discarded: the name block names the firmware
    p.firmwareImage = QStringLiteral("NS_VX4S-N_V3.2.1_release.bin");
    p.serial = QByteArray::fromHex("0A0B0C0D0E0F1011");
    p.inputs = { input(160, 1, 1920, 1080, 16667), input(16, 0, 0, 0, 0) };
    // Four output ports with links up on 0 and 2; the cards below sit on ports 0 to 2.
    p.portLinks = { true, false, true, false };
    p.presets = numberedPresets(0); // nothing readable: the model keeps no preset blocks
    p.currentPreset = 2;
    VxLayerProfile first = fullLayer(160, 1920, 1080);
    VxLayerProfile second = fullLayer(16, 960, 540);
    second.on = false;
    second.x = 960;
    p.layers = { first, second };
    p.outputWidth = 1920;
    p.outputHeight = 1080;
    // One card at index 0 on each of ports 0, 1 and 2, matching the three-column layout below,
    // where cell col uses port col.
    for (quint8 port = 0; port < 3; ++port)
        p.cards.append(card(port, 0, 0x2845, QByteArray::fromHex("05010203"), 128, 70, 0xB0));
    p.layout = { DsciFile::grid(3, 1, 320, 160, [](int col, int) {
        DsciCabinet cell;
        cell.port = quint8(col);
        return cell;
    }) };
    return p;
}

VxProfile wall400()
{
    constexpr int Screens = 4;
    constexpr int Side = 10;
    VxProfile p;
    p.name = QStringLiteral("wall400");
    p.modelCode = 0x620C;
    p.firmwareVersion = QByteArray::fromHex("02050001");
    p.serial = QByteArray::fromHex("CAFE000000000400");
    p.inputs = { input(97, 1, 3840, 2160, 16667), input(98, 1, 1920, 1080, 16667),
        input(105, 0, 0, 0, 0), input(48, 0, 0, 0, 0) };
    // Ten ports, one for each cabinet column, all with links up.
    for (int port = 0; port < 10; ++port)
        p.portLinks.append(true);
    p.backupIndex = 0;
    p.presets = numberedPresets(10);
    p.currentPreset = 0;
    // The third layer is a default VxLayerProfile, which is off.
    p.layers = { fullLayer(97, 3840, 2160), fullLayer(98, 1920, 1080), VxLayerProfile() };
    p.outputWidth = 3840;
    p.outputHeight = 2160;
    // Screen s, column c, row r: port c, card index 10 s + r.
    for (int s = 0; s < Screens; ++s) {
        p.layout.append(DsciFile::grid(Side, Side, 384, 216, [s](int col, int row) {
            DsciCabinet cell;
            cell.port = quint8(col);
            cell.index = qint16(Side * s + row);
            return cell;
        }));
        // Screens sit side by side, each 10 × 384 = 3840 wide, so screen 2 starts at x = 7680.
        p.layout.last().x = qint16(s * Side * 384);
        for (int col = 0; col < Side; ++col) {
            for (int row = 0; row < Side; ++row) {
                p.cards.append(card(quint8(col), quint16(Side * s + row), 0x0A45,
                    QByteArray::fromHex("04070000"), 180, quint8(60 + row), 0xB3));
            }
        }
    }
    return p;
}

QStringList names()
{
    return { QStringLiteral("vx600"), QStringLiteral("vx4s-n"), QStringLiteral("wall400") };
}

// Matching is exact and case-sensitive; any other name gives std::nullopt.
std::optional<VxProfile> byName(const QString& name)
{
    if (name == QLatin1String("vx600"))
        return vx600();
    if (name == QLatin1String("vx4s-n"))
        return vx4sN();
    if (name == QLatin1String("wall400"))
        return wall400();
    return std::nullopt;
}

} // namespace VxProfiles
