#include "soakfamilies.h"

#include "devicesim/mxcontroller.h"
#include "devicesim/tbcontroller.h"
#include "devicesim/unicocontroller.h"
#include "devicesim/vxcontroller.h"
#include "protocols/vxregisters.h"

#include <QtEndian>

namespace {

// The simulators of a run keep no log of the requests they answer: over an hour of polls of
// hundreds of controllers that log would grow without end, and with it the run's own memory and
// pauses.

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
    controller->setRequestLog(false);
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

// A simulator that is not a QObject, owned by one so the run can hold every family alike.
template <typename Simulator> class Holder : public QObject
{
public:
    explicit Holder(std::unique_ptr<Simulator> simulator)
        : simulator(std::move(simulator))
    { }
    std::unique_ptr<Simulator> simulator;
};

QString soakSerial(const char* prefix, int index)
{
    return QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(index, 8, 10, QLatin1Char('0'));
}

// MX controllers (HTTP API) with a small wall each.
std::unique_ptr<QObject> startMx(
    const QHostAddress& address, int index, const SoakFamily::BrightnessWritten& written)
{
    MxProfile profile = MxProfiles::mx40();
    profile.serial = soakSerial("MXSOAK", index);
    auto controller = std::make_unique<MxController>(profile);
    controller->server().setRequestLog(false);
    const QString ip = address.toString();
    controller->setRequestObserver([ip, written](const HttpSimRequest& request) {
        if (request.method == "PUT"
            && request.path == QLatin1String("/api/v1/device/cabinet/brightness"))
            written(ip);
    });
    if (!controller->start(address))
        return nullptr;
    return std::make_unique<Holder<MxController>>(std::move(controller));
}

// TB players: the UDP identity plus the 55AA registers of a VX controller.
std::unique_ptr<QObject> startTb(
    const QHostAddress& address, int index, const SoakFamily::BrightnessWritten& written)
{
    TbIdentityProfile identity = TbProfiles::t30Identity();
    identity.description.insert(QStringLiteral("sn"), soakSerial("TBSOAK", index));
    auto controller = std::make_unique<TbController>(TbProfiles::t30Registers(), identity);
    controller->setRequestLog(false);
    const QString ip = address.toString();
    QObject::connect(
        controller.get(), &DeviceSimulator::requestReceived, controller.get(),
        [ip, written](const QByteArray& frame) {
            const auto request = DeviceSimulator::parseRequest(frame);
            if (request && request->isWrite() && request->reg == VxRegisters::CardBrightness)
                written(ip);
        },
        Qt::DirectConnection);
    // On the run's simulator thread like the VX controllers (start() would move it to a thread of
    // its own); the identity responder has its own thread either way.
    if (!controller->listen(address) || !controller->identity().start(address, identity))
        return nullptr;
    return controller;
}

// Unico processors (login and token-checked API). They have no brightness of their own: they add
// polling load and never report a write.
std::unique_ptr<QObject> startUnico(
    const QHostAddress& address, int index, const SoakFamily::BrightnessWritten&)
{
    UnicoProfile profile = UnicoProfiles::h5();
    profile.serial = soakSerial("UNSOAK", index);
    auto controller = std::make_unique<UnicoController>(profile);
    controller->loginServer().setRequestLog(false);
    controller->apiServer().setRequestLog(false);
    if (!controller->start(address))
        return nullptr;
    return std::make_unique<Holder<UnicoController>>(std::move(controller));
}

} // namespace

QList<SoakFamily> soakFamilies()
{
    return {
        { QStringLiteral("vx"), startVx },
        { QStringLiteral("mx"), startMx },
        { QStringLiteral("tb"), startTb },
        { QStringLiteral("unico"), startUnico },
    };
}
