#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

class QObject;

// Where brightness schedules are kept and the four things a server or the brightness dialog does
// with them. The files hold the set-up object as it was given (indented JSON):
// <storage>/<serial>/brightness.json for a device, <storage>/global_brightness.json for the site.
//
// The operations may be called from any thread; the dispatcher and the dialog use the same ones.
namespace BrightnessScheduleStore {

// The schedule file of a device; empty when the serial cannot name a data directory.
QString deviceFilePath(const QString& serial);

// Writes the object atomically (the previous file stays intact until the new one is complete),
// creating the directory when needed. Logs and returns false on failure, with the reason in
// `errorText` when given.
bool writeFile(const QString& path, const QJsonObject& setup, QString* errorText = nullptr);
// The object a schedule file holds; empty when the file is missing or not a JSON object.
QJsonObject readFile(const QString& path);

// Stores the device schedule of the controller at `ip` (its serial from the device registry) and
// has its driver run it. False when the address has no known serial or the file could not be
// written; the schedule in force then stays as it was.
bool applyDeviceSchedule(const QString& ip, const QJsonObject& setup);
// The stored device schedule of the controller at `ip`; empty when there is none.
QJsonObject requestDeviceSchedule(const QString& ip);
// Stores the global schedule and has FetchController run it. False when the file could not be
// written (the schedule in force stays).
bool applyGlobalSchedule(const QJsonObject& setup);
// The stored global schedule; empty when there is none.
QJsonObject requestGlobalSchedule();

// One light-sensor reading, for the brightness dialog: from the controller at `ip`, or when `ip`
// is empty from the one whose serial is `sensorSerial`. `done` runs later on FetchController's
// (the main) thread, where `context` must live, and not at all once `context` is gone or when
// the request is dropped. False when no worker with a driver serves that controller.
bool querySensor(const QString& ip, const QString& sensorSerial, int port, int card,
    QObject* context, std::function<void(bool valid, int lux)> done);

} // namespace BrightnessScheduleStore
