#include "drivers/drivercandidates.h"

#include "drivers/mxdeviceinterface.h"
#include "drivers/tbdeviceinterface.h"
#include "drivers/unicodeviceinterface.h"
#include "drivers/vxdeviceinterface.h"

QList<DriverFactory> driverCandidates(DriverTimings timings)
{
    // Each driver adds its factory here, keeping this order: VX, MX, TB, Unico.
    QList<DriverFactory> candidates;
    candidates.append(
        DriverFactory([timings] { return new VXDeviceInterface(timings); }, DeviceFamily::Vx));
    candidates.append(
        DriverFactory([timings] { return new MXDeviceInterface(timings); }, DeviceFamily::Mx));
    candidates.append(
        DriverFactory([timings] { return new TBDeviceInterface(timings); }, DeviceFamily::Tb));
    // Its probe is a login with the site's Unico password.
    candidates.append(DriverFactory([timings] { return new UnicoDeviceInterface(timings); },
        DeviceFamily::Unico, DriverFactory::Probe::SendsCredential));
    return candidates;
}
