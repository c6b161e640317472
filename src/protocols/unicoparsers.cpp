/*
 * Builds the login body and reads the JSON replies used by UnicoParsers. replyObject parses a body
 * once; the readers reach the "data" object through the local data() helper, so a missing or
 * malformed body gives empty values rather than errors. Only loginToken checks replyCode;
 * firmware, ethernetMac, nodeName and layers read whatever "data" holds.
 */
#include "protocols/unicoparsers.h"

#include <QJsonDocument>

namespace UnicoParsers {
namespace {
// firmware() takes the first part whose "slotId" equals this value.
constexpr int FirmwareSlot = 100;

// A missing or non-object "data" gives an empty object, so every reader built on it yields empty
// or zero values.
QJsonObject data(const QJsonObject& reply)
{
    return reply.value(QStringLiteral("data")).toObject();
}
} // namespace

// The user name is fixed and the password goes out as the Base64 of its UTF-8 bytes; the captcha
// fields carry fixed texts.
QJsonObject loginBody(const QString& password)
{
    return QJsonObject { { QStringLiteral("username"), QStringLiteral("admin") },
        { QStringLiteral("password"), QString::fromLatin1(password.toUtf8().toBase64()) },
        { QStringLiteral("captcha"), QStringLiteral("captcha") },
        { QStringLiteral("captchaId"), QStringLiteral("captchaId") } };
}

// A body that is not JSON, or whose top level is not an object, gives an empty object.
QJsonObject replyObject(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

// Only a JSON number counts: a missing code, a string "0" or a non-integral number such as 0.5 all
// give -1, so none reads as success.
int replyCode(const QJsonObject& reply)
{
    const QJsonValue code = reply.value(QStringLiteral("code"));
    return code.isDouble() ? code.toInt(-1) : -1;
}

// Any code but 0 gives an empty token, as does a missing or non-text "token".
QByteArray loginToken(const QJsonObject& reply)
{
    if (replyCode(reply) != 0)
        return {};
    return data(reply).value(QStringLiteral("token")).toString().toUtf8();
}

std::optional<Firmware> firmware(const QJsonObject& reply)
{
    const QJsonArray parts = data(reply)
                                 .value(QStringLiteral("nodeVersion"))
                                 .toObject()
                                 .value(QStringLiteral("parts"))
                                 .toArray();
    // Non-object entries and parts without "slotId" read as -1 and are skipped; the first match
    // wins and later duplicates are ignored. Missing fields of the match read as 0 or empty text.
    for (const QJsonValue& value : parts) {
        const QJsonObject part = value.toObject();
        if (part.value(QStringLiteral("slotId")).toInt(-1) != FirmwareSlot)
            continue;
        Firmware found;
        found.modelId = part.value(QStringLiteral("modelId")).toInt();
        found.serial = part.value(QStringLiteral("sn")).toString();
        found.version = part.value(QStringLiteral("version")).toString();
        return found;
    }
    return std::nullopt;
}

QString ethernetMac(const QJsonObject& reply)
{
    const QJsonArray infos = data(reply)
                                 .value(QStringLiteral("ethernet"))
                                 .toObject()
                                 .value(QStringLiteral("infos"))
                                 .toArray();
    // Only the first entry is read; an empty list gives an empty address instead of indexing past
    // the end.
    if (infos.isEmpty())
        return {};
    return infos.first().toObject().value(QStringLiteral("mac")).toString();
}

QString nodeName(const QJsonObject& reply)
{
    return data(reply)
        .value(QStringLiteral("general"))
        .toObject()
        .value(QStringLiteral("name"))
        .toString();
}

QJsonArray layers(const QJsonObject& reply)
{
    const QJsonObject content = data(reply);
    const QJsonArray list = content.value(QStringLiteral("list")).toArray();
    const QJsonValue total = content.value(QStringLiteral("totalCount"));
    // A count beyond the list (or none at all) takes what the list holds.
    const qsizetype count = total.isDouble()
        ? qBound(qsizetype(0), qsizetype(total.toInt()), list.size())
        : list.size();
    QJsonArray result;
    for (qsizetype i = 0; i < count; ++i) {
        const QJsonObject entry = list.at(i).toObject();
        const QJsonObject window = entry.value(QStringLiteral("window")).toObject();
        const QJsonObject general = entry.value(QStringLiteral("source"))
                                        .toObject()
                                        .value(QStringLiteral("general"))
                                        .toObject();
        // Keys are renamed for the document; values are copied as the reply gives them.
        result.append(QJsonObject { { QStringLiteral("on"), entry.value(QStringLiteral("enable")) },
            { QStringLiteral("opacity"), entry.value(QStringLiteral("opacity")) },
            { QStringLiteral("x"), window.value(QStringLiteral("x")) },
            { QStringLiteral("y"), window.value(QStringLiteral("y")) },
            { QStringLiteral("w"), window.value(QStringLiteral("width")) },
            { QStringLiteral("h"), window.value(QStringLiteral("height")) },
            { QStringLiteral("src"), general.value(QStringLiteral("sourceId")) },
            { QStringLiteral("input"), general.value(QStringLiteral("sourceType")) },
            { QStringLiteral("sourceName"), general.value(QStringLiteral("sourceName")) },
            { QStringLiteral("crop_on"),
                entry.value(QStringLiteral("crop")).toObject().value(QStringLiteral("enable")) } });
    }
    return result;
}

} // namespace UnicoParsers
