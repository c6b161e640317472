// Reply bodies of the "unico/v1" API: login, firmware, Ethernet, node summary and layers, each
// parsed from the same body.
#include "fuzzsupport.h"
#include "protocols/unicoparsers.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace UnicoParsers;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::application();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonObject reply = replyObject(FuzzSupport::bytes(data, size));
    // A token comes only with code 0.
    FUZZ_EXPECT(loginToken(reply).isEmpty() || replyCode(reply) == 0);
    firmware(reply);
    ethernetMac(reply);
    nodeName(reply);
    const QJsonArray list = layers(reply);
    const QJsonObject payload = reply.value(QLatin1String("data")).toObject();
    FUZZ_EXPECT(list.size() <= payload.value(QLatin1String("list")).toArray().size());
    for (const QJsonValue& layer : list)
        FUZZ_EXPECT(layer.isObject());
    return 0;
}
