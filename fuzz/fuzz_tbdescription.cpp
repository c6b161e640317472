// The answer to the TB family's UDP identity query: a 24-byte header and a JSON description.
// The first byte of the input, when the input is long enough, also decides whether a custom
// name is stored already.
#include "fuzzsupport.h"
#include "protocols/tbparsers.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace TbParsers;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::application();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray datagram = FuzzSupport::bytes(data, size);
    const std::optional<QJsonObject> found = description(datagram);
    if (!found)
        return 0;
    FUZZ_EXPECT(datagram.size() > HeaderSize);
    FUZZ_EXPECT(!found->value(QLatin1String("sn")).toString().isEmpty());
    FUZZ_EXPECT(!deviceName(*found).isEmpty());
    const QString stored = data[0] & 1 ? QStringLiteral("Lobby wall") : QString();
    const QJsonObject fields = identityFields(*found, stored);
    FUZZ_EXPECT(!fields.value(QLatin1String("serial")).toString().isEmpty());
    if (!stored.isEmpty())
        FUZZ_EXPECT(fields.value(QLatin1String("customName")).toString() == stored);
    return 0;
}
