/*
 * Builds the order in which a worker tries drivers: credential-sending ones are dropped for
 * unnamed addresses, and each group keeps its given order.
 */
#include "devices/driverfactory.h"

QList<DriverFactory> driverTryOrder(
    const QList<DriverFactory>& factories, DeviceFamily announced, bool named)
{
    QList<DriverFactory> first;
    QList<DriverFactory> rest;
    for (const DriverFactory& factory : factories) {
        if (factory.sendsCredential() && !named)
            continue;
        // With Unknown announced, every driver kept goes to rest, so the given order stands
        // unchanged.
        if (announced != DeviceFamily::Unknown && factory.family() == announced)
            first.append(factory);
        else
            rest.append(factory);
    }
    return first + rest;
}
