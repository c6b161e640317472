/*
 * Gives a test process its own network namespace and veth interfaces by running the ip tool; each
 * helper reports success as a bool.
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
    // Success needs ip to finish within 20 seconds, not crash, and exit with code 0; a timeout
    // counts as failure.
    return ip.waitForFinished(20000) && ip.exitStatus() == QProcess::NormalExit
        && ip.exitCode() == 0;
}

bool addVethPair(
    const QString& near, const QString& nearAddress, const QString& far, const QString& farAddress)
{
    // The result is ignored, because with no leftover link the delete simply fails.
    runIp(QStringLiteral("link del ") + near);
    return runIp(QStringLiteral("link add %1 type veth peer name %2").arg(near, far))
        && runIp(QStringLiteral("addr add %1 dev %2").arg(nearAddress, near))
        && runIp(QStringLiteral("addr add %1 dev %2").arg(farAddress, far))
        && runIp(QStringLiteral("link set %1 up").arg(near))
        && runIp(QStringLiteral("link set %1 up").arg(far));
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
