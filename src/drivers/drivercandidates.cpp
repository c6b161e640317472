#include "drivers/drivercandidates.h"

#include "drivers/mxdeviceinterface.h"
#include "drivers/tbdeviceinterface.h"
#include "drivers/unicodeviceinterface.h"
#include "drivers/vxdeviceinterface.h"

QList<DriverFactory> driverCandidates()
{
    // Each driver adds its factory here, keeping this order: VX, MX, TB, Unico.
    QList<DriverFactory> candidates;
    candidates.append([] { return new VXDeviceInterface; });
    candidates.append([] { return new MXDeviceInterface; });
    candidates.append([] { return new TBDeviceInterface; });
    candidates.append([] { return new UnicoDeviceInterface; });
    return candidates;
}
