// The VX block decoders: every block a controller answers with, and the server's JSON values the
// encoders turn into blocks. The input is used whole as a block and, when it parses, as JSON.
#include "fuzzsupport.h"
#include "protocols/frame55aa.h"
#include "protocols/vxdecoders.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <cstring>

using namespace VxDecoders;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::application();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray block = FuzzSupport::bytes(data, size);
    const quint8 first = size > 0 ? data[0] : 0;
    const quint16 model = size > 1 ? qFromLittleEndian<quint16>(data) : 0;

    // Identity.
    const QString firmware = firmwareFromVersion(block);
    FUZZ_EXPECT(size >= 4 || firmware.isEmpty());
    isDiscardedFirmware(firmware);
    firmwareFromNameBlock(block);
    formatSerial(block);
    const QByteArray serial = serialBytes(QString::fromUtf8(block));
    FUZZ_EXPECT(serial.isEmpty() || formatSerial(serial).size() >= serial.size() * 2);

    // Receiving cards.
    QJsonObject cabinet;
    cardFirmware(block);
    applyCardInformation(cabinet, block);
    applyCardParameters(cabinet, block);
    applyCardMonitoring(cabinet, block);
    sortCabinets(QJsonArray { cabinet, QJsonObject { { "port", first } }, cabinet });

    // Inputs and ports: the port count comes from the model tables, at most one byte.
    decodeInputs(model, block);
    const int portCount = first;
    QList<QByteArray> groupBlocks;
    const QList<PortGroup> groups = portGroups(portCount);
    for (int i = 0; i < groups.size(); ++i)
        groupBlocks.append(block.mid(i * 8));
    FUZZ_EXPECT(portStatus(portCount, groupBlocks).size() == portCount);
    // Fewer blocks than groups: a device that stopped answering half-way.
    portStatus(portCount, groupBlocks.mid(0, groupBlocks.size() / 2));
    backupIndex(portCount, block);

    // Presets and layers.
    // Long names become their first 16 characters, "..." and their last 3.
    FUZZ_EXPECT(presetName(block).size() <= 22);
    decodePreset(1 + first % 32, block);
    const QJsonObject layer = decodeLayer(block);
    if (!layer.isEmpty())
        FUZZ_EXPECT(encodeLayer(layer, 1).size() == 48);
    decodeCrop(block);
    decodeOutputSize(block);
    int lux = 0;
    bool valid = false;
    decodeSensorReading(block, &lux, &valid);
    Frame55AA::blockByte(block, size >= 4 ? qFromBigEndian<quint32>(data) : 0);
    Frame55AA::replyPayload(block);
    Frame55AA::hexFrameChecksum(QString::fromLatin1(block));

    // What a server sends: layer objects, preset numbers and brightness values.
    const QJsonDocument json = QJsonDocument::fromJson(block);
    if (json.isObject()) {
        const QJsonObject object = json.object();
        FUZZ_EXPECT(encodeLayer(object, first).size() == 48);
        encodeCrop(object);
        presetIndex(object.value(QStringLiteral("num")));
        const double ratio = object.value(QStringLiteral("ratio")).toDouble();
        percentToDeviceBrightness(ratio);
        brightnessByte(ratio);
        presetNameBlock(object.value(QStringLiteral("name")).toString());
    }
    if (size >= sizeof(double)) {
        double value = 0;
        std::memcpy(&value, data, sizeof value);
        percentToDeviceBrightness(value);
        brightnessByte(value);
        presetIndex(QJsonValue(value));
    }
    return 0;
}
