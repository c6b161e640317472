#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The requests and replies of the "unico/v1" HTTP API, as pure functions from JSON to device
// document parts. Replies are {"code": number, "data": ...}; a missing or empty part gives an
// empty result, never an index out of range.
namespace UnicoParsers {

// The login body for the "admin" account; the password goes out Base64-encoded.
QJsonObject loginBody(const QString& password);

// The JSON object of a reply body; empty when the body is not one.
QJsonObject replyObject(const QByteArray& body);

// "code" of a reply; -1 when it is missing or not a number.
int replyCode(const QJsonObject& reply);

// The token of a login reply whose "code" is 0; empty otherwise.
QByteArray loginToken(const QJsonObject& reply);

struct Firmware
{
    int modelId = 0;
    QString serial;
    QString version;
};
// The part of "data"."nodeVersion"."parts" whose "slotId" is 100.
std::optional<Firmware> firmware(const QJsonObject& reply);

// The "mac" of the first element of "data"."ethernet"."infos"; empty when there is none.
QString ethernetMac(const QJsonObject& reply);

// "data"."general"."name".
QString nodeName(const QJsonObject& reply);

// The layers of "data"."list", at most "data"."totalCount" of them, as layer objects ("on",
// "opacity", "x", "y", "w", "h", "src", "input", "sourceName", "crop_on").
QJsonArray layers(const QJsonObject& reply);

} // namespace UnicoParsers
