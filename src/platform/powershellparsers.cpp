/*
 * Turns the text answers of PowerShell queries into values for the client information, without
 * running anything. Each parser trims its input and falls back to one of the header's fixed texts,
 * an error text or "Unknown", when the answer is empty or has the wrong shape. parseHardware
 * decodes the JSON and passes the object to hardwareFromJson, parseDnsServers splits lines for
 * ipv4DnsServers, and parseUptime passes its three numbers to formatUptime.
 */
#include "platform/powershellparsers.h"

#include "common/logging.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

namespace PowerShellParsers {

// CIM leaves a property null when the firmware does not fill it; an empty text says as little.
QString textOrUnknown(const QJsonValue& value)
{
    const QString text = value.toString().trimmed();
    return text.isEmpty() ? QString::fromLatin1(unknown) : text;
}

HardwareInfo parseHardware(const QString& output)
{
    HardwareInfo info;
    const QString trimmed = output.trimmed();
    if (trimmed.isEmpty()) {
        qCDebug(lcPlatform) << "No output. Possibly invalid command or permissions.";
        // valid stays false, so the uuid field carries only the error text and the other fields
        // stay empty.
        info.uuid = QString::fromLatin1(uuidNoData);
        return info;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    // A JSON array or scalar that parses still counts as invalid, because only an object holds the
    // named properties.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCDebug(lcPlatform) << "Failed to parse JSON from PowerShell output.";
        info.uuid = QString::fromLatin1(uuidInvalidJson);
        return info;
    }
    return hardwareFromJson(document.object());
}

HardwareInfo hardwareFromJson(const QJsonObject& object)
{
    HardwareInfo info;
    // Any object counts as valid, even one without a single property; a missing UUID then shows as
    // "UUID Error: Not Found" while valid stays true.
    info.valid = true;
    const QString uuid = object.value(QStringLiteral("UUID")).toString().trimmed();
    info.uuid = uuid.isEmpty() ? QString::fromLatin1(uuidNotFound) : uuid;
    // For example BaseBoardProduct "B1" with a null BIOSVersion gives "B1 (Unknown)".
    info.motherboard = textOrUnknown(object.value(QStringLiteral("BaseBoardProduct"))) + " ("
        + textOrUnknown(object.value(QStringLiteral("BIOSVersion"))) + ")";
    info.processor = textOrUnknown(object.value(QStringLiteral("ProcessorName")));
    // Missing memory values read as 0, giving "0.00 GB (Used: 0.00 GB, Free: 0.00 GB)".
    info.ram = formatRam(object.value(QStringLiteral("TotalMemoryGB")).toDouble(),
        object.value(QStringLiteral("UsedMemoryGB")).toDouble(),
        object.value(QStringLiteral("FreeMemoryGB")).toDouble());
    const QJsonValue modules = object.value(QStringLiteral("Modules"));
    // A missing or null "Modules" is neither array nor object and leaves modules empty.
    if (modules.isArray())
        info.modules = modules.toArray();
    else if (modules.isObject()) // PowerShell unwraps an array of one when it is not told not to
        info.modules.append(modules);
    qCDebug(lcPlatform) << "Extracted Client UUID:" << info.uuid;
    return info;
}

QString formatRam(double totalGb, double usedGb, double freeGb)
{
    // For example 16, 7.5 and 8.4 give "16.00 GB (Used: 7.50 GB, Free: 8.40 GB)".
    return QStringLiteral("%1 GB (Used: %2 GB, Free: %3 GB)")
        .arg(QString::number(totalGb, 'f', 2), QString::number(usedGb, 'f', 2),
            QString::number(freeGb, 'f', 2));
}

QStringList parseDnsServers(const QString& output)
{
    const QString trimmed = output.trimmed();
    if (trimmed.isEmpty())
        return { QString::fromLatin1(unknown) };
    // Lines end in "\r\n"; splitting on the newline and trimming also copes with a bare "\n".
    return ipv4DnsServers(trimmed.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
}

QStringList ipv4DnsServers(const QStringList& addresses)
{
    QStringList servers;
    for (const QString& address : addresses) {
        const QString server = address.trimmed();
        // The dot is the whole IPv4 test: an address such as "fe80::1" is dropped. Duplicates are
        // compared after trimming and the first order is kept.
        if (server.contains(QLatin1Char('.')) && !servers.contains(server))
            servers.append(server);
    }
    if (servers.isEmpty())
        servers.append(QString::fromLatin1(unknown));
    return servers;
}

QString parseDefaultGateway(const QString& output)
{
    // The whole trimmed answer is returned as it is; nothing checks that it is a single address.
    const QString gateway = output.trimmed();
    return gateway.isEmpty() ? QString::fromLatin1(unknown) : gateway;
}

QString parseUptime(const QString& output)
{
    const QString trimmed = output.trimmed();
    if (trimmed.isEmpty()) {
        qCDebug(lcPlatform) << "No output from PowerShell. Returning Unknown.";
        return QString::fromLatin1(unknown);
    }
    const QStringList lines = trimmed.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Only the last non-empty line is read; the header and the dashes are merely counted.
    if (lines.size() < 3) {
        qCDebug(lcPlatform) << "Unexpected output format. Returning Unknown.";
        return QString::fromLatin1(unknown);
    }
    const QString dataLine = lines.last().trimmed();
    qCDebug(lcPlatform) << "Extracted Data Line:" << dataLine;
    // The pattern is not anchored, so the first three numbers anywhere in the line match: "3 14
    // 27" gives "3 days, 14 hours, 27 minutes".
    static const QRegularExpression pattern(QStringLiteral("\\s*(\\d+)\\s+(\\d+)\\s+(\\d+)\\s*"));
    const QRegularExpressionMatch match = pattern.match(dataLine);
    if (!match.hasMatch()) {
        qCDebug(lcPlatform) << "Regex did not match the expected format. Returning Unknown.";
        return QString::fromLatin1(unknown);
    }
    const qint64 days = match.captured(1).toLongLong();
    const qint64 hours = match.captured(2).toLongLong();
    const qint64 minutes = match.captured(3).toLongLong();
    qCDebug(lcPlatform) << "Parsed Days:" << days << "Hours:" << hours << "Minutes:" << minutes;
    return formatUptime(days, hours, minutes);
}

QString formatUptime(qint64 days, qint64 hours, qint64 minutes)
{
    return QStringLiteral("%1 days, %2 hours, %3 minutes").arg(days).arg(hours).arg(minutes);
}

bool parseAdminAnswer(const QString& output)
{
    // The comparison is case-sensitive, so "true" or an error text counts as not elevated.
    return output.trimmed() == QLatin1String("True");
}

} // namespace PowerShellParsers
