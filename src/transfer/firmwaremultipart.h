#pragma once

#include <QByteArray>
#include <QString>

// The two multipart bodies of a firmware upgrade on a controller's HTTP upgrade service, built
// without I/O: first a fixed JSON description of the upgrade, then the image itself.
namespace FirmwareMultipart {

extern const char* const Boundary; // "----weasdashDsdesd"
extern const char* const UpgradePath; // "/uploadUpgrade"

// The Content-Type header of both requests.
QByteArray contentType();
// The fixed upgrade description (its own line breaks are LF).
QByteArray upgradeDescription();
// The first body: one part with the description and no closing boundary line.
QByteArray descriptionBody();
// The second body's parts around the image bytes: head + bytes + tail is the whole body.
QByteArray imageHead(const QString& fileName);
QByteArray imageTail();
// The name the image is given in the body: the last piece of the path split at '/', empty
// pieces kept (a path ending in '/' gives an empty name).
QString imageName(const QString& path);

// Whole percent of an upload the way controllers' progress is shown: truncation toward zero,
// computed in single precision as the upgrade tool always did. Negative when nothing is known
// (a total of 0 or less).
int uploadPercent(qint64 bytesSent, qint64 bytesTotal);

} // namespace FirmwareMultipart
