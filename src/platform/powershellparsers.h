#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// What the machine's hardware query yields: the machine UUID and the descriptions shown in the
// client information. When the query failed, `valid` is false and `uuid` holds the error text.
struct HardwareInfo
{
    bool valid = false;
    QString uuid;
    QString motherboard;
    QString processor;
    QString ram;
    QJsonArray modules; // one object per memory module, as the query returned it
};

// Pure readers of the answers Windows PowerShell gives to the commands in SystemInfo. They only
// look at text, so every odd answer can be tried without a Windows machine.
namespace PowerShellParsers {

inline constexpr char uuidProcessFailed[] = "UUID Error: Process Failed";
inline constexpr char uuidNoData[] = "UUID Error: No Data";
inline constexpr char uuidInvalidJson[] = "UUID Error: Invalid JSON";
inline constexpr char uuidNotFound[] = "UUID Error: Not Found";
inline constexpr char unknown[] = "Unknown";

// The text of a JSON value, or "Unknown" when it is missing, null or empty.
QString textOrUnknown(const QJsonValue& value);

// The hardware query's compressed JSON object (already decoded): "UUID Error: No Data" for an
// empty answer, "UUID Error: Invalid JSON" when it is not a JSON object.
HardwareInfo parseHardware(const QString& output);
// The descriptions taken from one hardware object (also used for facts read from other sources).
HardwareInfo hardwareFromJson(const QJsonObject& object);
// "%1 GB (Used: %2 GB, Free: %3 GB)" with two decimals each.
QString formatRam(double totalGb, double usedGb, double freeGb);

// One DNS server address per line; only IPv4 servers are kept, without duplicates. ["Unknown"]
// when none is left.
QStringList parseDnsServers(const QString& output);
// The addresses that look like IPv4 (contain a dot), trimmed and without duplicates, or
// ["Unknown"] when none is left.
QStringList ipv4DnsServers(const QStringList& addresses);

// The next hop of the default route, or "Unknown" for an empty answer.
QString parseDefaultGateway(const QString& output);

// The table printed for Days, Hours, Minutes: a header, a line of dashes and the data line.
// "Unknown" when the answer does not have that shape.
QString parseUptime(const QString& output);
QString formatUptime(qint64 days, qint64 hours, qint64 minutes);

// The administrator-role check prints "True" when the process is elevated.
bool parseAdminAnswer(const QString& output);

} // namespace PowerShellParsers
