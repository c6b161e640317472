#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The identity exchange of the TB family: a fixed 24-byte UDP query, answered by the same 24-byte
// header followed by a JSON description of the device.
namespace TbParsers {

constexpr int HeaderSize = 24;

// "AVON", FF FF FF FF, 55 88 81, eleven 00 bytes, 8E 00.
QByteArray identityQuery();

// The description in an answer: the JSON object after the header, when its "sn" is a non-empty
// text.
std::optional<QJsonObject> description(const QByteArray& datagram);

// The device's name: the model table's name of "modelId", else "productName", else the code in
// hex ("0x9605").
QString deviceName(const QJsonObject& description);

// The document fields of a description: "devtype", "name", "customName" (the stored one when
// not empty, else "aliasName", else the name), "firmware" ("productName(platform)", "serial"
// and one screen of the described size.
QJsonObject identityFields(const QJsonObject& description, const QString& storedCustomName);

} // namespace TbParsers
