// Reply bodies of the MX HTTP API, as one poll reads them: the input is up to four bodies
// separated by lines "--" (screens, cabinet details, monitoring, inputs); every body is also
// tried as an identity reply. The screens of the first body are the previous poll's screens
// when the same body is read again, and receive the details and monitoring of the others.
#include "fuzzsupport.h"
#include "protocols/mxparsers.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace MxParsers;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::application();
    return 0;
}

namespace {
int cabinetCount(const QJsonArray& screens)
{
    return int(cabinetIds(screens).size());
}

QJsonValue body(const QList<QByteArray>& bodies, int index)
{
    if (index >= bodies.size())
        return {};
    const std::optional<QJsonValue> data = successData(bodies.at(index));
    if (data)
        identity(data->toObject());
    return data.value_or(QJsonValue());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzSupport::bytes(data, size);
    QList<QByteArray> parts;
    for (const QByteArray& part : input.split('\n')) {
        if (part == "--" || parts.isEmpty())
            parts.append(QByteArray());
        if (part != "--")
            parts.last() += part + '\n';
    }
    const quint8 selector = size > 0 ? data[size - 1] : 0;

    const QJsonObject layout = body(parts, 0).toObject();
    const QJsonArray first = screens(layout);
    const QJsonArray again = screens(layout, first);
    FUZZ_EXPECT(cabinetCount(again) == cabinetCount(first));

    // Details and monitoring never add or drop cabinets.
    const QJsonArray detailed = applyCabinetDetails(first, body(parts, 1).toArray());
    FUZZ_EXPECT(cabinetCount(detailed) == cabinetCount(first));
    const QJsonObject monitoring = body(parts, 2).toObject();
    const QJsonArray monitored = applyMonitoring(detailed, monitoring);
    FUZZ_EXPECT(cabinetCount(monitored) == cabinetCount(first));
    inputs(body(parts, 3).toArray());

    const int port = selector % 4 == 0 ? 255 : selector % 8;
    const int card = selector % 3 == 0 ? 65535 : selector % 16;
    FUZZ_EXPECT(cabinetIds(monitored, port, card).size() <= cabinetIds(monitored).size());
    const double percent = monitoring.value(QLatin1String("percent")).toDouble(selector);
    const QJsonObject brightness = brightnessBody(monitored, percent);
    FUZZ_EXPECT(brightness.isEmpty() == (cabinetCount(monitored) == 0));
    testModeBody(monitored, port, card, selector % 16);
    testPattern(selector);
    truncate2(percent);
    return 0;
}
