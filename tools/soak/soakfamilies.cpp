#include "soakfamilies.h"

#include "devicesim/vxcontroller.h"
#include "protocols/vxregisters.h"

#include <QtEndian>

namespace {

// VX processors of two models in turn, each with a serial of its own.
std::unique_ptr<QObject> startVx(
    const QHostAddress& address, int index, const SoakFamily::BrightnessWritten& written)
{
    VxProfile profile = index % 2 == 0 ? VxProfiles::vx600() : VxProfiles::vx4sN();
    QByteArray serial(8, '\0');
    qToBigEndian<quint32>(0x50AC0000u, serial.data());
    qToBigEndian<quint32>(quint32(index), serial.data() + 4);
    profile.serial = serial;
    auto controller = std::make_unique<VxController>(profile);
    const QString ip = address.toString();
    QObject::connect(
        controller.get(), &DeviceSimulator::requestReceived, controller.get(),
        [ip, written](const QByteArray& frame) {
            const auto request = DeviceSimulator::parseRequest(frame);
            if (request && request->isWrite() && request->reg == VxRegisters::CardBrightness)
                written(ip);
        },
        Qt::DirectConnection);
    if (!controller->listen(address))
        return nullptr;
    return controller;
}

} // namespace

QList<SoakFamily> soakFamilies()
{
    return {
        { QStringLiteral("vx"), startVx },
    };
}
