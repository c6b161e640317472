// The "DSCI" screen configuration file a VX controller keeps (read from the device, or from the
// device's data directory).
#include "fuzzsupport.h"
#include "protocols/vxdecoders.h"

#include <QJsonObject>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::application();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<QJsonArray> screens
        = VxDecoders::parseScreenConfiguration(FuzzSupport::bytes(data, size));
    if (!screens)
        return 0;
    // At most one screen per entry of the one-byte screen count.
    FUZZ_EXPECT(screens->size() <= 255);
    for (const QJsonValue& screen : *screens)
        FUZZ_EXPECT(screen.toObject().contains(QStringLiteral("canvases")));
    return 0;
}
