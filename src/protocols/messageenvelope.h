#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The signed JSON envelope spoken with the servers. Both sides sign the compact JSON of the parsed
// object (keys in ascending order), never the text as received, so member order on the wire
// does not matter.
namespace MessageEnvelope {

// Lowercase hex SHA-256 of the key immediately followed by the payload.
QString signPayload(const QByteArray& key, const QByteArray& payload);

// The canonical text that is signed: compact JSON of the object.
QByteArray canonicalText(const QJsonObject& object);

// An unsigned envelope: "messageType", "<messageType>Type", "data", "component".
QJsonObject build(const QString& messageType, const QString& subType, const QJsonValue& data,
    const QString& componentId, const QString& componentName);

// The object with "auth": {"signature": ...} computed over the rest.
QJsonObject sign(QJsonObject object, const QByteArray& key);

enum class Verification { Valid, MissingAuth, BadSignature };

// Checks "auth"."signature" against the rest of the object; removes "auth" from the object
// whatever the outcome.
Verification verify(QJsonObject& object, const QByteArray& key);

// The message with the value of any "sessionKey" member replaced, for the log.
QString redactedForLog(const QString& message);

} // namespace MessageEnvelope
