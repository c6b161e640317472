#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// The controller families the soak run can simulate. A family starts one simulated controller on
// a loopback address and tells the run when that controller took a brightness write (the end of
// the road of a server's "brightness"/"apply").
//
// Adding a family (MX, Unico, TB, ...): write a start function next to startVx() in
// soakfamilies.cpp and add one line for it to soakFamilies(). Controllers are given to the
// families named on the command line in turn (--families vx,mx,...).
struct SoakFamily
{
    // Called on the thread the controller is to live on, from any thread.
    using BrightnessWritten = std::function<void(const QString& ip)>;
    // Returns the started controller (owned by the caller, deleted on the same thread), or null
    // when it could not start. `index` numbers the controllers of the run from 0 (serials, models).
    using Start = std::function<std::unique_ptr<QObject>(
        const QHostAddress& address, int index, const BrightnessWritten& written)>;

    QString name;
    Start start;
};

QList<SoakFamily> soakFamilies();
