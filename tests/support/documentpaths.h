#pragma once

#include <QJsonArray>
#include <QJsonObject>

// The cabinets of the first canvas of one screen, from a screens array as the drivers keep it.
inline QJsonArray cabinetsOf(const QJsonArray& screens, int screen = 0)
{
    return screens.at(screen)
        .toObject()
        .value(QLatin1String("canvases"))
        .toArray()
        .at(0)
        .toObject()
        .value(QLatin1String("cabinets"))
        .toArray();
}

// The same, from a device document.
inline QJsonArray cabinetsOf(const QJsonObject& document, int screen = 0)
{
    return cabinetsOf(document.value(QLatin1String("screens")).toArray(), screen);
}
