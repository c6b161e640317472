#pragma once

#include "common/limits.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The small signed message set of file transfers on a server connection (start, acknowledgement,
// final status). Not the envelope of the other server messages: the object itself carries
// "auth" {"signature"} over its compact JSON.
namespace TransferMessage {

// The object with "auth" added, as compact JSON text.
QString signedText(const QJsonObject& object, const QByteArray& key);

// The key transfer messages are signed with: the shared key of the server links.
QByteArray signingKey();

// The "id" of a message compared with a transfer id as numbers (JSON numbers are doubles).
bool idMatches(const QJsonObject& message, double id);

// A name a server gave for a file reduced to a plain base name that cannot leave the directory
// it is put in: no separators, no "..", no control characters. Empty when nothing usable is left,
// so the caller's generated name stands in.
QString safeFileName(const QString& name);

} // namespace TransferMessage

// The watchdog intervals of the transfers, given by value to each transfer by its owner. The
// defaults are the production values.
struct TransferTiming
{
    int uploadCheckMs = 900; // how often the uploader looks at its watchdog
    int uploadTimeoutMs = 3000; // no accepted acknowledgement for this long ends an upload
    int receiveTimeoutMs = 1500; // no data for this long after an acknowledgement ends a receipt
    // Each POST of a firmware upgrade to a controller fails when it has not finished by then.
    int firmwarePostTimeoutMs = Limits::FirmwarePostDeadlineMs;
};
