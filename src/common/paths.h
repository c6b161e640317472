#pragma once

#include <QString>

// Where the agent keeps its files. The storage directory is derived by Qt from the executable's
// name (no organisation or application name is set on the application object).
namespace Paths {
QString storageDir();
QString devicesFile();
QString globalBrightnessFile();
QString lockFilePath();
// The local socket on which the running instance hears a second start.
QString instanceSocketPath();

// A serial names a directory, and serials come from devices and servers: only a plain single
// path component may do so.
bool isSafePathComponent(const QString& name);

// The data directory of a device, or an empty string when the serial cannot name one.
QString deviceDir(const QString& serial);
// A file inside a device's data directory; empty when the serial or the file name is not a plain
// single path component.
QString deviceFile(const QString& serial, const QString& fileName);
} // namespace Paths
