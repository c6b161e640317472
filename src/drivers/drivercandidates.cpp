#include "drivers/drivercandidates.h"

#include "drivers/mxdeviceinterface.h"
#include "drivers/tbdeviceinterface.h"
#include "drivers/unicodeviceinterface.h"
#include "drivers/vxdeviceinterface.h"

QList<DriverFactory> driverCandidates()
{
    // Each driver adds its factory here, keeping this order: VX, MX, TB, Unico.
    QList<DriverFactory> candidates;
    candidates.append(DriverFactory([] { return new VXDeviceInterface; }, DeviceFamily::Vx));
    candidates.append(DriverFactory([] { return new MXDeviceInterface; }, DeviceFamily::Mx));
    candidates.append(DriverFactory([] { return new TBDeviceInterface; }, DeviceFamily::Tb));
    // Its probe is a login with the site's Unico password.
    candidates.append(DriverFactory([] { return new UnicoDeviceInterface; }, DeviceFamily::Unico,
        DriverFactory::Probe::SendsCredential));
    return candidates;
}
