/*
 * Builds the request bytes of a controller firmware upgrade as plain byte arrays: a content type
 * naming the boundary, a body holding the fixed description, and the head and tail that wrap the
 * image bytes, with helpers for the image's name and the upload percentage.
 */
#include "transfer/firmwaremultipart.h"

#include <QStringList>

namespace FirmwareMultipart {

const char* const Boundary = "----weasdashDsdesd";
const char* const UpgradePath = "/uploadUpgrade";

QByteArray contentType()
{
    return QByteArray("multipart/form-data; boundary=") + Boundary;
}

QByteArray upgradeDescription()
{
    // Sent verbatim: none of its values is derived from the image or the controller.
    return QByteArray("[{\n"
                      "        \"deleteUpgradeFile\": 1,\n"
                      "        \"deviceId\": 25108,\n"
                      "        \"filePath\": \"\",\n"
                      "        \"mainControl\": [\n"
                      "            {\n"
                      "                \"modelId\": 29959,\n"
                      "                \"sections\": [\n"
                      "                    { \"code\": 0, \"timeout\": 60 },\n"
                      "                    { \"code\": 0, \"timeout\": 60 }\n"
                      "                ],\n"
                      "                \"slotId\": 0\n"
                      "            }\n"
                      "        ],\n"
                      "        \"reboot\": 1,\n"
                      "        \"upgradeType\": 1\n"
                      "    }]");
}

QByteArray descriptionBody()
{
    return QByteArray("--") + Boundary + "\r\n"
        + "Content-Disposition: form-data; name=\"text\"; filename=\"text.text\"\r\n"
        + "Content-Type: application/json\r\n" + "\r\n" + upgradeDescription() + "\r\n";
}

QByteArray imageHead(const QString& fileName)
{
    return QByteArray("--") + Boundary + "\r\n"
        + "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName.toUtf8()
        + "\"\r\n" + "Content-Type: application/octet-stream\r\n" + "\r\n";
}

QByteArray imageTail()
{
    // The leading CRLF ends the image bytes; the boundary followed by '--' closes the body.
    return QByteArray("\r\n--") + Boundary + "--\r\n";
}

QString imageName(const QString& path)
{
    // For example "/tmp/r/fw.img" gives "fw.img"; a path without '/' is returned whole.
    return path.split(QLatin1Char('/')).last();
}

int uploadPercent(qint64 bytesSent, qint64 bytesTotal)
{
    if (bytesTotal <= 0)
        return -1;
    // For 100 of 300 bytes: step is 100/300 rounded to float, about 0.33333334, and times 100
    // gives about 33.33, which truncates to 33.
    const float step = float(100.0 / double(float(bytesTotal)));
    return int(step * float(bytesSent));
}

} // namespace FirmwareMultipart
