#pragma once

#include <QList>

#include <functional>
#include <type_traits>

class BaseDeviceInterface;

// The controller families the agent has a driver for. Discovery learns a family from the way an
// address announced itself; the workers try that family's driver first.
enum class DeviceFamily { Unknown, Vx, Mx, Tb, Unico };

// Creates a driver (on the calling thread, without a parent) for a worker to try on its device.
// The workers know drivers only through these: the drivers themselves live above this layer.
class DriverFactory
{
public:
    // Whether trying the driver sends a credential to the address (a login).
    enum class Probe { Anonymous, SendsCredential };

    DriverFactory() = default;
    template <typename Create,
        typename = std::enable_if_t<
            !std::is_same_v<std::decay_t<Create>,
                DriverFactory> && std::is_invocable_r_v<BaseDeviceInterface*, Create&>>>
    DriverFactory(
        Create create, DeviceFamily family = DeviceFamily::Unknown, Probe probe = Probe::Anonymous)
        : m_create(std::move(create))
        , m_family(family)
        , m_probe(probe)
    { }

    BaseDeviceInterface* operator()() const { return m_create ? m_create() : nullptr; }
    explicit operator bool() const { return bool(m_create); }

    DeviceFamily family() const { return m_family; }
    bool sendsCredential() const { return m_probe == Probe::SendsCredential; }

private:
    std::function<BaseDeviceInterface*()> m_create;
    DeviceFamily m_family = DeviceFamily::Unknown;
    Probe m_probe = Probe::Anonymous;
};

// The drivers to try on an address, in order: the announced family's first, then the others in
// their given order. A driver whose probe sends a credential is left out unless a server or the
// operator named the address: an address that only a LAN datagram vouched for may belong to
// anyone who can send one.
QList<DriverFactory> driverTryOrder(
    const QList<DriverFactory>& factories, DeviceFamily announced, bool named);
