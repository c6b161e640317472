#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The replies and request bodies of the MX HTTP API, as pure functions from JSON to device
// document parts. Every reply is {"message": text, "data": ...} and is used only when "message"
// is exactly "Success". Missing or empty data gives empty parts: nothing here divides by or
// indexes into what a reply may leave out.
namespace MxParsers {

// The "data" of a reply body, when the body is a JSON object whose "message" is "Success".
std::optional<QJsonValue> successData(const QByteArray& body);

// Identity ("HW"): "customName", "firmware", "mac", "name", "serial" and "devtype" (the model
// code as an integer; decimal or "0x" hex text is accepted too). Keys the reply lacks are left
// out, "serial" too when "sn" is empty.
QJsonObject identity(const QJsonObject& data);

// Screens ("SCR_INF") from "data": screens with their canvases and cabinets. Cabinet details
// read by the other requests ("port", "index", brightness, monitoring) are carried over from
// `previous` for cabinets with the same id, so a poll does not strip them until they are read
// again. Cabinets of each canvas are ordered by port and index.
QJsonArray screens(const QJsonObject& data, const QJsonArray& previous = QJsonArray());

// Cabinet details ("CAB_INF"): every cabinet of `screens` whose "id" has an element in `data`
// gets "port", "index", "name", "brightness" (percent, two decimals, truncated) and "firmware";
// the cabinets of each canvas are then ordered by port and index.
QJsonArray applyCabinetDetails(QJsonArray screens, const QJsonArray& data);

// Inputs ("INPUTS_INFO").
QJsonArray inputs(const QJsonArray& data);

// Card monitoring ("MONITOR_INF"): the first receiving card of each cabinet of `screens` listed
// in "data"."cabinets" gives "backup_mode", "backup_status", "temp_value" and "voltage_value".
QJsonArray applyMonitoring(QJsonArray screens, const QJsonObject& data);

// The "id" of every cabinet of `screens`; with `port` below 255 only cabinets on that port, with
// `card` other than 65535 only cabinets of that index.
QJsonArray cabinetIds(const QJsonArray& screens, int port = 255, int card = 65535);

// The body of "SET_BRI" for a brightness in percent; empty when `screens` has no cabinet.
QJsonObject brightnessBody(const QJsonArray& screens, double percent);

// The API's "testmode" for a test-pattern mode of the dialogs; none for 11 and above.
std::optional<int> testPattern(int mode);

// The body of "TEST_MODE"; empty when no cabinet matches `port` and `card`.
QJsonObject testModeBody(const QJsonArray& screens, int port, int card, int mode);

// A value truncated (not rounded) to two decimals.
double truncate2(double value);

} // namespace MxParsers
