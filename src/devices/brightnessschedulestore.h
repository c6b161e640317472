#pragma once

#include <QJsonObject>
#include <QString>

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

} // namespace BrightnessScheduleStore
