/*
 * Builds the TB identity query and turns the JSON answer into device document fields.
 * description() strips the 24-byte header and accepts the JSON object only when its "sn" is
 * non-empty text; identityFields then names the device through deviceName and lays out one screen
 * with one canvas of the described width and height.
 */
#include "protocols/tbparsers.h"

#include "protocols/modeltables.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace TbParsers {

// 4 + 7 + 11 + 2 bytes, exactly HeaderSize, matching the header the answer repeats.
QByteArray identityQuery()
{
    return QByteArray("AVON") + QByteArray::fromHex("FFFFFFFF558881") + QByteArray(11, '\0')
        + QByteArray::fromHex("8E00");
}

std::optional<QJsonObject> description(const QByteArray& datagram)
{
    // An answer of exactly the header size has no JSON after it and is rejected like a shorter
    // one.
    if (datagram.size() <= HeaderSize)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(datagram.mid(HeaderSize));
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue serial = document.object().value(QStringLiteral("sn"));
    if (!serial.isString() || serial.toString().isEmpty())
        return std::nullopt;
    return document.object();
}

QString deviceName(const QJsonObject& description)
{
    // A missing or non-integer "modelId" reads as 0 and goes through the same lookup.
    const int code = description.value(QStringLiteral("modelId")).toInt();
    const QString known = ModelTables::knownModelName(code);
    if (!known.isEmpty())
        return known;
    const QString product = description.value(QStringLiteral("productName")).toString();
    if (!product.isEmpty())
        return product;
    return ModelTables::hexModelCode(code);
}

QJsonObject identityFields(const QJsonObject& description, const QString& storedCustomName)
{
    const QString name = deviceName(description);
    QString customName = storedCustomName;
    if (customName.isEmpty())
        customName = description.value(QStringLiteral("aliasName")).toString();
    if (customName.isEmpty())
        customName = name;
    // Canvas id 1 at the origin; width and height are copied as the description gives them.
    const QJsonObject canvas { { QStringLiteral("id"), 1 }, { QStringLiteral("x"), 0 },
        { QStringLiteral("y"), 0 },
        { QStringLiteral("width"), description.value(QStringLiteral("width")) },
        { QStringLiteral("height"), description.value(QStringLiteral("height")) } };
    const QJsonObject screen { { QStringLiteral("name"), QStringLiteral("Screen") },
        { QStringLiteral("x"), 0 }, { QStringLiteral("y"), 0 },
        { QStringLiteral("canvases"), QJsonArray { canvas } } };
    return QJsonObject { { QStringLiteral("devtype"),
                             description.value(QStringLiteral("modelId")).toInt() },
        { QStringLiteral("name"), name }, { QStringLiteral("customName"), customName },
        { QStringLiteral("firmware"),
            QStringLiteral("%1(%2)").arg(
                description.value(QStringLiteral("productName")).toString(),
                description.value(QStringLiteral("platform")).toString()) },
        { QStringLiteral("serial"), description.value(QStringLiteral("sn")).toString() },
        { QStringLiteral("screens"), QJsonArray { screen } } };
}

} // namespace TbParsers
