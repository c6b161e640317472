#pragma once

#include <QList>

#include <functional>

class BaseDeviceInterface;

// Creates a driver (on the calling thread, without a parent) for a worker to try on its device.
using DriverFactory = std::function<BaseDeviceInterface*()>;

// The drivers a worker tries on a controller, in the order they are tried. The first whose
// init() accepts the device becomes its driver.
QList<DriverFactory> driverCandidates();
