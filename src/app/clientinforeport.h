#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class SystemInfo;

// Describes the machine to the servers: identity, hardware, operating system, network and uptime.
// The facts that cannot change while the program runs are gathered once; the others are asked
// again for every report.
class ClientInfoReport
{
public:
    explicit ClientInfoReport(SystemInfo* system);

    // The machine UUID, which also identifies every message to the servers. Read once; a failed
    // read returns its error text and is tried again on the next call.
    QString clientUuid();

    // The client information object sent as "clientInfo"/"fullupdate".
    QJsonObject report(const QString& clientName, const QString& buildDate);

    // Filled by the first successful UUID read, empty before it.
    QString motherboard() const { return m_motherboard; }
    QString processor() const { return m_processor; }
    QString ram() const { return m_ram; }
    QJsonArray ramModules() const { return m_ramModules; }

    // "%1 %2 (%3) - %4 GB @ %5 MHz" per memory module of the hardware query.
    static QJsonArray formatRamModules(const QJsonArray& modules);
    static QString screenResolution();
    static QString timeZoneName();

private:
    SystemInfo* m_system;
    QString m_clientUuid;
    QString m_motherboard;
    QString m_processor;
    QString m_ram;
    QJsonArray m_ramModules;
    QJsonObject m_info; // the values gathered once
    bool m_onceGathered = false;
};
