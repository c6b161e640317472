#pragma once

#include "devices/driverfactory.h"
#include "drivers/drivertimings.h"

// The drivers a worker tries on a controller, in the order they are tried, each made with the
// given timings. The first whose init() accepts the device becomes its driver.
QList<DriverFactory> driverCandidates(DriverTimings timings = DriverTimings());
