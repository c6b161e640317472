/*
 * Builds the client-information JSON for the servers from a SystemInfo source. clientUuid runs the
 * hardware query and keeps the UUID and the board, processor and memory descriptions only when the
 * query is valid. report fills m_info with the unchanging facts on its first call. Each call then
 * copies it and adds the name, DNS servers, gateway, IP, time zone, uptime and formatted memory
 * modules afresh. The static helpers format the memory modules, the primary screen size and the
 * local time-zone name.
 */
#include "app/clientinforeport.h"

#include "common/logging.h"
#include "platform/systeminfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QSysInfo>
#include <QTimeZone>

ClientInfoReport::ClientInfoReport(SystemInfo* system)
    : m_system(system)
{ }

QString ClientInfoReport::clientUuid()
{
    // A cached UUID is returned without querying the hardware again.
    if (!m_clientUuid.isEmpty())
        return m_clientUuid;
    const HardwareInfo hardware = m_system->queryHardware();
    // On an invalid query nothing is kept, so the next call queries again and the board, processor
    // and memory stay empty.
    if (!hardware.valid)
        return hardware.uuid;
    m_clientUuid = hardware.uuid;
    m_motherboard = hardware.motherboard;
    m_processor = hardware.processor;
    m_ram = hardware.ram;
    m_ramModules = hardware.modules;
    return m_clientUuid;
}

QJsonObject ClientInfoReport::report(const QString& clientName, const QString& buildDate)
{
    if (!m_onceGathered) {
        // The flag is set before gathering, so this block runs only on the first call. Whatever
        // the UUID read gave then, even error text, stays in "serial" and the hardware fields for
        // every later report.
        m_onceGathered = true;
        // The UUID query also fills the board, processor and memory descriptions.
        const QString uuid = clientUuid();
        m_info.insert(QStringLiteral("deviceName"), QSysInfo::machineHostName());
        // The build date is taken only here. A build date "D" gives "V1.0.0 (D)", and later
        // reports keep it whatever buildDate they are given.
        m_info.insert(QStringLiteral("firmware"), QStringLiteral("V1.0.0 (%1)").arg(buildDate));
        m_info.insert(QStringLiteral("isAdmin"), m_system->isRunningAsAdmin());
        m_info.insert(QStringLiteral("mac"), SystemInfo::macAddress());
        m_info.insert(QStringLiteral("motherboard"), m_motherboard);
        m_info.insert(QStringLiteral("os"), QSysInfo::prettyProductName());
        m_info.insert(QStringLiteral("processor"), m_processor);
        m_info.insert(QStringLiteral("ram"), m_ram);
        m_info.insert(QStringLiteral("screenResolution"), screenResolution());
        m_info.insert(QStringLiteral("serial"), uuid);
    }

    // Built afresh each time: rewriting the latest values into the kept object would leave every
    // replaced string behind in it.
    QJsonObject info = m_info;
    info.insert(QStringLiteral("name"), clientName);
    info.insert(QStringLiteral("dns"), QJsonArray::fromStringList(m_system->dnsServers()));
    info.insert(QStringLiteral("gateway"), m_system->defaultGateway());
    info.insert(QStringLiteral("ip"), SystemInfo::localIp());
    info.insert(QStringLiteral("timezone"), timeZoneName());
    info.insert(QStringLiteral("uptime"), m_system->uptime());
    // Modules are present only after a valid hardware query that listed some; otherwise the key is
    // left out.
    if (!m_ramModules.isEmpty())
        info.insert(QStringLiteral("ramModules"), formatRamModules(m_ramModules));
    return info;
}

QJsonArray ClientInfoReport::formatRamModules(const QJsonArray& modules)
{
    QJsonArray texts;
    // Missing text fields become the unknown text, the capacity is printed with no decimals and
    // the speed is rounded, so CapacityGB 16 and SpeedMHz 3199.6 give "… - 16 GB @ 3200 MHz".
    for (const QJsonValue& value : modules) {
        const QJsonObject module = value.toObject();
        texts.append(
            QStringLiteral("%1 %2 (%3) - %4 GB @ %5 MHz")
                .arg(PowerShellParsers::textOrUnknown(module.value(QStringLiteral("Manufacturer"))),
                    PowerShellParsers::textOrUnknown(module.value(QStringLiteral("PartNumber"))),
                    PowerShellParsers::textOrUnknown(module.value(QStringLiteral("DeviceLocator"))),
                    QString::number(module.value(QStringLiteral("CapacityGB")).toDouble(), 'f', 0),
                    QString::number(
                        qRound64(module.value(QStringLiteral("SpeedMHz")).toDouble()))));
    }
    return texts;
}

QString ClientInfoReport::screenResolution()
{
    // qobject_cast gives null for a plain QCoreApplication, which has no screens. That case, and a
    // missing primary screen, both fall through to the unknown text.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect geometry = screen->geometry();
            return QStringLiteral("%1x%2").arg(geometry.width()).arg(geometry.height());
        }
    }
    return QString::fromLatin1(PowerShellParsers::unknown);
}

QString ClientInfoReport::timeZoneName()
{
    // The long standard-time name of the current local zone is used even while daylight saving is
    // in effect.
    return QDateTime::currentDateTime().timeZone().displayName(
        QTimeZone::StandardTime, QTimeZone::LongName);
}
