#include "devices/drivercandidates.h"

QList<DriverFactory> driverCandidates()
{
    // Each driver adds its factory here, keeping this order: VX, MX, TB, Unico.
    QList<DriverFactory> candidates;
    return candidates;
}
