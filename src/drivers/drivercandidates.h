#pragma once

#include "devices/driverfactory.h"

// The drivers a worker tries on a controller, in the order they are tried. The first whose
// init() accepts the device becomes its driver.
QList<DriverFactory> driverCandidates();
