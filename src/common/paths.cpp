/*
 * Builds the agent's file paths from Qt's standard locations. Shared files go in the app config
 * directory, and the lock file and instance socket go in the temporary directory. Per-device files
 * go in a subdirectory named by the serial, which is checked before use.
 */
#include "common/paths.h"

#include "common/logging.h"

#include <QStandardPaths>

namespace Paths {

QString storageDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

QString devicesFile()
{
    return storageDir() + QStringLiteral("/devices.json");
}

QString globalBrightnessFile()
{
    return storageDir() + QStringLiteral("/global_brightness.json");
}

QString lockFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation)
        + QStringLiteral("/Tarn_Client.lock");
}

QString instanceSocketPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation)
        + QStringLiteral("/Tarn_Client.socket");
}

bool isSafePathComponent(const QString& name)
{
    // Only a name that stays one plain component passes: "..", "A/B", "C:x" or a name with a
    // control character all return false, while "..x" passes.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')
            || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

QString deviceDir(const QString& serial)
{
    // An unsafe serial gives an empty path, which callers treat as "no directory", never a path
    // outside storageDir().
    if (!isSafePathComponent(serial)) {
        qCWarning(lcRegistry) << "Serial cannot name a data directory:" << serial;
        return {};
    }
    return storageDir() + QLatin1Char('/') + serial;
}

QString deviceFile(const QString& serial, const QString& fileName)
{
    const QString dir = deviceDir(serial);
    if (dir.isEmpty() || !isSafePathComponent(fileName))
        return {};
    return dir + QLatin1Char('/') + fileName;
}

} // namespace Paths
