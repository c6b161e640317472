/*
 * Builds, signs, verifies and redacts the JSON envelopes exchanged with the servers. build() makes
 * the unsigned object. sign() attaches a SHA-256 digest of the key and the object's compact text.
 * verify() strips "auth" and recomputes that digest, so both sides depend on canonicalText()
 * producing the same bytes for the same members.
 */
#include "protocols/messageenvelope.h"

#include <QCryptographicHash>
#include <QJsonDocument>

namespace MessageEnvelope {

namespace {
const QLatin1String kAuth("auth");
const QLatin1String kSignature("signature");
const QLatin1String kSessionKey("sessionKey");
} // namespace

QString signPayload(const QByteArray& key, const QByteArray& payload)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(key);
    hash.addData(payload);
    return QString::fromLatin1(hash.result().toHex());
}

QByteArray canonicalText(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject build(const QString& messageType, const QString& subType, const QJsonValue& data,
    const QString& componentId, const QString& componentName)
{
    QJsonObject envelope;
    envelope.insert(QStringLiteral("messageType"), messageType);
    // The subtype key is derived from the type: messageType "device" gives the key "deviceType".
    envelope.insert(messageType + QStringLiteral("Type"), subType);
    envelope.insert(QStringLiteral("data"), data);
    envelope.insert(QStringLiteral("component"),
        QJsonObject {
            { QStringLiteral("id"), componentId }, { QStringLiteral("name"), componentName } });
    return envelope;
}

QJsonObject sign(QJsonObject object, const QByteArray& key)
{
    // An old "auth" is dropped first, so re-signing hashes the same text that verify() sees after
    // it removes "auth".
    object.remove(kAuth);
    const QString signature = signPayload(key, canonicalText(object));
    object.insert(kAuth, QJsonObject { { kSignature, signature } });
    return object;
}

Verification verify(QJsonObject& object, const QByteArray& key)
{
    if (!object.contains(kAuth))
        return Verification::MissingAuth;
    const QString received = object.value(kAuth).toObject().value(kSignature).toString();
    object.remove(kAuth);
    return received == signPayload(key, canonicalText(object)) ? Verification::Valid
                                                               : Verification::BadSignature;
}

QString redactedForLog(const QString& message)
{
    // This cheap text test avoids parsing most messages. Text that is not a JSON object parses to
    // an empty object and comes back unchanged. Only a top-level member is replaced, and the
    // result is re-serialised compactly.
    if (!message.contains(kSessionKey))
        return message;
    QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
    if (!object.contains(kSessionKey))
        return message;
    object.insert(kSessionKey, QStringLiteral("<redacted>"));
    return QString::fromUtf8(canonicalText(object));
}

} // namespace MessageEnvelope
