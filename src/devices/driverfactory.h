#pragma once

#include <QList>

#include <functional>

class BaseDeviceInterface;

// Creates a driver (on the calling thread, without a parent) for a worker to try on its device.
// The workers know drivers only through these: the drivers themselves live above this layer.
using DriverFactory = std::function<BaseDeviceInterface*()>;
