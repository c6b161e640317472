/*
 * Runs the ip tool synchronously with a 20 second limit. On Linux it can move the process into a
 * fresh network namespace and bring its loopback up; elsewhere the namespace call just reports
 * failure.
 */
#include "privatenetwork.h"

#include <QProcess>
#include <QStringList>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

bool runIp(const QString& arguments)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    return ip.waitForFinished(20000) && ip.exitStatus() == QProcess::NormalExit
        && ip.exitCode() == 0;
}

bool enterPrivateNetworkNamespace()
{
#ifdef Q_OS_LINUX
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    return runIp(QStringLiteral("link set lo up"));
#else
    return false;
#endif
}
